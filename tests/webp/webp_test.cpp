/*
 * Tests the WebP wrapper end to end: lossy and lossless encoding checked by decoding, refused
 * parameters and their error kinds, resizing, a lossy picture filled stripe by stripe on several
 * threads and compared byte for byte with a whole-picture encode, decoder output geometry, and
 * conversions of raw codes and versions. gradient() and noisy() make the input pixels. Each test
 * builds its own data and shares no state with the others.
 */
#include "webp/webp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace kestrune::webp {
namespace {

// Red ramps from 0 to 255 across the row and green down the column, blue stays 128 and alpha 255;
// with w = 64, x = 32 gives 32 * 255 / 63 = 129. max(1, w - 1) keeps a one-pixel-wide image from
// dividing by zero.
std::vector<uint8_t> gradient(int w, int h, int bpp) {
  std::vector<uint8_t> px(static_cast<std::size_t>(w * h * bpp));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[static_cast<std::size_t>((y * w + x) * bpp)];
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(1, h - 1));
      p[2] = 128;
      if (bpp == 4) p[3] = 255;
    }
  return px;
}

// The default preset at quality 80, a lossy configuration, as the first test's format check shows.
WebPEncoderConfig defaultConfig() { return WebPEncoderConfig::preset(WebPEncoderConfig::Preset::default_, 80); }

TEST(WebPEncoder, RoundTripKeepsPixelsWithinTolerance) {
  const int w = 64, h = 48;
  const auto px = gradient(w, h, 4);
  const WebPData data = WebPEncoder::encodeRawPixels(px.data(), px.size(), WebPEncodePixelFormat::rgba,
                                                     defaultConfig(), w, h, w * 4);
  ASSERT_FALSE(data.empty());
  const auto features = WebPImageInspector::inspect(data.data(), data.size());
  EXPECT_EQ(features.width, w);
  EXPECT_EQ(features.height, h);
  EXPECT_EQ(features.format, WebPBitstreamFeatures::Format::lossy);
  const auto decoded = WebPDecoder::decode(data.data(), data.size(), {}, WebPDecodePixelFormat::rgba);
  ASSERT_EQ(decoded.size(), px.size());
  int worst = 0;
  for (std::size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(int(decoded[i]) - int(px[i])));
  EXPECT_LE(worst, 24);
}

TEST(WebPEncoder, ErrorTable) {
  const int w = 16, h = 16;
  const auto px = gradient(w, h, 4);
  // Quality 150 gives a record, the encoder refuses it.
  const auto bad = WebPEncoderConfig::preset(WebPEncoderConfig::Preset::default_, 150);
  // The preset keeps the out-of-range quality as given; only isValid and the encoder reject it.
  EXPECT_EQ(bad.quality, 150.0f);
  EXPECT_FALSE(bad.isValid());
  try {
    WebPEncoder::encodeRawPixels(px.data(), px.size(), WebPEncodePixelFormat::rgba, bad, w, h, w * 4);
    FAIL();
  } catch (const WebPEncoderError& e) {
    EXPECT_EQ(e.kind(), WebPEncoderError::invalidParameter);
  }
  // A missing buffer is reported before the configuration is looked at.
  EXPECT_THROW(WebPEncoder::encodeRawPixels(nullptr, 0, WebPEncodePixelFormat::rgba, bad, w, h, w * 4), WebPError);
  // A stride shorter than one row of the layout.
  try {
    WebPEncoder::encodeRawPixels(px.data(), px.size(), WebPEncodePixelFormat::rgba, defaultConfig(), w, h, w * 3);
    FAIL();
  } catch (const WebPEncoderError& e) {
    EXPECT_EQ(e.kind(), WebPEncoderError::versionMismatched);
  }
  // A buffer one byte short is refused instead of read past its end.
  try {
    // Here required is 16 * 16 * 4 = 1024 bytes and actual is 1023.
    WebPEncoder::encodeRawPixels(px.data(), px.size() - 1, WebPEncodePixelFormat::rgba, defaultConfig(), w, h, w * 4);
    FAIL();
  } catch (const WebPError& e) {
    EXPECT_EQ(e.kind(), WebPError::Kind::outputBufferTooSmall);
    EXPECT_EQ(e.required(), px.size());
    EXPECT_EQ(e.actual(), px.size() - 1);
  }
  // Dimensions outside what WebP can hold.
  EXPECT_THROW(WebPEncoder::encodeRawPixels(px.data(), px.size(), WebPEncodePixelFormat::rgba, defaultConfig(), 0, h, 4),
               WebPEncoderError);
  EXPECT_THROW(WebPEncoder::encodeRawPixels(px.data(), px.size(), WebPEncodePixelFormat::rgba, defaultConfig(), 16384,
                                            1, 16384 * 4),
               WebPEncoderError);
  // Lossless levels.
  for (int level = 0; level <= 9; ++level) EXPECT_NO_THROW(WebPEncoderConfig::losslessPreset(level));
  EXPECT_THROW(WebPEncoderConfig::losslessPreset(10), WebPError);
  EXPECT_THROW(WebPEncoderConfig::losslessPreset(-1), WebPError);
  // Out-of-range integers make the configuration invalid, not undefined.
  auto huge = defaultConfig();
  huge.method = 1LL << 40;
  EXPECT_FALSE(huge.isValid());
}

TEST(WebPEncoder, ResizeNeedsBothSizes) {
  const int w = 32, h = 20;
  const auto px = gradient(w, h, 3);
  // The last two arguments are the resize width and height; with a width of 0 the picture keeps
  // its 32 pixels, while 16 by 10 makes it 16 wide.
  auto data = WebPEncoder::encodeRawPixels(px.data(), px.size(), WebPEncodePixelFormat::rgb, defaultConfig(), w, h,
                                           w * 3, 0, 300);
  EXPECT_EQ(WebPImageInspector::inspect(data.data(), data.size()).width, w);
  data = WebPEncoder::encodeRawPixels(px.data(), px.size(), WebPEncodePixelFormat::rgb, defaultConfig(), w, h, w * 3,
                                      16, 10);
  EXPECT_EQ(WebPImageInspector::inspect(data.data(), data.size()).width, 16);
}

TEST(WebPEncoder, LosslessKeepsExactPixels) {
  const int w = 8, h = 8;
  const auto px = gradient(w, h, 4);
  // Level 6 lossless must decode to exactly the input bytes, alpha included.
  const auto data = WebPEncoder::encodeRawPixels(px.data(), px.size(), WebPEncodePixelFormat::rgba,
                                                 WebPEncoderConfig::losslessPreset(6), w, h, w * 4);
  EXPECT_EQ(WebPDecoder::decode(data.data(), data.size(), {}, WebPDecodePixelFormat::rgba), px);
}

// Noisy pixels (so that a wrong chroma or luma sample changes the encode), rows `stride` bytes
// apart; the fourth byte is opaque except in rows [alphaFirst, alphaEnd).
std::vector<uint8_t> noisy(int w, int h, int bpp, int stride, int alphaFirst = 0, int alphaEnd = 0) {
  // Bytes past w * bpp in each row keep the fill value, so the padding is defined.
  std::vector<uint8_t> px(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), 0x5A);
  uint32_t state = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[static_cast<std::size_t>(y * stride + x * bpp)];
      // A linear congruential step from a fixed seed, so every run makes the same pixels; bytes 0
      // and 2 take its high bits while byte 1 is a diagonal ramp.
      state = state * 1664525u + 1013904223u;
      p[0] = static_cast<uint8_t>(state >> 24);
      p[1] = static_cast<uint8_t>((x * 9 + y * 5) & 0xFF);
      p[2] = static_cast<uint8_t>(state >> 16);
      // In the alpha rows every third pixel is fully transparent and the rest are half opaque.
      if (bpp == 4) p[3] = (y >= alphaFirst && y < alphaEnd) ? static_cast<uint8_t>(x % 3 == 0 ? 0 : 0x80) : 0xFF;
    }
  return px;
}

// Stripes of even height, converted at once on several threads and in any order, give the bytes
// of the whole-picture import; one picture object is reused across sizes and alpha.
TEST(WebPLossyPicture, StripesGiveTheBytesOfAWholePictureImport) {
  struct Case {
    int w, h;
    WebPEncodePixelFormat format;
    int stripe;
    int alphaFirst, alphaEnd;
  };
  using F = WebPEncodePixelFormat;
  // The cases cover a 1 × 1 picture under a stripe of 2, odd heights whose last stripe is short, a
  // stripe as tall as the picture, and alpha confined to one row, including the last row.
  const Case cases[] = {
      {1, 1, F::rgba, 2, 0, 0},     {7, 5, F::bgrx, 2, 0, 0},       {33, 17, F::rgb, 4, 0, 0},
      {64, 48, F::rgba, 10, 12, 14}, {161, 97, F::bgra, 16, 41, 42}, {3, 9, F::bgr, 2, 0, 0},
      {200, 120, F::rgbx, 120, 0, 0}, {65, 31, F::rgba, 6, 30, 31},  {90, 40, F::rgba, 8, 0, 0},
  };
  // One picture serves every case, so the test passes only if begin() leaves nothing of the
  // previous case's size or alpha.
  WebPLossyPicture picture;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " stripes of " << c.stripe);
    const int bpp = bytesPerPixel(c.format);
    // Three spare bytes per row, so the stride differs from the packed row length.
    const int stride = c.w * bpp + 3;
    const auto px = noisy(c.w, c.h, bpp, stride, c.alphaFirst, c.alphaEnd);
    const auto whole = WebPEncoder::encodeRawPixels(px.data(), px.size(), c.format, defaultConfig(), c.w, c.h, stride);

    picture.begin(c.w, c.h);
    std::vector<std::thread> threads;
    // Starts at the last stripe and works up to row 0, so threads start in reverse order. For 33 ×
    // 17 with stripes of 4: 16 / 4 * 4 = 16, giving stripes at 16, 12, 8, 4 and 0, the first
    // holding only row 16.
    for (int first = (c.h - 1) / c.stripe * c.stripe; first >= 0; first -= c.stripe)
      threads.emplace_back([&, first] {
        // Each thread writes a disjoint row range of the shared picture; the end is clipped to the
        // height.
        picture.convertRows(px.data(), px.size(), c.format, stride, first, std::min(c.h, first + c.stripe));
      });
    for (auto& t : threads) t.join();
    const auto striped = WebPEncoder::encodePicture(picture, defaultConfig());
    EXPECT_EQ(striped.toVector(), whole.toVector());
  }
}

TEST(WebPLossyPicture, RowsThatCannotBeStripesAreRefused) {
  const int w = 8, h = 7;
  const auto px = noisy(w, h, 4, w * 4);
  WebPLossyPicture picture;
  EXPECT_THROW(picture.begin(0, 4), WebPEncoderError);
  EXPECT_THROW(picture.begin(16384, 4), WebPEncoderError);
  picture.begin(w, h);
  const auto rows = [&](int first, int end, std::size_t size, long long stride) {
    picture.convertRows(px.data(), size, WebPEncodePixelFormat::rgba, stride, first, end);
  };
  EXPECT_THROW(rows(1, 3, px.size(), w * 4), WebPEncoderError);      // starts on an odd row
  EXPECT_THROW(rows(0, 3, px.size(), w * 4), WebPEncoderError);      // ends on an odd row inside
  EXPECT_THROW(rows(6, 8, px.size(), w * 4), WebPEncoderError);      // past the last row
  EXPECT_THROW(rows(2, 2, px.size(), w * 4), WebPEncoderError);      // no rows
  EXPECT_THROW(rows(0, 7, px.size() - 1, w * 4), WebPEncoderError);  // a buffer one byte short
  EXPECT_THROW(rows(0, 2, px.size(), w * 4 - 1), WebPEncoderError);  // a stride shorter than a row
  // Only rows 0 to 3 are converted here, so rows 4 to 6 are still missing.
  rows(0, 4, px.size(), w * 4);
  // Rows left out are not encoded as whatever the planes held before.
  EXPECT_THROW(WebPEncoder::encodePicture(picture, defaultConfig()), WebPEncoderError);
  rows(4, 7, px.size(), w * 4);
  // A lossless configuration is refused for this lossy picture even once every row is in.
  EXPECT_THROW(WebPEncoder::encodePicture(picture, WebPEncoderConfig::losslessPreset(6)), WebPEncoderError);
  EXPECT_FALSE(WebPEncoder::encodePicture(picture, defaultConfig()).empty());
}

TEST(WebPDecoder, GeometryAndErrors) {
  const int w = 40, h = 30;
  const auto px = gradient(w, h, 4);
  const auto data = WebPEncoder::encodeRawPixels(px.data(), px.size(), WebPEncodePixelFormat::rgba, defaultConfig(),
                                                 w, h, w * 4);
  WebPDecoderOptions crop;
  crop.useCropping = true;
  crop.cropWidth = 0;
  crop.cropHeight = 10;
  // A crop width of 0 yields the full 40-pixel width, while the height becomes 10; the stride for
  // rgb is 40 * 3 = 120.
  auto layout = WebPDecoder::outputLayout(data.data(), data.size(), crop, WebPDecodePixelFormat::rgb);
  EXPECT_EQ(layout.width, w);
  EXPECT_EQ(layout.height, 10);
  EXPECT_EQ(layout.stride, w * 3);
  crop.useScaling = true;
  crop.scaledWidth = 20;
  crop.scaledHeight = 15;
  // With scaling also on, the layout takes the scaled size: 20 × 15 and 20 * 15 * 4 = 1200 bytes.
  layout = WebPDecoder::outputLayout(data.data(), data.size(), crop, WebPDecodePixelFormat::rgba);
  EXPECT_EQ(layout.width, 20);
  EXPECT_EQ(layout.height, 15);
  EXPECT_EQ(layout.size, 20 * 15 * 4);

  // Overflowing geometry is refused, not wrapped.
  WebPDecoderOptions huge;
  huge.useScaling = true;
  // Each side is 2^40, so width times height times four would overflow 64 bits.
  huge.scaledWidth = 1LL << 40;
  huge.scaledHeight = 1LL << 40;
  EXPECT_THROW(WebPDecoder::outputLayout(data.data(), data.size(), huge, WebPDecodePixelFormat::rgba), WebPDecodingError);

  const uint8_t junk[] = {1, 2, 3, 4};
  try {
    // The yuva output format is refused with its own kind even though the bytes are junk.
    WebPDecoder::decode(junk, sizeof junk, {}, WebPDecodePixelFormat::yuva);
    FAIL();
  } catch (const WebPError& e) {
    EXPECT_EQ(e.kind(), WebPError::Kind::unsupportedDecodeFormat);
  }
  try {
    WebPImageInspector::inspect(junk, sizeof junk);
    FAIL();
  } catch (const WebPError& e) {
    EXPECT_EQ(e.kind(), WebPError::Kind::unexpectedError);
    // rfind at position 0 is the starts-with test for the message prefix.
    EXPECT_EQ(e.message().rfind("Error VP8StatusCode=", 0), 0u);
  }
  // One byte under 40 * 30 * 4 = 4800, so actual is 4799 and required is 4800.
  std::vector<uint8_t> shortBuffer(static_cast<std::size_t>(w * h * 4 - 1));
  try {
    WebPDecoder::decode(data.data(), data.size(), {}, WebPDecodePixelFormat::rgba, shortBuffer);
    FAIL();
  } catch (const WebPError& e) {
    EXPECT_EQ(e.kind(), WebPError::Kind::outputBufferTooSmall);
    EXPECT_EQ(e.actual() + 1, e.required());
  }
}

TEST(WebPCodes, RawValuesAndVersions) {
  // Raw values with no case give nullopt, except that the decoding error maps 9999 to unknownError
  // while 8 gives nothing.
  EXPECT_FALSE(WebPDecodingError::fromRawValue(8).has_value());
  EXPECT_EQ(WebPDecodingError::fromRawValue(9999)->code(), WebPDecodingError::unknownError);
  EXPECT_FALSE(WebPEncodeStatusCode::fromRawValue(12).has_value());
  EXPECT_FALSE(WebPEncoderConfig::imageHintFromRawValue(5).has_value());
  EXPECT_FALSE(colorspaceModeFromRawValue(14).has_value());
  EXPECT_TRUE(isPremultipliedMode(ColorspaceMode::Argb));
  EXPECT_TRUE(isAlphaMode(ColorspaceMode::YUVA));
  EXPECT_FALSE(isAlphaMode(ColorspaceMode::RGB565));
  const auto v = WebPVersion::fromPacked(0x010600);
  EXPECT_EQ(v.text(), "1.6.0");
  EXPECT_EQ(v, (WebPVersion{1, 6, 0}));
  EXPECT_GE(WebPVersion::encoderVersion().major, 1);
  // Encoder and decoder must report the same version.
  EXPECT_EQ(WebPVersion::encoderVersion(), WebPVersion::decoderVersion());
}

}  // namespace
}  // namespace kestrune::webp

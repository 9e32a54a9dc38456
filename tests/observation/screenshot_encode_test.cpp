/*
 * Tests the screenshot service's encoding path without a real display. It covers the size
 * arithmetic of scaleFor and outputSize, encodeFrame on synthetic captures, and the capture calls
 * over a fake capture backend and a fake clock. Frames are decoded or inspected with the webp
 * library to check size, opacity and colour. One test rebuilds a frame by hand with Lanczos
 * scaling, the unsharp mask and a single-threaded quality-80 encode, then requires the service's
 * bytes to match. Other tests check that capture errors keep their kind and detail, that a stop
 * request surfaces as Stopped, and that failure messages are single sentences.
 */
#include <gtest/gtest.h>

#include "observation/image_filters.h"
#include "observation/screenshot_capture_service.h"
#include "platform/display.h"
#include "platform/fake/fake_screen_capture.h"
#include "webp/webp.h"
#include "foundation/clock.h"

namespace kestrune {
namespace {

using Service = ScreenshotCaptureService;

TEST(ScreenshotEncode, WorkedSizes) {
  struct Case {
    int w, h;
    double points;
    double scale;
    int64_t outW, outH;
  };
  const Case cases[] = {
      {2880, 1800, 1440, 0.43859649122807015, 1263, 789}, {3840, 2160, 3840, 0.5208333333333334, 2000, 1125},
      {5120, 2880, 2560, 0.390625, 2000, 1125},           {1000, 700, 1000, 0.8771929824561403, 877, 614},
      {800, 600, 1440, 1.0, 800, 600},                    {1920, 1080, 1920, 0.8771929824561403, 1684, 947},
  };
  // The output sizes are the input sizes times the scale. For example, 2880 × 0.4386 ≈ 1263.2
  // gives 1263, and 1800 × 0.4386 ≈ 789.5 gives 789. The 3840 and 5120 wide captures both land on
  // 2000 by 1125, and 800 by 600 keeps a scale of 1.0 and its size.
  for (const auto& c : cases) {
    const double s = Service::scaleFor(c.w, c.points);
    EXPECT_DOUBLE_EQ(s, c.scale);
    EXPECT_EQ(Service::outputSize(c.w, s), c.outW);
    EXPECT_EQ(Service::outputSize(c.h, s), c.outH);
  }
  // Below half a pixel still gives one pixel.
  EXPECT_EQ(Service::outputSize(1, 0.1), 1);
}

// Fills an image with tightly packed rows of one colour, placing red and blue by the layout. The
// fourth byte is set freely so tests can make it zero.
platform::CapturedImage solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t fourth,
                              platform::CapturedImage::Layout layout) {
  platform::CapturedImage img;
  img.width = w;
  img.height = h;
  img.stride = static_cast<std::size_t>(w) * 4;
  img.layout = layout;
  img.pixels.resize(img.stride * static_cast<std::size_t>(h));
  const bool bgr = layout == platform::CapturedImage::Layout::bgrx;
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = bgr ? b : r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = bgr ? r : b;
    img.pixels[i + 3] = fourth;
  }
  return img;
}

std::vector<uint8_t> decodeRGBA(const Service::EncodedFrame& f) {
  return webp::WebPDecoder::decode(f.bytes.data(), f.bytes.size(), {}, webp::WebPDecodePixelFormat::rgba);
}

TEST(ScreenshotEncode, ZeroFourthByteStillGivesAnOpaqueFrameWithItsColours) {
  // Captures arrive with an undefined fourth byte; a zero there must not make the frame transparent.
  const auto frame = Service::encodeFrame(solid(64, 40, 200, 40, 90, 0, platform::CapturedImage::Layout::bgrx), 64);
  const auto px = decodeRGBA(frame);
  ASSERT_EQ(px.size(), static_cast<std::size_t>(frame.width * frame.height * 4));
  const auto features = webp::WebPImageInspector::inspect(frame.bytes.data(), frame.bytes.size());
  // The encoder wrote no alpha, so decoders treat every pixel as opaque.
  EXPECT_FALSE(features.hasAlpha);
  // The middle pixel sits away from the edges, where the filters could blend. A tolerance of 6
  // allows for the lossy encode.
  const std::size_t mid = (static_cast<std::size_t>(frame.height / 2 * frame.width + frame.width / 2)) * 4;
  EXPECT_NEAR(px[mid], 200, 6);
  EXPECT_NEAR(px[mid + 1], 40, 6);
  EXPECT_NEAR(px[mid + 2], 90, 6);
  EXPECT_EQ(px[mid + 3], 255);
}

TEST(ScreenshotEncode, ConstantImageStaysConstantThroughBothFilters) {
  // An odd width and height, a non-round scale of 0.37, and a fourth byte of 0xFF.
  const auto img = solid(301, 97, 17, 130, 250, 0xFF, platform::CapturedImage::Layout::rgbx);
  auto scaled = observation::lanczosScale(img.pixels.data(), img.width, img.height, img.stride,
                                          observation::SourceLayout::rgbx, 0.37, 111, 36);
  observation::unsharpMask(scaled, 0.6, 0.8);
  // Equality is exact, so drifting by even one level at any pixel, edges included, fails.
  for (std::size_t i = 0; i < scaled.pixels.size(); i += 4) {
    ASSERT_EQ(scaled.pixels[i], 17);
    ASSERT_EQ(scaled.pixels[i + 1], 130);
    ASSERT_EQ(scaled.pixels[i + 2], 250);
    ASSERT_EQ(scaled.pixels[i + 3], 255);
  }
}

TEST(ScreenshotEncode, TinyAndExtremeAspectRatios) {
  struct Case {
    int w, h;
    double points;
  };
  // A single pixel, two 3000-long strips one each way, and a single pixel that claims 1440 points.
  const Case cases[] = {{1, 1, 1}, {3000, 2, 3000}, {2, 3000, 2}, {1, 1, 1440}};
  for (const auto& c : cases) {
    const auto f = Service::encodeFrame(solid(c.w, c.h, 10, 20, 30, 0, platform::CapturedImage::Layout::rgbx), c.points);
    // Each side is at least one pixel, and the sizes in the webp header match those the frame
    // reports.
    EXPECT_GE(f.width, 1);
    EXPECT_GE(f.height, 1);
    const auto features = webp::WebPImageInspector::inspect(f.bytes.data(), f.bytes.size());
    EXPECT_EQ(features.width, f.width);
    EXPECT_EQ(features.height, f.height);
  }
}

TEST(ScreenshotEncode, EmptyOrShortPictureIsAProcessingError) {
  // A default image has no pixels, which is an image-processing failure and not a capture failure.
  platform::CapturedImage empty;
  try {
    Service::encodeFrame(empty, 100);
    FAIL();
  } catch (const Service::CaptureError& e) {
    EXPECT_EQ(e.kind(), Service::CaptureError::Kind::imageProcessingFailed);
  }
  auto img = solid(10, 10, 1, 2, 3, 0, platform::CapturedImage::Layout::rgbx);
  // One byte short of stride times height is also rejected.
  img.pixels.pop_back();
  EXPECT_THROW(Service::encodeFrame(img, 10), Service::CaptureError);
}

TEST(ScreenshotEncode, FrameIsStampedAfterEncoding) {
  auto fake = std::make_shared<platform::FakeScreenCapture>();
  fake->setImage(solid(40, 30, 9, 9, 9, 0, platform::CapturedImage::Layout::rgbx));
  FakeClock clock;
  // The grab advances the fake clock by five seconds, so a stamp taken before the grab would
  // differ from now().
  fake->setHook([&](int) { clock.advance(std::chrono::seconds(5)); });  // the grab takes time
  Service service(nullptr, fake, clock);
  const auto first = service.captureMainDisplay();
  EXPECT_EQ(first.capturedAt, clock.now());
  EXPECT_EQ(first.mimeType, "image/webp");
  // 40 wide with 40 points gives a scale of about 0.877, so 40 becomes 35 and 30 becomes 26.
  EXPECT_EQ(first.width, 35);  // no display: its own width stands in for the display's
  EXPECT_EQ(first.height, 26);
  EXPECT_EQ(first.dataURL().rfind("data:image/webp;base64,UklGR", 0), 0u);  // "RIFF"
  // Two captures in a row get different ids.
  EXPECT_NE(service.captureMainDisplay().id, first.id);
}

TEST(ScreenshotEncode, CaptureErrorsKeepTheirKind) {
  auto fake = std::make_shared<platform::FakeScreenCapture>();
  // An unsupported session becomes captureFailed, and the backend's detail text is kept.
  fake->setError(platform::ScreenCaptureError(platform::ScreenCaptureError::Kind::unsupportedSession, "wayland"));
  Service service(nullptr, fake);
  try {
    service.captureAndEncode();
    FAIL();
  } catch (const Service::CaptureError& e) {
    EXPECT_EQ(e.kind(), Service::CaptureError::Kind::captureFailed);
    EXPECT_EQ(e.detail(), "wayland");
  }
  // A missing display keeps its own kind, noDisplay, rather than becoming captureFailed.
  fake->setError(platform::ScreenCaptureError(platform::ScreenCaptureError::Kind::noDisplay, "none"));
  try {
    service.captureAndEncode();
    FAIL();
  } catch (const Service::CaptureError& e) {
    EXPECT_EQ(e.kind(), Service::CaptureError::Kind::noDisplay);
  }
}

// A picture with detail in it, so that the encoder has real work for both of its threads.
platform::CapturedImage busy(int w, int h) {
  // Starts from black bgrx with a zero fourth byte, then adds a horizontal gradient, thin stripes
  // and an xor pattern.
  platform::CapturedImage img = solid(w, h, 0, 0, 0, 0, platform::CapturedImage::Layout::bgrx);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.pixels[static_cast<std::size_t>(y) * img.stride + static_cast<std::size_t>(x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>((x * 7 + y * 3) % 13 < 4 ? 20 : 220);
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
    }
  return img;
}

// The frame is converted in stripes and encoded with the encoder's second thread; its bytes are
// those of the same pixels encoded on one thread with the same preset and quality. The second
// size scales to an odd width and height.
TEST(ScreenshotEncode, EncoderThreadGivesTheSingleThreadedBytes) {
  for (const auto& [w, h] : {std::pair{640, 360}, std::pair{644, 361}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const auto img = busy(w, h);
    const auto frame = Service::encodeFrame(img, w);
    // Points equal the width, so the hand-made frame uses the same scale and output size as
    // encodeFrame.
    const double scale = Service::scaleFor(w, w);
    auto scaled = observation::lanczosScale(img.pixels.data(), w, h, img.stride, observation::SourceLayout::bgrx,
                                            scale, static_cast<int>(frame.width), static_cast<int>(frame.height));
    observation::unsharpMask(scaled, 0.6, 0.8);
    const auto config = webp::WebPEncoderConfig::preset(webp::WebPEncoderConfig::Preset::default_, 80);
    // The preset must be single-threaded for `single` to be the one-thread reference.
    ASSERT_EQ(config.threadLevel, 0);
    const auto single = webp::WebPEncoder::encodeRawPixels(scaled.pixels.data(), scaled.pixels.size(),
                                                           webp::WebPEncodePixelFormat::rgba, config, frame.width,
                                                           frame.height, frame.width * 4);
    // The bytes must be identical, not just similar in their decoded pixels.
    EXPECT_EQ(frame.bytes, single.toVector());
  }
}

// A requested stop ends the frame with Stopped, whether it comes before the grab or while the
// encoder works (the encoder's own abort surfaces as Stopped too).
TEST(ScreenshotEncode, StopAbandonsTheFrame) {
  auto fake = std::make_shared<platform::FakeScreenCapture>();
  fake->setImage(busy(64, 48));
  Service service(nullptr, fake);
  std::stop_source stopped;
  // The token is stopped before any call is made, so both calls below must throw Stopped before
  // producing a frame.
  stopped.request_stop();
  EXPECT_THROW(service.captureAndEncode(stopped.get_token()), Service::Stopped);
  EXPECT_THROW(Service::encodeFrame(busy(64, 48), 64, stopped.get_token()), Service::Stopped);
  std::stop_source running;
  // A token that is never stopped leaves the capture to finish normally.
  EXPECT_NO_THROW(service.captureAndEncode(running.get_token()));

  const auto config = webp::WebPEncoderConfig::preset(webp::WebPEncoderConfig::Preset::default_, 80);
  const std::vector<uint8_t> pixels(64 * 48 * 4, 0x80);
  try {
    (void)webp::WebPEncoder::encodeRawPixels(pixels.data(), pixels.size(), webp::WebPEncodePixelFormat::rgba, config,
                                             64, 48, 64 * 4, 0, 0, stopped.get_token());
    ADD_FAILURE() << "a stopped encode gave bytes";
  } catch (const webp::WebPEncodeStatusCode& e) {
    EXPECT_EQ(e.code(), webp::WebPEncodeStatusCode::userAbort);
  }
}

TEST(ScreenshotEncode, FailureMessagesAreOneSentence) {
  using Error = Service::CaptureError;
  // Without detail the message is one fixed sentence. With detail, the detail follows a colon and
  // the sentence ends with a period.
  EXPECT_STREQ(Error(Error::Kind::captureFailed).what(), "The screen could not be captured.");
  EXPECT_STREQ(Error(Error::Kind::captureFailed, "the X server refused the screen grab").what(),
               "The screen could not be captured: the X server refused the screen grab.");
}

}  // namespace
}  // namespace kestrune

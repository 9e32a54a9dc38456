/*
 * Checks that a frame's data URL is "data:", the MIME type, ";base64," and the base64 text of the
 * image bytes, covering every padding case and a long image.
 */
#include "observation/screenshot_frame.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Sets only the id, MIME type and bytes, so the data URL depends on nothing else in the frame.
ScreenshotFrame frameOf(std::string mime, std::vector<std::uint8_t> bytes) {
  ScreenshotFrame f;
  f.id = Uuid::random();
  f.mimeType = std::move(mime);
  f.imageData = std::move(bytes);
  return f;
}

TEST(ScreenshotFrame, DataURL) {
  struct Case {
    const char* mime;
    std::vector<std::uint8_t> bytes;
    const char* expected;
  };
  // Lengths 0 to 3 cover each padding case: one byte gives two characters and "==", two bytes give
  // three and "=", three bytes give four and no padding; the last case's output holds "+" and "/",
  // the alphabet's two non-alphanumeric characters.
  const Case cases[] = {
      {"image/webp", {}, "data:image/webp;base64,"},
      {"image/webp", {'M'}, "data:image/webp;base64,TQ=="},
      {"image/webp", {'M', 'a'}, "data:image/webp;base64,TWE="},
      {"image/webp", {'M', 'a', 'n'}, "data:image/webp;base64,TWFu"},
      {"image/png", {0xfb, 0xff, 0xbf, 0x00}, "data:image/png;base64,+/+/AA=="},
  };
  for (const auto& c : cases) EXPECT_EQ(frameOf(c.mime, c.bytes).dataURL(), c.expected);
}

TEST(ScreenshotFrame, LongImagesHaveNoLineBreaks) {
  const auto url = frameOf("image/webp", std::vector<std::uint8_t>(3000, 0x41)).dataURL();
  EXPECT_EQ(url.find('\n'), std::string::npos);
  // 3000 bytes are 1000 three-byte groups of four characters each, so 4000 characters follow the
  // prefix with no padding or line breaks.
  EXPECT_EQ(url.size(), std::string("data:image/webp;base64,").size() + 4000);
}

}  // namespace
}  // namespace kestrune

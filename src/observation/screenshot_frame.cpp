/*
 * Standard Base64 encoding, and the data URL built from it for a screenshot frame.
 */
#include "observation/screenshot_frame.h"

namespace kestrune {

std::string base64Encoded(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters: its 24 bits split into four 6-bit
  // indices into the alphabet.
  for (; i + 3 <= count; i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = count - i;
  // Example: a last pair 0x4D 0x61 gives "TWE=", a lone 0x4D gives "TQ=="; an empty input gives an
  // empty string.
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string ScreenshotFrame::dataURL() const {
  std::string url = "data:";
  url += mimeType;
  url += ";base64,";
  url += base64Encoded(imageData.data(), imageData.size());
  return url;
}

}  // namespace kestrune

/*
 * Fills sixteen bytes from the kernel's getrandom, stamps the version 4 and variant bits, and
 * prints them as 8-4-4-4-12 hex. If getrandom fails or stops short, std::random_device redraws all
 * sixteen bytes, not just the missing ones.
 */
#include "foundation/uuid.h"

#include <sys/random.h>

#include <random>

namespace kestrune {

Uuid Uuid::random() {
  Uuid u;
  std::size_t filled = 0;
  while (filled < u.bytes_.size()) {
    const ssize_t n = getrandom(u.bytes_.data() + filled, u.bytes_.size() - filled, 0);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled < u.bytes_.size()) {
    std::random_device rd;
    for (auto& b : u.bytes_) b = static_cast<uint8_t>(rd());
  }
  // Keeps the low nibble and sets the high nibble to 4; byte 8 keeps six bits and starts with
  // binary 10. For example, 0xA7 becomes 0x47 and 0xFF becomes 0xBF.
  u.bytes_[6] = static_cast<uint8_t>((u.bytes_[6] & 0x0F) | 0x40);
  u.bytes_[8] = static_cast<uint8_t>((u.bytes_[8] & 0x3F) | 0x80);
  return u;
}

namespace {
std::string format(const std::array<uint8_t, 16>& b, const char* hex) {
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 0x0F]);
  }
  return s;
}
}  // namespace

std::string Uuid::text() const { return format(bytes_, "0123456789ABCDEF"); }

std::string Uuid::lowercaseText() const { return format(bytes_, "0123456789abcdef"); }

}  // namespace kestrune

#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kestrune {

// A random (version 4) UUID.
class Uuid {
 public:
  static Uuid random();

  // Canonical 8-4-4-4-12 text in upper case (the form the rest of the system shows and sends).
  std::string text() const;
  std::string lowercaseText() const;

  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  bool operator==(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace kestrune

#pragma once

// Number text in and out, independent of the process locale (the GUI toolkit sets it, and a
// comma-decimal locale must never change what reaches the wire, a parameter map or a message).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::numbers {

// Reads a text as a 64-bit float: not empty, no leading blank/tab/LF/VT/FF/CR, strtod in the C
// locale consumes the whole text (exponents, hex floats, "inf", "nan" accepted), and overflow or
// underflow (a range error with a zero or infinite result) fails.
std::optional<double> parseNumberText(std::string_view text);

// The shortest decimal text that reads back as the same value: "500.0", "0.1", "1e-05",
// "1e+16", "-0.0", "inf", "-inf", "nan".
std::string shortestDecimalText(double value);
std::string shortestDecimalText(float value);

// Fixed-point text with the given number of decimals, as "%.6f" would write it in the C locale.
std::string fixedText(double value, int decimals = 6);

// Decimal text of an integer.
std::string integerText(long long value);
std::string integerText(unsigned long long value);

// Whether a double can be converted to int64_t without undefined behaviour.
bool fitsInt64(double value);

}  // namespace kestrune::numbers

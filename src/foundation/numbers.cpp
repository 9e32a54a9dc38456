/*
 * Converts numbers to and from text without the process locale: parsing goes through strtod_l with
 * a cached C locale, and formatting through std::to_chars. The shortest-text template takes
 * to_chars' shortest scientific form apart into a sign, a digit string and a decimal exponent,
 * then lays those digits out in fixed or exponential notation.
 */
#include "foundation/numbers.h"

#include <charconv>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <system_error>

namespace kestrune::numbers {
namespace {

locale_t cLocale() {
  // Created once on first use and kept for the life of the process.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

template <typename F>
std::string shortest(F value, F exponentialAbove) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // NaN, infinity and zero get fixed spellings here, so the layout below only sees finite nonzero
  // values.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Digits and exponent of the shortest round-tripping form.
  char buf[64];
  // Scientific format without a precision gives the shortest round-tripping digits; for example,
  // 1234.5 gives "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.erase(0, 1);
  }
  const auto ePos = sci.find('e');
  std::string mantissa = sci.substr(0, ePos);
  // For "1.2345e+03", mantissa is "1.2345", exp10 is 3 and digits becomes "12345".
  int exp10 = std::atoi(sci.c_str() + ePos + 1);  // value = d.ddd × 10^exp10
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);

  std::string out = negative ? "-" : "";
  const F magnitude = std::fabs(value);
  // Exponential notation for magnitudes below 1e-4 or above the largest exactly-representable
  // integer range of the type.
  if (exp10 < -4 || magnitude > exponentialAbove) {
    // Example: 0.00001 has digits "1" and exp10 -5, giving "1e-05"; an exponent of one digit is
    // padded to two.
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    const int a = exp10 < 0 ? -exp10 : exp10;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // Below 1 with exp10 from -1 to -4: 0.0012 has digits "12" and exp10 -3, so two zeros follow
  // "0.", giving "0.0012".
  if (exp10 < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp10 - 1), '0');
    out += digits;
    return out;
  }
  // exp10 + 1 digits stand before the point: 500 has digits "5" and exp10 2, so it is padded to
  // "500" plus ".0"; 1234.5 splits into "1234" and "5".
  const auto intDigits = static_cast<std::size_t>(exp10) + 1;
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, intDigits);
    out += '.';
    out += digits.substr(intDigits);
  }
  return out;
}

}  // namespace

std::optional<double> parseNumberText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char first = text.front();
  if (first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' || first == '\r')
    return std::nullopt;
  const std::string owned(text);  // strtod needs a terminator
  // A NUL byte inside the view would stop strtod early, so such text is rejected instead of being
  // read only up to the NUL.
  if (owned.size() != std::char_traits<char>::length(owned.c_str())) return std::nullopt;  // NUL inside
  char* end = nullptr;
  errno = 0;
  const double v = strtod_l(owned.c_str(), &end, cLocale());
  // The whole text must be consumed; trailing characters, or no number read at all, fail.
  if (end != owned.c_str() + owned.size()) return std::nullopt;
  // A range error whose result is finite and nonzero is accepted.
  if (errno == ERANGE && (v == 0.0 || std::isinf(v))) return std::nullopt;
  return v;
}

// 2^53 and 2^24 are where each type stops holding every integer; magnitudes above them are written
// in exponential form.
std::string shortestDecimalText(double value) { return shortest<double>(value, 9007199254740992.0); }

std::string shortestDecimalText(float value) { return shortest<float>(value, 16777216.0f); }

std::string fixedText(double value, int decimals) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // If the text does not fit in the buffer, the result is an empty string.
  if (res.ec != std::errc()) return std::string();
  return std::string(buf, res.ptr);
}

std::string integerText(long long value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::string integerText(unsigned long long value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

bool fitsInt64(double value) {
  // -2^63 is exactly representable and fits; 2^63 is already one past INT64_MAX, so the upper
  // bound is exclusive.
  return std::isfinite(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

}  // namespace kestrune::numbers

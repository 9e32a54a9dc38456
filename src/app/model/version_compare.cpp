/*
 * Compares dotted version strings piece by piece as 64-bit integers, and uses that to decide
 * whether a feed item is newer than the running build. pieces splits at dots and reads each
 * non-empty piece through integerOrZero; compareVersionStrings pads the shorter list with zeros;
 * isNewer falls back on the builds when the dotted comparison ties.
 */
#include "app/model/version_compare.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "build_config.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

// An optional "+" or "-" and one or more decimal digits, nothing else, within int64; else 0.
std::int64_t integerOrZero(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign is not a number.
  if (digits.empty()) return 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // Read with the sign in place so that the most negative value still fits.
  std::string text = negative ? "-" : "";
  text += digits;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a value outside int64 as an error, and such a piece counts as 0.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::vector<std::int64_t> pieces(std::string_view version) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  // The <= lets the loop run once for an empty string and once after a trailing dot; both give an
  // empty piece, which is dropped. Example: "2..0." gives [2, 0].
  while (start <= version.size()) {
    const std::size_t dot = version.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? version.size() : dot;
    if (end > start) out.push_back(integerOrZero(version.substr(start, end - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

const InstalledVersion& InstalledVersion::current() {
  // Built once from the build configuration and shared by every caller.
  static const InstalledVersion installed{build::kVersion, build::kBuildNumber};
  return installed;
}

std::string installedShortVersion() { return InstalledVersion::current().shortVersion; }
std::string installedBuildVersion() { return InstalledVersion::current().buildVersion; }

int compareVersionStrings(std::string_view a, std::string_view b) {
  const auto left = pieces(a);
  const auto right = pieces(b);
  const std::size_t n = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t x = i < left.size() ? left[i] : 0;
    const std::int64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

std::string displayVersionLabel(const RemoteAppcastItem& item) {
  // A missing short version becomes empty, so the label is the build alone.
  const std::string shortVersion = text::trimWhitespaceAndNewlines(item.shortVersion.value_or(""));
  const std::string version = text::trimWhitespaceAndNewlines(item.version);
  if (!shortVersion.empty() && shortVersion != version) return shortVersion + " (" + version + ")";
  return version;
}

bool isNewer(const RemoteAppcastItem& item, const InstalledVersion& installed) {
  // A short version that is present is used even if it trims to empty; it then has no pieces and
  // compares as 0.
  const std::string remote = text::trimWhitespaceAndNewlines(item.shortVersion ? *item.shortVersion : item.version);
  const int order = compareVersionStrings(remote, installed.shortVersion);
  if (order != 0) return order > 0;
  // Example: remote "1.4" and installed "1.4" tie; an installed build of 139 against an item build
  // of 140 gives 139 < 140, so newer.
  return integerOrZero(installed.buildVersion) < integerOrZero(text::trimWhitespaceAndNewlines(item.version));
}

}  // namespace kestrune

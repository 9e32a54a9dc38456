#include "execution/app_bundle_index.h"

#include <algorithm>
#include <array>

#include "execution/app_target_resolver.h"
#include "foundation/text.h"

namespace kestrune {

namespace {

// Words in the identifier or name of a running application that mark it as a background part
// of something else, which must not stand for an application a user names.
constexpr std::array<std::string_view, 8> kBackgroundKeywords = {
    "background", "tray", "service", "helper", "indicator", "daemon", "agent", "updater"};
static_assert(kBackgroundKeywords[0].size() == 10 && kBackgroundKeywords[1].size() == 4 &&
              kBackgroundKeywords[2].size() == 7 && kBackgroundKeywords[3].size() == 6 &&
              kBackgroundKeywords[4].size() == 9 && kBackgroundKeywords[5].size() == 6 &&
              kBackgroundKeywords[6].size() == 5 && kBackgroundKeywords[7].size() == 7);

void addKey(std::vector<std::string>& keys, std::string key) {
  if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

// The name without a trailing parenthesised part ("foo (beta)" gives "foo"), when the name ends
// in one. Matches what "^(.*?)\s*\(.*\)\s*$" selects and "\s*\(.*\)\s*$" removes, where "." does
// not cross a line break.
std::optional<std::u32string> withoutParenthesisedTail(const std::u32string& s) {
  if (s.size() < 2 || s.back() != U')') return std::nullopt;
  const std::size_t last = s.size() - 1;
  std::size_t firstBreak = s.size();
  std::size_t lastBreak = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (text::isNewline(s[i])) {
      if (firstBreak == s.size()) firstBreak = i;
      lastBreak = i;
    }
  }
  // The opening parenthesis: the leftmost one with no line break between it and the end.
  std::size_t open = s.size();
  for (std::size_t k = (lastBreak == s.size() ? 0 : lastBreak + 1); k < last; ++k) {
    if (s[k] == U'(') {
      open = k;
      break;
    }
  }
  if (open == s.size()) return std::nullopt;
  // The part before it may hold a line break only inside the white space right before it.
  if (firstBreak != s.size()) {
    for (std::size_t i = firstBreak; i < open; ++i) {
      if (!text::isWhiteSpace(s[i])) return std::nullopt;
    }
  }
  std::size_t start = open;
  while (start > 0 && text::isWhiteSpace(s[start - 1])) --start;
  return s.substr(0, start);
}

std::string collapseWhitespace(const std::u32string& s) {
  std::u32string out;
  bool inRun = false;
  for (char32_t c : s) {
    if (text::isWhiteSpace(c)) {
      if (!inRun) out += U' ';
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  return text::trimWhitespaceAndNewlines(text::fromUTF32(out));
}

bool containsEitherWay(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

}  // namespace

std::vector<std::string> AppBundleIndex::normalizeAppName(std::string_view name) {
  const std::string base = text::lowercased(text::trimWhitespaceAndNewlines(name));
  std::vector<std::string> keys;
  if (base.empty()) return keys;
  addKey(keys, base);
  const std::u32string chars = text::toUTF32(base);
  if (auto stripped = withoutParenthesisedTail(chars)) {
    addKey(keys, text::trimWhitespaceAndNewlines(text::fromUTF32(*stripped)));
  }
  addKey(keys, collapseWhitespace(chars));
  return keys;
}

bool AppBundleIndex::isUserApplication(const platform::RunningApplication& app) {
  if (app.activationPolicy != platform::ActivationPolicy::regular) return false;
  const std::string bundle = app.bundleIdentifier ? text::lowercased(*app.bundleIdentifier) : std::string();
  const std::string name = app.localizedName ? text::lowercased(*app.localizedName) : std::string();
  for (std::string_view keyword : kBackgroundKeywords) {
    if (bundle.find(keyword) != std::string::npos || name.find(keyword) != std::string::npos) return false;
  }
  return true;
}

std::optional<std::string> AppBundleIndex::runningAppAlias(std::string_view key) {
  std::vector<platform::RunningApplication> candidates;
  for (auto& app : workspace_.runningApplications()) {
    if (isUserApplication(app)) candidates.push_back(std::move(app));
  }
  return runningAppBundleByName(candidates, key);
}

std::map<std::string, std::string> AppBundleIndex::scanApplicationFolders(std::map<std::string, std::string> index) {
  for (const auto& app : workspace_.installedApplications()) {
    if (app.id.empty()) continue;
    std::vector<std::string> names = {app.id, app.name};
    if (app.localizedName) names.push_back(*app.localizedName);
    for (const auto& name : names) {
      for (auto& key : normalizeAppName(name)) index.emplace(std::move(key), app.id);
    }
  }
  return index;
}

bool AppBundleIndex::hasScanned() const {
  std::lock_guard lock(mutex_);
  return hasScanned_;
}

std::optional<std::string> AppBundleIndex::lookup(std::string_view name) {
  const std::string key = text::lowercased(text::trimWhitespaceAndNewlines(name));
  if (key.empty()) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    if (auto it = nameToBundleID_.find(key); it != nameToBundleID_.end()) return it->second;
  }
  // The workspace is asked without holding the lock; other lookups may proceed meanwhile.
  if (auto alias = runningAppAlias(key); alias && !alias->empty()) {
    std::lock_guard lock(mutex_);
    nameToBundleID_.emplace(key, *alias);
    return alias;
  }
  std::lock_guard lock(mutex_);
  if (!hasScanned_) {
    nameToBundleID_ = scanApplicationFolders(std::move(nameToBundleID_));
    hasScanned_ = true;
  }
  if (auto it = nameToBundleID_.find(key); it != nameToBundleID_.end()) return it->second;
  const std::string* only = nullptr;
  int matches = 0;
  for (const auto& [entryKey, bundle] : nameToBundleID_) {
    if (containsEitherWay(entryKey, key)) {
      ++matches;
      only = &bundle;
    }
  }
  if (matches != 1) return std::nullopt;
  std::string found = *only;
  nameToBundleID_.emplace(key, found);
  return found;
}

}  // namespace kestrune

#pragma once

// Application names as people write them ("Text Editor", "firefox (esr)", "Fixture  Alpha") to
// bundle identifiers (desktop-file ids). Answers from what it has learnt, then from the running
// applications, then from one scan of the installed applications per index, then from a unique
// partial match. Learnt answers are never replaced. Thread-safe; the scan runs at most once even
// when several lookups miss at the same time.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workspace.h"

namespace kestrune {

class AppBundleIndex {
 public:
  explicit AppBundleIndex(platform::Workspace& workspace) : workspace_(workspace) {}

  std::optional<std::string> lookup(std::string_view name);

  // The index keys of one name: the trimmed, lower-cased name; without a trailing parenthesised
  // part; with runs of white space collapsed to one space. No keys for a blank name.
  static std::vector<std::string> normalizeAppName(std::string_view name);

  // The given index with every installed application added under the keys of its id, Name and
  // localized Name; existing keys keep their values.
  std::map<std::string, std::string> scanApplicationFolders(std::map<std::string, std::string> index);

  // Bundle identifier of the running user application that the key (trimmed, lower-cased)
  // designates.
  std::optional<std::string> runningAppAlias(std::string_view key);

  // A regular application whose identifier or name shows no sign of being a background part
  // (helper, agent, daemon, …).
  static bool isUserApplication(const platform::RunningApplication& app);

  bool hasScanned() const;

 private:
  platform::Workspace& workspace_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> nameToBundleID_;
  bool hasScanned_ = false;
};

}  // namespace kestrune

#pragma once

// Which application a free-text target means: the best-matching running application for a name
// or bundle identifier, and the resolution of a target against the running applications, the
// installed ones and the frontmost one.
//
// Texts are compared trimmed and lower-cased (full Unicode lower-casing); an empty text counts
// as absent and is contained in no other text. Every call reads the workspace afresh.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_runtime_identity.h"
#include "platform/workspace.h"

namespace kestrune {

class AppBundleIndex;

using platform::AppRuntimeIdentity;

struct AppTargetResolver {
  // A target: an application name and a bundle identifier, either absent.
  struct Target {
    std::optional<std::string> name;
    std::optional<std::string> bundleID;
    bool operator==(const Target&) const = default;
  };

  // Contains "." and no space once trimmed.
  static bool looksLikeBundleIdentifier(std::string_view text);
  // Normalises both parts (case kept); a lone name that looks like a bundle identifier moves
  // into the bundle slot.
  static Target canonicalizeTarget(const std::optional<std::string>& name, const std::optional<std::string>& bundleID);
  static int matchScore(const platform::RunningApplication& app, const std::optional<std::string>& name,
                        const std::optional<std::string>& bundleID, std::optional<int32_t> frontmostPid);
  // The best-scoring regular running application (ties keep the earlier one), when it scores at
  // least kMatchThreshold.
  static std::optional<platform::RunningApplication> findRunningApp(platform::Workspace& workspace,
                                                                    const std::optional<std::string>& name,
                                                                    const std::optional<std::string>& bundleID);
  static bool isKnownBundleIdentifier(platform::Workspace& workspace, std::string_view bundleID);
  static bool isOwnBundleIdentifier(platform::Workspace& workspace, const std::optional<std::string>& bundleID);

  // The canonical target: a matching running application, else a known bundle identifier, else
  // an application of that name (running or installed), else the target itself; the bundle
  // identifier of the result is lower-cased.
  static Target resolveTarget(platform::Workspace& workspace, AppBundleIndex& index,
                                   const std::optional<std::string>& name, const std::optional<std::string>& bundleID);
  // The canonical target replaced by its running application, else by the frontmost
  // application unless that is this program.
  static Target resolveWithFrontmostFallback(platform::Workspace& workspace, AppBundleIndex& index,
                                             const std::optional<std::string>& name,
                                             const std::optional<std::string>& bundleID);
  // The resolution used after a launch; the same as resolveWithFrontmostFallback.
  static Target resolveThunk(platform::Workspace& workspace, AppBundleIndex& index,
                             const std::optional<std::string>& name, const std::optional<std::string>& bundleID);

  static constexpr int kMatchThreshold = 80;
};

// Trimmed and absent when empty.
std::optional<std::string> normalizedText(const std::optional<std::string>& text);
std::optional<std::string> normalizedText(std::string_view text);

// The bundle identifier of the running application that a name designates: the first candidate
// whose name (trimmed, lower-cased) equals `key` decides when it has a bundle identifier; else
// the one candidate whose non-empty name contains `key` or is contained in it. The identifier
// is returned as the application reports it. `key` is already trimmed and lower-cased.
std::optional<std::string> runningAppBundleByName(const std::vector<platform::RunningApplication>& candidates,
                                                  std::string_view key);

}  // namespace kestrune

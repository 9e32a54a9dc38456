/*
 * Builds an application's runtime identity from a running-application record: trims the name,
 * trims and lower-cases the bundle identifier, and uses the bundle identifier as the name when the
 * name trims to nothing.
 */
#include "platform/app_runtime_identity.h"

#include "foundation/text.h"

namespace kestrune::platform {

std::optional<platform::AppRuntimeIdentity> AppRuntimeIdentity::from(const RunningApplication& app) {
  std::string name = app.localizedName ? text::trimWhitespaceAndNewlines(*app.localizedName) : std::string();
  std::optional<std::string> bundle;
  if (app.bundleIdentifier) {
    std::string trimmed = text::trimWhitespaceAndNewlines(*app.bundleIdentifier);
    // A bundle identifier that is only whitespace counts as absent, so it can neither stand in for
    // the name nor appear as bundleID.
    if (!trimmed.empty()) bundle = text::lowercased(trimmed);
  }
  if (name.empty() && !bundle) return std::nullopt;
  if (name.empty()) name = *bundle;
  return AppRuntimeIdentity{std::move(name), std::move(bundle), app.pid};
}

std::optional<platform::AppRuntimeIdentity> AppRuntimeIdentity::frontmost(Workspace& workspace) {
  auto app = workspace.frontmostApplication();
  if (!app) return std::nullopt;
  return from(*app);
}

}  // namespace kestrune::platform

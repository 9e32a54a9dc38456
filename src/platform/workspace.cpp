#include "platform/workspace.h"

#include "foundation/text.h"

namespace kestrune::platform {

namespace {

std::string folded(std::string_view s) { return text::lowercased(text::trimWhitespaceAndNewlines(s)); }

bool sameText(const std::optional<std::string>& have, const std::optional<std::string>& want) {
  if (!have || !want) return false;
  const std::string wanted = folded(*want);
  return !wanted.empty() && folded(*have) == wanted;
}

// Short enough that a window that has just come up is noticed at once, long enough not to keep
// the window manager busy.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

bool frontmostMatches(const RunningApplication& app, const FrontmostTarget& target) {
  if (target.pid && *target.pid > 0 && app.pid == *target.pid) return true;
  return sameText(app.bundleIdentifier, target.bundleIdentifier) || sameText(app.localizedName, target.name);
}

std::optional<RunningApplication> waitUntilFrontmost(Workspace& workspace, const FrontmostTarget& target,
                                                     Duration limit, std::stop_token stop, Sleeper& sleeper,
                                                     const Clock& clock) {
  const SteadyTime deadline = clock.steadyNow() + limit;
  while (true) {
    if (stop.stop_requested()) return std::nullopt;
    if (auto front = workspace.frontmostApplication(); front && frontmostMatches(*front, target)) return front;
    const Duration left = deadline - clock.steadyNow();
    if (left <= Duration::zero()) return std::nullopt;
    if (!sleeper.sleep(std::min<Duration>(left, kPollInterval), stop)) return std::nullopt;
  }
}

}  // namespace kestrune::platform

#include "execution/system_executor.h"

#include <optional>

#include "execution/executor_error.h"
#include "execution/executor_texts.h"
#include "foundation/coordinate_resolver.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

// The value under key, or the empty text when the key is absent.
std::string valueOrEmpty(const ParameterMap& parameters, std::string_view key) {
  const auto it = parameters.find(std::string(key));
  return it == parameters.end() ? std::string() : it->second;
}

std::optional<std::string> valueIfPresent(const ParameterMap& parameters, std::string_view key) {
  const auto it = parameters.find(std::string(key));
  if (it == parameters.end()) return std::nullopt;
  return it->second;
}

// The space and display that a pointer action's points are resolved on.
struct PointFrame {
  CoordinateSpace space;
  uint32_t displayID;
};

PointFrame pointFrame(const ParameterMap& parameters, platform::Display& display) {
  return {CoordinateResolver::parseCoordinateSpace(parameters, CoordinateSpace::screenPixelsTopLeft),
          display.mainDisplayID()};
}

// The point of the first non-blank values of the two keys.
Point resolvePoint(const ParameterMap& parameters, std::string_view xKey, std::string_view yKey, PointFrame frame,
                   platform::Display& display) {
  auto value = [&](std::string_view key) -> std::optional<CoordinateResolver::AxisValue> {
    const auto text = CoordinateResolver::firstTrimmedValue(parameters, {std::string(key)});
    if (!text) return std::nullopt;
    return CoordinateResolver::AxisValue(*text);
  };
  const auto x = value(xKey);
  const auto y = value(yKey);
  return CoordinateResolver::resolvePoint(x, y, frame.space, frame.displayID, display).point;
}

// The first bundle key when present (even when blank), else the second, else nothing.
std::string bundleText(const ParameterMap& parameters) {
  if (auto value = valueIfPresent(parameters, keys::bundleID)) return *value;
  return valueOrEmpty(parameters, keys::bundleIdentifier);
}

}  // namespace

SystemExecutor::SystemExecutor(Services services)
    : input_(services.input),
      display_(services.display),
      trust_(services.trust),
      launcher_(services.launcher),
      shell_(services.shell),
      sleeper_(services.sleeper != nullptr ? *services.sleeper : Sleeper::real()),
      diagnostics_(services.diagnostics != nullptr ? *services.diagnostics : DispatchDiagnostics::shared()),
      log_(executorLogger()),
      eventSource_(input_.createEventSource()),
      gate_(trust_, services.prompts, log_) {}

void SystemExecutor::execute(const ActionInstruction& instruction, std::stop_token stop) { dispatch(instruction, stop); }

void SystemExecutor::dispatch(const ActionInstruction& instruction, std::stop_token stop) {
  const ParameterMap& parameters = instruction.parameters;
  switch (instruction.type.kind()) {
    case ActionType::Kind::launchApp: {
      const std::string bundle = text::trimWhitespaceAndNewlines(bundleText(parameters));
      launcher_.launch(instruction.target, bundle, stop);
      return;
    }

    case ActionType::Kind::typeText: {
      ensureAccessibilityPermission();
      const std::string typed = valueOrEmpty(parameters, keys::text);  // typed as given, blanks included
      const bool submit = parseBoolParameter(valueIfPresent(parameters, keys::submit)) ||
                          parseBoolParameter(valueIfPresent(parameters, keys::pressEnterAfter));
      if (typed.empty() && !submit) throw ExecutorError::missingInput(executor_texts::nothingToType);
      if (!typed.empty()) typeText(typed, stop);
      if (submit) pressReturn();
      return;
    }

    case ActionType::Kind::shellCommand: {
      const std::string command = text::trimWhitespaceAndNewlines(valueOrEmpty(parameters, keys::command));
      if (command.empty()) throw ExecutorError::missingInput(executor_texts::commandMissing);
      shell_.runShellCommand(
          command,
          [this](ShellCommandExecutionReport report) {
            std::lock_guard lock(reportsMutex_);
            shellCommandReportsStorage_.push_back(std::move(report));
          },
          stop);
      return;
    }

    case ActionType::Kind::pressShortcut: {
      // No gate here: the shortcut primitive checks trust itself.
      const std::string shortcut = text::trimWhitespaceAndNewlines(valueOrEmpty(parameters, keys::shortcutKeys));
      if (shortcut.empty()) throw ExecutorError::missingInput(executor_texts::shortcutMissing);
      postKeyboardShortcut(shortcut);
      return;
    }

    case ActionType::Kind::mouseLeftClick:
    case ActionType::Kind::mouseRightClick:
    case ActionType::Kind::mouseDoubleLeftClick: {
      ensureAccessibilityPermission();
      const Point p =
          resolvePoint(parameters, keys::pointX, keys::pointY, pointFrame(parameters, display_), display_);
      if (instruction.type.kind() == ActionType::Kind::mouseLeftClick) leftClick(p.x, p.y);
      else if (instruction.type.kind() == ActionType::Kind::mouseRightClick) rightClick(p.x, p.y);
      else doubleClick(p.x, p.y, stop);
      return;
    }

    case ActionType::Kind::mouseDragAndDrop: {
      ensureAccessibilityPermission();
      const PointFrame frame = pointFrame(parameters, display_);
      const Point start = resolvePoint(parameters, keys::fromX, keys::fromY, frame, display_);
      const Point end =
          CoordinateResolver::resolveFromParameters(parameters, {std::string(keys::toX)}, {std::string(keys::toY)},
                                                    frame.space, frame.displayID, display_)
              .point;
      drag(start.x, start.y, end.x, end.y, stop);
      return;
    }

    case ActionType::Kind::scrollUpDown: {
      ensureAccessibilityPermission();
      const std::string direction =
          text::lowercased(text::trimWhitespaceAndNewlines(valueOrEmpty(parameters, keys::direction)));
      const CoordinateResolver::RectTarget area =
          CoordinateResolver::resolveFromPayload(parameters, display_.mainDisplayID(), display_);
      const Point centre = CoordinateResolver::resolveRectCenter(area).point;
      scroll(direction, centre.x, centre.y, instruction.target, parameters, stop);
      return;
    }

    case ActionType::Kind::inputNeeded:
    case ActionType::Kind::statusNote:
      throw ExecutorError::unsupportedAction(executor_texts::notExecutable);

    case ActionType::Kind::custom:
      throw ExecutorError::unsupportedAction(std::string(executor_texts::unsupportedPrefix) +
                                             instruction.type.rawValue() +
                                             std::string(executor_texts::unsupportedSuffix));
  }
}

std::vector<ShellCommandExecutionReport> SystemExecutor::takeShellCommandReports() {
  std::lock_guard lock(reportsMutex_);
  return std::exchange(shellCommandReportsStorage_, {});
}

void SystemExecutor::clearShellCommandReports() {
  std::lock_guard lock(reportsMutex_);
  shellCommandReportsStorage_.clear();
}

}  // namespace kestrune

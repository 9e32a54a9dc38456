// Model-written action parameters the executor parses itself: the shortcut text (its token
// grammar, JSON arrays included, and the key tables) and the scroll step's numbers.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "execution/executor_error.h"
#include "execution/keyboard.h"
#include "execution/scroll_step.h"
#include "foundation/parameter_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    (void)kestrune::KeyboardShortcutSpec::parse(input);
  } catch (const kestrune::ExecutorError&) {
  }
  (void)kestrune::parseBoolParameter(std::string(input));

  // The input split at the first four line feeds: direction, height, ratio, minimum margin;
  // the rest is the line count.
  std::string parts[5];
  std::size_t part = 0;
  for (char c : input) {
    if (c == '\n' && part < 4) {
      ++part;
      continue;
    }
    parts[part].push_back(c);
  }
  namespace keys = kestrune::keys;
  const kestrune::ParameterMap parameters{
      {std::string(keys::scrollAreaHeightPoints), parts[1]},
      {std::string(keys::scrollMarginRatio), parts[2]},
      {std::string(keys::scrollMinimumMargin), parts[3]},
      {std::string(keys::scrollLineCount), parts[4]},
  };
  try {
    const kestrune::AdaptiveScrollStep step = kestrune::computeAdaptiveScrollStep(parts[0], parameters);
    if (step.lines != 0 && (step.lines < -30 || step.lines > 30 || (step.lines > -4 && step.lines < 4)))
      __builtin_trap();
  } catch (const kestrune::AdaptiveScrollStepError&) {
  }
  return 0;
}

// Decision answers are model output, which screen text can steer: decoding must end in a decision
// or a DecisionError for any bytes, and the coordinate check must complete on whatever passes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/decision/answer_decoding.h"
#include "backend/decision/coordinate_validation.h"
#include "platform/fake/fake_display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kestrune::platform::FakeDisplay display(1, {0, 0, 1920, 1080});
  static kestrune::ThinkingUsageRecord usage;
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  try {
    const auto decision = kestrune::DecisionModule::parseDecision(answer, display, usage);
    (void)kestrune::DecisionModule::validateCoordinates(decision.directAction->actionType,
                                                  decision.directAction->parameters);
  } catch (const kestrune::DecisionModule::DecisionError&) {
  }
  return 0;
}

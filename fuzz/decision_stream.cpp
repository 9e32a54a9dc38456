// The decision stream's body is network input carrying model output: for any bytes, split into
// lines, the reader must end in a decision text, a Module07::BackendError or the Module01Error of
// an early decision, and call the early callback at most once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/module01/decision_stream.h"
#include "backend/module01/module01_error.h"
#include "backend/module07.h"
#include "platform/fake/fake_display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kestrune::platform::FakeDisplay display(1, {0, 0, 1920, 1080});
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  int calls = 0;
  kestrune::DecisionStreamReader reader(display, [&](const std::string&, const kestrune::Module01Models::ParameterMap&) {
    if (++calls > 1) std::abort();
  });
  try {
    std::size_t start = 0;
    while (start <= body.size()) {
      const std::size_t end = std::min(body.find('\n', start), body.size());
      if (!reader.consumeLine(body.substr(start, end - start))) break;
      start = end + 1;
    }
    (void)reader.finish();
  } catch (const kestrune::Module07::BackendError&) {
  } catch (const kestrune::Module01::Module01Error&) {
  }
  return 0;
}

// The decision stream's body is network input carrying model output: for any bytes, split into
// lines, the reader must end in a decision text, a BackendGateway::BackendError or the DecisionError of
// an early decision, and call the early callback at most once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/decision/decision_stream.h"
#include "backend/decision/decision_error.h"
#include "backend/gateway.h"
#include "platform/fake/fake_display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kestrune::platform::FakeDisplay display(1, {0, 0, 1920, 1080});
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  int calls = 0;
  kestrune::DecisionStreamReader reader(display, [&](const std::string&, const kestrune::ParameterMap&) {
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
  } catch (const kestrune::BackendGateway::BackendError&) {
  } catch (const kestrune::DecisionModule::DecisionError&) {
  }
  return 0;
}

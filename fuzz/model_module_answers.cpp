// Answers of the gate, summary and memory models are model output: each parser must end in its
// result or its own rejection for any bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/module02/module02.h"
#include "backend/module03/module03.h"
#include "backend/module04/module04.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)kestrune::Module02::parseResult(body);
  try {
    (void)kestrune::Module03::parseSummary(body);
  } catch (const kestrune::Module03::Module03Error&) {
  }
  try {
    (void)kestrune::Module04::parseResponse(body);
  } catch (const kestrune::Module04::Module04Error&) {
  }
  return 0;
}

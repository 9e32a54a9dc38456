// The syntax check on arbitrary bytes: no crash, no stack exhaustion, positions always valid.

#include "foundation/json_syntax_validator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto error = JSONSyntaxValidator::validate(text);
  if (error) {
    if (error->line < 1 || error->column < 1 || error->message.empty()) std::abort();
    if (error->line > static_cast<std::int64_t>(size) + 1 || error->column > static_cast<std::int64_t>(size) + 1) {
      std::abort();
    }
    if (error->description().empty()) std::abort();
  }
  return 0;
}

// The reader on arbitrary bytes: no exception, no crash, no stack exhaustion; whatever it accepts
// the writer writes, the writer's text reads back as the same value, and the syntax check agrees.

#include "foundation/json.h"
#include "foundation/json_syntax_validator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto value = json::parse(text, &error, {.allowFragments = true});
  if (!value) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::string written = json::write(*value);
  const auto again = json::parse(written, nullptr, {.allowFragments = true});
  if (!again || *again != *value) std::abort();
  // Everything the reader takes is grammatical. Only for ASCII text: the syntax check steps by
  // user-perceived characters, so a quote with a combining mark after it, or a prepended sign
  // before it, is no quote there while the reader sees one.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && JSONSyntaxValidator::validate(text)) std::abort();
  return 0;
}

// Element records decoded from any JSON text either fail with a decoding error or survive an
// encode and decode round trip unchanged.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/ax_element_records.h"
#include "foundation/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = kestrune::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  try {
    const auto element = kestrune::AXSelectableElement::fromJSON(*value);
    const auto again = kestrune::AXSelectableElement::fromJSON(*kestrune::json::parse(kestrune::json::write(element.toJSON())));
    if (!(again == element)) __builtin_trap();
  } catch (const kestrune::AXDecodingError&) {
  }
  return 0;
}

// The decoders of the backend's answers: sign-in sessions, the pointer routes, and the debug
// fields of a decision text. None may crash on any input; failures are typed errors.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/decoding.h"
#include "backend/module07.h"
#include "backend/module08.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using kestrune::DecodingError;
  try {
    (void)kestrune::Module07::decodeMouseClickResponse(text);
  } catch (const DecodingError&) {
  }
  try {
    (void)kestrune::Module07::decodeDragAndDropResponse(text);
  } catch (const DecodingError&) {
  }
  try {
    (void)kestrune::Module08::decodeSessionResponse({200, std::string(text)});
  } catch (const DecodingError&) {
  } catch (const kestrune::Module08::AuthError&) {
  }
  (void)kestrune::Module07::usageDebugFields(text);
  (void)kestrune::Module07::usageTokenCounts(text);
  (void)kestrune::Module07::removingDebugFields(text);
  return 0;
}

// The decoders of the backend's answers: sign-in sessions, the pointer routes, and the debug
// fields of a decision text. None may crash on any input; failures are typed errors.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/decoding.h"
#include "backend/gateway.h"
#include "backend/sign_in.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using kestrune::DecodingError;
  try {
    (void)kestrune::BackendGateway::decodeMouseClickResponse(text);
  } catch (const DecodingError&) {
  }
  try {
    (void)kestrune::BackendGateway::decodeDragAndDropResponse(text);
  } catch (const DecodingError&) {
  }
  try {
    (void)kestrune::AnonymousSignIn::decodeSessionResponse({200, std::string(text)});
  } catch (const DecodingError&) {
  } catch (const kestrune::AnonymousSignIn::AuthError&) {
  }
  (void)kestrune::BackendGateway::usageDebugFields(text);
  (void)kestrune::BackendGateway::usageTokenCounts(text);
  (void)kestrune::BackendGateway::removingDebugFields(text);
  return 0;
}

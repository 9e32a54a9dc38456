/*
 * Forwards each backend diagnostic line straight to diagnostic() on the calling thread, and turns
 * an exception into text: the readable form is always what(), while the full form asks each known
 * backend error type for its debug description.
 */
#include "backend/backend_diagnostics.h"

#include "backend/decoding.h"
#include "backend/http/http_client.h"
#include "backend/gateway.h"
#include "backend/sign_in.h"

namespace kestrune {

DiagnosticWriter directDiagnostics() {
  return [](LogChannel channel, std::string message) { diagnostic(channel, message); };
}

std::string localizedDescription(const std::exception& error) { return error.what(); }

// The casts are tried in order and the first match returns; an exception of none of these types
// falls back to what().
std::string reflectedDescription(const std::exception& error) {
  if (const auto* e = dynamic_cast<const AnonymousSignIn::AuthError*>(&error)) return e->debugDescription();
  if (const auto* e = dynamic_cast<const BackendGateway::BackendError*>(&error)) return e->debugDescription();
  if (const auto* e = dynamic_cast<const http::TransportError*>(&error)) return e->debugDescription();
  if (const auto* e = dynamic_cast<const DecodingError*>(&error)) return e->debugDescription();
  return error.what();
}

}  // namespace kestrune

#pragma once

// A whole answer read with a bound on its body, so that an answer that never ends, or one far
// longer than anything the caller can use, ends its transfer at the bound instead of being held
// whole in memory first.

#include <cstddef>
#include <stop_token>

#include "backend/http/http_client.h"
#include "backend/http/line_stream.h"

namespace kestrune::http {

// Sends the request and reads the answer as it arrives, at most `limit` body bytes. An accepted
// answer (status 200...299) that is longer ends the transfer and throws BodyLimitExceeded. An
// answer with any other status keeps its status and the body up to the limit (cut back to the
// last whole UTF-8 character when the cut falls inside one), and its transfer ends there.
// Throws TransportError as the client does.
Response postCapped(Client& client, const Request& request, std::size_t limit, std::stop_token stop = {});

}  // namespace kestrune::http

#include "backend/http/capped_answer.h"

#include <optional>
#include <string_view>

#include "foundation/text.h"

namespace kestrune::http {
namespace {

bool isAccepted(long status) { return status >= 200 && status <= 299; }

}  // namespace

Response postCapped(Client& client, const Request& request, std::size_t limit, std::stop_token stop) {
  Response response;
  std::optional<long> head;
  StreamHandlers handlers;
  handlers.onHead = [&head](long status) { head = status; };
  handlers.onBytes = [&response, limit](std::string_view bytes) {
    if (bytes.size() > limit - response.body.size()) {
      response.body.append(bytes.substr(0, limit - response.body.size()));
      throw BodyLimitExceeded(limit);
    }
    response.body.append(bytes);
  };
  try {
    response.status = client.postStreamed(request, handlers, std::move(stop));
  } catch (const BodyLimitExceeded&) {
    // An error answer is kept as far as it was read: its status is what the caller needs.
    if (!head || isAccepted(*head)) throw;
    response.status = *head;
    // The limit may have split the last character; the rest of it was never read.
    response.body.resize(text::utf8PrefixLength(response.body, response.body.size(), text::TextEnd::cutOff));
  }
  return response;
}

}  // namespace kestrune::http

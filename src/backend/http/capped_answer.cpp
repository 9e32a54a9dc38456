#include "backend/http/capped_answer.h"

#include <optional>
#include <string_view>

namespace kestrune::http {
namespace {

bool isAccepted(long status) { return status >= 200 && status <= 299; }

// How many bytes of the text remain when a UTF-8 character cut off at its end is dropped.
std::size_t wholeCharactersLength(std::string_view text) {
  // The last lead byte is at most 3 bytes before the end (a character has at most 4 bytes).
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return back < length ? text.size() - back : text.size();
  }
  return text.size();
}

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
    response.body.resize(wholeCharactersLength(response.body));
  }
  return response;
}

}  // namespace kestrune::http

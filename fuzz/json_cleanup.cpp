// The answer cleanup on arbitrary bytes: no crash; extraction yields the input or a part of it;
// the repairs touch no bracket but by appending; surrogate cleanup leaves well-formed UTF-8 alone;
// an answer read as JSON reads again.

#include "foundation/json.h"
#include "foundation/json_answer_cleanup.h"
#include "foundation/text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string extracted = extractJSONObjectText(text);
  if (extracted != text && text.find(extracted) == std::string_view::npos) std::abort();

  // The repairs change quotes, drop commas and white space, and append closing braces only.
  const std::string repaired = repairJSONText(text);
  auto count = [](std::string_view s, char c) { return std::count(s.begin(), s.end(), c); };
  if (count(repaired, '{') != count(text, '{') || count(repaired, ']') != count(text, ']') ||
      count(repaired, '}') < count(text, '}')) {
    std::abort();
  }

  if (text::isValidUTF8(text) && sanitizeModelText(text) != text) std::abort();

  const auto answer = parseModelAnswerJSON(text);
  if (answer.value) {
    if (!json::parse(sanitizeModelText(answer.text))) std::abort();
  } else if (answer.errorMessage.empty()) {
    std::abort();
  }
  return 0;
}

#include "foundation/json_answer_cleanup.h"

#include "foundation/character_scanner.h"
#include "foundation/json_syntax_validator.h"
#include "foundation/text.h"

#include <cstddef>
#include <cstdint>

namespace kestrune {
namespace {

constexpr std::string_view kFence = "`";

struct Span {
  std::size_t begin;
  std::size_t end;
};

// Looks at a stop request every few thousand characters: often enough to end a scan of many
// megabytes at once, rarely enough to cost nothing.
class StopCheck {
 public:
  explicit StopCheck(const std::stop_token& stop) : stop_(stop) {}
  bool stopped() {
    if (++count_ % 4096 != 0) return false;
    return stop_.stop_requested();
  }

 private:
  const std::stop_token& stop_;
  std::size_t count_ = 0;
};

// Characters compare under canonical equivalence. The one character equivalent to the grave
// accent is GREEK VARIA (U+1FEF, E1 BF AF in UTF-8); the byte test keeps other text off ICU.
bool isFenceCharacter(std::string_view c) {
  if (c == kFence) return true;
  return c.size() == 3 && static_cast<unsigned char>(c[0]) == 0xE1 && text::canonicallyEqual(c, kFence);
}

// The first three grave accents in a row, each a character of its own.
std::optional<Span> findFenceMarker(std::string_view text, const std::stop_token& stop) {
  CharacterScanner scanner(text);
  StopCheck check(stop);
  int run = 0;
  std::size_t runStart = 0;
  while (!scanner.atEnd()) {
    if (check.stopped()) return std::nullopt;
    const std::size_t at = scanner.offset();
    if (isFenceCharacter(scanner.next())) {
      if (run == 0) runStart = at;
      if (++run == 3) return Span{runStart, scanner.offset()};
    } else {
      run = 0;
    }
  }
  return std::nullopt;
}

// Takes characters up to and including the first that equals c; returns its offset.
std::optional<std::size_t> takeThrough(CharacterScanner& scanner, std::string_view c, const std::stop_token& stop) {
  StopCheck check(stop);
  while (!scanner.atEnd()) {
    if (check.stopped()) return std::nullopt;
    const std::size_t at = scanner.offset();
    if (scanner.next() == c) return at;
  }
  return std::nullopt;
}

// Shared string rules of the brace scans: only the double quote delimits strings, and a
// backslash escapes the next character only inside one.
struct StringState {
  bool inString = false;
  bool escaped = false;

  // True when the character belongs to a string (and so is not structure).
  bool consume(std::string_view c) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == "\\") {
        escaped = true;
      } else if (c == "\"") {
        inString = false;
      }
      return true;
    }
    if (c == "\"") {
      inString = true;
      return true;
    }
    return false;
  }
};

bool isRegexWhitespaceAt(std::string_view text, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    length = 1;
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
  }
  const char32_t cp = firstCodePoint(text.substr(i, 4));
  if (cp == 0xFFFD || !text::isWhiteSpace(cp)) return false;
  length = cp < 0x800 ? 2 : (cp < 0x10000 ? 3 : 4);
  return true;
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The fenced block's inside and the first balanced object, as parts of the text they come from.
std::optional<std::string_view> fencedBlockView(std::string_view text, const std::stop_token& stop = {}) {
  const auto opening = findFenceMarker(text, stop);
  if (!opening) return std::nullopt;
  const std::string_view rest = text.substr(opening->end);
  // The first line ends at a line feed of its own; CR LF is one character and does not count.
  CharacterScanner scanner(rest);
  const auto lineFeed = takeThrough(scanner, "\n", stop);
  if (!lineFeed) return std::nullopt;
  const std::string tag = text::lowercased(text::trimWhitespaceAndNewlines(rest.substr(0, *lineFeed)));
  const std::string_view body = (tag.empty() || tag == "json") ? rest.substr(*lineFeed + 1) : rest;
  const auto closing = findFenceMarker(body, stop);
  if (!closing) return std::nullopt;
  return body.substr(0, closing->begin);
}

std::optional<std::string_view> firstBalancedObjectView(std::string_view text, const std::stop_token& stop = {}) {
  CharacterScanner scanner(text);
  const auto start = takeThrough(scanner, "{", stop);
  if (!start) return std::nullopt;
  StringState strings;
  StopCheck check(stop);
  std::int64_t depth = 1;
  while (!scanner.atEnd()) {
    if (check.stopped()) return std::nullopt;
    const std::string_view c = scanner.next();
    if (strings.consume(c)) continue;
    if (c == "{") {
      ++depth;
    } else if (c == "}") {
      if (depth == 1) return text.substr(*start, scanner.offset() - *start);
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string extractJSONObjectText(std::string_view text) { return extractJSONObjectText(text, std::stop_token()); }

std::string extractJSONObjectText(std::string_view text, const std::stop_token& stop) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return std::string(text);
  if (auto content = fencedBlockView(trimmed, stop)) {
    std::string inner = text::trimWhitespaceAndNewlines(*content);
    if (auto object = firstBalancedObjectView(inner, stop)) return std::string(*object);
    return inner;
  }
  if (auto object = firstBalancedObjectView(trimmed, stop)) return std::string(*object);
  return std::string(text);
}

std::optional<std::string> fencedBlockContent(std::string_view text) {
  auto content = fencedBlockView(text);
  if (!content) return std::nullopt;
  return std::string(*content);
}

std::optional<std::string> firstBalancedObject(std::string_view text) {
  auto object = firstBalancedObjectView(text);
  if (!object) return std::nullopt;
  return std::string(*object);
}

std::string repairJSONText(std::string_view text) {
  return appendMissingClosingBraces(applyTrailingCommaRepair(applySmartQuoteRepair(text)));
}

std::string applySmartQuoteRepair(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      switch (static_cast<unsigned char>(text[i + 2])) {
        case 0x9C: case 0x9D: case 0x9E:  // U+201C, U+201D, U+201E
          out.push_back('"');
          i += 3;
          continue;
        case 0x98: case 0x99: case 0x9A:  // U+2018, U+2019, U+201A
          out.push_back('\'');
          i += 3;
          continue;
        default: break;
      }
    } else if (b == 0xC2 && i + 1 < n) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      if (b1 == 0xAB || b1 == 0xBB) {  // U+00AB, U+00BB
        out.push_back('"');
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string applyTrailingCommaRepair(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t copied = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] != ',') continue;
    std::size_t j = i + 1;
    std::size_t length = 0;
    while (j < n && isRegexWhitespaceAt(text, j, length)) j += length;
    if (j < n && (text[j] == '}' || text[j] == ']')) {
      out.append(text.substr(copied, i - copied));
      copied = j;  // the bracket stays
      i = j;
    }
  }
  out.append(text.substr(copied));
  return out;
}

std::string appendMissingClosingBraces(std::string_view text) {
  CharacterScanner scanner(text);
  StringState strings;
  std::int64_t count = 0;
  while (!scanner.atEnd()) {
    const std::string_view c = scanner.next();
    if (strings.consume(c)) continue;
    if (c == "{") {
      ++count;
    } else if (c == "}") {
      --count;
    }
  }
  std::string out(text);
  if (count >= 1) out.append(static_cast<std::size_t>(count), '}');
  return out;
}

std::string sanitizeModelText(std::string_view text) {
  // An encoded surrogate is ED A0..BF followed by a continuation byte; well-formed UTF-8 never
  // holds one, so the common case is a plain copy.
  auto surrogateAt = [&](std::size_t i) -> int {  // 0: none, 1: high, 2: low
    if (i + 2 >= text.size()) return 0;
    const auto b0 = static_cast<unsigned char>(text[i]);
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || !isContinuation(b2)) return 0;
    return b1 < 0xB0 ? 1 : 2;
  };
  auto unitAt = [&](std::size_t i) -> char32_t {
    return 0xD000 | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3F);
  };
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) != 0xED) continue;
    const int kind = surrogateAt(i);
    if (kind == 0) continue;
    out.append(text.substr(copied, i - copied));
    if (kind == 1 && surrogateAt(i + 3) == 2) {
      const char32_t high = unitAt(i);
      const char32_t low = unitAt(i + 3);
      text::appendUTF8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
      i += 5;
    } else {
      i += 2;
    }
    copied = i + 1;
  }
  out.append(text.substr(copied));
  return out;
}

ModelAnswerJSON parseModelAnswerJSON(std::string_view answer) {
  ModelAnswerJSON result;
  result.text = extractJSONObjectText(answer);
  std::string error;
  result.value = json::parse(sanitizeModelText(result.text), &error);
  if (result.value) return result;
  result.text = repairJSONText(result.text);
  result.value = json::parse(sanitizeModelText(result.text), &error);
  if (result.value) return result;
  if (auto syntax = JSONSyntaxValidator::validate(result.text)) {
    result.errorMessage = syntax->description();
  } else {
    result.errorMessage = std::move(error);
  }
  return result;
}

}  // namespace kestrune

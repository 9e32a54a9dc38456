/*
 * Checks JSON text with a hand-written recursive-descent reader that stops at the first problem
 * and reports where it is and what is wrong, in words meant for a person. validate hands the text
 * to a Cursor, reads one value and then allows only white space. Each parse method throws a
 * private Failure holding the cursor's current line and column, and validate turns that into its
 * result. The Cursor steps one scanner character at a time, and objects and arrays nest at most
 * json::kMaxDepth deep, the same bound as the reader.
 */
#include "foundation/json_syntax_validator.h"

#include "foundation/character_scanner.h"
#include "foundation/json.h"
#include "foundation/numbers.h"
#include "foundation/text.h"

#include <cstddef>
#include <utility>

namespace kestrune::JSONSyntaxValidator {
namespace {

// Appended to the unexpected-token message so that it also lists what a value may be.
const std::string kValuesMust =
    " \u2014 values must be a string in double quotes, a number, true, false, null, an object, or an array";

// Wrapping SyntaxError in a type of its own means validate catches only the throws of this reader;
// any other exception passes through it.
struct Failure {
  SyntaxError error;
};

// Beyond ASCII, any character whose first code point has a numeric type counts. takeNumerics
// therefore also consumes digits from other scripts once an ASCII digit or "-" has started a
// number.
bool isNumeric(std::string_view c) {
  if (c.size() == 1) return c[0] >= '0' && c[0] <= '9';
  return !c.empty() && text::hasNumericType(firstCodePoint(c));
}

// Lets an error name a whole bare word: for {"a": yes} the message reads "unexpected token 'yes'"
// rather than naming only 'y'.
bool isWordCharacter(std::string_view c) {
  if (c.size() == 1) {
    const char a = c[0];
    return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || a == '_';
  }
  if (c.empty()) return false;
  const char32_t cp = firstCodePoint(c);
  return text::isAlphabetic(cp) || text::hasNumericType(cp);
}

bool isHexDigit(std::string_view c) {
  if (c.size() == 1) {
    const char a = c[0];
    return (a >= '0' && a <= '9') || (a >= 'a' && a <= 'f') || (a >= 'A' && a <= 'F');
  }
  // Full-width digits and letters, each a character of one code point (3 bytes in UTF-8).
  if (c.size() != 3) return false;
  const char32_t cp = firstCodePoint(c);
  return (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF26) || (cp >= 0xFF41 && cp <= 0xFF46);
}

// The text in single quotes, as messages name a character or word.
std::string inQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('\'');
  out.append(s);
  out.push_back('\'');
  return out;
}

bool isWhitespace(std::string_view c) { return c == " " || c == "\t" || c == "\n" || c == "\r"; }

class Cursor {
 public:
  // With CR LF read as two characters, each half is a whitespace character of its own. Read as one
  // character, "\r\n" would match none of the four that isWhitespace accepts.
  explicit Cursor(std::string_view text) : scanner_(text, CharacterScanner::LineEnds::crlfIsTwoCharacters) {}

  bool atEnd() const { return scanner_.atEnd(); }
  std::string_view peek() { return scanner_.peek(); }

  // Only a line feed starts a new line; a carriage return moves the column on by one like any
  // other character. Nothing is counted once the end is reached.
  std::string_view advance() {
    const std::string_view c = scanner_.next();
    if (c.empty()) return c;
    if (c == "\n") {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return c;
  }

  void skipWhitespace() {
    while (isWhitespace(peek())) advance();
  }

  // The position is wherever the cursor stands. For string and literal errors, that is just after
  // the character already consumed.
  [[noreturn]] void fail(std::string message) const { throw Failure{SyntaxError{line_, column_, std::move(message)}}; }

  std::string describeToken() {
    const std::string_view c = peek();
    if (c.empty()) return "end of input";
    return inQuotes(c);
  }

  // Works on a copy of the scanner, so the error position stays at the start of the word.
  std::string leadingWord() const {
    CharacterScanner ahead = scanner_;
    std::string word;
    while (isWordCharacter(ahead.peek())) word += ahead.next();
    return word;
  }

  void expect(std::string_view c, std::string_view context) {
    skipWhitespace();
    if (peek() == c) {
      advance();
      return;
    }
    fail("expected " + inQuotes(c) + " " + std::string(context) + ", found " + describeToken());
  }

  void parseValue() {
    skipWhitespace();
    if (atEnd()) fail("unexpected end of input, expected a value");
    const std::string_view c = peek();
    if (c == "{") return parseObject();
    if (c == "[") return parseArray();
    if (c == "\"") return parseString();
    // A leading t, f or n commits to that literal, so "nil" fails with "expected 'null'" instead
    // of as an unexpected token.
    if (c == "t") return parseLiteral("true");
    if (c == "f") return parseLiteral("false");
    if (c == "n") return parseLiteral("null");
    if (c == "-" || (c.size() == 1 && c[0] >= '0' && c[0] <= '9')) return parseNumber();
    const std::string word = leadingWord();
    fail("unexpected token " + (word.empty() ? describeToken() : inQuotes(word)) + kValuesMust);
  }

  void parseObject() {
    // enter runs before the brace is consumed, so a nesting error points at the brace itself.
    enter();
    advance();
    skipWhitespace();
    if (peek() == "}") {
      advance();
      return leave();
    }
    while (true) {
      skipWhitespace();
      if (peek() != "\"") fail("expected a quoted key, found " + describeToken());
      parseString();
      expect(":", "after object key");
      parseValue();
      skipWhitespace();
      if (atEnd()) fail("unexpected end of input inside object, missing '}'");
      const std::string_view c = peek();
      if (c == ",") {
        advance();
        skipWhitespace();
        // Checked here so the message names the trailing comma instead of a missing key.
        if (peek() == "}") fail("trailing comma before '}' is not allowed");
        continue;
      }
      if (c == "}") {
        advance();
        return leave();
      }
      fail("expected ',' or '}' after object value, found " + describeToken());
    }
  }

  void parseArray() {
    enter();
    advance();
    skipWhitespace();
    if (peek() == "]") {
      advance();
      return leave();
    }
    // The first element is read before the loop; every later one is read after its comma.
    parseValue();
    while (true) {
      skipWhitespace();
      if (atEnd()) fail("unexpected end of input inside array, missing ']'");
      const std::string_view c = peek();
      if (c == ",") {
        advance();
        skipWhitespace();
        if (peek() == "]") fail("trailing comma before ']' is not allowed");
        parseValue();
        continue;
      }
      if (c == "]") {
        advance();
        return leave();
      }
      fail("expected ',' or ']' after array value, found " + describeToken());
    }
  }

  void parseString() {
    // Consumes the opening quote; callers call this only when peek shows one.
    advance();
    while (!atEnd()) {
      const std::string_view c = advance();
      if (c == "\\") {
        if (atEnd()) fail("unterminated escape sequence at end of string");
        const std::string_view e = advance();
        if (e == "\"" || e == "\\" || e == "/" || e == "b" || e == "f" || e == "n" || e == "r" || e == "t") continue;
        if (e == "u") {
          for (int i = 0; i < 4; ++i) {
            if (atEnd() || !isHexDigit(advance())) {
              fail("invalid unicode escape sequence, expected 4 hex digits after \\u");
            }
          }
          continue;
        }
        fail("invalid escape sequence '\\" + std::string(e) +
             "' \u2014 did you forget to escape a quote inside a quoted string?");
      }
      if (c == "\"") return;
      // Tests only the first code point of the character, so a tab inside a string fails here.
      if (firstCodePoint(c) < 0x20) fail("unescaped control character inside string literal");
    }
    fail("unterminated string literal, missing closing quote");
  }

  void parseLiteral(std::string_view word) {
    for (char w : word) {
      // Compares one character at a time and stops after the word. In "trueish", the "ish" is
      // reported by the caller: "expected ',' or '}'" inside an object, or trailing content at the
      // top level.
      if (atEnd() || advance() != std::string_view(&w, 1)) {
        fail("invalid literal, expected '" + std::string(word) + "'");
      }
    }
  }

  void parseNumber() {
    if (peek() == "-") advance();
    if (atEnd() || !isNumeric(peek())) fail("invalid number literal");
    takeNumerics();
    if (atEnd()) return;
    if (peek() == ".") {
      advance();
      if (atEnd() || !isNumeric(peek())) fail("invalid number literal, expected digit after decimal point");
      takeNumerics();
      if (atEnd()) return;
    }
    if (peek() == "e" || peek() == "E") {
      advance();
      if (peek() == "+" || peek() == "-") advance();
      if (atEnd() || !isNumeric(peek())) fail("invalid number literal, expected digit in exponent");
      takeNumerics();
    }
  }

 private:
  void takeNumerics() {
    while (isNumeric(peek())) advance();
  }

  // Each object or array is one level of recursion here; untrusted text must not be able to
  // exhaust the stack.
  void enter() {
    // Up to kMaxDepth open levels are allowed; with depth_ at 512, the 513th opening fails.
    if (depth_ >= json::kMaxDepth) {
      fail("nesting too deep: objects and arrays may nest at most " +
           numbers::integerText(static_cast<long long>(json::kMaxDepth)) + " levels");
    }
    ++depth_;
  }
  void leave() { --depth_; }

  CharacterScanner scanner_;
  std::int64_t line_ = 1;
  std::int64_t column_ = 1;
  std::size_t depth_ = 0;
};

}  // namespace

std::string SyntaxError::describe(const SyntaxError& error) {
  return "line " + numbers::integerText(static_cast<long long>(error.line)) + ", column " +
         numbers::integerText(static_cast<long long>(error.column)) + ": " + error.message;
}

// Any single value passes at the top level, including fragments such as 42. Surrounding white
// space is allowed; the result is empty when nothing is wrong.
std::optional<SyntaxError> validate(std::string_view text) {
  Cursor cursor(text);
  try {
    cursor.parseValue();
    cursor.skipWhitespace();
    if (!cursor.atEnd()) cursor.fail("unexpected trailing content after the JSON value");
  } catch (const Failure& f) {
    return f.error;
  }
  return std::nullopt;
}

}  // namespace kestrune::JSONSyntaxValidator

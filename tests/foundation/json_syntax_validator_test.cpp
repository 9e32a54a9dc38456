/*
 * Exercises JSONSyntaxValidator::validate, which returns no value for acceptable text and
 * otherwise a SyntaxError holding a 1-based line, a 1-based column and a message. Table cases go
 * through expectCases, grouped by structure, values, strings and position counting. Later tests
 * cover accepted input, the text form of an error and the nesting limit shared with
 * json::kMaxDepth.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/json.h"
#include "foundation/json_syntax_validator.h"

namespace kestrune {
namespace {

using JSONSyntaxValidator::SyntaxError;
using JSONSyntaxValidator::validate;

// Suffix that every "unexpected token" message carries after the quoted token.
const std::string kValuesMust =
    " \u2014 values must be a string in double quotes, a number, true, false, null, an object, or an array";

struct Case {
  std::string text;
  std::int64_t line;
  std::int64_t column;
  std::string message;
};

// Every case must fail with exactly this position and message. ASSERT_TRUE returns from this
// helper, so a case that unexpectedly passes ends the loop and skips the remaining cases.
// SCOPED_TRACE names the text in each failure.
void expectCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    const auto error = validate(c.text);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, (SyntaxError{c.line, c.column, c.message}));
  }
}

// At end of input the column is one past the last character: "{" reports column 2, and three
// spaces report column 4.
TEST(JSONSyntaxValidator, StructureMessagesAndPositions) {
  expectCases({
      {"", 1, 1, "unexpected end of input, expected a value"},
      {"   ", 1, 4, "unexpected end of input, expected a value"},
      {"{", 1, 2, "expected a quoted key, found end of input"},
      {"[", 1, 2, "unexpected end of input, expected a value"},
      {"{\"a\" 1}", 1, 6, "expected ':' after object key, found '1'"},
      {"{\"a\"", 1, 5, "expected ':' after object key, found end of input"},
      {"{1:2}", 1, 2, "expected a quoted key, found '1'"},
      {"[1,]", 1, 4, "trailing comma before ']' is not allowed"},
      {"{\"a\":1,}", 1, 8, "trailing comma before '}' is not allowed"},
      {"{\"a\":1 \"b\":2}", 1, 8, "expected ',' or '}' after object value, found '\"'"},
      {"{\"a\":1", 1, 7, "unexpected end of input inside object, missing '}'"},
      {"[1 2]", 1, 4, "expected ',' or ']' after array value, found '2'"},
      {"[1", 1, 3, "unexpected end of input inside array, missing ']'"},
      {"{} x", 1, 4, "unexpected trailing content after the JSON value"},
      {"true false", 1, 6, "unexpected trailing content after the JSON value"},
  });
}

// An unknown word is quoted whole, including non-ASCII letters, and only ASCII 0-9 or '-' start a
// number. Literal and number errors point after the bad run: "tru" gives column 4 and "trux"
// column 5, while "truex" parses true and then fails on the trailing x.
TEST(JSONSyntaxValidator, ValuesLiteralsAndNumbers) {
  expectCases({
      {"undefined", 1, 1, "unexpected token 'undefined'" + kValuesMust},
      {"[NaN]", 1, 2, "unexpected token 'NaN'" + kValuesMust},
      {"+1", 1, 1, "unexpected token '+'" + kValuesMust},
      {".5", 1, 1, "unexpected token '.'" + kValuesMust},
      {"'a'", 1, 1, "unexpected token '''" + kValuesMust},
      {"True", 1, 1, "unexpected token 'True'" + kValuesMust},
      {"[False]", 1, 2, "unexpected token 'False'" + kValuesMust},
      {"Null", 1, 1, "unexpected token 'Null'" + kValuesMust},
      {"[\u00f1and\u00fa_2]", 1, 2, "unexpected token '\u00f1and\u00fa_2'" + kValuesMust},
      {"[\u0661\u0662]", 1, 2, "unexpected token '\u0661\u0662'" + kValuesMust},  // only 0-9 start a number
      {"tru", 1, 4, "invalid literal, expected 'true'"},
      {"trux", 1, 5, "invalid literal, expected 'true'"},
      {"truex", 1, 5, "unexpected trailing content after the JSON value"},
      {"[nul]", 1, 6, "invalid literal, expected 'null'"},
      {"{\n\"a\": tru\n}", 3, 1, "invalid literal, expected 'true'"},
      {"1.", 1, 3, "invalid number literal, expected digit after decimal point"},
      {"[1.e5]", 1, 4, "invalid number literal, expected digit after decimal point"},
      {"1e", 1, 3, "invalid number literal, expected digit in exponent"},
      {"1e+", 1, 4, "invalid number literal, expected digit in exponent"},
      {"-", 1, 2, "invalid number literal"},
      {"- 1", 1, 2, "invalid number literal"},
      {"[-x]", 1, 3, "invalid number literal"},
  });
}

TEST(JSONSyntaxValidator, StringMessages) {
  expectCases({
      {"\"\\q\"", 1, 4, "invalid escape sequence '\\q' \u2014 did you forget to escape a quote inside a quoted string?"},
      {"\"\\u12G4\"", 1, 7, "invalid unicode escape sequence, expected 4 hex digits after \\u"},
      {"\"\\u12", 1, 6, "invalid unicode escape sequence, expected 4 hex digits after \\u"},
      {"\"a\nb\"", 2, 1, "unescaped control character inside string literal"},
      {"[\"a\tb\"]", 1, 5, "unescaped control character inside string literal"},
      {"\"abc", 1, 5, "unterminated string literal, missing closing quote"},
      {"\"abc\\", 1, 6, "unterminated escape sequence at end of string"},
  });
}

// Columns count user-perceived characters. In the first case '[' is 1, '"' is 2, e with two marks
// is 3, '"' is 4, ',' is 5 and the space is 6, so x is column 7. CR and LF stay separate, so
// "[1,\r" ends at column 5.
TEST(JSONSyntaxValidator, ColumnsCountCharactersAndLineFeedsStartLines) {
  expectCases({
      // A combining mark or an emoji sequence is one character.
      {"[\"e\u0301\u0301\", x]", 1, 7, "unexpected token 'x'" + kValuesMust},
      {"[\"\U0001F468\u200D\U0001F469\u200D\U0001F467\" 1]", 1, 6,
       "expected ',' or ']' after array value, found '1'"},
      // A quote carrying a combining mark is another character and does not close the string.
      {"{\"a\"\u0301:1}", 1, 8, "unterminated string literal, missing closing quote"},
      // CR LF is two characters; the CR is one more column at the end of its line.
      {"{\r\n\"a\":1,\r\n}", 3, 1, "trailing comma before '}' is not allowed"},
      {"[1,\r\n2 x]", 2, 3, "expected ',' or ']' after array value, found 'x'"},
      {"[1,\r", 1, 5, "unexpected end of input, expected a value"},
      {"\u00e9\u00e9", 1, 1, "unexpected token '\u00e9\u00e9'" + kValuesMust},
      {"[1]\n\n  \u00e9", 3, 3, "unexpected trailing content after the JSON value"},
  });
}

// Accepted input beyond strict expectations: duplicate keys, leading zeros, numeric characters
// after a first digit, lone surrogate and full-width escapes, DEL, and bare scalars.
TEST(JSONSyntaxValidator, AcceptsWhatTheGrammarAllows) {
  const std::string valid[] = {
      "{}", "[]", " {\"a\" : [1, -2.5e+3, true, false, null, {}, []]} \n\r\t",
      "{\"a\":1,\"a\":2}",                  // duplicate keys
      "007", "-00.5", "1E-2", "1\u00bd", "2\u00b2",  // leading zeros; numeric signs after the first digit
      "\"\\uFFFF\\uD800\\uff10\\uＦＦ０１\"",  // lone surrogates and full-width hex digits pass
      "\"\x7f \u00e9 \U0001F600 \\\" \\\\ \\/ \\b \\f \\n \\r \\t\"",
      "{\r\n  \"a\": [1,\r\n 2]\r\n}\r\n",
      "42", "\"fragment\"",
  };
  for (const auto& text : valid) EXPECT_EQ(validate(text), std::nullopt) << text;
}

// The rendered form is "line L, column C: message", from either the static describe or the
// description member.
TEST(JSONSyntaxValidator, DescribeRendersLineColumnAndMessage) {
  EXPECT_EQ(SyntaxError::describe({2, 15, "invalid number literal"}), "line 2, column 15: invalid number literal");
  EXPECT_EQ(validate("[1,]")->description(), "line 1, column 4: trailing comma before ']' is not allowed");
}

// Exactly kMaxDepth nested arrays pass, and one more fails at column limit + 1, the first bracket
// past the limit. Unclosed object and array chains 100000 levels deep must yield the depth error
// instead of exhausting the stack.
TEST(JSONSyntaxValidator, DeepNestingIsAnErrorNotACrash) {
  const std::size_t limit = json::kMaxDepth;
  EXPECT_EQ(validate(std::string(limit, '[') + std::string(limit, ']')), std::nullopt);
  const std::string message = "nesting too deep: objects and arrays may nest at most 512 levels";
  EXPECT_EQ(validate(std::string(limit + 1, '[') + std::string(limit + 1, ']')),
            (SyntaxError{1, static_cast<std::int64_t>(limit + 1), message}));
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  const auto error = validate(objects);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, message);
  EXPECT_TRUE(validate(std::string(100000, '[')));
}

}  // namespace
}  // namespace kestrune

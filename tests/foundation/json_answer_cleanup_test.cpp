#include <gtest/gtest.h>

#include <string>

#include "foundation/json.h"
#include "foundation/json_answer_cleanup.h"

namespace kestrune {
namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(JsonAnswerCleanup, ExtractsTheObject) {
  const Case cases[] = {
      {"  \n\t ", "  \n\t "},                                            // blank: unchanged
      {"Sure! {\"a\":1} Hope this helps.", "{\"a\":1}"},
      {"  no object here  ", "  no object here  "},                     // unchanged, not trimmed
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"Answer:\n```JSON  \n{\"a\":1}\n```\nbye", "{\"a\":1}"},
      {"```\n  {\"a\":1}  \n```", "{\"a\":1}"},
      {"```json\n [1, 2] \n```", "[1, 2]"},                             // no object: the trimmed block
      {"```json\n  \n```", ""},                                         // blank block: empty text
      {"```python\nx = 1\n{\"a\": 1}\n```", "{\"a\": 1}"},              // other tag stays in the body
      {"```{\"a\":1}\n```", "{\"a\":1}"},                               // JSON on the fence line
      {"```json\r\n[1]\r\n```", "```json\r\n[1]\r\n```"},               // CR LF only: no first-line end
      {"```json {\"a\":1}", "{\"a\":1}"},                               // no line feed: not a block
      {"```json\n{\"a\":1}", "{\"a\":1}"},                              // no closing fence: not a block
      {" ```json\n[1]", " ```json\n[1]"},
      {"\u1FEF`\u1FEF\n[1]\n```", "[1]"},                              // U+1FEF is canonically a grave accent
      {"``\u0300`\n[1]\n```", "``\u0300`\n[1]\n```"},                 // an accent with a mark on it is not
      {"x {\"a\":\"}\",\"b\":\"\\\"}\",\"c\":{}} y", "{\"a\":\"}\",\"b\":\"\\\"}\",\"c\":{}}"},
      {"{\"a\":{\"b\":1}", "{\"a\":{\"b\":1}"},                         // one brace missing: unchanged
      {"[{\"a\":1},{\"b\":2}]", "{\"a\":1}"},
      // A brace or quote carrying a combining mark is another character.
      {"{\u0301 {\"a\":1}", "{\"a\":1}"},
      {"{\"a\":\"x\"\u0301}\"}", "{\"a\":\"x\"\u0301}\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(extractJSONObjectText(c.in), c.out) << c.in;
}

TEST(JsonAnswerCleanup, Repairs) {
  const Case cases[] = {
      {"{\u201Ca\u201D: [1, 2,], \u201Eb\u201C: \u00ABc\u00BB,\n}", "{\"a\": [1, 2], \"b\": \"c\"}"},
      {"{\"a\": \u2018x\u2019, \"b\": \u201Ay\u2019}", "{\"a\": 'x', \"b\": 'y'}"},
      {"{\"a\":{\"b\":1}", "{\"a\":{\"b\":1}}"},
      {"{\"a\":[{\"b\":\"{\"", "{\"a\":[{\"b\":\"{\"}}"},                // a brace inside a string is not counted
      {"} {\"a\":1", "} {\"a\":1"},                                    // net count 0: unchanged
      {"[1,\u00a0\u2028\u0085\t]", "[1]"},                             // the regular expression's \s
      {"[1,\u200b]", "[1,\u200b]"},                                    // zero-width space is not white space
      {"[1,,]", "[1,]"},
      {"{\"cmd\":\"a, }\"}", "{\"cmd\":\"a}\"}"},                      // not string-aware (hence parse first)
      {"{\"a\":1,\r\n}", "{\"a\":1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(repairJSONText(c.in), c.out) << c.in;
  EXPECT_TRUE(json::parse(repairJSONText("{\u201Ca\u201D: [1, 2,], \u201Eb\u201C: \u00ABc\u00BB,\n}")));
}

TEST(JsonAnswerCleanup, SanitizeDropsUnpairedSurrogates) {
  const std::string high = "\xED\xA0\xBD";  // D83D as it arrives from unchecked UTF-16
  const std::string low = "\xED\xB8\x80";   // DE00
  const Case cases[] = {
      {high + low, "\U0001F600"},
      {"a" + high, "a"},
      {"a" + high + "b", "ab"},
      {low + "x", "x"},
      {high + high + low + low, "\U0001F600"},
      {"h\u00e9llo \U0001F600", "h\u00e9llo \U0001F600"},
      {"", ""},
      {"\xFF\xED\xA0", "\xFF\xED\xA0"},  // other ill-formed bytes are left for the reader to report
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeModelText(c.in), c.out);
}

TEST(JsonAnswerCleanup, ValidAnswersAreNotRepaired) {
  const std::string valid[] = {
      "{\"actionType\":\"typeText\",\"parameters\":{\"text\":\"Er sagte \u201EHallo\u201C und \u00ABsalut\u00BB\"}}",
      "{\"actionType\":\"shellCommand\",\"parameters\":{\"command\":\"jq '{a: 1, }' f | sed 's/,]/]/'\"}}",
  };
  for (const auto& text : valid) {
    const auto answer = parseModelAnswerJSON("Here it is:\n```json\n" + text + "\n```");
    ASSERT_TRUE(answer.value) << answer.errorMessage;
    EXPECT_EQ(answer.text, text);
    EXPECT_EQ(json::write(*answer.value), json::write(*json::parse(text)));
  }
}

TEST(JsonAnswerCleanup, BrokenAnswersAreRepairedOrExplained) {
  auto answer = parseModelAnswerJSON("```json\n{\u201CactionType\u201D: \u201CstatusNote\u201D, \"parameters\": {\"a\": [1,],}\n```");
  ASSERT_TRUE(answer.value) << answer.errorMessage;
  EXPECT_EQ(json::write(*answer.value), R"({"actionType":"statusNote","parameters":{"a":[1]}})");

  answer = parseModelAnswerJSON("{\"a\":\"\xED\xA0\xBD\xED\xB8\x80\"}");
  ASSERT_TRUE(answer.value) << answer.errorMessage;
  EXPECT_EQ((*answer.value)["a"], "\U0001F600");

  answer = parseModelAnswerJSON("Result: {\"a\": tru}");
  EXPECT_FALSE(answer.value);
  EXPECT_EQ(answer.errorMessage, "line 1, column 11: invalid literal, expected 'true'");

  answer = parseModelAnswerJSON("42");  // the syntax check accepts a bare number; the reader does not
  EXPECT_FALSE(answer.value);
  EXPECT_EQ(answer.errorMessage, "JSON text did not start with array or object");
}

TEST(JsonAnswerCleanup, DeepNestingIsNoCrash) {
  const std::string deep = std::string(100000, '{') + std::string(100000, '}');
  EXPECT_EQ(extractJSONObjectText("x " + deep), deep);
  EXPECT_EQ(repairJSONText(std::string(100000, '{')).size(), 200000u);
  const auto answer = parseModelAnswerJSON(std::string(100000, '['));
  EXPECT_FALSE(answer.value);
  EXPECT_NE(answer.errorMessage.find("nesting too deep"), std::string::npos);
}

}  // namespace
}  // namespace kestrune

/*
 * Tests for the streamed decision reader, fed line by line with no network. DecisionStreamReader
 * takes one line per consumeLine call, which returns false once a done marker is seen; finish then
 * gives a DecisionStreamResult or throws. The reader's callback runs at most once, as soon as the
 * collected tool-call arguments hold the whole parameters object. DecisionStreamAccumulator is
 * also tested alone, through append, parametersObjectEnd and tryEarlyDecision. The fixture counts
 * lines as they are fed, so a test can tell on which line the callback fired; other tests cover
 * the usage sample, debug fields, error messages and firstToolCallArguments.
 */
#include "backend/decision/decision_stream.h"

#include <gtest/gtest.h>

#include <variant>

#include "backend/decision/answer_decoding.h"
#include "backend/decision/decision_error.h"
#include "backend/decision/usage_records.h"
#include "backend/gateway.h"
#include "platform/fake/fake_display.h"

namespace kestrune {
namespace {

using DecisionModule::DecisionError;
using Accumulator = DecisionStreamAccumulator;

// JSON-quotes the text, so argument pieces holding quotes, braces or backslashes survive inside a
// chunk line.
std::string quoted(std::string_view s) { return json::write(json::Value(std::string(s))); }

// A chunk line carrying tool-call arguments.
std::string argumentsLine(std::string_view arguments, std::string_view name = "") {
  // Every line targets tool call index 0, and the name key is added only when a name is given, as
  // in a stream that names the function once.
  std::string function = "{\"arguments\":" + quoted(arguments);
  if (!name.empty()) function += ",\"name\":" + quoted(name);
  function += "}";
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":" + function + "}]}}]}";
}

// Puts the text in the delta's content rather than in a tool call, for answers that come back as
// plain content.
std::string contentLine(std::string_view content) {
  return "data: {\"choices\":[{\"delta\":{\"content\":" + quoted(content) + "}}]}";
}

// The text cut into pieces of n bytes.
std::vector<std::string> pieces(std::string_view text, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += n) out.emplace_back(text.substr(i, n));
  return out;
}

struct Call {
  std::string actionType;
  ParameterMap parameters;
  // Recorded from the fixture's counter, which run raises before each line is consumed.
  std::size_t afterLine;  // lines consumed when the callback ran
};

class DecisionStreamTest : public ::testing::Test {
 protected:
  platform::FakeDisplay display{1, {0, 0, 1920, 1080}};
  std::vector<Call> calls;
  std::size_t linesRead = 0;

  DecisionStreamReader reader() {
    // The callback copies the current line count, so afterLine is the number of the line whose
    // consumption triggered the hand-over.
    return DecisionStreamReader(display, [this](const std::string& type, const ParameterMap& parameters) {
      calls.push_back({type, parameters, linesRead});
    });
  }

  // Feeds the lines until the end or "[DONE]" and returns the result or the error's message.
  std::variant<DecisionStreamResult, std::string> run(DecisionStreamReader& r, const std::vector<std::string>& lines) {
    try {
      for (const auto& line : lines) {
        ++linesRead;
        if (!r.consumeLine(line)) break;
      }
      return r.finish();
    } catch (const BackendGateway::BackendError& e) {
      return "BackendError: " + e.message();
    } catch (const DecisionError& e) {
      return "DecisionError: " + e.message();
    }
  }
  std::variant<DecisionStreamResult, std::string> run(const std::vector<std::string>& lines) {
    auto r = reader();
    return run(r, lines);
  }
};

// The text value holds a brace, an escaped quote and a trailing escaped backslash, the app name
// holds braces, and the thought after parameters holds braces too.
constexpr std::string_view kTrickyDecision =
    R"({"actionType":"typeText","parameters":{"text":"a } \"{ b\\","app":"Ed{i}tor"},"thought":"done } {"})";

TEST(ParametersObjectEnd, FindsTheEndOfTheFirstParametersObject) {
  // The text is head + tail; the object ends where the head ends (no end when the tail is absent).
  struct Case {
    std::string head;
    std::optional<std::string> tail;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {R"({"actionType":"x","param)", std::nullopt},
      {R"({"parameters": )", std::nullopt},
      {R"({"parameters":{"a":"}")", std::nullopt},           // a brace inside a string
      {R"({"parameters":{"a":"\"{")", std::nullopt},         // an escaped quote, then a brace, in the string
      {R"({"parameters":{"a":"\"{"})", "}"},
      {R"({"parameters":{"a":"\\"})", "}"},                 // an escaped backslash, then the string ends
      {R"({"actionType":"x","parameters":{"a":{"b":1}})", R"(,"more":{}})"},
      {R"({"Parameters":{},"parameters":{})", "}"},           // the key is case-sensitive
      {R"({"thought":"the \"parameters\" are {","parameters" : {"k":[1,{}]})", "}"},
  };
  for (const auto& c : cases) {
    const std::string text = c.head + c.tail.value_or("");
    SCOPED_TRACE(text);
    // The expected end is head.size(), the index just past the closing brace of the parameters
    // object; a case with no tail has no complete object and expects no value.
    EXPECT_EQ(Accumulator::parametersObjectEnd(text),
              c.tail ? std::optional<std::size_t>(c.head.size()) : std::nullopt);
  }
}

// The accumulator keeps its scanner state between chunks: whatever the chunking, it decides on
// the first chunk after which the text holds the whole object, exactly as a rescan of the whole
// text would.
TEST(ParametersObjectEnd, IncrementalScanAgreesWithAFullRescanForEveryChunking) {
  for (const std::string& text : {std::string(kTrickyDecision),
                                 std::string(R"({"thought":"the \"parameters\" come","actionType":"pressShortcut",)"
                                             R"("parameters" : {"keys":["ctrl","s"]}})")}) {
    // Tries every piece size from 1 byte up to the whole text in one piece.
    for (std::size_t n = 1; n <= text.size(); ++n) {
      SCOPED_TRACE(testing::Message() << text << " in pieces of " << n);
      Accumulator accumulator;
      std::optional<std::size_t> decidedAt;
      for (const auto& piece : pieces(text, n)) {
        accumulator.append(piece);
        const bool rescanFinds = Accumulator::parametersObjectEnd(accumulator.text()).has_value();
        const auto decision = accumulator.tryEarlyDecision();
        // A decision must appear on exactly the first piece after which a full rescan finds the
        // object's end, and on no later piece.
        EXPECT_EQ(decision.has_value(), rescanFinds && !decidedAt);
        if (decision && !decidedAt) decidedAt = accumulator.text().size();
      }
      ASSERT_TRUE(decidedAt);
      // The decision is taken at the text length when the closing piece arrived, so it lands at or
      // after the object's end and less than one piece beyond it.
      EXPECT_GE(*decidedAt, *Accumulator::parametersObjectEnd(text));
      EXPECT_LT(*decidedAt, *Accumulator::parametersObjectEnd(text) + n);
      EXPECT_FALSE(accumulator.tryEarlyDecision());  // never twice
    }
  }
}

TEST(ParametersObjectEnd, ACandidateThatDoesNotParseGivesNoDecision) {
  Accumulator accumulator;
  // The text holds a complete parameters object, but an empty kind does not parse, so no decision
  // comes out and decided stays false.
  accumulator.append(R"({"actionType":"","parameters":{}})");  // empty kind
  EXPECT_FALSE(accumulator.tryEarlyDecision());
  EXPECT_FALSE(accumulator.decided());
}

TEST_F(DecisionStreamTest, EarlyDecisionRunsOnceOnTheLineThatClosesParametersWhateverTheSplit) {
  const std::string decision(kTrickyDecision);
  for (std::size_t n : {1, 4, 5, 17, 64}) {
    SCOPED_TRACE(n);
    calls.clear();
    linesRead = 0;
    std::vector<std::string> lines{argumentsLine("", "submit_decision")};
    for (const auto& piece : pieces(decision, n)) lines.push_back(argumentsLine(piece));
    lines.push_back("data: [DONE]");
    const std::size_t closingLine = 2 + (decision.find(",\"thought\"") - 1) / n;

    auto result = run(lines);
    ASSERT_TRUE(std::holds_alternative<DecisionStreamResult>(result)) << std::get<std::string>(result);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].actionType, "typeText");
    EXPECT_EQ(calls[0].parameters, (ParameterMap{{"app", "Ed{i}tor"}, {"text", "a } \"{ b\\"}}));
    EXPECT_EQ(calls[0].afterLine, closingLine);
    // text is the whole raw argument string, while handedOverText keeps only the kind and the
    // parameters, with app sorted ahead of text and the thought left out.
    EXPECT_EQ(std::get<DecisionStreamResult>(result).text, decision);
    EXPECT_EQ(std::get<DecisionStreamResult>(result).handedOverText,
              R"({"actionType":"typeText","parameters":{"app":"Ed{i}tor","text":"a } \"{ b\\"}})");
  }
}

TEST_F(DecisionStreamTest, DoneMarkerSpacing) {
  const std::string decision = R"({"actionType":"typeText","parameters":{"text":"hi"}})";
  struct Case {
    std::string line;
    bool ends;
  };
  // The lowercase data: prefix is required; spaces and tabs around [DONE] are allowed, but any
  // other trailing character means the stream has not ended.
  const Case cases[] = {
      {"data:[DONE]", true},       {"data: [DONE]", true},       {"data:\t [DONE] \t", true},
      {"DATA: [DONE]", false},     {"data: [DONE]x", false},     {"data: [DONE] {}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = reader();
    EXPECT_TRUE(r.consumeLine(argumentsLine(decision)));
    EXPECT_EQ(r.consumeLine(c.line), !c.ends);
  }
}

TEST_F(DecisionStreamTest, ChunksThatContributeNothing) {
  const std::string decision = R"({"actionType":"typeText","parameters":{"text":"hi"}})";
  auto result = run({
      // An empty tool-call list ends the line: its content is not looked at.
      R"(data: {"choices":[{"delta":{"tool_calls":[],"content":"{\"actionType\":\"x\"}"}}]})",
      // Only element index 0 (an integer) counts; the first name is kept.
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"junk"}}]}}]})",
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":"0","function":{"arguments":"junk"}}]}}]})",
      R"(data: {"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"junk"}}]}}]})",
      argumentsLine("", "submit_decision"),
      argumentsLine(decision, "typeText"),
      // Lines that are not usable chunks are skipped.
      "data: not json", "data: [1,2]", R"(data: {"choices":[]})", R"(data: {"choices":[{"delta":"x"}]})",
      ": keep-alive",
      R"(data: {"choices":[{"finish_reason":"tool_calls","delta":{}}]})",
      R"(data: {"choices":[{"finish_reason":null,"delta":{}}]})",
  });
  ASSERT_TRUE(std::holds_alternative<DecisionStreamResult>(result)) << std::get<std::string>(result);
  EXPECT_EQ(std::get<DecisionStreamResult>(result).text, decision);
  ASSERT_EQ(calls.size(), 1u);
  // The later null finish_reason does not overwrite the tool_calls reason seen first.
  EXPECT_EQ(latestThinkingUsage().read()->finishReason, "tool_calls");
}

TEST_F(DecisionStreamTest, ThinkingUsageSample) {
  const std::string decision = R"({"actionType":"typeText","parameters":{"text":"hi"}})";
  // A usage chunk with null still counts as the last usage chunk: its counts come out absent.
  auto result = run({
      R"(data: {"choices":[{"delta":{"reasoning_content":"think "}}]})",
      R"(data: {"choices":[{"delta":{"reasoning_content":"hard"}}]})",
      R"(data: {"choices":[],"usage":{"completion_tokens":12,"completion_tokens_details":{"reasoning_tokens":7}}})",
      contentLine(decision),
      R"(data: {"choices":[{"finish_reason":"stop","delta":{}}],"usage":null})",
  });
  ASSERT_TRUE(std::holds_alternative<DecisionStreamResult>(result));
  EXPECT_EQ(latestThinkingUsage().read(),
            (ThinkingUsageSample{true, "stop", "think hard", std::nullopt, std::nullopt}));

  // With no finish chunk, the finish reason is absent and the two counts come from the only usage
  // chunk.
  run({R"(data: {"choices":[],"usage":{"completion_tokens":12,"completion_tokens_details":{"reasoning_tokens":7}}})",
       contentLine(decision)});
  EXPECT_EQ(latestThinkingUsage().read(), (ThinkingUsageSample{true, std::nullopt, std::nullopt, 12, 7}));

  // The decision's own debug fields come first, and two of them are removed from the text.
  const std::string withDebug =
      R"({"_debug_completion_tokens":3,"_debug_finish_reason":"length","_debug_raw_text":"r","_debug_reasoning_content":"why",)"
      R"("actionType":"typeText","parameters":{"text":"hi"}})";
  // The debug fields win over the stream: the sample reports length and why although the stream
  // finished with stop, the completion tokens are 3, and the raw text and reasoning fields are cut
  // from the result text.
  result = run({contentLine(withDebug), R"(data: {"choices":[{"finish_reason":"stop","delta":{}}]})"});
  EXPECT_EQ(std::get<DecisionStreamResult>(result).text,
            R"({"_debug_completion_tokens":3,"_debug_finish_reason":"length","actionType":"typeText","parameters":{"text":"hi"}})");
  EXPECT_EQ(latestThinkingUsage().read(), (ThinkingUsageSample{true, "length", "why", 3, std::nullopt}));
}

TEST_F(DecisionStreamTest, PlainJSONBodyIsTheTwoKeyDecisionAndCallsTheCallbackOnce) {
  // Lines without the data: prefix are joined as a plain body. The result is reduced to kind and
  // parameters, and the boolean true becomes the string true.
  auto result = run({"{", R"(  "thought": "x",)", R"(  "parameters": {"text": "hi", "submit": true},)",
                     R"(  "actionType": "typeText"})"});
  ASSERT_TRUE(std::holds_alternative<DecisionStreamResult>(result)) << std::get<std::string>(result);
  EXPECT_EQ(std::get<DecisionStreamResult>(result).text,
            R"({"actionType":"typeText","parameters":{"submit":true,"text":"hi"}})");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].parameters, (ParameterMap{{"submit", "true"}, {"text", "hi"}}));
}

TEST_F(DecisionStreamTest, NoUsableDecisionNamesWhatWasMissing) {
  struct Case {
    std::vector<std::string> lines;
    std::string message;
  };
  // The message reports the finish reason, the first function name and the collected raw text,
  // writing nil for whatever is absent. A plain body that fails validation leaves the raw text
  // empty.
  const Case cases[] = {
      {{R"(data: {"choices":[{"delta":{"reasoning_content":"hmm"}}]})",
        R"(data: {"choices":[{"finish_reason":"length","delta":{}}]})"},
       "finishReason=length capturedFunctionName=nil rawText="},
      // The first tool name is kept.
      {{argumentsLine(R"({"actionType":"typeText","param)", "submit_decision"), argumentsLine("", "typeText")},
       R"(finishReason=nil capturedFunctionName=submit_decision rawText={"actionType":"typeText","param)"},
      // A plain body that fails validation is not used either.
      {{R"({"actionType":"typeText","parameters":{}})"}, "finishReason=nil capturedFunctionName=nil rawText="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::get<std::string>(run(c.lines)), "BackendError: " + c.message);
  }
  EXPECT_TRUE(calls.empty());
}

// An early decision that fails validation fails exactly as the same answer would at the end of
// the stream: with the retry feedback of an off-grid coordinate.
TEST_F(DecisionStreamTest, EarlyValidationFailureKeepsTheRetryFeedback) {
  const std::string answer = R"({"actionType":"mouseLeftClick","parameters":{"x":5000,"y":1,"confidence":0.5,"app":"Files"}})";
  // The whole answer is parsed directly first, so the early failure below can be compared with the
  // same answer's end-of-stream rejection.
  std::optional<DecisionError> final;
  try {
    (void)DecisionModule::parseDecision(answer, display);
  } catch (const DecisionError& e) {
    final = e;
  }
  ASSERT_TRUE(final);
  ASSERT_EQ(final->kind(), DecisionError::Kind::rejectedAnswer);

  auto r = reader();
  try {
    // The single line already closes parameters, so the early check runs inside consumeLine and
    // throws there, before finish could be called.
    r.consumeLine(argumentsLine(answer));
    FAIL() << "no error";
  } catch (const DecisionError& e) {
    EXPECT_EQ(e.kind(), DecisionError::Kind::rejectedAnswer);
    EXPECT_EQ(e.message(), final->message());
    EXPECT_EQ(e.retryFeedback(), final->retryFeedback());
  }
  EXPECT_TRUE(calls.empty());
}

// After a hand-over, a final text that does not parse gives the handed-over decision.
TEST_F(DecisionStreamTest, HandedOverDecisionIsTheFallbackForAnUnparsableEnd) {
  // The thought string is never closed, so the full text cannot parse, and the result falls back
  // to the two-key text that was handed over.
  auto result = run({argumentsLine(R"({"actionType":"typeText","parameters":{"text":"hi"},"thought":"unfinish)")});
  ASSERT_TRUE(std::holds_alternative<DecisionStreamResult>(result)) << std::get<std::string>(result);
  EXPECT_EQ(std::get<DecisionStreamResult>(result).text, R"({"actionType":"typeText","parameters":{"text":"hi"}})");
  EXPECT_EQ(calls.size(), 1u);
}

TEST(FirstToolCallArguments, ReadsOnlyTheFirstCallsStringArguments) {
  // Only a string at the first element's function.arguments counts, and an empty string still
  // counts. Arguments that are not a string, a missing function object, or a list with a
  // non-object element give nothing, even when the first call is well formed.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"tool_calls":[{"function":{"arguments":"{}"}},{"function":{"arguments":"2"}}]})", "{}"},
      {R"({"tool_calls":[{"function":{"arguments":""}}]})", ""},
      {R"({"tool_calls":[]})", std::nullopt},
      {R"({"tool_calls":[{}]})", std::nullopt},
      {R"({"tool_calls":[{"function":{"arguments":{}}}]})", std::nullopt},
      {R"({"tool_calls":[{"function":"f"}]})", std::nullopt},
      {R"({"tool_calls":[{"function":{"arguments":"a"}}, 3]})", std::nullopt},
      {R"({"content":"x"})", std::nullopt},
  };
  for (const auto& [message, arguments] : cases) {
    EXPECT_EQ(DecisionModule::firstToolCallArguments(*json::parse(message)), arguments) << message;
  }
}

}  // namespace
}  // namespace kestrune

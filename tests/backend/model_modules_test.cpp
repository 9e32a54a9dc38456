// The answers of the conversation gate, the summary module and the memory module.

#include <gtest/gtest.h>

#include <stop_token>

#include <variant>

#include "backend/gate/conversation_gate.h"
#include "backend/summary/chat_summarizer.h"
#include "backend/memory/memory_follow_up.h"
#include "foundation/json.h"

namespace kestrune {
namespace {

using Mode = GateMode;
// Held as a std::string so it compares directly with the response in GateResult.
const std::string kRefusal(ConversationGate::refusalText);

TEST(ConversationGateTest, AnswersAgainstResultsAndRejections) {
  struct Case {
    std::string body;
    std::variant<GateResult, std::string> outcome;
  };
  // mode is trimmed but matched case-sensitively. response must be a non-blank string. command
  // needs response and command_text, and clarify needs question. danger swaps the response for
  // kRefusal and drops the other fields. Fenced JSON is taken from prose around it.
  const Case cases[] = {
      {R"({"mode":"chat","response":"  Hi!\n"})", GateResult{Mode::chat, "Hi!", {}, {}}},
      {R"({"mode":" \nchat\t","response":"Hi"})", GateResult{Mode::chat, "Hi", {}, {}}},
      {R"({"mode":"Chat","response":"Hi"})", "missing or invalid field: mode"},
      {R"({"mode":"talk","response":"Hi"})", "missing or invalid field: mode"},
      {R"({"mode":1})", "missing or invalid field: mode"},
      {R"({"response":"Hi"})", "missing or invalid field: mode"},
      {R"({"mode":"chat","response":"  "})", "missing field: response"},
      {R"({"mode":"chat","response":null})", "missing field: response"},
      {R"({"mode":"chat","response":3})", "missing field: response"},
      {R"({"mode":"command","response":"On it","command_text":" open files "})",
       GateResult{Mode::command, "On it", "open files", {}}},
      {R"({"mode":"command"})", "missing field(s): response, command_text"},
      {R"({"mode":"command","response":"On it"})", "missing field(s): command_text"},
      {R"({"mode":"command","command_text":"x"})", "missing field(s): response"},
      {R"({"mode":"clarify","question":"Which one?","response":"Hmm"})",
       GateResult{Mode::clarify, "Hmm", {}, "Which one?"}},
      {R"({"mode":"clarify"})", "missing field: question"},
      {R"({"mode":"danger","response":"sure","command_text":"x","question":"q"})",
       GateResult{Mode::danger, kRefusal, {}, {}}},
      {"Sure! Here it is:\n```json\n{\"mode\":\"chat\",\"response\":\"Hi\"}\n```", GateResult{Mode::chat, "Hi", {}, {}}},
      {" \n\t", "response was empty"},
      {R"(["chat"])", "conversation_gate response is not a JSON object"},
      {"not json at all", "conversation_gate response is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ConversationGate::parseResult(c.body), c.outcome);
  }
}

TEST(ConversationGateTest, CommandFallbackRunsTheMessageOnlyWithoutContext) {
  const GateResult command{Mode::command, "ok", "model text", {}};
  // With a blank context, the trimmed user message replaces the model's command text. A non-empty
  // context or a blank message keeps the model's text.
  EXPECT_EQ(ConversationGate::applyCommandFallback(command, "  open mail \n", " \n").commandText, "open mail");
  EXPECT_EQ(ConversationGate::applyCommandFallback(command, "open mail", "User: hi").commandText, "model text");
  EXPECT_EQ(ConversationGate::applyCommandFallback(command, "  ", "").commandText, "model text");
  const GateResult chat{Mode::chat, "ok", {}, {}};
  // Results that are not commands pass through unchanged.
  EXPECT_EQ(ConversationGate::applyCommandFallback(chat, "open mail", ""), chat);
  EXPECT_EQ(gateModeFromRawValue("danger"), Mode::danger);
  // Raw values are matched case-sensitively, so "DANGER" gives no mode.
  EXPECT_EQ(gateModeFromRawValue("DANGER"), std::nullopt);
}

// "<label>: <result>" of a parser, or the message of its rejection.
template <typename Error, typename Parse>
std::string outcome(std::string_view label, std::string_view prefix, Parse parse) {
  // Gives "label: result" on success, or the rejection message alone, so one string compares both
  // outcomes.
  try {
    return std::string(label) + ": " + parse();
  } catch (const Error& e) {
    // The description must always be the module's prefix followed by the message.
    EXPECT_EQ(e.description(), std::string(prefix) + e.message());
    return e.message();
  }
}

std::string summaryOutcome(std::string_view body) {
  return outcome<ChatSummarizer::SummaryError>("summary", ChatSummarizer::errorPrefix, [&] { return ChatSummarizer::parseSummary(body); });
}

TEST(ChatSummarizerTest, AnswersAgainstSummariesAndMessages) {
  // An object inside prose is found, and an array yields its first object. An empty summary is
  // rejected apart from a missing or non-string one, and invalid UTF-8 has its own message.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"summary":"  The user asked for files.\n"})", "summary: The user asked for files."},
      {"Here:\n```json\n{\"summary\":\"s\"}\n```", "summary: s"},
      {R"(Sure {"summary":"s","other":1} thanks)", "summary: s"},
      {R"([{"summary":"first"},{"summary":"second"}])", "summary: first"},
      {" \n ", "response was empty"},
      {R"({"summary":" \n "})", "field 'summary' is empty"},
      {R"({"summary":3})", "missing field: summary"},
      {R"({"summary":null})", "missing field: summary"},
      {R"({"other":"x"})", "missing field: summary"},
      {R"(["a","b"])", "module03 response is not a JSON object"},
      {std::string("{\"summary\":\"\xff\"}"), "module03 response is not valid UTF-8 JSON"},
  };
  for (const auto& [body, outcome] : cases) {
    EXPECT_EQ(summaryOutcome(body), outcome) << body;
  }
  // Parse errors begin with the position, and the rest of the text is not fixed.
  EXPECT_EQ(summaryOutcome(R"({"summary": x})").rfind("line 1, column 13: unexpected token 'x'", 0), 0u);
}

std::string memoryOutcome(std::string_view body) {
  return outcome<MemoryFollowUp::MemoryError>("memory", MemoryFollowUp::errorPrefix, [&] { return MemoryFollowUp::parseResponse(body); });
}

// A chat-completion object whose first choice's message has the given members.
std::string completion(const json::Value& message) {
  return json::write(json::Value{{"choices", json::Value::array({json::Value{{"message", message}}})}});
}

json::Value toolCall(const std::string& arguments) {
  return json::Value::array({json::Value{{"function", json::Value{{"arguments", arguments}}}}});
}

TEST(MemoryFollowUpTest, AnswersAgainstMemoriesAndMessages) {
  // A top-level memory field wins over choices, even when it is blank (second case). In a first
  // choice, tool_calls arguments come before content, and content is used when the arguments lack
  // memory. Only the first choice counts: in the case where it has no message, the second choice
  // is ignored.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"memory":"  The file is saved. "})", "memory: The file is saved."},
      {R"({"memory":"  ","choices":[{"message":{"content":"{\"memory\":\"m\"}"}}]})", "field 'memory' is empty"},
      {R"({"memory":3})", "missing field: memory"},
      {R"({"memory":null,"choices":[]})", "missing field: memory"},
      {completion({{"tool_calls", toolCall(R"({"memory":"from tool"})")}, {"content", R"({"memory":"c"})"}}),
       "memory: from tool"},
      {completion({{"tool_calls", toolCall(R"({"other":1})")}, {"content", R"({"memory":"from content"})"}}),
       "memory: from content"},
      {completion({{"tool_calls", toolCall("Sure: {\"memory\":\"wrapped\"} ok")}}), "memory: wrapped"},
      {completion({{"content", "Here you go\n```json\n{\"memory\":\"fenced\"}\n```"}}), "memory: fenced"},
      {completion({{"content", completion({{"content", R"({"memory":"nested"})"}})}}), "memory: nested"},
      {"Result: {\"memory\":\"prose\"} -- end", "memory: prose"},
      {R"({"choices":[]})", "missing field: memory"},
      {R"({"choices":[{"text":"x"},{"message":{"content":"{\"memory\":\"m\"}"}}]})", "missing field: memory"},
      {R"(["memory","m"])", "missing field: memory"},
      {" \n", "response was empty"},
  };
  for (const auto& [body, outcome] : cases) {
    EXPECT_EQ(memoryOutcome(body), outcome) << body;
  }
  // findMemory gives "" for a blank memory and nullopt when there is none, so the blank check
  // happens in parseResponse.
  EXPECT_EQ(MemoryFollowUp::findMemory(R"({"memory":" "})"), "");
  EXPECT_EQ(MemoryFollowUp::findMemory("no"), std::nullopt);
}

TEST(MemoryFollowUpTest, AStopEndsTheReadingOfAnAnswer) {
  // A stop requested before or while the answer is read: nothing is taken from it.
  std::stop_source stop;
  // The stop is requested before any parsing starts.
  stop.request_stop();
  const std::string body = completion({{"content", "Sure:\n```json\n{\"memory\":\"m\"}\n```"}});
  EXPECT_EQ(outcome<MemoryFollowUp::MemoryError>("memory", MemoryFollowUp::errorPrefix,
                                                 [&] { return MemoryFollowUp::parseResponse(body, stop.get_token()); }),
            "reading was stopped");
  EXPECT_EQ(MemoryFollowUp::findMemory(R"({"memory":"m"})", stop.get_token()), std::nullopt);
  std::string error;
  // json::parse itself honours the stop option: it returns nothing and writes the message to
  // error.
  EXPECT_FALSE(json::parse(R"({"a":[1,2,3]})", &error, {.stop = stop.get_token()}));
  EXPECT_EQ(error, "reading was stopped");
  // A fresh token that is never stopped reads the same body normally.
  EXPECT_EQ(MemoryFollowUp::parseResponse(body, std::stop_source().get_token()), "m");
}

}  // namespace
}  // namespace kestrune

// One round trip each for the gate, summary and memory modules over real libcurl against the
// fake backend, with the payloads sent and the diagnostic lines written.

#include <gtest/gtest.h>

#include <regex>

#include "backend/gate/conversation_gate.h"
#include "backend/summary/chat_summarizer.h"
#include "backend/memory/memory_follow_up.h"
#include "support/diagnostic_recorder.h"
#include "support/loopback_gateway.h"

namespace kestrune {
namespace {

using testing::LoopbackGateway;
using testing::DiagnosticRecorder;
using testing::ScriptedAnswer;

// Every line goes to channel 2 and begins "[HH:mm:ss.SSS] "; returns the messages.
std::vector<std::string> messagesOf(const DiagnosticRecorder& log) {
  // Every diagnostic line must go to channel l.
  for (LogChannel channel : log.channels()) EXPECT_EQ(channel, LogChannel::l);
  std::vector<std::string> messages;
  for (const auto& message : log.messages()) {
    // Each message must start with a bracketed HH:MM:SS.mmm time and then MOD0.
    EXPECT_TRUE(std::regex_search(message, std::regex(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] MOD0)"))) << message;
    // The text is kept from the closing bracket on, which is why each pattern starts with "\\]".
    messages.push_back(message.substr(message.find(']')));
  }
  return messages;
}

// A trace id is eight upper-case hex digits; the patterns check its form, not its value.
const std::string kTrace = "[0-9A-F]{8}";

void expectLines(const std::vector<std::string>& messages, const std::vector<std::string>& patterns) {
  // ASSERT stops the test on a count mismatch before the loop indexes messages.
  ASSERT_EQ(messages.size(), patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    EXPECT_TRUE(std::regex_match(messages[i], std::regex(patterns[i]))) << messages[i] << "\n  vs " << patterns[i];
  }
}

TEST(ModelModulesLoopback, GateRoundTrip) {
  LoopbackGateway loop;
  // Three answers queued on route 2 are used in order by the three evaluate calls below.
  loop.backend->enqueueRoute(2, ScriptedAnswer::text(200, R"({"mode":"command","response":"On it","command_text":"x"})"));
  loop.backend->enqueueRoute(2, ScriptedAnswer::text(200, R"({"mode":"chat"})"));
  loop.backend->enqueueRoute(2, ScriptedAnswer::text(502, "down"));
  DiagnosticRecorder log;

  // No conversation before it: the command runs as the user wrote it.
  EXPECT_EQ(ConversationGate::evaluate(*loop.gateway, "", " open the files app ", log.writer()),
            (GateResult{GateMode::command, "On it", "open the files app", std::nullopt}));
  // ch and ux carry the context and the message exactly as given, untrimmed; only the command text
  // in the result is trimmed.
  EXPECT_EQ(loop.lastPayload()["ch"], "");
  EXPECT_EQ(loop.lastPayload()["ux"], " open the files app ");
  EXPECT_EQ(ConversationGate::evaluate(*loop.gateway, "User: hi", "h\u00e9llo", log.writer()),
            (GateResult{GateMode::clarify, std::nullopt, std::nullopt, std::string(ConversationGate::busyText)}));
  // The 502 reaches the caller as BackendError, and the fail line carries its user-facing
  // description.
  EXPECT_THROW(ConversationGate::evaluate(*loop.gateway, "c", "m", log.writer()), BackendGateway::BackendError);

  expectLines(messagesOf(log),
              {"\\] MOD02 start trace=" + kTrace + " chars=20",
               "\\] MOD02 done trace=" + kTrace + " ms=\\d+ mode=command",
               "\\] MOD02 start trace=" + kTrace + " chars=5",
               "\\] MOD02 drop trace=" + kTrace + " ms=\\d+ result=clarify-busy reason=missing field: response",
               "\\] MOD02 start trace=" + kTrace + " chars=1",
               "\\] MOD02 fail trace=" + kTrace +
                   " ms=\\d+ error=Sorry, we're currently experiencing very high demand. Please try again shortly."});
}

TEST(ModelModulesLoopback, SummaryRoundTrip) {
  LoopbackGateway loop;
  // A fenced JSON answer; the summary is trimmed to "The user greeted.", and the log reports
  // summaryChars=17.
  loop.backend->enqueueRoute(3, ScriptedAnswer::text(200, "```json\n{\"summary\":\" The user greeted. \"}\n```"));
  loop.backend->enqueueRoute(3, ScriptedAnswer::text(200, R"({"summary": x})"));
  DiagnosticRecorder log;

  EXPECT_EQ(ChatSummarizer::summarize(*loop.gateway, "Earlier.", std::nullopt, "Hello", log.writer()), "The user greeted.");
  EXPECT_EQ(loop.lastPayload()["es"], "Earlier.");
  // A missing role is sent as rl null and logged as role=-.
  EXPECT_EQ(loop.lastPayload()["nt"], *json::parse(R"({"rl":null,"tx":"Hello"})"));
  // Broken JSON is logged first as a drop with the parser's message, then as a fail, and the call
  // throws SummaryError.
  EXPECT_THROW(ChatSummarizer::summarize(*loop.gateway, "", std::string("user"), "Hi", log.writer()), ChatSummarizer::SummaryError);
  EXPECT_EQ(loop.lastPayload()["nt"]["rl"], "user");

  // The x in {"summary": x} is the 13th character of the line, so the parser reports column 13.
  const std::string rejection = "Module03 response invalid: line 1, column 13: unexpected token 'x'.*";
  expectLines(messagesOf(log),
              {"\\] MOD03 start trace=" + kTrace + " role=- chars=5 summary_chars_in=8",
               "\\] MOD03 done trace=" + kTrace + " ms=\\d+ summaryChars=17",
               "\\] MOD03 start trace=" + kTrace + " role=user chars=2 summary_chars_in=0",
               "\\] MOD03 drop trace=" + kTrace + " ms=\\d+ rejected_by_parser=" + rejection,
               "\\] MOD03 fail trace=" + kTrace + " ms=\\d+ error=" + rejection});
}

TEST(ModelModulesLoopback, MemoryRoundTrip) {
  LoopbackGateway loop;
  loop.backend->enqueueRoute(
      4, ScriptedAnswer::text(200, R"({"choices":[{"message":{"content":"Noted:\n```json\n{\"memory\":\" Saved as a.txt \"}\n```"}}]})"));
  const std::string body = loop.gateway->callMemoryRoute({"clicked Save"}, {"note"}, "turn");
  EXPECT_EQ(MemoryFollowUp::parseResponse(body), "Saved as a.txt");
  EXPECT_EQ(loop.lastPayload()["eh"], json::Value::array({"clicked Save"}));
  EXPECT_EQ(loop.lastPayload()["pv"], json::Value::array({"note"}));
  EXPECT_EQ(loop.lastPayload()["rt"], "turn");
}

}  // namespace
}  // namespace kestrune

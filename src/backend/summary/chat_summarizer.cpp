/*
 * Folds one turn into the running chat summary by calling the gateway's summary route and strictly
 * checking its answer. summarize writes a start line and then a done line with the new summary's
 * length, a fail line for a gateway error, or a drop line followed by a fail line for an answer
 * that parseSummary rejects. All lines of one call share a trace id, elapsed time and channel l,
 * and errors are rethrown after logging.
 */
#include "backend/summary/chat_summarizer.h"

#include "backend/gateway.h"
#include "backend/module_call_log.h"
#include "foundation/json_answer_cleanup.h"
#include "foundation/json_syntax_validator.h"
#include "foundation/numbers.h"
#include "foundation/text.h"

namespace kestrune::ChatSummarizer {
namespace {

// Each label opening with "] " closes the bracket that lineStart opens before the time stamp,
// giving for example "[<time>] MOD03 start trace=<id> role=- chars=12 summary_chars_in=0".
constexpr std::string_view kRequestLabel = "] MOD03 start trace=";
constexpr std::string_view kRoleLabel = " role=";
constexpr std::string_view kTurnCharsLabel = " chars=";
constexpr std::string_view kSummaryCharsLabel = " summary_chars_in=";
constexpr std::string_view kDoneLabel = "] MOD03 done trace=";
constexpr std::string_view kMillisecondsLabel = " ms=";
constexpr std::string_view kNewSummaryLabel = " summaryChars=";
constexpr std::string_view kRejectedLabel = "] MOD03 drop trace=";
constexpr std::string_view kRejectionLabel = " rejected_by_parser=";
constexpr std::string_view kFailedLabel = "] MOD03 fail trace=";
constexpr std::string_view kErrorLabel = " error=";
// The asserted sizes tie each label's text to a length, so an edit to a label fails to compile
// until its assert is changed too.
static_assert(kRequestLabel.size() == 20 && kRoleLabel.size() == 6 && kTurnCharsLabel.size() == 7);
static_assert(kSummaryCharsLabel.size() == 18 && kDoneLabel.size() == 19 && kMillisecondsLabel.size() == 4);
static_assert(kNewSummaryLabel.size() == 14 && kRejectedLabel.size() == 19 && kRejectionLabel.size() == 20);
static_assert(kFailedLabel.size() == 19 && kErrorLabel.size() == 7);

// Counts grapheme clusters rather than bytes, so an e written with a combining accent counts as 1.
std::string characterCount(std::string_view s) {
  return numbers::integerText(static_cast<unsigned long long>(text::graphemeCount(s)));
}

}  // namespace

std::string parseSummary(std::string_view body) {
  // A blank body is rejected before extraction, so it gets its own message.
  if (text::trimWhitespaceAndNewlines(body).empty()) throw SummaryError("response was empty");
  // Parsing runs on the object text that extractJSONObjectText takes from the body, not on the raw
  // body.
  const std::string candidate = extractJSONObjectText(body);
  if (!text::isValidUTF8(candidate)) throw SummaryError("module03 response is not valid UTF-8 JSON");
  std::string parserError;
  const auto value = json::parse(candidate, &parserError);
  if (!value) {
    // When parsing fails, the syntax validator's description is preferred; the parser's own
    // message is used only when the validator reports nothing.
    if (const auto syntax = JSONSyntaxValidator::validate(candidate))
      throw SummaryError(JSONSyntaxValidator::SyntaxError::describe(*syntax));
    throw SummaryError(parserError);
  }
  if (!value->is_object()) throw SummaryError("module03 response is not a JSON object");
  const json::Value* field = json::member(*value, "summary");
  if (field == nullptr || !field->is_string()) throw SummaryError("missing field: summary");
  // The value is trimmed, so a summary made only of spaces and newlines is reported as empty.
  std::string summary = text::trimWhitespaceAndNewlines(field->get_ref<const std::string&>());
  if (summary.empty()) throw SummaryError("field 'summary' is empty");
  return summary;
}

std::string summarize(BackendGateway& gateway, const std::string& summary, const std::optional<std::string>& role,
                      const std::string& turnText, const DiagnosticWriter& log, std::stop_token stop) {
  using namespace moduleCallLog;
  const SteadyTime start = Clock::system().steadyNow();
  const std::string trace = newTraceID();
  // A missing role is logged as "-".
  log(LogChannel::l, lineStart() + std::string(kRequestLabel) + trace + std::string(kRoleLabel) + role.value_or("-") +
                         std::string(kTurnCharsLabel) + characterCount(turnText) + std::string(kSummaryCharsLabel) +
                         characterCount(summary));
  const auto failureLine = [&](const std::exception& e) {
    log(LogChannel::l, lineStart() + std::string(kFailedLabel) + trace + std::string(kMillisecondsLabel) +
                           elapsedMilliseconds(start) + std::string(kErrorLabel) + cleanedErrorDescription(e));
  };
  std::string body;
  try {
    body = gateway.callSummaryRoute(summary, role, turnText, std::move(stop));
  } catch (const std::exception& e) {
    failureLine(e);
    throw;
  }
  try {
    std::string newSummary = parseSummary(body);
    log(LogChannel::l, lineStart() + std::string(kDoneLabel) + trace + std::string(kMillisecondsLabel) +
                           elapsedMilliseconds(start) + std::string(kNewSummaryLabel) + characterCount(newSummary));
    return newSummary;
  } catch (const SummaryError& e) {
    log(LogChannel::l, lineStart() + std::string(kRejectedLabel) + trace + std::string(kMillisecondsLabel) +
                           elapsedMilliseconds(start) + std::string(kRejectionLabel) + cleanedErrorDescription(e));
    failureLine(e);
    throw;
  }
}

}  // namespace kestrune::ChatSummarizer

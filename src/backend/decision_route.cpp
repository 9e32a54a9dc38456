// Route 1 of the gateway: the decision request's payload and its streamed answer.

#include "backend/http/line_stream.h"
#include "backend/decision/usage_records.h"
#include "backend/gateway.h"
#include "backend/wire_keys.h"
#include "foundation/numbers.h"
#include "foundation/text.h"
#include "observation/ax_scroll_context_builder.h"

namespace kestrune {
namespace {

// Everything one decision answer may bring: far above any real decision (tens of kilobytes)
// and low enough that a runaway stream cannot exhaust memory.
constexpr std::size_t kMaxDecisionBodyBytes = std::size_t{8} << 20;

json::Value optionalText(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

bool isAccepted(long status) { return status >= 200 && status <= 299; }

}  // namespace

json::Value BackendGateway::screenshotFields(const ScreenshotContext& context) {
  namespace k = wire_keys::decisionRequest;
  return json::Value{{k::screenshotBefore, context.before ? screenshotPayload(*context.before) : json::Value(nullptr)},
                     {k::screenshotCurrent, context.current ? screenshotPayload(*context.current) : json::Value(nullptr)}};
}

std::optional<std::string> BackendGateway::scrollContextText(const std::optional<std::string>& scrollContext) {
  if (!scrollContext || text::isBlank(*scrollContext)) return std::nullopt;
  return AXScrollContextBuilder::buildContextText(*scrollContext);
}

json::Value BackendGateway::decisionPayload(const DecisionRequest& request) {
  namespace k = wire_keys::decisionRequest;
  return json::Value{{wire_keys::metadata::entry, makeMetadata()},
                     {k::command, request.command},
                     {k::stepNumber, request.stepNumber},
                     {k::memoryTexts, request.memoryTexts},
                     {k::previousDecisions, optionalText(renderPreviousDecisions(request))},
                     {k::persistentNotes, optionalText(renderPersistentNotes(request))},
                     {k::shellContext, optionalText(request.shellContext)},
                     {k::laText, optionalText(request.userAnswer)},
                     {k::scrollContext, optionalText(scrollContextText(request.scrollContext))},
                     {k::feedback, optionalText(request.feedback)},
                     {k::cxText, optionalText(request.pointerLocation)},
                     {k::screenshots, screenshotFields(request.screenshots)}};
}

DecisionStreamResult BackendGateway::streamDecision(const DecisionRequest& request,
                                                      platform::Display& display,
                                                      const EarlyDecisionCallback& onEarlyDecision,
                                                      std::stop_token stop) {
  const json::Value payload = decisionPayload(request);
  latestThinkingUsage().write(std::nullopt);
  const http::Request built = makeGatewayRequest(routes::decision, payload, stop);
  return readDecisionStream(built, display, onEarlyDecision, std::move(stop));
}

DecisionStreamResult BackendGateway::readDecisionStream(const http::Request& request, platform::Display& display,
                                                  const EarlyDecisionCallback& onEarlyDecision, std::stop_token stop) {
  http::LineStream stream(client_, request, stop, {.maxBodyBytes = kMaxDecisionBodyBytes, .queueBytes = kMaxDecisionBodyBytes});
  try {
    const long status = stream.status();
    if (status <= 0) throw BackendError::invalidResponse("no HTTPURLResponse");
    if (!isAccepted(status)) {
      std::string body;
      try {
        while (auto line = stream.nextLine()) body += *line;
      } catch (const http::BodyLimitExceeded& e) {
        // An error answer past the limit keeps its status, with the body up to the limit.
        body += e.unfinishedLine();
      }
      throw BackendError::unexpectedStatus(status, text::isValidUTF8(body) ? body : text::repairUTF8(body));
    }
    DecisionStreamReader reader(display, onEarlyDecision);
    try {
      while (auto line = stream.nextLine()) {
        if (!reader.consumeLine(text::isValidUTF8(*line) ? *line : text::repairUTF8(*line))) break;
      }
    } catch (const http::TransportError& e) {
      // Once a step has been handed over it is under way: a stream that breaks off afterwards
      // must not make the task loop ask again and repeat the step. The end-of-stream steps then
      // fall back on the handed-over decision. A stop request still ends the request.
      if (!reader.handedOver() || e.kind() == http::TransportError::Kind::cancelled) throw;
    } catch (const http::BodyLimitExceeded&) {
      if (!reader.handedOver()) throw;
    }
    return reader.finish();
  } catch (const http::BodyLimitExceeded& e) {
    throw BackendError::invalidResponse("response body exceeds the limit of " +
                                        numbers::integerText(static_cast<unsigned long long>(e.limit())) + " bytes");
  }
}

}  // namespace kestrune

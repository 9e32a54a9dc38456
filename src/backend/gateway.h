#pragma once

// The gateway: every model module is one numbered route of one backend function. BackendGateway builds
// the authenticated POST with its JSON envelope {"payload", "route_id"}, sends it, checks the
// status, and holds the route entries of the text routes (2-4) and the pointer-location routes
// (5, 6). Nothing here retries.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend_settings.h"
#include "backend/http/http_client.h"
#include "backend/decision/decision_stream.h"
#include "backend/decision/decision_models.h"
#include "foundation/action_vocabulary.h"
#include "foundation/json.h"
#include "observation/screenshot_frame.h"

namespace kestrune {

class DeviceIdentity;
class AnonymousSignIn;

struct BackendGatewayOptions {
  // Idle time-out of every gateway call.
  std::chrono::milliseconds timeout{std::chrono::seconds(90)};
};

class BackendGateway {
 public:
  class BackendError : public std::runtime_error {
   public:
    enum class Kind { invalidResponse, unexpectedStatus };
    static BackendError invalidResponse(std::string message);
    static BackendError unexpectedStatus(long code, std::string body);
    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }  // invalidResponse
    long code() const { return code_; }                      // unexpectedStatus
    const std::string& body() const { return body_; }        // unexpectedStatus
    // The one readable text of every case (also what()).
    std::string description() const { return what(); }
    std::string debugDescription() const;

   private:
    BackendError(Kind kind, std::string message, long code, std::string body);
    Kind kind_;
    std::string message_;
    long code_;
    std::string body_;
  };

  // Answer of route 5 (wire keys in wire_keys::clickAnswer).
  struct MouseClickResponse {
    double x = 0;
    double y = 0;
    std::optional<double> confidence;
  };

  // Answer of route 6 (wire keys in wire_keys::dragAnswer).
  struct DragAndDropResponse {
    struct Point {
      double x = 0;
      double y = 0;
    };
    Point from;
    Point to;
    std::optional<double> confidence;
  };

  struct DecisionDebugFields {
    std::string rawText;
    std::optional<std::string> reasoningContent;
    std::optional<std::string> finishReason;
    std::optional<std::int64_t> completionTokens;
    std::optional<std::int64_t> reasoningTokens;
  };

  struct UsageTokenCounts {
    std::optional<std::int64_t> completionTokens;
    std::optional<std::int64_t> reasoningTokens;
  };

  using Options = BackendGatewayOptions;

  BackendGateway(BackendSettings settings, http::Client& client, AnonymousSignIn& signIn, DeviceIdentity& identity,
           Options options = {});

  // The process-wide gateway over the shared sign-in, device identity and backend client.
  static BackendGateway& shared();

  // A lower-case random UUID made once per process.
  static const std::string& launchSessionID();

  // {"di": device identifier, "si": launchSessionID()}, built anew for every request.
  json::Value makeMetadata();

  // The authenticated request for a route. Sign-in errors and JSON writer errors pass through.
  http::Request makeGatewayRequest(int routeID, const json::Value& payload, std::stop_token stop = {});
  // Answer bytes read from a route (2-6) before the call fails with invalidResponse.
  static std::size_t maxAnswerBytes(int routeID);
  // Builds, sends and checks the status (BackendError::unexpectedStatus outside 200...299). An
  // accepted answer longer than maxAnswerBytes ends the transfer and fails with invalidResponse;
  // an error answer keeps its status, with the body up to the limit.
  http::Response sendGatewayRequest(int routeID, const json::Value& payload, std::stop_token stop = {});
  // The body as text; an empty or non-UTF-8 body is BackendError::invalidResponse.
  std::string postRouteForText(int routeID, const json::Value& payload, std::stop_token stop = {});
  // The body decoded as the route's record; a body that does not decode is a DecodingError.
  MouseClickResponse postRouteForMouseClick(int routeID, const json::Value& payload, std::stop_token stop = {});
  DragAndDropResponse postRouteForDragAndDrop(int routeID, const json::Value& payload, std::stop_token stop = {});

  // Route 1: the decision. Builds the 12-key payload, clears the thinking-usage sample, builds
  // the request and reads the streamed answer (readDecisionStream). Early decisions are
  // validated against the display's geometry.
  DecisionStreamResult streamDecision(const DecisionRequest& request, platform::Display& display,
                                              const EarlyDecisionCallback& onEarlyDecision = {},
                                              std::stop_token stop = {});
  // Reads one built route-1 request's streamed answer. Throws BackendError, the transfer's
  // TransportError, or the DecisionError of an early decision that fails validation.
  DecisionStreamResult readDecisionStream(const http::Request& request, platform::Display& display,
                                          const EarlyDecisionCallback& onEarlyDecision = {}, std::stop_token stop = {});
  // The route-1 payload of a request: "md" and the request's 11 fields, absent texts as null.
  json::Value decisionPayload(const DecisionRequest& request);
  // {"b4": frame or null, "c4": frame or null}.
  static json::Value screenshotFields(const ScreenshotContext& context);
  // The "sx" text: nothing for an absent or blank input, else the rendered scroll context.
  static std::optional<std::string> scrollContextText(const std::optional<std::string>& scrollContext);

  // Route 2: {"md", "ch": context, "ux": message}.
  std::string callGateRoute(const std::string& context, const std::string& message, std::stop_token stop = {});
  // Route 3: {"md", "es": summary, "nt": {"rl": role or null, "tx": text}}.
  std::string callSummaryRoute(const std::string& summary, const std::optional<std::string>& role,
                                const std::string& text, std::stop_token stop = {});
  // Route 4: {"md", "eh": executed steps, "pv": previous records, "rt": turn text}.
  std::string callMemoryRoute(const std::vector<std::string>& executedSteps,
                              const std::vector<std::string>& previousRecords, const std::string& turnText,
                              std::stop_token stop = {});

  // Route 5 (click point) and route 6 (drag points): {"md", "ac", "sh"}.
  MouseClickResponse requestMouseClick(const ActionInstruction& instruction, const ScreenshotFrame& frame,
                                       std::stop_token stop = {});
  DragAndDropResponse requestDragAndDrop(const ActionInstruction& instruction, const ScreenshotFrame& frame,
                                         std::stop_token stop = {});

  // {"md", "ac": actionPayload, "sh": screenshotPayload}.
  json::Value pointerPayload(const ActionInstruction& instruction, const ScreenshotFrame& frame);
  // {"ay": kind name, "tg": text, "pl": parameters}.
  static json::Value actionPayload(const ActionInstruction& instruction);
  // {"mm", "pw", "pg", "ct", "du"}; the identifier and the note are not sent.
  static json::Value screenshotPayload(const ScreenshotFrame& frame);

  // "HTTP <code>: <body>", "invalid response" or "invalid response: <message>".
  static std::string describeHTTPFailure(const BackendError& error);

  // Debug fields of a decision text; never fail.
  static DecisionDebugFields usageDebugFields(std::string_view text);
  static UsageTokenCounts usageTokenCounts(std::string_view bytes);
  static std::string removingDebugFields(std::string_view text);

  // Route decoders, also used directly by tests: strict, exact keys, extra keys ignored.
  static MouseClickResponse decodeMouseClickResponse(std::string_view body);
  static DragAndDropResponse decodeDragAndDropResponse(std::string_view body);

 private:
  std::string endpoint() const;

  const BackendSettings settings_;
  http::Client& client_;
  AnonymousSignIn& signIn_;
  DeviceIdentity& identity_;
  const Options options_;
};

// "YYYY-MM-DDTHH:MM:SSZ" of the instant in UTC, whole seconds (fractions dropped).
std::string iso8601String(SystemTime time);

}  // namespace kestrune

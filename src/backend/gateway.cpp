/*
 * Builds, sends and checks the backend gateway's requests and formats its errors. Every route
 * posts to the same endpoint with a JSON envelope of route ID and payload, headers carrying the
 * publishable key and a sign-in authorization value, and a payload that starts with metadata
 * holding the device ID and the launch session ID. sendGatewayRequest reads a capped answer and
 * turns oversize bodies and non-2xx statuses into BackendError; postRouteForText also requires a
 * non-empty UTF-8 body. The remaining helpers shape action and screenshot payloads and read or
 * strip debug members of decision text.
 */
#include "backend/gateway.h"

#include <ctime>
#include <limits>

#include "backend/device_identity.h"
#include "backend/http/capped_answer.h"
#include "backend/sign_in.h"
#include "backend/wire_keys.h"
#include "foundation/numbers.h"
#include "foundation/text.h"
#include "foundation/uuid.h"

namespace kestrune {
namespace {

// How many answer bytes each route reads before it gives up. The gate, summary and pointer
// answers are a few short texts or numbers; the memory route may get a whole chat-completion
// object around its text. Anything past these is a runaway answer, not a longer one.
constexpr std::size_t kMaxShortAnswerBytes = std::size_t{1} << 20;
// maxAnswerBytes gives this 8 MiB cap (8388608 bytes) to the memory route only; every other route
// gets the 1 MiB cap of 1048576 bytes.
constexpr std::size_t kMaxMemoryAnswerBytes = std::size_t{8} << 20;

// Used as what() of every BackendError, so the plain description never shows a status, message or
// body; those appear only through the accessors and debugDescription.
constexpr const char* kHighDemandText = "Sorry, we're currently experiencing very high demand. Please try again shortly.";

// Pads with leading zeros and never truncates: 7 at width 2 gives "07", while a five-digit year at
// width 4 stays five digits.
void appendPadded(std::string& out, long long value, std::size_t width) {
  const std::string digits = numbers::integerText(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::optional<std::string> stringMember(const json::Value& object, const char* key) {
  const json::Value* value = json::member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Signed integers are returned as they are and unsigned ones only up to the int64 maximum, so 2^63
// gives nothing; floats such as 3.0, strings and null also give nothing.
std::optional<std::int64_t> integerMember(const json::Value& object, const char* key) {
  const json::Value* value = json::member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace

std::string iso8601String(SystemTime time) {
  using namespace std::chrono;
  // Flooring drops fractional seconds and rounds times before the epoch downward; gmtime_r then
  // breaks the result down in UTC, written as YYYY-MM-DDTHH:MM:SSZ with no fraction.
  const auto secs = floor<seconds>(time).time_since_epoch().count();
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out;
  appendPadded(out, tm.tm_year + 1900LL, 4);
  out += '-';
  appendPadded(out, tm.tm_mon + 1, 2);
  out += '-';
  appendPadded(out, tm.tm_mday, 2);
  out += 'T';
  appendPadded(out, tm.tm_hour, 2);
  out += ':';
  appendPadded(out, tm.tm_min, 2);
  out += ':';
  appendPadded(out, tm.tm_sec, 2);
  out += 'Z';
  return out;
}

// ---- the error ----

BackendGateway::BackendError::BackendError(Kind kind, std::string message, long code, std::string body)
    : std::runtime_error(kHighDemandText), kind_(kind), message_(std::move(message)), code_(code), body_(std::move(body)) {}

// An invalidResponse carries only a message, with code 0 and an empty body; unexpectedStatus
// carries a code and body with an empty message.
BackendGateway::BackendError BackendGateway::BackendError::invalidResponse(std::string message) {
  return BackendError(Kind::invalidResponse, std::move(message), 0, {});
}

BackendGateway::BackendError BackendGateway::BackendError::unexpectedStatus(long code, std::string body) {
  return BackendError(Kind::unexpectedStatus, {}, code, std::move(body));
}

// Unlike what(), this text includes the message, or the status code and body, verbatim.
std::string BackendGateway::BackendError::debugDescription() const {
  if (kind_ == Kind::invalidResponse) return "Module07.BackendError.invalidResponse(message: \"" + message_ + "\")";
  return "Module07.BackendError.unexpectedStatus(code: " + numbers::integerText(static_cast<long long>(code_)) +
         ", body: \"" + body_ + "\")";
}

// Example: status 503 with body "busy" gives "HTTP 503: busy"; an invalidResponse with an empty
// message gives just "invalid response".
std::string BackendGateway::describeHTTPFailure(const BackendError& error) {
  if (error.kind() == BackendError::Kind::unexpectedStatus) {
    return "HTTP " + numbers::integerText(static_cast<long long>(error.code())) + ": " + error.body();
  }
  if (error.message().empty()) return "invalid response";
  return "invalid response: " + error.message();
}

// ---- the gateway ----

BackendGateway::BackendGateway(BackendSettings settings, http::Client& client, AnonymousSignIn& signIn, DeviceIdentity& identity,
                   Options options)
    : settings_(std::move(settings)), client_(client), signIn_(signIn), identity_(identity), options_(options) {}

// Built on first call from BackendSettings::current() and the other shared instances, and never
// deleted, so the reference stays valid through static destruction.
BackendGateway& BackendGateway::shared() {
  static BackendGateway* instance =
      new BackendGateway(BackendSettings::current(), http::backendClient(), AnonymousSignIn::shared(), DeviceIdentity::shared());
  return *instance;
}

const std::string& BackendGateway::launchSessionID() {
  // One random lower-case UUID per process, made on first use and sent unchanged with every
  // request of this launch.
  static const std::string id = Uuid::random().lowercaseText();
  return id;
}

std::string BackendGateway::endpoint() const { return appendingPathComponent(settings_.functionsBaseURL(), "module00"); }

json::Value BackendGateway::makeMetadata() {
  // identity_.deviceID() runs on each call, so every payload rereads the stored identifier and
  // writes a diagnostic line.
  return json::Value{{wire_keys::metadata::deviceID, identity_.deviceID()},
                     {wire_keys::metadata::sessionID, launchSessionID()}};
}

http::Request BackendGateway::makeGatewayRequest(int routeID, const json::Value& payload, std::stop_token stop) {
  http::Request request;
  request.url = endpoint();
  request.idleTimeout = options_.timeout;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"apikey", settings_.publishableKey}};
  // The authorization value is requested anew for each request, after the fixed headers, with the
  // stop token passed on.
  request.headers.emplace_back("Authorization", signIn_.authorizationHeaderValue(std::move(stop)));
  request.body = json::write(json::Value{{wire_keys::envelope::routeID, routeID}, {wire_keys::envelope::payload, payload}});
  return request;
}

std::size_t BackendGateway::maxAnswerBytes(int routeID) {
  return routeID == routes::memory ? kMaxMemoryAnswerBytes : kMaxShortAnswerBytes;
}

http::Response BackendGateway::sendGatewayRequest(int routeID, const json::Value& payload, std::stop_token stop) {
  // stop is copied rather than moved into makeGatewayRequest because postCapped below still needs
  // it.
  const http::Request request = makeGatewayRequest(routeID, payload, stop);
  http::Response response;
  try {
    // An error answer longer than the limit keeps its status, with the body up to the limit.
    response = http::postCapped(client_, request, maxAnswerBytes(routeID), stop);
  } catch (const http::BodyLimitExceeded& e) {
    // Example: a memory answer past its cap gives the message "response body exceeds the limit of
    // 8388608 bytes".
    throw BackendError::invalidResponse("response body exceeds the limit of " +
                                        numbers::integerText(static_cast<unsigned long long>(e.limit())) + " bytes");
  }
  if (response.status <= 0) throw BackendError::invalidResponse("no HTTPURLResponse");
  // The subtraction and unsigned cast accept exactly 200 to 299: 404 gives 204, above 99, and 150
  // gives -50, which wraps to a huge value, so both throw.
  if (static_cast<unsigned long>(response.status - 200) > 99) {
    throw BackendError::unexpectedStatus(response.status,
                                         text::isValidUTF8(response.body) ? response.body : std::string());
  }
  return response;
}

std::string BackendGateway::postRouteForText(int routeID, const json::Value& payload, std::stop_token stop) {
  http::Response response = sendGatewayRequest(routeID, payload, std::move(stop));
  // A 2xx answer still fails when its body is empty or not UTF-8; the message gives only the byte
  // count, never the body.
  if (response.body.empty() || !text::isValidUTF8(response.body)) {
    throw BackendError::invalidResponse("empty or non-UTF8 body, byteCount=" +
                                        numbers::integerText(static_cast<unsigned long long>(response.body.size())));
  }
  return std::move(response.body);
}

std::string BackendGateway::callGateRoute(const std::string& context, const std::string& message, std::stop_token stop) {
  namespace k = wire_keys::gateRequest;
  json::Value payload{{wire_keys::metadata::entry, makeMetadata()}, {k::context, context}, {k::message, message}};
  return postRouteForText(routes::gate, payload, std::move(stop));
}

std::string BackendGateway::callSummaryRoute(const std::string& summary, const std::optional<std::string>& role,
                                        const std::string& text, std::stop_token stop) {
  namespace k = wire_keys::summaryRequest;
  // A missing role is sent as JSON null, not left out.
  json::Value note{{k::noteRole, role ? json::Value(*role) : json::Value(nullptr)}, {k::noteText, text}};
  json::Value payload{{wire_keys::metadata::entry, makeMetadata()}, {k::summary, summary}, {k::note, std::move(note)}};
  return postRouteForText(routes::summary, payload, std::move(stop));
}

std::string BackendGateway::callMemoryRoute(const std::vector<std::string>& executedSteps,
                                            const std::vector<std::string>& previousRecords, const std::string& turnText,
                                            std::stop_token stop) {
  namespace k = wire_keys::memoryRequest;
  json::Value payload{{wire_keys::metadata::entry, makeMetadata()},
                      {k::executedSteps, executedSteps},
                      {k::previousRecords, previousRecords},
                      {k::turnText, turnText}};
  return postRouteForText(routes::memory, payload, std::move(stop));
}

json::Value BackendGateway::actionPayload(const ActionInstruction& instruction) {
  json::Value parameters = json::Value::object();
  // Parameters are copied key by key into a fresh object, so an empty list still gives {} and a
  // repeated key keeps its last value.
  for (const auto& [key, value] : instruction.parameters) parameters[key] = value;
  namespace k = wire_keys::action;
  return json::Value{{k::kind, instruction.type.rawValue()}, {k::target, instruction.target},
                     {k::parameters, std::move(parameters)}};
}

json::Value BackendGateway::screenshotPayload(const ScreenshotFrame& frame) {
  namespace k = wire_keys::screenshot;
  return json::Value{{k::mimeType, frame.mimeType},
                     {k::pixelWidth, frame.width},
                     {k::pixelHeight, frame.height},
                     {k::capturedAt, iso8601String(frame.capturedAt)},
                     {k::dataURL, frame.dataURL()}};
}

// ---- debug helpers of the decision text ----

BackendGateway::DecisionDebugFields BackendGateway::usageDebugFields(std::string_view text) {
  // rawText falls back on the whole input; it and the other fields are replaced only by members of
  // the right type in a top-level object, so malformed text yields the input and empty fields.
  DecisionDebugFields fields;
  fields.rawText = std::string(text);
  const auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return fields;
  if (auto raw = stringMember(*parsed, "_debug_raw_text")) fields.rawText = std::move(*raw);
  fields.reasoningContent = stringMember(*parsed, "_debug_reasoning_content");
  fields.finishReason = stringMember(*parsed, "_debug_finish_reason");
  fields.completionTokens = integerMember(*parsed, "_debug_completion_tokens");
  fields.reasoningTokens = integerMember(*parsed, "_debug_reasoning_tokens");
  return fields;
}

BackendGateway::UsageTokenCounts BackendGateway::usageTokenCounts(std::string_view bytes) {
  UsageTokenCounts counts;
  const auto parsed = json::parse(bytes);
  if (!parsed || !parsed->is_object()) return counts;
  // Each level, usage and then completion_tokens_details, must be an object; a missing or mistyped
  // level leaves its counts empty rather than failing.
  const json::Value* usage = json::member(*parsed, "usage");
  if (usage == nullptr || !usage->is_object()) return counts;
  counts.completionTokens = integerMember(*usage, "completion_tokens");
  const json::Value* details = json::member(*usage, "completion_tokens_details");
  if (details != nullptr && details->is_object()) counts.reasoningTokens = integerMember(*details, "reasoning_tokens");
  return counts;
}

std::string BackendGateway::removingDebugFields(std::string_view text) {
  if (!text::isValidUTF8(text)) return std::string(text);
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object() || parsed->empty()) return std::string(text);
  // Text that is not valid UTF-8, not an object, an empty object or one without either key is
  // returned byte for byte; other debug members such as _debug_finish_reason are kept.
  if (!parsed->contains("_debug_raw_text") && !parsed->contains("_debug_reasoning_content")) return std::string(text);
  parsed->erase("_debug_raw_text");
  parsed->erase("_debug_reasoning_content");
  // If writing the object throws or yields invalid UTF-8, the original text is returned instead.
  try {
    std::string written = json::write(*parsed);
    if (!text::isValidUTF8(written)) return std::string(text);
    return written;
  } catch (const std::exception&) {
    return std::string(text);
  }
}

}  // namespace kestrune

// Routes 5 and 6: where a planned pointer action should happen, asked with a fresh screenshot.
// The answers are bare JSON and are decoded strictly; nothing is trimmed, extracted or repaired.

#include "backend/decoding.h"
#include "backend/gateway.h"
#include "backend/wire_keys.h"

namespace kestrune {
namespace {

// Reads key as a nested object whose x and y must both be numbers; a missing object or coordinate
// throws, with key passed along to each coordinate read.
BackendGateway::DragAndDropResponse::Point decodePoint(const json::Value& object, std::string_view key) {
  namespace k = wire_keys::dragAnswer;
  const json::Value& point = decoding::requireObject(object, key);
  return {decoding::requireDouble(point, k::pointX, key), decoding::requireDouble(point, k::pointY, key)};
}

}  // namespace

// x and y are required numbers and confidence may be absent; no range or bound is checked on any
// of them.
BackendGateway::MouseClickResponse BackendGateway::decodeMouseClickResponse(std::string_view body) {
  // The whole body must decode as a JSON object.
  const json::Value object = decoding::topLevelObject(body);
  MouseClickResponse r;
  namespace k = wire_keys::clickAnswer;
  r.x = decoding::requireDouble(object, k::x);
  r.y = decoding::requireDouble(object, k::y);
  r.confidence = decoding::optionalDouble(object, k::confidence);
  return r;
}

// Both from and to must be present as points; only confidence is optional.
BackendGateway::DragAndDropResponse BackendGateway::decodeDragAndDropResponse(std::string_view body) {
  const json::Value object = decoding::topLevelObject(body);
  DragAndDropResponse r;
  namespace k = wire_keys::dragAnswer;
  r.from = decodePoint(object, k::from);
  r.to = decodePoint(object, k::to);
  r.confidence = decoding::optionalDouble(object, k::confidence);
  return r;
}

// Errors of the gateway request pass through before any decoding; only the body of its answer is
// decoded.
BackendGateway::MouseClickResponse BackendGateway::postRouteForMouseClick(int routeID, const json::Value& payload,
                                                              std::stop_token stop) {
  return decodeMouseClickResponse(sendGatewayRequest(routeID, payload, std::move(stop)).body);
}

BackendGateway::DragAndDropResponse BackendGateway::postRouteForDragAndDrop(int routeID, const json::Value& payload,
                                                                std::stop_token stop) {
  return decodeDragAndDropResponse(sendGatewayRequest(routeID, payload, std::move(stop)).body);
}

// Both pointer routes send the same payload: request metadata, the planned action and the
// screenshot, each under its own key.
json::Value BackendGateway::pointerPayload(const ActionInstruction& instruction, const ScreenshotFrame& frame) {
  return json::Value{{wire_keys::metadata::entry, makeMetadata()},
                     {wire_keys::pointerRequest::action, actionPayload(instruction)},
                     {wire_keys::pointerRequest::screenshot, screenshotPayload(frame)}};
}

// Route clickPoint answers with a single point.
BackendGateway::MouseClickResponse BackendGateway::requestMouseClick(const ActionInstruction& instruction,
                                                         const ScreenshotFrame& frame, std::stop_token stop) {
  return postRouteForMouseClick(routes::clickPoint, pointerPayload(instruction, frame), std::move(stop));
}

// Route dragPoints answers with a start and an end point for the same payload shape.
BackendGateway::DragAndDropResponse BackendGateway::requestDragAndDrop(const ActionInstruction& instruction,
                                                           const ScreenshotFrame& frame, std::stop_token stop) {
  return postRouteForDragAndDrop(routes::dragPoints, pointerPayload(instruction, frame), std::move(stop));
}

}  // namespace kestrune

// Routes 5 and 6: where a planned pointer action should happen, asked with a fresh screenshot.
// The answers are bare JSON and are decoded strictly; nothing is trimmed, extracted or repaired.

#include "backend/decoding.h"
#include "backend/gateway.h"

namespace kestrune {
namespace {

constexpr int kMouseClickRoute = 5;
constexpr int kDragAndDropRoute = 6;

BackendGateway::DragAndDropResponse::Point decodePoint(const json::Value& object, const char* key) {
  const json::Value& point = decoding::requireObject(object, key);
  return {decoding::requireDouble(point, "x", key), decoding::requireDouble(point, "y", key)};
}

}  // namespace

BackendGateway::MouseClickResponse BackendGateway::decodeMouseClickResponse(std::string_view body) {
  const json::Value object = decoding::topLevelObject(body);
  MouseClickResponse r;
  r.x = decoding::requireDouble(object, "x");
  r.y = decoding::requireDouble(object, "y");
  r.cf = decoding::optionalDouble(object, "cf");
  return r;
}

BackendGateway::DragAndDropResponse BackendGateway::decodeDragAndDropResponse(std::string_view body) {
  const json::Value object = decoding::topLevelObject(body);
  DragAndDropResponse r;
  r.fm = decodePoint(object, "fm");
  r.t2 = decodePoint(object, "t2");
  r.cf = decoding::optionalDouble(object, "cf");
  return r;
}

BackendGateway::MouseClickResponse BackendGateway::postRouteForMouseClick(int routeID, const json::Value& payload,
                                                              std::stop_token stop) {
  return decodeMouseClickResponse(sendGatewayRequest(routeID, payload, std::move(stop)).body);
}

BackendGateway::DragAndDropResponse BackendGateway::postRouteForDragAndDrop(int routeID, const json::Value& payload,
                                                                std::stop_token stop) {
  return decodeDragAndDropResponse(sendGatewayRequest(routeID, payload, std::move(stop)).body);
}

BackendGateway::MouseClickResponse BackendGateway::requestMouseClick(const ActionInstruction& instruction,
                                                         const ScreenshotFrame& frame, std::stop_token stop) {
  json::Value payload{{"md", makeMetadata()}, {"ac", actionPayload(instruction)}, {"sh", screenshotPayload(frame)}};
  return postRouteForMouseClick(kMouseClickRoute, payload, std::move(stop));
}

BackendGateway::DragAndDropResponse BackendGateway::requestDragAndDrop(const ActionInstruction& instruction,
                                                           const ScreenshotFrame& frame, std::stop_token stop) {
  json::Value payload{{"md", makeMetadata()}, {"ac", actionPayload(instruction)}, {"sh", screenshotPayload(frame)}};
  return postRouteForDragAndDrop(kDragAndDropRoute, payload, std::move(stop));
}

}  // namespace kestrune

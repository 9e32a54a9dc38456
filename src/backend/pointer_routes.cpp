// Routes 5 and 6: where a planned pointer action should happen, asked with a fresh screenshot.
// The answers are bare JSON and are decoded strictly; nothing is trimmed, extracted or repaired.

#include "backend/decoding.h"
#include "backend/module07.h"

namespace kestrune {
namespace {

constexpr int kMouseClickRoute = 5;
constexpr int kDragAndDropRoute = 6;

Module07::DragAndDropResponse::Point decodePoint(const json::Value& object, const char* key) {
  const json::Value& point = decoding::requireObject(object, key);
  return {decoding::requireDouble(point, "x", key), decoding::requireDouble(point, "y", key)};
}

}  // namespace

Module07::MouseClickResponse Module07::decodeMouseClickResponse(std::string_view body) {
  const json::Value object = decoding::topLevelObject(body);
  MouseClickResponse r;
  r.x = decoding::requireDouble(object, "x");
  r.y = decoding::requireDouble(object, "y");
  r.cf = decoding::optionalDouble(object, "cf");
  return r;
}

Module07::DragAndDropResponse Module07::decodeDragAndDropResponse(std::string_view body) {
  const json::Value object = decoding::topLevelObject(body);
  DragAndDropResponse r;
  r.fm = decodePoint(object, "fm");
  r.t2 = decodePoint(object, "t2");
  r.cf = decoding::optionalDouble(object, "cf");
  return r;
}

Module07::MouseClickResponse Module07::postRouteForMouseClick(int routeID, const json::Value& payload,
                                                              std::stop_token stop) {
  return decodeMouseClickResponse(sendGatewayRequest(routeID, payload, std::move(stop)).body);
}

Module07::DragAndDropResponse Module07::postRouteForDragAndDrop(int routeID, const json::Value& payload,
                                                                std::stop_token stop) {
  return decodeDragAndDropResponse(sendGatewayRequest(routeID, payload, std::move(stop)).body);
}

Module07::MouseClickResponse Module07::requestMouseClick(const ActionInstruction& instruction,
                                                         const Module01ScreenshotFrame& frame, std::stop_token stop) {
  json::Value payload{{"md", makeMetadata()}, {"ac", actionPayload(instruction)}, {"sh", screenshotPayload(frame)}};
  return postRouteForMouseClick(kMouseClickRoute, payload, std::move(stop));
}

Module07::DragAndDropResponse Module07::requestDragAndDrop(const ActionInstruction& instruction,
                                                           const Module01ScreenshotFrame& frame, std::stop_token stop) {
  json::Value payload{{"md", makeMetadata()}, {"ac", actionPayload(instruction)}, {"sh", screenshotPayload(frame)}};
  return postRouteForDragAndDrop(kDragAndDropRoute, payload, std::move(stop));
}

}  // namespace kestrune

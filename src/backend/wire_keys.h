#pragma once

// The gateway's wire format: its route numbers and the JSON keys of every record it sends or
// reads, one table per record. The keys are short codes fixed by the backend; the C++ side names
// each by what it holds.

#include <string_view>

namespace kestrune {

// One backend function serves every model module; the route number picks the module.
namespace routes {
inline constexpr int decision = 1;    // the decision stream
inline constexpr int gate = 2;        // the conversation gate
inline constexpr int summary = 3;     // the chat summary
inline constexpr int memory = 4;      // the memory follow-up
inline constexpr int clickPoint = 5;  // where a click should land
inline constexpr int dragPoints = 6;  // where a drag starts and ends
}  // namespace routes

namespace wire_keys {

// The request body around every payload.
namespace envelope {
inline constexpr std::string_view routeID = "route_id";
inline constexpr std::string_view payload = "payload";
}  // namespace envelope

// The metadata entry that every payload holds.
namespace metadata {
inline constexpr std::string_view entry = "md";
inline constexpr std::string_view deviceID = "di";
inline constexpr std::string_view sessionID = "si";
}  // namespace metadata

// A planned action as the pointer routes receive it.
namespace action {
inline constexpr std::string_view kind = "ay";
inline constexpr std::string_view target = "tg";
inline constexpr std::string_view parameters = "pl";
}  // namespace action

// One screenshot frame.
namespace screenshot {
inline constexpr std::string_view mimeType = "mm";
inline constexpr std::string_view pixelWidth = "pw";
inline constexpr std::string_view pixelHeight = "pg";
inline constexpr std::string_view capturedAt = "ct";
inline constexpr std::string_view dataURL = "du";
}  // namespace screenshot

// Route 1's payload.
namespace decisionRequest {
inline constexpr std::string_view command = "cm";
inline constexpr std::string_view stepNumber = "sp";
inline constexpr std::string_view memoryTexts = "mh";
inline constexpr std::string_view previousDecisions = "pd";
inline constexpr std::string_view persistentNotes = "pt";
inline constexpr std::string_view shellContext = "sc";
inline constexpr std::string_view laText = "la";
inline constexpr std::string_view scrollContext = "sx";
inline constexpr std::string_view feedback = "fx";
inline constexpr std::string_view cxText = "cx";
inline constexpr std::string_view screenshots = "sr";
// Inside "sr": the frame before the last step and the current one.
inline constexpr std::string_view screenshotBefore = "b4";
inline constexpr std::string_view screenshotCurrent = "c4";
}  // namespace decisionRequest

// Route 2's payload.
namespace gateRequest {
inline constexpr std::string_view context = "ch";
inline constexpr std::string_view message = "ux";
}  // namespace gateRequest

// Route 3's payload.
namespace summaryRequest {
inline constexpr std::string_view summary = "es";
inline constexpr std::string_view note = "nt";
// Inside "nt".
inline constexpr std::string_view noteRole = "rl";
inline constexpr std::string_view noteText = "tx";
}  // namespace summaryRequest

// Route 4's payload.
namespace memoryRequest {
inline constexpr std::string_view executedSteps = "eh";
inline constexpr std::string_view previousRecords = "pv";
inline constexpr std::string_view turnText = "rt";
}  // namespace memoryRequest

// The payload of routes 5 and 6.
namespace pointerRequest {
inline constexpr std::string_view action = "ac";
inline constexpr std::string_view screenshot = "sh";
}  // namespace pointerRequest

// Route 5's answer.
namespace clickAnswer {
inline constexpr std::string_view x = "x";
inline constexpr std::string_view y = "y";
inline constexpr std::string_view confidence = "cf";
}  // namespace clickAnswer

// Route 6's answer: two points, each {"x", "y"}.
namespace dragAnswer {
inline constexpr std::string_view from = "fm";
inline constexpr std::string_view to = "t2";
inline constexpr std::string_view confidence = "cf";
inline constexpr std::string_view pointX = "x";
inline constexpr std::string_view pointY = "y";
}  // namespace dragAnswer

}  // namespace wire_keys
}  // namespace kestrune

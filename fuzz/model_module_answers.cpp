// Answers of the gate, summary and memory models are model output: each parser must end in its
// result or its own rejection for any bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/gate/conversation_gate.h"
#include "backend/summary/chat_summarizer.h"
#include "backend/memory/memory_follow_up.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)kestrune::ConversationGate::parseResult(body);
  try {
    (void)kestrune::ChatSummarizer::parseSummary(body);
  } catch (const kestrune::ChatSummarizer::SummaryError&) {
  }
  try {
    (void)kestrune::MemoryFollowUp::parseResponse(body);
  } catch (const kestrune::MemoryFollowUp::MemoryError&) {
  }
  return 0;
}

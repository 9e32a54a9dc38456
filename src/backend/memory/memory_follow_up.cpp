/*
 * Finds the memory note in a model answer. The note sits either in a plain object with a string
 * member memory, or in a chat-completion object whose first choice carries such an object in its
 * tool-call arguments or message content. Each candidate text is tried as JSON first and then
 * through extractJSONObjectText, so prose or fences around it do not matter. parseResponse wraps
 * this search and turns every way of finding nothing into a MemoryError.
 */
#include "backend/memory/memory_follow_up.h"

#include "backend/decision/decision_stream.h"
#include "foundation/json.h"
#include "foundation/json_answer_cleanup.h"
#include "foundation/text.h"

namespace kestrune::MemoryFollowUp {
namespace {

// findMemory of the text, else of the object extracted from it.
std::optional<std::string> findMemoryOrInside(std::string_view text, const std::stop_token& stop) {
  if (auto found = findMemory(text, stop)) return found;
  if (stop.stop_requested()) return std::nullopt;
  // The text is searched a second time only when the whole of it is not itself a usable object.
  return findMemory(extractJSONObjectText(text, stop), stop);
}

}  // namespace

std::optional<std::string> findMemory(std::string_view text, std::stop_token stop) {
  if (stop.stop_requested()) return std::nullopt;
  const auto object = json::parse(text, nullptr, {.stop = stop});
  if (!object || !object->is_object()) return std::nullopt;
  if (const json::Value* memory = json::member(*object, "memory"); memory != nullptr && memory->is_string())
    return text::trimWhitespaceAndNewlines(memory->get_ref<const std::string&>());

  const json::Value* choices = json::member(*object, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return std::nullopt;
  // A choice that is not an object rejects the whole answer, not just that choice.
  for (const auto& choice : *choices) {
    if (!choice.is_object()) return std::nullopt;
  }
  const json::Value* message = json::member(choices->front(), "message");
  if (message == nullptr || !message->is_object()) return std::nullopt;

  // Tool-call arguments are tried first; if they hold no memory, the message content is tried
  // next.
  if (const auto arguments = DecisionModule::firstToolCallArguments(*message)) {
    if (auto found = findMemoryOrInside(*arguments, stop)) return found;
  }
  const json::Value* content = json::member(*message, "content");
  if (content == nullptr || !content->is_string()) return std::nullopt;
  return findMemoryOrInside(content->get_ref<const std::string&>(), stop);
}

std::string parseResponse(std::string_view body, std::stop_token stop) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(body);
  if (trimmed.empty()) throw MemoryError("response was empty");
  auto found = findMemoryOrInside(trimmed, stop);
  // This check comes before the missing-field case because findMemory also gives nothing after a
  // stop, and the two must be told apart.
  if (stop.stop_requested()) throw MemoryError("reading was stopped");
  if (!found) throw MemoryError("missing field: memory");
  std::string memory = text::trimWhitespaceAndNewlines(*found);
  if (memory.empty()) throw MemoryError("field 'memory' is empty");
  return memory;
}

}  // namespace kestrune::MemoryFollowUp

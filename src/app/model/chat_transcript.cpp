/*
 * Holds the transcript's messages and the typewriter that reveals queued assistant texts.
 * enqueueAssistantText queues an entry and posts revealAssistantText; revealNext pops the entry,
 * appends an empty assistant message and runs revealTick, which appends the grapheme clusters that
 * have come due and tells the observers. When an entry is complete its text is recorded as a
 * summary turn and the next entry starts at the old entry's end time, so entries follow each other
 * without gaps. gateContext builds the gate's context text from the messages and the summary.
 */
#include "app/model/chat_transcript.h"

#include <algorithm>
#include <utility>

#include "foundation/text.h"

namespace kestrune {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kRevealBudgetNanoseconds = 550'000'000;  // 0.55 s for a whole text
constexpr std::int64_t kFastestDelayNanoseconds = 1'200'000;    // 1.2 ms per character
constexpr std::int64_t kSlowestDelayNanoseconds = 7'000'000;    // 7 ms per character

std::string_view roleLabel(const ChatMessage& message) {
  if (message.role == ChatRole::user) return "user";
  return message.isQuestion ? "assistant_question" : "assistant";
}

}  // namespace

// Examples: 100 characters give 550 ms / 100 = 5.5 ms; 1000 characters hit the 1.2 ms floor; 10
// characters would give 55 ms and are capped at 7 ms. A count of zero is treated as one, so the
// division never divides by zero.
Duration revealDelayPerCharacter(std::size_t characterCount) {
  const auto n = static_cast<std::int64_t>(std::max<std::size_t>(characterCount, 1));
  // 0.55 s / n at most 1.2 ms, compared exactly in integers.
  if (kRevealBudgetNanoseconds <= kFastestDelayNanoseconds * n) return nanoseconds(kFastestDelayNanoseconds);
  return nanoseconds(std::min(kRevealBudgetNanoseconds / n, kSlowestDelayNanoseconds));
}

// Example with limit 2 and messages user "hi", an action, assistant question "Which file?": the
// action is skipped without counting, giving "user: hi\nassistant_question: Which file?". With no
// kept messages and a blank summary the result is empty.
std::string gateContext(const std::vector<ChatMessage>& messages, std::string_view summary,
                        std::size_t limit) {
  // Walk back from the end so that a long transcript costs only the messages kept.
  std::vector<const ChatMessage*> kept;
  for (auto it = messages.rbegin(); it != messages.rend() && kept.size() < limit; ++it)
    if (it->role != ChatRole::action) kept.push_back(&*it);

  std::string recent;
  // kept was filled newest first; walking it backwards restores the transcript order.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it != kept.rbegin()) recent += '\n';
    recent += roleLabel(**it);
    recent += ": ";
    recent += (*it)->text;
  }

  std::string result;
  const std::string trimmedSummary = text::trimWhitespaceAndNewlines(summary);
  if (!trimmedSummary.empty()) result = "<summary>\n" + trimmedSummary + "\n</summary>";
  if (!kept.empty()) {
    if (!result.empty()) result += "\n\n";
    result += "<recent_messages>\n" + recent + "\n</recent_messages>";
  }
  return result;
}

ChatTranscript::ChatTranscript(EventLoop& loop, ChatObservers& observers, ChatSummary& summary)
    : loop_(loop), observers_(observers), summary_(summary) {}

// A reveal still in progress may have a tick posted; it is cancelled along with the transcript.
ChatTranscript::~ChatTranscript() {
  if (reveal_) loop_.cancel(reveal_->tick);
}

void ChatTranscript::appendMessage(ChatMessage message) {
  observers_.assertOwnerThread();
  messages_.push_back(std::move(message));
  const std::size_t index = messages_.size() - 1;
  observers_.notify([index](ChatModelObserver& o) { o.messageAppended(index); });
}

void ChatTranscript::setHasRevealedRunReport(bool revealed) {
  // Observers hear only real changes.
  if (hasRevealedRunReport_ == revealed) return;
  hasRevealedRunReport_ = revealed;
  observers_.notify([](ChatModelObserver& o) { o.runReportRevealedChanged(); });
}

// --- typewriter ---------------------------------------------------------------------------------

void ChatTranscript::enqueueAssistantText(std::string_view text, SystemTime date, bool isQuestion, bool isReport) {
  observers_.assertOwnerThread();
  std::string trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return;
  pendingAssistantMessages_.push_back({std::move(trimmed), date, isQuestion, isReport});
  // Only posted when no reveal runs; a running reveal picks the new entry up when it reaches it in
  // revealNext.
  if (!isRevealingAssistantMessages_) loop_.post(lifetime_.guard([this] { revealAssistantText(); }));
}

void ChatTranscript::revealAssistantText() {
  if (isRevealingAssistantMessages_) return;  // the running reveal takes the new entry too
  isRevealingAssistantMessages_ = true;
  revealNext(loop_.now());
}

// Starts typing the next queued entry as of `start`, or ends the reveal when the queue is empty.
void ChatTranscript::revealNext(SteadyTime start) {
  // Clearing the flag here lets the next enqueueAssistantText start a new reveal.
  if (pendingAssistantMessages_.empty()) {
    isRevealingAssistantMessages_ = false;
    return;
  }
  PendingAssistantMessage entry = std::move(pendingAssistantMessages_.front());
  pendingAssistantMessages_.pop_front();

  Reveal reveal;
  reveal.boundaries = text::graphemeBoundaries(entry.text);
  reveal.characterCount = reveal.boundaries.size() - 1;
  reveal.text = std::move(entry.text);
  reveal.delay = revealDelayPerCharacter(reveal.characterCount);
  reveal.start = start;
  reveal.isQuestion = entry.isQuestion;
  // The report flag goes up when typing of the report begins, not when it finishes.
  if (entry.isReport) setHasRevealedRunReport(true);

  ChatMessage message;
  message.role = ChatRole::assistant;
  message.timestamp = entry.date;
  message.isQuestion = entry.isQuestion;
  message.text.reserve(reveal.text.size());
  appendMessage(std::move(message));
  reveal.index = messages_.size() - 1;
  reveal_ = std::move(reveal);
  // The first tick runs at once: with zero elapsed time one character is due, so the message never
  // stays empty for a frame.
  revealTick();
}

// Shows every character that has come due: the k-th (from 1) at start + (k - 1) x delay, as the
// pause follows each character. The entry is complete one pause after its last character.
void ChatTranscript::revealTick() {
  observers_.assertOwnerThread();
  Reveal& reveal = *reveal_;
  reveal.tick = {};
  const SteadyTime now = loop_.now();
  // Elapsed time is clamped at zero. Example with a 5.5 ms delay: 12 ms elapsed gives 12 / 5.5 =
  // 2, plus one, so three characters are due, never more than characterCount.
  const Duration elapsed = std::max(Duration::zero(), Duration(now - reveal.start));
  const auto due = std::min<std::size_t>(reveal.characterCount, static_cast<std::size_t>(elapsed / reveal.delay) + 1);
  if (due > reveal.revealed) {
    const std::size_t from = reveal.boundaries[reveal.revealed];
    const std::size_t to = reveal.boundaries[due];
    // The transcript only grows, so the remembered position stays valid.
    messages_[reveal.index].text.append(reveal.text, from, to - from);
    reveal.revealed = due;
    const std::size_t index = reveal.index;
    observers_.notify([index](ChatModelObserver& o) { o.messageTextChanged(index); });
  }

  // Example: 100 characters at 5.5 ms end 550 ms after start. The next entry starts at end rather
  // than now, so a late tick does not push it back; its first tick then catches up on every
  // character already due.
  const SteadyTime end = reveal.start + reveal.delay * static_cast<std::int64_t>(reveal.characterCount);
  if (now >= end) {
    std::string text = std::move(reveal.text);
    const bool isQuestion = reveal.isQuestion;
    reveal_.reset();
    summary_.recordTurn(isQuestion ? "assistant_question" : "assistant", text);
    revealNext(end);
    return;
  }
  // Waits one frame at most, or just until end, rounded up to whole milliseconds so the tick does
  // not wake before end, and never less than 1 ms.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min<Duration>(revealFrameInterval, end - now));
  reveal.tick = loop_.postAfter(std::max(wait, std::chrono::milliseconds(1)), lifetime_.guard([this] { revealTick(); }));
}

}  // namespace kestrune

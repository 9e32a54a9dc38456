/*
 * Feeds the conversation to the summariser one entry at a time. Turns are collected until
 * summaryBatchThreshold of them exist and then sent as one role-less batch; after that each turn
 * is queued alone, except that an assistant question waits to be merged with the turn after it.
 * recordTurn queues an entry and posts requestSummary, which marks a request as running and calls
 * sendNextSummary; each completion stores the new summary, tells the observers and sends the next
 * entry, so the queue drains strictly in order.
 */
#include "app/model/chat_summary.h"

#include <utility>

#include "foundation/text.h"

namespace kestrune {

ChatSummary::ChatSummary(EventLoop& loop, SummaryService& summarizer, ChatObservers& observers)
    : loop_(loop), summarizer_(summarizer), observers_(observers) {}

// Blank turns are dropped after trimming. With the threshold of 7, the seventh turn yields one
// entry such as "user: hi\nassistant: hello\n…"; before that batch, questions are collected like
// any turn and never held.
void ChatSummary::recordTurn(std::string_view role, std::string_view text) {
  observers_.assertOwnerThread();
  std::string trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return;

  if (!hasStartedSummarizing_) {
    initialSummaryTurns_.push_back({std::string(role), std::move(trimmed)});
    if (initialSummaryTurns_.size() < summaryBatchThreshold) return;
    std::string batch;
    for (const auto& turn : initialSummaryTurns_) {
      if (!batch.empty()) batch += '\n';
      batch += *turn.role + ": " + turn.text;
    }
    initialSummaryTurns_.clear();
    hasStartedSummarizing_ = true;
    summaryRequestQueue_.push_back({std::nullopt, std::move(batch)});
  } else if (role == "assistant_question") {
    // A question is sent together with the turn that answers it.
    heldQuestionTurn_ = SummaryTurn{std::string(role), std::move(trimmed)};
    return;
  } else if (heldQuestionTurn_) {
    std::string merged =
        *heldQuestionTurn_->role + ": " + heldQuestionTurn_->text + "\n" + std::string(role) + ": " + trimmed;
    heldQuestionTurn_.reset();
    summaryRequestQueue_.push_back({std::nullopt, std::move(merged)});
  } else {
    summaryRequestQueue_.push_back({std::string(role), std::move(trimmed)});
  }

  // Posted rather than called, so the request starts after the caller returns; several posts can
  // pile up before the first runs, and requestSummary turns all but the first into no-ops.
  if (!isSummaryRequestRunning_) loop_.post(lifetime_.guard([this] { requestSummary(); }));
}

void ChatSummary::requestSummary() {
  if (isSummaryRequestRunning_) return;  // the running request works through the queue
  isSummaryRequestRunning_ = true;
  sendNextSummary();
}

// Sends the oldest entry, starting from the latest summary; one request at a time.
void ChatSummary::sendNextSummary() {
  if (summaryRequestQueue_.empty()) {
    isSummaryRequestRunning_ = false;
    return;
  }
  SummaryTurn entry = std::move(summaryRequestQueue_.front());
  summaryRequestQueue_.pop_front();
  // The role is empty for the first batch and for a merged question, because their text lines
  // already carry role labels.
  summarizer_.summarize(conversationSummary_, std::move(entry.role), std::move(entry.text),
                        lifetime_.guard([this](std::optional<std::string> summary) {
                          // A failed request loses its entry; the next one starts from the old summary.
                          if (summary) {
                            conversationSummary_ = std::move(*summary);
                            observers_.notify([](ChatModelObserver& o) { o.summaryChanged(); });
                          }
                          sendNextSummary();
                        }));
}

}  // namespace kestrune

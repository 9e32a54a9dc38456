#pragma once

// The running summary of the conversation: turns are collected until the first batch is full,
// then each turn (a question together with the turn that answers it) is sent to the summariser,
// one request at a time, each starting from the latest summary. GUI thread only.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/chat_observers.h"
#include "app/model/chat_services.h"
#include "app/model/event_loop.h"
#include "app/model/lifetime.h"

namespace kestrune {

// One entry for the summariser: a single turn with its role, or several turns combined (no role).
struct SummaryTurn {
  std::optional<std::string> role;
  std::string text;
  bool operator==(const SummaryTurn&) const = default;
};

// How many turns are collected before the first summary request.
inline constexpr std::size_t summaryBatchThreshold = 7;

class ChatSummary {
 public:
  // Everything referenced must outlive the summary.
  ChatSummary(EventLoop& loop, SummaryService& summarizer, ChatObservers& observers);
  ChatSummary(const ChatSummary&) = delete;
  ChatSummary& operator=(const ChatSummary&) = delete;

  const std::string& summary() const { return conversationSummary_; }
  const std::deque<SummaryTurn>& requestQueue() const { return summaryRequestQueue_; }
  bool isRequestRunning() const { return isSummaryRequestRunning_; }
  const std::vector<SummaryTurn>& initialTurns() const { return initialSummaryTurns_; }
  bool hasStarted() const { return hasStartedSummarizing_; }
  const std::optional<SummaryTurn>& heldQuestionTurn() const { return heldQuestionTurn_; }

  // Records a conversation turn; role is "user", "assistant" or "assistant_question".
  void recordTurn(std::string_view role, std::string_view text);

 private:
  void requestSummary();
  void sendNextSummary();

  EventLoop& loop_;
  SummaryService& summarizer_;
  ChatObservers& observers_;
  Lifetime lifetime_;

  std::string conversationSummary_;
  std::deque<SummaryTurn> summaryRequestQueue_;
  bool isSummaryRequestRunning_ = false;
  std::vector<SummaryTurn> initialSummaryTurns_;
  bool hasStartedSummarizing_ = false;
  std::optional<SummaryTurn> heldQuestionTurn_;
};

}  // namespace kestrune

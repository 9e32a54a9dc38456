#pragma once

// The transcript and the typewriter: the messages in order, and the assistant texts queued and
// revealed one after another, a grapheme cluster at a time at a pace that depends on the text's
// length. A fully revealed text becomes a turn of the running summary. GUI thread only.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/chat_content.h"
#include "app/model/chat_observers.h"
#include "app/model/chat_summary.h"
#include "app/model/event_loop.h"
#include "app/model/lifetime.h"
#include "foundation/clock.h"

namespace kestrune {

// An assistant text waiting for the typewriter.
struct PendingAssistantMessage {
  std::string text;  // trimmed, never empty
  SystemTime date;   // becomes the revealed message's time stamp
  bool isQuestion = false;
  bool isReport = false;
  bool operator==(const PendingAssistantMessage&) const = default;
};

// How often a running reveal shows the characters that have come due.
inline constexpr std::chrono::milliseconds revealFrameInterval{16};

// The pause per character for a text of n characters: 0.55 s shared out, but no slower than
// 7 ms and no faster than 1.2 ms per character.
Duration revealDelayPerCharacter(std::size_t characterCount);

// The gate context: the running summary block and the block of the last `limit` messages that
// are not action messages (hidden ones included), as role lines.
std::string gateContext(const std::vector<ChatMessage>& messages, std::string_view summary,
                        std::size_t limit);

class ChatTranscript {
 public:
  // Everything referenced must outlive the transcript.
  ChatTranscript(EventLoop& loop, ChatObservers& observers, ChatSummary& summary);
  ~ChatTranscript();
  ChatTranscript(const ChatTranscript&) = delete;
  ChatTranscript& operator=(const ChatTranscript&) = delete;

  const std::vector<ChatMessage>& messages() const { return messages_; }
  const std::deque<PendingAssistantMessage>& pendingAssistantMessages() const { return pendingAssistantMessages_; }
  bool isRevealingAssistantMessages() const { return isRevealingAssistantMessages_; }
  // A run report has been revealed since the flag was last cleared (a run start, a question).
  bool hasRevealedRunReport() const { return hasRevealedRunReport_; }

  // Appends a transcript entry.
  void appendMessage(ChatMessage message);
  // Queues an assistant text for the typewriter (trimmed; a blank text is dropped) and starts the
  // reveal when none runs.
  void enqueueAssistantText(std::string_view text, SystemTime date, bool isQuestion, bool isReport);
  void setHasRevealedRunReport(bool revealed);

 private:
  struct Reveal {
    std::string text;
    std::vector<std::size_t> boundaries;  // grapheme starts, then text.size()
    std::size_t characterCount = 0;
    std::size_t revealed = 0;
    std::size_t index = 0;  // of the message being typed
    SteadyTime start;
    Duration delay{};
    bool isQuestion = false;
    TimerHandle tick;
  };

  void revealAssistantText();
  void revealNext(SteadyTime start);
  void revealTick();

  EventLoop& loop_;
  ChatObservers& observers_;
  ChatSummary& summary_;
  Lifetime lifetime_;

  std::vector<ChatMessage> messages_;
  std::deque<PendingAssistantMessage> pendingAssistantMessages_;
  bool isRevealingAssistantMessages_ = false;
  std::optional<Reveal> reveal_;
  bool hasRevealedRunReport_ = false;
};

}  // namespace kestrune

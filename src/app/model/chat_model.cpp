#include "app/model/chat_model.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "foundation/text.h"

namespace kestrune {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kRevealBudgetNanoseconds = 550'000'000;  // 0.55 s for a whole text
constexpr std::int64_t kFastestDelayNanoseconds = 1'200'000;    // 1.2 ms per character
constexpr std::int64_t kSlowestDelayNanoseconds = 7'000'000;    // 7 ms per character

class NoWindow final : public ChatWindowControl {
 public:
  bool exists() const override { return false; }
  bool isMinimised() const override { return false; }
  void minimise(std::function<void()>) override {}
  void restoreAndActivate() override {}
  void lower() override {}
};

class NoVignette final : public VignetteSurface {
 public:
  void show() override {}
  void hide() override {}
  bool isShown() const override { return false; }
};

ChatWindowControl& windowOrNone(ChatWindowControl* window) {
  static NoWindow none;
  return window != nullptr ? *window : none;
}

VignetteSurface& vignetteOrNone(VignetteSurface* vignette) {
  static NoVignette none;
  return vignette != nullptr ? *vignette : none;
}

std::string_view roleLabel(const ChatMessage& message) {
  if (message.role == ChatRole::user) return "user";
  return message.isQuestion ? "assistant_question" : "assistant";
}

}  // namespace

Duration revealDelayPerCharacter(std::size_t characterCount) {
  const auto n = static_cast<std::int64_t>(std::max<std::size_t>(characterCount, 1));
  // 0.55 s / n at most 1.2 ms, compared exactly in integers.
  if (kRevealBudgetNanoseconds <= kFastestDelayNanoseconds * n) return nanoseconds(kFastestDelayNanoseconds);
  return nanoseconds(std::min(kRevealBudgetNanoseconds / n, kSlowestDelayNanoseconds));
}

std::string gateContext(const std::vector<ChatMessage>& messages, std::string_view summary,
                        std::size_t limit) {
  // Walk back from the end so that a long transcript costs only the messages kept.
  std::vector<const ChatMessage*> kept;
  for (auto it = messages.rbegin(); it != messages.rend() && kept.size() < limit; ++it)
    if (it->role != ChatRole::action) kept.push_back(&*it);

  std::string recent;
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

ChatModel::ChatModel(ChatModelServices services, ChatTexts uiState, std::string initialComposerText,
                     PermissionStatus permissionStatus)
    : loop_(services.loop),
      clock_(services.clock),
      gate_(services.gate),
      summarizer_(services.summarizer),
      orchestrator_(services.orchestrator),
      log_(services.log),
      owner_(std::this_thread::get_id()),
      uiState_(std::move(uiState)),
      composerText_(std::move(initialComposerText)),
      permissionStatus_(permissionStatus),
      runState_(orchestrator_.publishedState()),
      notices_(log_, clock_),
      window_(windowOrNone(services.presence.window)),
      vignette_(vignetteOrNone(services.presence.vignette)),
      stop_(services.presence.stop),
      checks_(services.presence.checks),
      prompts_(services.presence.prompts),
      dialogs_(services.presence.dialogs),
      sleeper_(services.presence.sleeper != nullptr ? *services.presence.sleeper : Sleeper::real()),
      ownWork_(services.presence.work != nullptr ? nullptr : std::make_unique<WorkerService>(services.loop)),
      work_(services.presence.work != nullptr ? *services.presence.work : ownWork_->blocking(WorkLane::readings)),
      captureWork_(services.presence.captureWork != nullptr ? *services.presence.captureWork
                   : services.presence.work != nullptr      ? *services.presence.work
                                                            : ownWork_->blocking(WorkLane::longRunning)) {
  // Snapshots arrive on the run's thread; they are taken in on the GUI thread, in order.
  orchestrator_.setStateObserver([&loop = loop_, apply = lifetime_.guard([this](const PublishedRunState& s) {
                                    applyRunState(s);
                                  })](const PublishedRunState& s) { loop.post([apply, s]() mutable { apply(s); }); });
  // Reports come through the same loop, so they are taken in in the run's order with its states.
  orchestrator_.setReportObserver([&loop = loop_, take = lifetime_.guard([this](const AssistantReport& r) {
                                     takeRunReport(r);
                                   })](const AssistantReport& r) { loop.post([take, r]() mutable { take(r); }); });
}

ChatModel::~ChatModel() {
  assertOwnerThread();
  orchestrator_.setStateObserver({});
  orchestrator_.setReportObserver({});
  orchestrator_.setOnUserAnswerSubmitted({});
  orchestrator_.setOnScreenshotPermissionFailure({});
  // A control whose click could reach nothing any more does not stay on the screen.
  removeStopControl();
  // Stops and joins the model's own workers (a capture loop among them) before anything goes.
  ownWork_.reset();
  if (reveal_) loop_.cancel(reveal_->tick);
  loop_.cancel(minimizeTimer_);
  loop_.cancel(hiddenWaitTimer_);
  loop_.cancel(accessibilityTimer_);
  loop_.cancel(probeTimer_);
}

void ChatModel::assertOwnerThread() const { assert(std::this_thread::get_id() == owner_); }


template <typename Fn>
void ChatModel::notify(Fn fn) {
  const std::vector<ChatModelObserver*> observers = observers_;
  for (ChatModelObserver* observer : observers) fn(*observer);
}

void ChatModel::addObserver(ChatModelObserver* observer) {
  assertOwnerThread();
  observers_.push_back(observer);
}

void ChatModel::removeObserver(ChatModelObserver* observer) {
  assertOwnerThread();
  std::erase(observers_, observer);
}

void ChatModel::setComposerText(std::string text) {
  assertOwnerThread();
  if (text == composerText_) return;
  composerText_ = std::move(text);
  notify([](ChatModelObserver& o) { o.composerTextChanged(); });
}

// --- sending ------------------------------------------------------------------------------------

void ChatModel::sendMessage() {
  assertOwnerThread();
  std::string trimmed = text::trimWhitespaceAndNewlines(composerText_);
  if (trimmed.empty()) return;

  // A reply goes to the question the window shows, and the run says whether that question was
  // still open. One that has closed meanwhile goes to the gate, as a message typed while nothing
  // waits would.
  const bool answersRun =
      runState_.isWaitingForUserInput && orchestrator_.submitUserResponse(trimmed, runState_.pendingReplyId);
  std::string context;
  if (!answersRun) context = gateContext(gateContextLimit);  // before the message joins the transcript

  ChatMessage message;
  message.role = ChatRole::user;
  message.text = trimmed;
  message.timestamp = clock_.now();
  appendMessage(std::move(message));
  recordSummaryTurn("user", trimmed);
  setComposerText({});

  if (!answersRun) {
    loop_.post(guarded([this, text = std::move(trimmed), context = std::move(context)]() mutable {
      runConversationGate(std::move(text), std::move(context));
    }));
  }
}

std::string ChatModel::gateContext(std::size_t limit) const {
  assertOwnerThread();
  return kestrune::gateContext(messages_, conversationSummary_, limit);
}

void ChatModel::appendMessage(ChatMessage message) {
  assertOwnerThread();
  messages_.push_back(std::move(message));
  const std::size_t index = messages_.size() - 1;
  notify([index](ChatModelObserver& o) { o.messageAppended(index); });
}

// --- conversation gate --------------------------------------------------------------------------

void ChatModel::runConversationGate(std::string message, std::string context) {
  setGateRunning(true);
  gate_.evaluate(std::move(context), std::move(message), lifetime_.guard([this](std::optional<GateResult> result) {
    if (result) {
      handleGateResult(*result);
    } else {
      enqueueAssistantText(highDemandApologyText, clock_.now(), false, false);
    }
    setGateRunning(false);
  }));
}

void ChatModel::handleGateResult(const GateResult& result) {
  const SystemTime now = clock_.now();
  switch (result.mode) {
    case GateMode::chat:
      if (result.response) enqueueAssistantText(*result.response, now, false, false);
      break;
    case GateMode::clarify:
      if (result.question) enqueueAssistantText(*result.question, now, true, false);
      break;
    case GateMode::danger:
      if (result.response) {
        enqueueAssistantText(*result.response, now, false, false);
        setChatLocked(true);
      }
      break;
    case GateMode::command:
      if (result.commandText && result.response) {
        loop_.post(guarded([this, command = *result.commandText, reply = *result.response]() mutable {
          startCommandRun(std::move(command), std::move(reply));
        }));
      }
      break;
  }
}

void ChatModel::startCommandRun(std::string commandText, std::string responseText) {
  if (orchestrator_.startRun(commandText)) {
    setHasRevealedRunReport(false);
    enqueueAssistantText(responseText, clock_.now(), false, false);
  } else {
    // The command was not run: acknowledging it would promise work that never happens.
    enqueueAssistantText(runAlreadyActiveText, clock_.now(), false, false);
  }
}

void ChatModel::setGateRunning(bool running) {
  if (isGateRunning_ == running) return;
  isGateRunning_ = running;
  notify([](ChatModelObserver& o) { o.gateRunningChanged(); });
}

void ChatModel::setChatLocked(bool locked) {
  if (isChatLocked_ == locked) return;
  isChatLocked_ = locked;
  notify([](ChatModelObserver& o) { o.chatLockedChanged(); });
}

void ChatModel::setHasRevealedRunReport(bool revealed) {
  if (hasRevealedRunReport_ == revealed) return;
  hasRevealedRunReport_ = revealed;
  notify([](ChatModelObserver& o) { o.runReportRevealedChanged(); });
}

// --- typewriter ---------------------------------------------------------------------------------

void ChatModel::enqueueAssistantText(std::string_view text, SystemTime date, bool isQuestion, bool isReport) {
  assertOwnerThread();
  std::string trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return;
  pendingAssistantMessages_.push_back({std::move(trimmed), date, isQuestion, isReport});
  if (!isRevealingAssistantMessages_) loop_.post(guarded([this] { revealAssistantText(); }));
}

void ChatModel::revealAssistantText() {
  if (isRevealingAssistantMessages_) return;  // the running reveal takes the new entry too
  isRevealingAssistantMessages_ = true;
  revealNext(loop_.now());
}

// Starts typing the next queued entry as of `start`, or ends the reveal when the queue is empty.
void ChatModel::revealNext(SteadyTime start) {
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
  if (entry.isReport) setHasRevealedRunReport(true);

  ChatMessage message;
  message.role = ChatRole::assistant;
  message.timestamp = entry.date;
  message.isQuestion = entry.isQuestion;
  message.text.reserve(reveal.text.size());
  appendMessage(std::move(message));
  reveal.index = messages_.size() - 1;
  reveal_ = std::move(reveal);
  revealTick();
}

// Shows every character that has come due: the k-th (from 1) at start + (k - 1) x delay, as the
// pause follows each character. The entry is complete one pause after its last character.
void ChatModel::revealTick() {
  assertOwnerThread();
  Reveal& reveal = *reveal_;
  reveal.tick = {};
  const SteadyTime now = loop_.now();
  const Duration elapsed = std::max(Duration::zero(), Duration(now - reveal.start));
  const auto due = std::min<std::size_t>(reveal.characterCount, static_cast<std::size_t>(elapsed / reveal.delay) + 1);
  if (due > reveal.revealed) {
    const std::size_t from = reveal.boundaries[reveal.revealed];
    const std::size_t to = reveal.boundaries[due];
    // The transcript only grows, so the remembered position stays valid.
    messages_[reveal.index].text.append(reveal.text, from, to - from);
    reveal.revealed = due;
    const std::size_t index = reveal.index;
    notify([index](ChatModelObserver& o) { o.messageTextChanged(index); });
  }

  const SteadyTime end = reveal.start + reveal.delay * static_cast<std::int64_t>(reveal.characterCount);
  if (now >= end) {
    std::string text = std::move(reveal.text);
    const bool isQuestion = reveal.isQuestion;
    reveal_.reset();
    recordSummaryTurn(isQuestion ? "assistant_question" : "assistant", text);
    revealNext(end);
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min<Duration>(revealFrameInterval, end - now));
  reveal.tick = loop_.postAfter(std::max(wait, std::chrono::milliseconds(1)), guarded([this] { revealTick(); }));
}

// --- running summary ----------------------------------------------------------------------------

void ChatModel::recordSummaryTurn(std::string_view role, std::string_view text) {
  assertOwnerThread();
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

  if (!isSummaryRequestRunning_) loop_.post(guarded([this] { requestSummary(); }));
}

void ChatModel::requestSummary() {
  if (isSummaryRequestRunning_) return;  // the running request works through the queue
  isSummaryRequestRunning_ = true;
  sendNextSummary();
}

// Sends the oldest entry, starting from the latest summary; one request at a time.
void ChatModel::sendNextSummary() {
  if (summaryRequestQueue_.empty()) {
    isSummaryRequestRunning_ = false;
    return;
  }
  SummaryTurn entry = std::move(summaryRequestQueue_.front());
  summaryRequestQueue_.pop_front();
  summarizer_.summarize(conversationSummary_, std::move(entry.role), std::move(entry.text),
                        lifetime_.guard([this](std::optional<std::string> summary) {
                          // A failed request loses its entry; the next one starts from the old summary.
                          if (summary) {
                            conversationSummary_ = std::move(*summary);
                            notify([](ChatModelObserver& o) { o.summaryChanged(); });
                          }
                          sendNextSummary();
                        }));
}

// --- run state ----------------------------------------------------------------------------------

void ChatModel::applyRunState(const PublishedRunState& state) {
  assertOwnerThread();
  if (state.version <= runState_.version) return;
  const PublishedRunState previous = std::exchange(runState_, state);
  notices_.runStateChanged(previous, runState_);
  notify([&](ChatModelObserver& o) { o.runStateChanged(previous, runState_); });
  reactToRunState(previous, runState_);
  if (runState_.phase == RunPhase::error && previous.phase != RunPhase::error) {
    // A run that failed without a word in the transcript gets the apology; asked one turn later,
    // once reports that came with the run's last state are queued.
    loop_.post(guarded([this] {
      const std::string notice = notices_.runFailureNotice();
      if (!notice.empty()) enqueueAssistantText(notice, clock_.now(), false, false);
    }));
  }
}

std::string ChatModel::highDemandNoticeFor(const Observation& observation) {
  assertOwnerThread();
  return notices_.noticeFor(observation);
}

}  // namespace kestrune

/*
 * Wires the chat model's parts together and runs its own logic on the GUI thread. The constructor
 * builds summary, transcript, presence and permission monitor over one observer list and picks the
 * work lanes. Run state and reports come from the orchestrator's thread and are posted to the
 * loop. A sent message goes to the waiting run or to the conversation gate, whose result becomes
 * transcript text, a lock or a command run. Every deferred step passes through lifetime_, so it is
 * dropped once the model is gone.
 */
#include "app/model/chat_model.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "foundation/text.h"

namespace kestrune {
namespace {

}  // namespace

// Members are built in declaration order, and the initialisers rely on it: observers_ comes before
// summary_ and transcript_, summary_ before transcript_, and ownWork_ before work_ and presence_.
// With no reading work given, the model makes its own WorkerService. Readings then use its
// readings lane and the capture loop its long-running lane. Capture work falls back to the given
// reading work before the model's own.
ChatModel::ChatModel(ChatModelServices services, ChatTexts uiState, std::string initialComposerText,
                     PermissionStatus permissionStatus)
    : loop_(services.loop),
      clock_(services.clock),
      gate_(services.gate),
      orchestrator_(services.orchestrator),
      log_(services.log),
      summary_(services.loop, services.summarizer, observers_),
      transcript_(services.loop, observers_, summary_),
      uiState_(std::move(uiState)),
      composerText_(std::move(initialComposerText)),
      runState_(orchestrator_.publishedState()),
      notices_(log_, clock_),
      ownWork_(services.presence.work != nullptr ? nullptr : std::make_unique<WorkerService>(services.loop)),
      work_(services.presence.work != nullptr ? *services.presence.work : ownWork_->blocking(WorkLane::readings)),
      presence_(RunPresence::Services{
          .loop = services.loop,
          .orchestrator = services.orchestrator,
          .runState = runState_,
          .window = services.presence.window,
          .vignette = services.presence.vignette,
          .stop = services.presence.stop,
          .sleeper = services.presence.sleeper,
          .captureWork = services.presence.captureWork != nullptr ? *services.presence.captureWork
                         : services.presence.work != nullptr      ? *services.presence.work
                                                                  : ownWork_->blocking(WorkLane::longRunning),
      }),
      permissions_(
          PermissionMonitor::Services{
              .loop = services.loop,
              .observers = observers_,
              .checks = services.presence.checks,
              .prompts = services.presence.prompts,
              .dialogs = services.presence.dialogs,
              .work = work_,
          },
          permissionStatus) {
  // Snapshots arrive on the run's thread; they are taken in on the GUI thread, in order.
  orchestrator_.setStateObserver([&loop = loop_, apply = lifetime_.guard([this](const PublishedRunState& s) {
                                    // The guard drops the call once the model is destroyed, so a
                                    // snapshot posted before destruction but run after it does
                                    // nothing.
                                    applyRunState(s);
                                  })](const PublishedRunState& s) { loop.post([apply, s]() mutable { apply(s); }); });
  // Reports come through the same loop, so they are taken in in the run's order with its states.
  orchestrator_.setReportObserver([&loop = loop_, take = lifetime_.guard([this](const AssistantReport& r) {
                                     takeRunReport(r);
                                   })](const AssistantReport& r) { loop.post([take, r]() mutable { take(r); }); });
}

ChatModel::~ChatModel() {
  assertOwnerThread();
  // Clearing all four callbacks stops the orchestrator from posting into a model that is going
  // away. Posts already queued are dropped by their guards.
  orchestrator_.setStateObserver({});
  orchestrator_.setReportObserver({});
  orchestrator_.setOnUserAnswerSubmitted({});
  orchestrator_.setOnScreenshotPermissionFailure({});
  // Stops and joins the model's own workers (a capture loop among them) before anything goes.
  ownWork_.reset();
}

void ChatModel::addObserver(ChatModelObserver* observer) {
  assertOwnerThread();
  observers_.add(observer);
}

void ChatModel::removeObserver(ChatModelObserver* observer) {
  assertOwnerThread();
  observers_.remove(observer);
}

void ChatModel::setComposerText(std::string text) {
  assertOwnerThread();
  // Only a real change notifies. The reset in sendMessage always notifies, because the composer
  // held non-blank text.
  if (text == composerText_) return;
  composerText_ = std::move(text);
  notify([](ChatModelObserver& o) { o.composerTextChanged(); });
}

// --- sending ------------------------------------------------------------------------------------

void ChatModel::sendMessage() {
  assertOwnerThread();
  // A composer that trims to empty returns here with its text left as it was.
  std::string trimmed = text::trimWhitespaceAndNewlines(composerText_);
  if (trimmed.empty()) return;

  // A reply goes to the question the window shows, and the run says whether that question was
  // still open. One that has closed meanwhile goes to the gate, as a message typed while nothing
  // waits would.
  const bool answersRun =
      runState_.isWaitingForUserInput && orchestrator_.submitUserResponse(trimmed, runState_.pendingReplyId);
  // The short-circuit means submitUserResponse is called only while the last state taken in says
  // the run waits. A false return means the question closed, and the text then goes to the gate.
  std::string context;
  if (!answersRun) {
    // Before the message joins the transcript.
    context = gateContext(transcript_.messages(), summary_.summary(), gateContextLimit);
  }

  // The message joins the transcript and the summary turns in both cases, whether it is an answer
  // or a gate message.
  ChatMessage message;
  message.role = ChatRole::user;
  message.text = trimmed;
  message.timestamp = clock_.now();
  transcript_.appendMessage(std::move(message));
  summary_.recordTurn("user", trimmed);
  setComposerText({});

  if (!answersRun) {
    // Posted, not called, so the gate starts in a later loop turn. The context was taken before
    // the append, so it holds the earlier messages and not this one.
    loop_.post(guarded([this, text = std::move(trimmed), context = std::move(context)]() mutable {
      runConversationGate(std::move(text), std::move(context));
    }));
  }
}

// --- conversation gate --------------------------------------------------------------------------

void ChatModel::runConversationGate(std::string message, std::string context) {
  setGateRunning(true);
  // The completion is guarded, so a result that arrives after the model is gone is dropped.
  gate_.evaluate(std::move(context), std::move(message), lifetime_.guard([this](std::optional<GateResult> result) {
    if (result) {
      handleGateResult(*result);
    } else {
      // With no result, the apology is queued in place of an answer.
      transcript_.enqueueAssistantText(highDemandApologyText, clock_.now(), false, false);
    }
    setGateRunning(false);
  }));
}

void ChatModel::handleGateResult(const GateResult& result) {
  const SystemTime now = clock_.now();
  switch (result.mode) {
    case GateMode::chat:
      if (result.response) transcript_.enqueueAssistantText(*result.response, now, false, false);
      break;
    case GateMode::clarify:
      if (result.question) transcript_.enqueueAssistantText(*result.question, now, true, false);
      break;
    // The chat is locked only when a danger result carries a response.
    case GateMode::danger:
      if (result.response) {
        transcript_.enqueueAssistantText(*result.response, now, false, false);
        setChatLocked(true);
      }
      break;
    // A command needs both its text and its reply; without either, the result is dropped. Both are
    // copied into the posted call, because result is a reference that does not outlive this
    // function.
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
  // A false return means the command was not started. The reveal flag is reset only when a new run
  // begins.
  if (orchestrator_.startRun(commandText)) {
    setHasRevealedRunReport(false);
    transcript_.enqueueAssistantText(responseText, clock_.now(), false, false);
  } else {
    // The command was not run: acknowledging it would promise work that never happens.
    transcript_.enqueueAssistantText(runAlreadyActiveText, clock_.now(), false, false);
  }
}

void ChatModel::setGateRunning(bool running) {
  // Only a real change notifies observers.
  if (isGateRunning_ == running) return;
  isGateRunning_ = running;
  notify([](ChatModelObserver& o) { o.gateRunningChanged(); });
}

void ChatModel::setChatLocked(bool locked) {
  if (isChatLocked_ == locked) return;
  isChatLocked_ = locked;
  notify([](ChatModelObserver& o) { o.chatLockedChanged(); });
}

// --- run state ----------------------------------------------------------------------------------

void ChatModel::applyRunState(const PublishedRunState& state) {
  assertOwnerThread();
  // Versions only grow: a snapshot no newer than the held one is ignored, so repeated or reordered
  // posts change nothing. For example, holding version 7, snapshots 7 and 5 are dropped and 8 is
  // taken.
  if (state.version <= runState_.version) return;
  // previous keeps the old state so that notices, observers and then the model's own reactions
  // each see the same transition, in that order.
  const PublishedRunState previous = std::exchange(runState_, state);
  notices_.runStateChanged(previous, runState_);
  notify([&](ChatModelObserver& o) { o.runStateChanged(previous, runState_); });
  reactToRunState(previous, runState_);
  // Only the entry into error posts the check; later error snapshots do not.
  if (runState_.phase == RunPhase::error && previous.phase != RunPhase::error) {
    // A run that failed without a word in the transcript gets the apology; asked one turn later,
    // once reports that came with the run's last state are queued.
    loop_.post(guarded([this] {
      // An empty notice means the failure already has a word in the transcript, so nothing is
      // queued.
      const std::string notice = notices_.runFailureNotice();
      if (!notice.empty()) transcript_.enqueueAssistantText(notice, clock_.now(), false, false);
    }));
  }
}

// --- run presence and permissions ----------------------------------------------------------------

std::string_view ChatModel::composerPlaceholder() const {
  // Missing permissions outrank a waiting question. With screen recording missing and the run
  // waiting, the grant text shows.
  const PermissionStatus& permissions = permissions_.status();
  if (!permissions.screenRecordingGranted || !permissions.accessibilityGranted) {
    return grantPermissionsPlaceholder;
  }
  if (runState_.isWaitingForUserInput) return waitingForResponsePlaceholder;
  return describeTaskPlaceholder;
}

void ChatModel::windowShown() {
  assertOwnerThread();
  permissions_.windowShown();
  installRunCallbacks();
}

void ChatModel::applicationBecameActive() {
  assertOwnerThread();
  permissions_.refreshAccessibilityAndStartProbe();
}

void ChatModel::enableAccessibility() {
  assertOwnerThread();
  // Each enable button first yields the window, then hands the request to the permission monitor.
  presence_.yieldWindowToSettings();
  permissions_.enableAccessibility();
}

void ChatModel::enableScreenRecording() {
  assertOwnerThread();
  presence_.yieldWindowToSettings();
  permissions_.enableScreenRecording();
}

}  // namespace kestrune

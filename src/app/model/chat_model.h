#pragma once

// The chat window's logic without widgets. It owns one part per concern and tells the widgets of
// every part's changes through one ChatModelObserver list:
//   - the transcript and the typewriter reveal of assistant texts (ChatTranscript);
//   - the running summary (ChatSummary);
//   - the window's presence while a run is active: glow, Stop control, stepping aside and the
//     run's first screen (RunPresence);
//   - the permission readings and the permission card's buttons (PermissionMonitor);
// and keeps itself the composer text, the conversation gate, the routing of a sent message to
// the gate or to the run that waits for an answer, and the intake of the run's state, step
// results and reports. It lives on the GUI thread, never blocks, and reaches the world only
// through the event loop, the two model services and the orchestrator facade.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/model/assistant_text_filters.h"
#include "app/model/blocking_work.h"
#include "app/model/worker_service.h"
#include "app/model/chat_content.h"
#include "app/model/chat_observers.h"
#include "app/model/chat_services.h"
#include "app/model/chat_summary.h"
#include "app/model/chat_transcript.h"
#include "app/model/desktop_presence.h"
#include "app/model/event_loop.h"
#include "app/model/lifetime.h"
#include "app/model/orchestrator_facade.h"
#include "app/model/permission_prompts.h"
#include "app/model/permission_monitor.h"
#include "app/model/permission_services.h"
#include "app/model/run_presence.h"
#include "backend/backend_diagnostics.h"
#include "foundation/clock.h"
#include "foundation/diagnostics.h"

namespace kestrune {

// The reply shown instead of the gate's acknowledgement when a command arrives while a run is
// still active (the command is not run).
inline constexpr std::string_view runAlreadyActiveText =
    "A task is already running. Wait for it to finish or stop it, then send your request again.";

// Composer placeholders.
inline constexpr std::string_view grantPermissionsPlaceholder =
    "Grant Accessibility and Screen Recording permissions above to start chatting with Kestrune";
inline constexpr std::string_view waitingForResponsePlaceholder = "Waiting for your response...";
inline constexpr std::string_view describeTaskPlaceholder = "Describe your task...";

// Report titles the chat shows: a question of the run, and a report of the run.
inline constexpr std::string_view assistantMessageTitle = "Assistant Message";
inline constexpr std::string_view assistantReportTitle = "Assistant Report";

// How many recent messages a gate context holds.
inline constexpr std::size_t gateContextLimit = 8;

// The desktop while a run is active, and the permissions. Each may be absent (tools, tests): no
// window is then minimised, no glow or Stop control shown, no reading taken. All must outlive the
// model; the orchestrator, the loop and the sleeper must also outlive any call of the
// after-answer callback.
struct ChatPresenceServices {
  ChatWindowControl* window = nullptr;
  VignetteSurface* vignette = nullptr;
  PermissionChecks* checks = nullptr;               // readings, taken off the GUI thread
  DesktopPermissionPrompts* prompts = nullptr;      // the enable buttons' prompts
  PermissionDialogs* dialogs = nullptr;             // the in-app help
  BlockingWork* work = nullptr;                     // readings; none: a worker service of the model's own
  Sleeper* sleeper = nullptr;                       // the pause after an answer; none: real pauses
  BlockingWork* captureWork = nullptr;              // the first-screen capture loop; none: `work`
  StopControlSurface* stop = nullptr;               // shown while the published state says running
};

struct ChatModelServices {
  EventLoop& loop;
  const Clock& clock;  // wall time for message time stamps
  GateService& gate;
  SummaryService& summarizer;
  OrchestratorFacade& orchestrator;
  DiagnosticWriter log = directDiagnostics();
  ChatPresenceServices presence = {};
};

class ChatModel {
 public:
  // The services must outlive the model. Built on the GUI thread, which then owns it.
  explicit ChatModel(ChatModelServices services,
                     ChatTexts uiState = ChatTexts::defaultState(),
                     std::string initialComposerText = {}, PermissionStatus permissionStatus = {});
  ~ChatModel();
  ChatModel(const ChatModel&) = delete;
  ChatModel& operator=(const ChatModel&) = delete;

  // Observers are told after each change; they must not change the model from inside a call.
  void addObserver(ChatModelObserver* observer);
  void removeObserver(ChatModelObserver* observer);

  // --- state -----------------------------------------------------------------------------------
  const ChatTexts& uiState() const { return uiState_; }
  const std::string& composerText() const { return composerText_; }
  void setComposerText(std::string text);
  const std::vector<ChatMessage>& messages() const { return transcript_.messages(); }
  bool isGateRunning() const { return isGateRunning_; }
  bool isChatLocked() const { return isChatLocked_; }
  bool hasRevealedRunReport() const { return transcript_.hasRevealedRunReport(); }
  // The run's published state as last taken in on the GUI thread.
  const PublishedRunState& runState() const { return runState_; }
  // The time stamp of the last step result taken in.
  const std::optional<SystemTime>& lastObservationTimestamp() const { return lastObservationTimestamp_; }
  const PermissionStatus& permissionStatus() const { return permissions_.status(); }

  // The parts, for what the window does not need of them (benchmarks and tests drive and read
  // them directly).
  ChatTranscript& transcript() { return transcript_; }
  ChatSummary& summary() { return summary_; }
  const RunPresence& presence() const { return presence_; }
  const PermissionMonitor& permissions() const { return permissions_; }

  // --- operations ------------------------------------------------------------------------------
  // The composer's send action: a blank composer does nothing; otherwise the trimmed text goes to
  // the waiting run as its answer or, when no question is open (any more), to the conversation
  // gate; it joins the transcript and the summary turns, and the composer empties.
  void sendMessage();

  // --- run presence and permissions ------------------------------------------------------------
  // The composer's placeholder: the permission request while either permission is missing, the
  // waiting text while the run waits for an answer, else the task prompt.
  std::string_view composerPlaceholder() const;
  // The run is doing something: every phase but "idle", "done" and "error".
  bool isRunActive() const { return isRunActivityPhase(runState_.phase); }
  bool isWaitingForPermission() const {
    return runState_.isWaitingForScreenshotPermission || runState_.isWaitingForAccessibilityPermission;
  }

  // The window is shown: the permission readings are refreshed, the after-answer and
  // permission-failure callbacks installed and the two polling timers started.
  void windowShown();
  // The application became active: the accessibility reading is refreshed and, when trusted, a
  // probe of both permissions starts unless one runs.
  void applicationBecameActive();
  // The permission card's buttons.
  void enableAccessibility();
  void enableScreenRecording();

 private:
  void assertOwnerThread() const { observers_.assertOwnerThread(); }
  // fn, run only while the model lives.
  template <typename Fn>
  std::function<void()> guarded(Fn fn) const {
    return lifetime_.guard(std::move(fn));
  }
  template <typename Fn>
  void notify(Fn fn) {
    observers_.notify(std::move(fn));
  }

  void runConversationGate(std::string message, std::string context);
  void handleGateResult(const GateResult& result);
  void startCommandRun(std::string commandText, std::string responseText);
  void setGateRunning(bool running);
  void setChatLocked(bool locked);
  void setHasRevealedRunReport(bool revealed) { transcript_.setHasRevealedRunReport(revealed); }

  void applyRunState(const PublishedRunState& state);

  // The run's state, step results and reports (chat_model_run.cpp).
  void reactToRunState(const PublishedRunState& previous, const PublishedRunState& current);
  void handleUserInputWaitChange();
  void handlePermissionWaitChange();
  void handleObservationChange(const std::optional<SystemTime>& newTimestamp);
  void appendObservationLine(std::string_view text, SystemTime timestamp);
  // A report of the run: "Assistant Message" becomes a question, "Assistant Report" a run
  // report, every other title is dropped.
  void enqueueAssistantMessage(std::string_view title, std::string_view text, SystemTime timestamp);
  void takeRunReport(const AssistantReport& report);
  void installRunCallbacks();

  void refreshAccessibilityAndStartProbe() { permissions_.refreshAccessibilityAndStartProbe(); }

  EventLoop& loop_;
  const Clock& clock_;
  GateService& gate_;
  OrchestratorFacade& orchestrator_;
  DiagnosticWriter log_;
  Lifetime lifetime_;
  ChatObservers observers_;
  ChatSummary summary_;
  ChatTranscript transcript_;

  const ChatTexts uiState_;
  std::string composerText_;
  std::optional<SystemTime> lastObservationTimestamp_;
  bool isGateRunning_ = false;
  bool isChatLocked_ = false;
  PublishedRunState runState_;
  HighDemandNotices notices_;

  std::unique_ptr<WorkerService> ownWork_;
  BlockingWork& work_;
  RunPresence presence_;
  PermissionMonitor permissions_;
};

}  // namespace kestrune

/*
 * Builds the chat window as a column of header, update banner and workspace, fills each part from
 * the chat model's current state, then keeps them in step as an observer of the model and a
 * listener of the update manager. User actions from the workspace go back to the model through
 * lambdas, and model notifications come in through the observer overrides, most of which read the
 * model again. The window registers with both sources in its constructor and removes itself in its
 * destructor. The first show tells the model the window is up and starts this launch's update
 * check.
 */
#include "app/ui/chat_window.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "app/model/update_manager.h"
#include "app/ui/chat_palette.h"
#include "app/ui/header_view.h"
#include "app/ui/metrics.h"
#include "app/ui/transcript_view.h"
#include "app/ui/update_banner.h"
#include "app/ui/workspace_view.h"

namespace kestrune::ui {

ChatWindow::ChatWindow(ChatModel& model, AppUpdateManager& updates, QWidget* parent)
    : QWidget(parent), model_(model), updates_(updates) {
  // qobject_cast yields null when the running instance is only a QCoreApplication, and then no
  // style or palette is forced.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) palette::applyLightLook(*app);
  setWindowTitle(QStringLiteral("Kestrune"));
  setAccessibleName(QStringLiteral("Kestrune"));
  // The minimum size is passed as it stands, not through px() like the margins below.
  setMinimumSize(kMinimumWidth, kMinimumHeight);

  auto* column = new QVBoxLayout(this);
  // The padding below the workspace (kWindowBottomPadding) is the workspace's own, so that the
  // composer's shadow may reach into it.
  column->setContentsMargins(px(28), px(18), px(28), 0);
  column->setSpacing(0);
  header_ = new HeaderView(this);
  column->addWidget(header_);

  // The banner lives inside a slot widget that carries the 14-unit gap above it. Hiding the slot
  // removes the gap too, so no empty band is left over the workspace.
  bannerSlot_ = new QWidget(this);
  auto* bannerLayout = new QVBoxLayout(bannerSlot_);
  bannerLayout->setContentsMargins(0, px(14), 0, 0);
  banner_ = new UpdateBanner(updates_, bannerSlot_);
  bannerLayout->addWidget(banner_);
  column->addWidget(bannerSlot_);

  // Each lambda captures this and only forwards to the model; the workspace decides when to call
  // them.
  WorkspaceView::Actions actions;
  actions.onEnableAccessibility = [this] { model_.enableAccessibility(); };
  actions.onEnableScreenRecording = [this] { model_.enableScreenRecording(); };
  actions.onSend = [this] { model_.sendMessage(); };
  actions.onComposerTextEdited = [this](const std::string& text) { model_.setComposerText(text); };
  workspace_ = new WorkspaceView(model_.uiState(), std::move(actions), model_.permissionStatus(), this);
  // Stretch factor 1 gives the workspace all the height that the header and banner leave.
  column->addWidget(workspace_, 1);

  // These calls run before addObserver, so the model's current state is pushed once by hand here;
  // after that, only notifications keep the widgets current.
  workspace_->transcript()->setMessages(model_.messages());
  workspace_->setComposerText(QString::fromStdString(model_.composerText()));
  workspace_->setPermissionStatus(model_.permissionStatus());
  workspace_->setChatLocked(model_.isChatLocked());
  refreshPlaceholder();
  refreshActivity();
  // Sets the banner slot's first visibility before the update listener exists.
  updatesChanged();

  model_.addObserver(this);
  updatesListener_ = updates_.addOnChange([this] { updatesChanged(); });
  // Coming back from the desktop's settings: read the permissions again at once.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // shownOnce_ keeps an activation that comes before the first show from reaching the model, so
    // windowShown is called before any applicationBecameActive.
    if (state == Qt::ApplicationActive && shownOnce_) model_.applicationBecameActive();
  });
}

ChatWindow::~ChatWindow() {
  // Unregistering from both sources stops callbacks into a window that is being destroyed.
  model_.removeObserver(this);
  updates_.removeOnChange(updatesListener_);
}

void ChatWindow::updatesChanged() {
  // The banner is refreshed only when it will be visible; a hidden banner is refreshed the next
  // time it becomes visible.
  const bool visible = updates_.isUpdateBannerVisible();
  if (visible) banner_->refresh();
  bannerSlot_->setVisible(visible);
}

void ChatWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event on every show, for instance after a restore; the flag lets windowShown
  // and the update check run only on the first one.
  if (shownOnce_) return;
  shownOnce_ = true;
  model_.windowShown();
  // The window's own once-per-launch update check starts as it shows (the request runs on a
  // worker); the launch task's check after sign-in is the other starter, and whichever comes
  // first runs it.
  updates_.checkOnceThisLaunch();
}

void ChatWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette::backdrop);
}

void ChatWindow::messageAppended(std::size_t index) {
  // The message is read from the model at the reported index; the transcript only receives it.
  workspace_->transcript()->appendMessage(model_.messages()[index]);
}

void ChatWindow::messageTextChanged(std::size_t index) {
  workspace_->transcript()->updateMessageText(index, model_.messages()[index].text);
}

void ChatWindow::composerTextChanged() {
  workspace_->setComposerText(QString::fromStdString(model_.composerText()));
}

// The gate and the revealed report change only the activity flags, so only those are rebuilt.
void ChatWindow::gateRunningChanged() { refreshActivity(); }
void ChatWindow::chatLockedChanged() { workspace_->setChatLocked(model_.isChatLocked()); }
void ChatWindow::runReportRevealedChanged() { refreshActivity(); }

// The permission row and the placeholder text are both refreshed.
void ChatWindow::permissionStatusChanged() {
  workspace_->setPermissionStatus(model_.permissionStatus());
  refreshPlaceholder();
}

// Both run states are ignored; activity and placeholder are rebuilt from the model as it is now.
void ChatWindow::runStateChanged(const PublishedRunState&, const PublishedRunState&) {
  refreshActivity();
  refreshPlaceholder();
}

// Gathers five flags into one TranscriptActivity and hands them over together, so the workspace
// gets them as one set rather than one flag at a time.
void ChatWindow::refreshActivity() {
  TranscriptActivity activity;
  activity.isWaitingForPermission = model_.isWaitingForPermission();
  activity.isWaitingForUserInput = model_.runState().isWaitingForUserInput;
  activity.isRunActive = model_.isRunActive();
  activity.hasRevealedRunReport = model_.hasRevealedRunReport();
  activity.isGateRunning = model_.isGateRunning();
  workspace_->setActivity(activity);
}

void ChatWindow::refreshPlaceholder() {
  const std::string_view text = model_.composerPlaceholder();
  // A string_view need not end in a NUL, so the length is passed explicitly, narrowed to the int
  // that QString::fromUtf8 takes.
  workspace_->setComposerPlaceholder(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

}  // namespace kestrune::ui

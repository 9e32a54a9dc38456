#pragma once

// The chat window's root: the light backdrop, the header, the update banner while an update is
// offered, and the workspace. It renders the chat model and the update manager and sends the
// user's actions back to them; the model's rules decide, the widgets only show.

#include <QWidget>

#include "app/model/chat_model.h"

namespace kestrune {
class AppUpdateManager;
}

namespace kestrune::ui {

class HeaderView;
class UpdateBanner;
class WorkspaceView;

class ChatWindow : public QWidget, private ChatModelObserver {
 public:
  static constexpr int kMinimumWidth = 1180;
  static constexpr int kMinimumHeight = 760;

  // Both must outlive the window. Forces the Fusion style and the light palette on the
  // application.
  ChatWindow(ChatModel& model, AppUpdateManager& updates, QWidget* parent = nullptr);
  ~ChatWindow() override;

  HeaderView* header() const { return header_; }
  UpdateBanner* banner() const { return banner_; }
  WorkspaceView* workspace() const { return workspace_; }

  // Reads the update manager again (its change callback calls this).
  void updatesChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // ChatModelObserver
  void messageAppended(std::size_t index) override;
  void messageTextChanged(std::size_t index) override;
  void composerTextChanged() override;
  void gateRunningChanged() override;
  void chatLockedChanged() override;
  void runReportRevealedChanged() override;
  void permissionStatusChanged() override;
  void runStateChanged(const PublishedRunState& previous, const PublishedRunState& current) override;

  void refreshActivity();
  void refreshPlaceholder();

  ChatModel& model_;
  AppUpdateManager& updates_;
  unsigned long long updatesListener_ = 0;  // AppUpdateManager::ListenerId
  HeaderView* header_ = nullptr;
  QWidget* bannerSlot_ = nullptr;
  UpdateBanner* banner_ = nullptr;
  WorkspaceView* workspace_ = nullptr;
  bool shownOnce_ = false;
};

}  // namespace kestrune::ui

#pragma once

// The window's own dialogs: the permission question, its outcome and the permission help, and
// the alert of an update check the user started.

#include <QPointer>
#include <functional>

#include "app/model/permission_services.h"
#include "app/model/update_manager.h"

class QMessageBox;

namespace kestrune::ui {

// Non-modal message boxes; one of each kind at a time (a second request raises the first).
class PermissionDialogsQt final : public PermissionDialogs {
 public:
  PermissionDialogsQt() = default;
  ~PermissionDialogsQt() override;
  void askToEnableAccessibility(std::function<void(bool agreed)> answer) override;
  void showAccessibilityOutcome(bool enabled) override;
  void showHelp(PermissionHelpTopic topic) override;

 private:
  QPointer<QMessageBox> question_;
  QPointer<QMessageBox> outcome_;
  QPointer<QMessageBox> help_;
};

// A modal alert; returns once it was closed.
class UpdateAlertsQt final : public UpdateAlerts {
 public:
  void showAlert(const std::string& title, const std::string& message) override;
};

}  // namespace kestrune::ui

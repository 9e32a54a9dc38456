/*
 * Qt message boxes for the accessibility question, its outcome and help, plus the blocking update
 * alert. The permission boxes are non-modal and delete themselves when closed. Each kind is held
 * in its own member (question_, outcome_, help_). A new outcome or help box replaces the one
 * before it, while an open question is only raised again.
 */
#include "app/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace kestrune::ui {

namespace {

// Built from pointer and length, so the view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The box is parented to the active window, if any, and deletes itself on close. Being non-modal,
// it leaves the chat window usable.
QMessageBox* messageBox(QMessageBox::Icon icon, std::string_view title, std::string_view text) {
  auto* box = new QMessageBox(icon, qs(title), qs(text), QMessageBox::NoButton, QApplication::activeWindow());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  return box;
}

// Returns false only when there is no box, telling the caller to build one; otherwise it brings
// the existing box to the front.
bool raise(QMessageBox* box) {
  if (box == nullptr) return false;
  box->show();
  box->raise();
  box->activateWindow();
  return true;
}

}  // namespace

PermissionDialogsQt::~PermissionDialogsQt() {
  // Deletes any box still open; deleting a null pointer does nothing.
  for (QMessageBox* box : {question_.data(), outcome_.data(), help_.data()}) delete box;
}

void PermissionDialogsQt::askToEnableAccessibility(std::function<void(bool agreed)> answer) {
  if (raise(question_)) return;
  QMessageBox* box = messageBox(QMessageBox::Question, permission_texts::accessibilityQuestionTitle,
                                permission_texts::accessibilityQuestion);
  QPushButton* agree = box->addButton(qs(permission_texts::accessibilityAgree), QMessageBox::AcceptRole);
  box->addButton(qs(permission_texts::accessibilityDecline), QMessageBox::RejectRole);
  box->setDefaultButton(agree);
  // Exactly one answer, also when the box is closed without a button.
  auto answered = std::make_shared<bool>(false);
  // Only the agree button answers true; the decline button answers false.
  QObject::connect(box, &QMessageBox::buttonClicked, box, [answer, answered, agree](QAbstractButton* button) {
    if (*answered) return;
    *answered = true;
    answer(button == agree);
  });
  // This connection has no context object, so it still runs when the box is deleted. That happens
  // on close with WA_DeleteOnClose or in the destructor. It answers false unless a button already
  // did.
  QObject::connect(box, &QObject::destroyed, [answer, answered] {
    if (*answered) return;
    *answered = true;
    answer(false);
  });
  question_ = box;
  box->show();
}

void PermissionDialogsQt::showAccessibilityOutcome(bool enabled) {
  // Any earlier outcome box is removed first, so only one is shown at a time.
  delete outcome_.data();
  QMessageBox* box = messageBox(enabled ? QMessageBox::Information : QMessageBox::Warning,
                                permission_texts::accessibilityQuestionTitle,
                                enabled ? permission_texts::accessibilityEnabled : permission_texts::accessibilityNotEnabled);
  box->addButton(QMessageBox::Ok);
  outcome_ = box;
  box->show();
}

void PermissionDialogsQt::showHelp(PermissionHelpTopic topic) {
  // Any topic other than the two screen-recording ones gets the accessibility help.
  std::string_view title = "Accessibility";
  std::string_view text = permission_texts::accessibilityHelp;
  if (topic == PermissionHelpTopic::screenRecording) {
    title = "Screen Recording";
    text = permission_texts::screenRecordingHelp;
  } else if (topic == PermissionHelpTopic::screenRecordingUnsupported) {
    title = "Screen Recording";
    text = permission_texts::screenRecordingUnsupportedHelp;
  }
  delete help_.data();
  QMessageBox* box = messageBox(QMessageBox::Information, title, text);
  box->addButton(QMessageBox::Ok);
  help_ = box;
  box->show();
}

void UpdateAlertsQt::showAlert(const std::string& title, const std::string& message) {
  // The headline is the alert's own text, the message its informative text below; the window
  // title only names the program.
  QMessageBox box(QMessageBox::Information, QStringLiteral("Kestrune"), QString::fromStdString(title),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setInformativeText(QString::fromStdString(message));
  // exec blocks in a modal loop until Ok is pressed; the box lives on the stack and goes with this
  // call.
  box.exec();
}

}  // namespace kestrune::ui

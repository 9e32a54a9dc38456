#pragma once

// The working area below the header: the intro hero that types itself once, the permission
// card while a permission is missing, the transcript and the composer box. It keeps only the
// intro's progress and whether the conversation has started (a WorkspaceIntro); everything
// else is handed in by the chat window.

#include <QWidget>
#include <functional>
#include <string>

#include "app/model/chat_content.h"
#include "app/model/workspace_rules.h"

class QLabel;
class QVariantAnimation;

namespace kestrune::ui {

class ComposerBox;
class PermissionStatusCard;
class TranscriptView;
class WrappedText;

// The window's padding below the workspace. The workspace keeps it itself, inside its own
// height, so that the composer box's shadow may reach into it.
inline constexpr int kWindowBottomPadding = 18;

class WorkspaceView : public QWidget {
 public:
  struct Actions {
    std::function<void()> onEnableAccessibility;
    std::function<void()> onEnableScreenRecording;
    std::function<void()> onSend;
    std::function<void(const std::string&)> onComposerTextEdited;
  };

  // Starts with the permissions as they are first shown.
  WorkspaceView(const ChatTexts& uiState, Actions actions,
                const PermissionStatus& permissions = {}, QWidget* parent = nullptr);

  void setPermissionStatus(const PermissionStatus& status);
  void setChatLocked(bool locked);
  void setComposerPlaceholder(const QString& text);
  void setComposerText(const QString& text);
  void setActivity(const TranscriptActivity& activity);

  const WorkspaceIntro& intro() const { return intro_; }
  // Finishes a running intro at once (tests and screenshots that need the end state).
  void finishIntro();

  TranscriptView* transcript() const { return transcript_; }
  ComposerBox* composer() const { return composer_; }
  // None until a permission has been missing.
  PermissionStatusCard* permissionCard() const { return card_; }
  QWidget* hero() const { return hero_; }
  QLabel* headline() const { return headline_; }
  WrappedText* subheadline() const { return subheadline_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void permissionTestChanged();
  void makeCard();
  void startTyping();
  void showIntroText();
  void introFinished();
  void submitAccepted();
  void updatePaddings();
  void updateComposerState();

  Actions actions_;
  WorkspaceIntro intro_;
  PermissionStatus status_;
  TranscriptActivity activity_;
  bool locked_ = false;
  bool shown_ = false;
  QWidget* hero_ = nullptr;
  QLabel* headline_ = nullptr;
  WrappedText* subheadline_ = nullptr;
  QWidget* cardHolder_ = nullptr;
  PermissionStatusCard* card_ = nullptr;
  TranscriptView* transcript_ = nullptr;
  ComposerBox* composer_ = nullptr;
  QVariantAnimation* typing_ = nullptr;
  bool heroFade_ = false;  // the hero is leaving for good
};

}  // namespace kestrune::ui

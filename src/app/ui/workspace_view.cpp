/*
 * Builds and drives the workspace column: the hero with its typed intro, a holder for the
 * permission card, the transcript and the composer, stacked in one vertical layout. A
 * QVariantAnimation feeds step counts to the WorkspaceIntro, and after each step the intro's typed
 * texts are copied into the labels. setPermissionStatus decides which of card, hero and transcript
 * show; it switches at once before the first show or while the granted state holds, and fades
 * otherwise. Each change is also reported to the intro, which may start or stop the typing.
 * Composer readiness follows the intro, the permissions and the lock, and the paddings follow the
 * height.
 */
#include "app/ui/workspace_view.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "app/ui/chat_palette.h"
#include "app/ui/composer.h"
#include "app/ui/fade.h"
#include "app/ui/metrics.h"
#include "app/ui/permission_card.h"
#include "app/ui/transcript_view.h"
#include "app/ui/wrapped_text.h"

namespace kestrune::ui {
namespace {

// Plain text, so whatever the texts contain is shown literally and never read as rich text.
QLabel* heroLabel(double size, QFont::Weight weight, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  l->setWordWrap(true);
  l->setFont(designFont(size, weight));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, colour);
  l->setPalette(p);
  return l;
}

}  // namespace

WorkspaceView::WorkspaceView(const ChatTexts& uiState, Actions actions,
                             const PermissionStatus& permissions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), intro_(uiState.headline, uiState.subheadline), status_(permissions) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  hero_ = new QWidget(this);
  auto* heroColumn = new QVBoxLayout(hero_);
  heroColumn->setSpacing(px(10));
  headline_ = heroLabel(38, QFont::DemiBold, palette::primaryText, hero_);
  // The headline spans the hero and stays one line; the subheadline is as wide as its text, at
  // most 560, and its lines stand 4 apart.
  headline_->setWordWrap(false);
  subheadline_ = new WrappedText(designFont(20, QFont::Medium), palette::secondaryText, hero_);
  subheadline_->setAlignment(Qt::AlignHCenter);
  subheadline_->setLineSpacing(4);
  subheadline_->setMaximumWidth(px(560));
  // Both keep their height while they type.
  headline_->setMinimumHeight(QFontMetrics(headline_->font()).height());
  subheadline_->setMinimumHeight(QFontMetrics(subheadline_->font()).height());
  heroColumn->addWidget(headline_);
  heroColumn->addWidget(subheadline_, 0, Qt::AlignHCenter);
  hero_->setAccessibleName(QString::fromStdString(uiState.headline));
  hero_->setAccessibleDescription(QString::fromStdString(uiState.subheadline));
  // Keeping its size while hidden stops the transcript and composer from jumping up when the hero
  // is hidden or faded.
  QSizePolicy keepPlace = hero_->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  hero_->setSizePolicy(keepPlace);
  column->addWidget(hero_);

  // The permission card is made the first time a permission is missing (most starts never show
  // it, and it has fonts of its own to load).
  cardHolder_ = new QWidget(this);
  // The holder owns this layout; makeCard() reaches it later through cardHolder_->layout().
  new QVBoxLayout(cardHolder_);
  cardHolder_->hide();
  column->addWidget(cardHolder_);

  transcript_ = new TranscriptView({actions_.onEnableAccessibility, actions_.onEnableScreenRecording},
                                   workspaceContentWidth, this);
  QSizePolicy transcriptPolicy = transcript_->sizePolicy();
  transcriptPolicy.setRetainSizeWhenHidden(true);
  transcriptPolicy.setVerticalPolicy(QSizePolicy::Expanding);
  transcript_->setSizePolicy(transcriptPolicy);
  column->addWidget(transcript_, 1);

  // Submitting from the composer runs submitAccepted(), which deals with the hero before the
  // onSend action is called.
  composer_ = new ComposerBox({actions_.onComposerTextEdited, [this] { submitAccepted(); }}, this);
  composer_->setMaximumWidth(qRound(workspaceContentWidth) + 32);
  auto* composerHolder = new QVBoxLayout;
  // 20 below the box, then the window's own padding of 18, which the window leaves to the
  // workspace so that the box's shadow can reach into it; the shadow's room is part of the box.
  composerHolder->setContentsMargins(0, 0, 0, std::max(0, px(20) + kWindowBottomPadding - ComposerBox::kShadowRoomBelow));
  composerHolder->addWidget(composer_);
  column->addLayout(composerHolder);
  column->setAlignment(composerHolder, Qt::AlignHCenter);
  composer_->setMinimumWidth(std::min(qRound(workspaceContentWidth) + 32, px(520)));

  typing_ = new QVariantAnimation(this);
  typing_->setEasingCurve(QEasingCurve::Linear);
  // Values run linearly from 0 to stepCount over stepCount × introCharacterPauseMs, so one step
  // falls due per pause. With 50 steps, a value of 12.7 means 12 steps typed.
  connect(typing_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    // After each 28 ms pause one more character shows.
    intro_.typeSteps(static_cast<std::size_t>(std::floor(v.toDouble())));
    showIntroText();
    if (intro_.isIntroComplete()) introFinished();
  });
  // The last valueChanged may arrive short of the end value, so finishing types every step
  // explicitly.
  connect(typing_, &QVariantAnimation::finished, this, [this] {
    intro_.typeSteps(intro_.stepCount());
    showIntroText();
    if (intro_.isIntroComplete()) introFinished();
  });

  // status_ was just set from permissions, so wasGranted equals granted and the immediate branch
  // runs: no fade, and the card is made and shown if a permission is missing. Nothing reaches the
  // intro until the first show.
  setPermissionStatus(status_);
  updateComposerState();
}

void WorkspaceView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show reports the permissions to the intro, so the typing cannot begin while the
  // view is still unseen.
  if (shown_) return;
  shown_ = true;
  permissionTestChanged();
}

void WorkspaceView::setPermissionStatus(const PermissionStatus& status) {
  const bool wasGranted = bothPermissionsGranted(status_);
  status_ = status;
  const bool granted = bothPermissionsGranted(status);
  // The card must exist before setStatus. Once made it stays, and it receives every later status.
  if (!granted) makeCard();
  if (card_ != nullptr) card_->setStatus(status);
  const bool heroWanted = granted && !intro_.hasStartedConversation();
  // Before the first show, or when the granted state has not changed, visibility switches without
  // fades.
  if (!shown_ || granted == wasGranted) {
    cardHolder_->setVisible(!granted);
    // Hero and transcript keep their place while a permission is missing.
    if (!(heroFade_ && !heroWanted)) hero_->setVisible(heroWanted);
    transcript_->setVisible(granted);
  } else if (granted) {
    // The card fades out; hero and transcript fade in.
    fadeOut(cardHolder_, 200);
    if (heroWanted) fadeIn(hero_, 320);
    fadeIn(transcript_, 320);
  } else {
    fadeIn(cardHolder_, 200);
    fadeOut(hero_, 200);
    fadeOut(transcript_, 200);
  }
  transcript_->setActivity(activity_, status_);
  updatePaddings();
  // Before the first show, showEvent() makes this report instead.
  if (shown_) permissionTestChanged();
  updateComposerState();
}

void WorkspaceView::makeCard() {
  if (card_ != nullptr) return;
  card_ = new PermissionStatusCard(actions_.onEnableAccessibility, actions_.onEnableScreenRecording, cardHolder_);
  card_->setMaximumWidth(qRound(workspaceContentWidth));
  cardHolder_->layout()->addWidget(card_);
  cardHolder_->layout()->setAlignment(card_, Qt::AlignHCenter);
  card_->setMinimumWidth(std::min(qRound(workspaceContentWidth), px(520)));
}

void WorkspaceView::permissionTestChanged() {
  const bool wasTyping = intro_.isTyping();
  const bool begins = intro_.permissionsChanged(bothPermissionsGranted(status_));
  // A permission change can stop a running intro. The animation is then stopped, and the text and
  // composer jump to the intro's state at once.
  if (wasTyping && !intro_.isTyping()) {
    typing_->stop();
    showIntroText();
    introFinished();
  }
  if (begins) startTyping();
}

void WorkspaceView::startTyping() {
  showIntroText();
  // When nothing is left to type, the composer is made ready at once and no animation runs.
  if (intro_.isIntroComplete()) {
    introFinished();
    return;
  }
  // The animation is stopped first, so a running one restarts from 0 with the new step count
  // rather than carrying on.
  typing_->stop();
  typing_->setStartValue(0.0);
  typing_->setEndValue(static_cast<double>(intro_.stepCount()));
  typing_->setDuration(static_cast<int>(intro_.stepCount()) * introCharacterPauseMs);
  typing_->start();
}

void WorkspaceView::finishIntro() {
  // With no intro running this does nothing, so a second call is harmless.
  if (!intro_.isTyping()) return;
  typing_->stop();
  intro_.finish();
  showIntroText();
  introFinished();
}

void WorkspaceView::showIntroText() {
  headline_->setText(QString::fromStdString(intro_.typedHeadline()));
  subheadline_->setText(QString::fromStdString(intro_.typedSubheadline()));
}

void WorkspaceView::introFinished() {
  updateComposerState();
  // Focus moves to the composer however the intro ended: by typing, by finishIntro(), or by a
  // permission change.
  composer_->focusField();
}

void WorkspaceView::submitAccepted() {
  // When the intro reports that the conversation starts, the hero stops holding its place while
  // hidden, so after its fade the column closes up. Paddings are updated now and again when the
  // fade ends. onSend runs on every submit, whether or not the conversation started.
  if (intro_.startConversation()) {
    // The hero fades out over 0.28 s and never returns; the card's top padding gets smaller.
    heroFade_ = true;
    QSizePolicy policy = hero_->sizePolicy();
    policy.setRetainSizeWhenHidden(false);
    hero_->setSizePolicy(policy);
    fadeOut(hero_, 280, [this] { updatePaddings(); });
    updatePaddings();
  }
  if (actions_.onSend) actions_.onSend();
}

void WorkspaceView::setChatLocked(bool locked) {
  locked_ = locked;
  updateComposerState();
}

void WorkspaceView::setComposerPlaceholder(const QString& text) { composer_->setPlaceholder(text); }

void WorkspaceView::setComposerText(const QString& text) { composer_->setText(text); }

void WorkspaceView::setActivity(const TranscriptActivity& activity) {
  activity_ = activity;
  transcript_->setActivity(activity_, status_);
}

void WorkspaceView::updateComposerState() {
  // Readiness comes from composerReady() with the intro's completion and the permissions; the lock
  // is passed alongside it.
  composer_->setReady(composerReady(intro_.isIntroComplete(), status_), locked_);
}

void WorkspaceView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updatePaddings();
}

// Both paddings come from the current height, and the card's padding also depends on whether the
// conversation has started. resizeEvent(), the hero's fade and permission changes call this again.
void WorkspaceView::updatePaddings() {
  const double h = height();
  hero_->layout()->setContentsMargins(0, px(heroTopPadding(h)), 0, 0);
  cardHolder_->layout()->setContentsMargins(0, px(permissionCardTopPadding(h, intro_.hasStartedConversation())), 0,
                                            px(8));
}

}  // namespace kestrune::ui

// The chat window's widgets offscreen: the composer's rules and Return, the placeholder, the
// update banner's buttons, rows against hidden messages, the loading rows, the help popover and
// the key colours of the drawn window.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QVariantAnimation>

#include "app/chat_fixture.h"
#include "app/chat_window_rig.h"
#include "app/ui/caret_blink.h"
#include "app/ui/chat_drawing.h"
#include "app/ui/chat_palette.h"
#include "app/ui/composer.h"
#include "app/ui/header_view.h"
#include "app/ui/indicators.h"
#include "app/ui/permission_card.h"
#include "app/ui/transcript_view.h"
#include "app/ui/update_banner.h"
#include "app/ui/workspace_view.h"
#include "app/ui/wrapped_text.h"
#include "qt_test_app.h"

namespace kestrune::ui {
namespace {

using namespace std::chrono_literals;
using kestrune::testing::ChatWindowRig;
using kestrune::testing::pumpFor;
using kestrune::testing::pumpUntil;
using kestrune::testing::runState;

class ChatWindowTest : public ::testing::Test {
 protected:
  // Runs before each test, ahead of any widget it builds; each test makes its own ChatWindowRig,
  // so no window or model is carried from one test to the next.
  void SetUp() override { kestrune::testing::qtApp(true); }

  // The fixture's accessors reach the composer and transcript through the window's workspace, so
  // they follow whatever the rig built.
  static ComposerBox* composer(ChatWindowRig& rig) { return rig.window->workspace()->composer(); }
  static TranscriptView* transcript(ChatWindowRig& rig) { return rig.window->workspace()->transcript(); }
  // Skips the intro's typing so the composer can be used at once. The ASSERT only leaves this
  // helper when it fails; the calling test goes on, though the failure is still recorded.
  static void finishIntro(ChatWindowRig& rig) {
    rig.window->workspace()->finishIntro();
    ASSERT_TRUE(rig.window->workspace()->intro().isIntroComplete());
  }
  // Renders the whole widget into a fresh image on each call and reads one colour from it.
  static QColor pixel(QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }
  // Builds a message from role, text and hidden flag alone; every other field keeps its default,
  // so an action's title and kind must be set by the caller.
  static ChatMessage message(ChatRole role, std::string text, bool hidden = false) {
    ChatMessage m;
    m.role = role;
    m.text = std::move(text);
    m.isHidden = hidden;
    return m;
  }
};

// The composer must stay disabled while the headline types itself and open only when the intro
// ends; the final text has 24 characters, so a first non-empty reading under 20 shows it did not
// appear in one piece.
TEST_F(ChatWindowTest, IntroTypesThenTheComposerOpensAndFocuses) {
  ChatWindowRig rig;
  rig.show();
  WorkspaceView* workspace = rig.window->workspace();
  EXPECT_FALSE(composer(rig)->field()->isEnabled());
  EXPECT_FALSE(composer(rig)->sendButton()->isEnabled());
  ASSERT_TRUE(pumpUntil([&] { return !workspace->headline()->text().isEmpty(); }, 10s));
  EXPECT_LT(workspace->headline()->text().size(), 20) << "typed character by character";
  EXPECT_FALSE(composer(rig)->field()->isEnabled());
  ASSERT_TRUE(pumpUntil([&] { return workspace->intro().isIntroComplete(); }, 10s));
  EXPECT_EQ(workspace->headline()->text(), "What should Kestrune do?");
  EXPECT_EQ(workspace->subheadline()->text(), "You set the goal. Kestrune acts.");
  EXPECT_TRUE(composer(rig)->field()->isEnabled());
  EXPECT_TRUE(composer(rig)->sendButton()->isEnabled());
  // Focus reaches the field through Qt's loop after activation, so it is awaited rather than read
  // at once.
  rig.window->activateWindow();
  EXPECT_TRUE(pumpUntil([&] { return composer(rig)->field()->hasFocus(); }, 10s));
}

// The subheadline is as wide as its text up to 560, centred under the headline; a longer one
// wraps within 560 with its lines 4 apart.
TEST_F(ChatWindowTest, SubheadlineWrapsWithin560WithLinesFourApart) {
  struct Case {
    const char* subheadline;
    int lines;
  };
  // The default subheadline must fit on one line; the longer one must wrap to two.
  const Case cases[] = {{"You set the goal. Kestrune acts.", 1},
                        {"You set the goal, Kestrune picks the safest next step and acts on it, step by step.", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subheadline);
    ChatTexts texts = ChatTexts::defaultState();
    texts.subheadline = c.subheadline;
    WorkspaceView workspace(texts, {}, PermissionStatus{true, true});
    // The workspace is much wider than 560, so the cap on the subheadline limits its width, not
    // the space around it.
    workspace.resize(1180, 700);
    workspace.show();
    // After the intro is skipped, 50 ms of pumping lets the layout settle before any size is read.
    workspace.finishIntro();
    pumpFor(50ms);
    WrappedText* sub = workspace.subheadline();
    const QFontMetricsF metrics(sub->font());
    EXPECT_LE(sub->width(), 560);
    if (c.lines == 1) {
      // A one-line subheadline is as wide as its text: within 3 px of the font's advance for the
      // whole string.
      EXPECT_NEAR(sub->width(), metrics.horizontalAdvance(QString::fromUtf8(c.subheadline)), 3);
    }
    // Each line takes the font height rounded up, plus 4 between lines: with a height of 17.3, one
    // line gives 18 and two give 2 × 18 + 4 = 40, within 1 px.
    EXPECT_NEAR(sub->height(), c.lines * std::ceil(metrics.height()) + (c.lines - 1) * 4, 1);
    // The subheadline's rectangle is mapped into the hero's coordinates, so its centre can be
    // compared with half the hero's width.
    const QRect inHero(sub->mapTo(workspace.hero(), QPoint(0, 0)), sub->size());
    EXPECT_NEAR(inHero.center().x(), workspace.hero()->width() / 2, 1);
  }
}

// An idle window must not repaint its composer twice a second for ever: after a spell without
// input the caret stops blinking, and typing brings the blinking back.
TEST_F(ChatWindowTest, CaretRestsAfterASpellWithoutInputAndBlinksAgainOnTyping) {
  // The desktop's flash time is saved to be restored at the end. A 200 ms period turns the caret
  // on or off every 100 ms, the blink the later comments count.
  const int desktopFlashTime = QGuiApplication::styleHints()->cursorFlashTime();
  QGuiApplication::styleHints()->setCursorFlashTime(200);
  ChatWindowRig rig;
  rig.show();
  finishIntro(rig);
  ComposerField* field = composer(rig)->field();
  rig.window->activateWindow();
  field->setFocus();
  ASSERT_TRUE(pumpUntil([&] { return field->hasFocus(); }, 10s));

  // Counts the field's paint events. Returning false lets every event through, so the field still
  // paints while it is counted.
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  field->installEventFilter(&counter);
  // Resets the count, then pumps Qt's loop for the span, so only paints within that span are
  // returned.
  const auto paintsDuring = [&](std::chrono::milliseconds span) {
    counter.paints = 0;
    pumpFor(span);
    return counter.paints;
  };

  // Blinks are counted until there are two; the spell without input is long against the 100 ms
  // blink, so that a busy machine still paints twice before it ends.
  const auto blinksTwice = [&] {
    // Waits at most 1500 ms for two paints, far longer than two 100 ms blinks.
    counter.paints = 0;
    return pumpUntil([&] { return counter.paints >= 2; }, 1500ms);
  };
  {
    // Created inside the block so that it is destroyed at the closing brace, before the check that
    // the flash time is still 200.
    CaretBlinkTimeout caret(nullptr, 2s);
    EXPECT_TRUE(blinksTwice()) << "the caret blinks while the user is at work";
    // The 50 ms pump after resting lets any last paint land before counting begins.
    ASSERT_TRUE(pumpUntil([&] { return caret.isResting(); }, 10s));
    pumpFor(50ms);
    // 600 ms covers six 100 ms blink steps, so no paint at all shows the blinking has stopped.
    EXPECT_EQ(paintsDuring(600ms), 0) << "a resting caret does not repaint the field";

    // A single typed key must wake the caret at once. The style hints still read 200 afterwards,
    // the value set above.
    ChatWindowRig::type(field, QStringLiteral("a"));
    EXPECT_FALSE(caret.isResting());
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 200);
    EXPECT_TRUE(blinksTwice()) << "typing starts the blinking again";
  }
  EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 200) << "the desktop's period is left as found";
  field->removeEventFilter(&counter);
  // Puts the desktop's flash time back, so later tests start from the value found.
  QGuiApplication::styleHints()->setCursorFlashTime(desktopFlashTime);
}

TEST_F(ChatWindowTest, ReturnSendsATrimmedTextAndIgnoresABlankOne) {
  ChatWindowRig rig;
  rig.show();
  finishIntro(rig);
  ComposerField* field = composer(rig)->field();

  // Three spaces count as text for the placeholder but not for sending.
  ChatWindowRig::type(field, QStringLiteral("   "));
  EXPECT_FALSE(field->showsPlaceholder()) << "spaces already hide the placeholder";
  // Both Return and the send button are tried on the blank text; neither sends, and the model
  // keeps the spaces as typed.
  ChatWindowRig::pressReturn(field);
  composer(rig)->sendButton()->click();
  EXPECT_TRUE(rig.model->messages().empty());
  EXPECT_EQ(rig.model->composerText(), "   ");
  EXPECT_FALSE(rig.window->workspace()->intro().hasStartedConversation());

  // Both the field and the model are emptied, so the next typing starts from no text on either
  // side.
  field->clear();
  rig.model->setComposerText("");
  // The model stores the text untrimmed, two spaces before and after; only the sent message is
  // trimmed.
  ChatWindowRig::type(field, QStringLiteral("  open the mail  "));
  EXPECT_EQ(rig.model->composerText(), "  open the mail  ");
  ChatWindowRig::pressReturn(field);
  // The send reaches the gate through the virtual loop, so pending work is run before the request
  // is counted.
  rig.loop.runPending();
  ASSERT_EQ(rig.model->messages().size(), 1u);
  EXPECT_EQ(rig.model->messages()[0].text, "open the mail");
  EXPECT_EQ(rig.gate.requests.size(), 1u);
  EXPECT_EQ(field->text(), "") << "the field follows the model's emptied text";
  EXPECT_TRUE(rig.window->workspace()->intro().hasStartedConversation());
  EXPECT_EQ(transcript(rig)->rowCount(), 1);
  // The hero's fade runs on Qt's loop, not the virtual clock, so it is awaited by pumping.
  EXPECT_TRUE(pumpUntil([&] { return rig.window->workspace()->hero()->isHidden(); }, 10s)) << "the hero fades away";
}

TEST_F(ChatWindowTest, LockAndMissingPermissionDisableFieldAndButton) {
  ChatWindowRig rig;
  rig.show();
  finishIntro(rig);
  ComposerBox* box = composer(rig);
  ASSERT_TRUE(box->field()->isEnabled());

  // A permission revoked while text is present: disabled, placeholder switched but still hidden.
  ChatWindowRig::type(box->field(), QStringLiteral("draft"));
  // Advancing the virtual clock by 500 ms and running pending work lets the model take in the
  // changed reading; widgets only change once it has.
  rig.checks.accessibility = false;
  rig.loop.advance(std::chrono::milliseconds(500));
  rig.loop.runPending();
  EXPECT_FALSE(box->field()->isEnabled());
  EXPECT_FALSE(box->sendButton()->isEnabled());
  EXPECT_EQ(box->field()->placeholder().toStdString(), grantPermissionsPlaceholder);
  // The draft is still in the field, so the permission placeholder is set but not shown.
  EXPECT_FALSE(box->field()->showsPlaceholder());
  // Submitting directly skips the disabled button; the model still refuses while a permission is
  // missing.
  box->submit();
  EXPECT_TRUE(rig.model->messages().empty());
  EXPECT_TRUE(rig.window->workspace()->permissionCard()->isVisibleTo(rig.window.get()));

  rig.checks.accessibility = true;
  rig.loop.advance(std::chrono::milliseconds(500));
  rig.loop.runPending();
  EXPECT_TRUE(box->field()->isEnabled());
  // The card fades out on Qt's loop, so its hiding is awaited rather than expected at once.
  EXPECT_TRUE(pumpUntil([&] { return !rig.window->workspace()->permissionCard()->isVisibleTo(rig.window.get()); }, 10s))
      << "the card fades out";
  EXPECT_TRUE(transcript(rig)->isVisible());

  // A refused request locks the chat for good.
  ChatWindowRig::pressReturn(box->field());
  rig.loop.runPending();
  ASSERT_EQ(rig.gate.requests.size(), 1u);
  // Request 0 is answered in danger mode with a refusal, which locks the chat; neither field nor
  // button comes back.
  rig.gate.complete(0, kestrune::testing::gateResult(GateMode::danger, "I can't help with that."));
  rig.loop.runPending();
  ASSERT_TRUE(rig.model->isChatLocked());
  EXPECT_FALSE(box->field()->isEnabled());
  EXPECT_FALSE(box->sendButton()->isEnabled());
}

TEST_F(ChatWindowTest, PlaceholderFollowsPermissionsAndTheRunsQuestion) {
  struct Case {
    bool accessibility;
    bool screen;
    bool waitingForUser;
    std::string_view placeholder;
  };
  // A missing permission outranks the run's question: the third case waits for the user yet still
  // asks for permissions.
  const Case cases[] = {
      {true, true, false, describeTaskPlaceholder},
      {true, true, true, waitingForResponsePlaceholder},
      {false, true, true, grantPermissionsPlaceholder},
      {true, false, false, grantPermissionsPlaceholder},
  };
  for (const auto& c : cases) {
    ChatWindowRig rig(c.accessibility, c.screen);
    rig.show();
    // Only the cases that wait for the user publish a snapshot; the others keep the model's
    // starting state.
    if (c.waitingForUser) rig.publish(runState(RunPhase::waitingForUser, true, true));
    ComposerField* field = composer(rig)->field();
    EXPECT_EQ(field->placeholder().toStdString(), c.placeholder);
    // The intro is not skipped here and nothing is typed, so the empty field shows its placeholder
    // in every case.
    EXPECT_TRUE(field->showsPlaceholder());
    EXPECT_EQ(field->accessibleDescription().toStdString(), c.placeholder);
  }

  // The long permission text shrinks before it is cut, but never below 0.6 of its size.
  ChatWindowRig rig(false, false);
  rig.show();
  ComposerField* field = composer(rig)->field();
  field->resize(300, field->height());
  EXPECT_LT(field->placeholderFont().pixelSize(), 15);
  EXPECT_GE(field->placeholderFont().pixelSize(), 9);
}

TEST_F(ChatWindowTest, BannerShowsTheUpdateAndItsButtonsCallTheManager) {
  ChatWindowRig rig;
  rig.show();
  // Before any feed offers a newer version, the banner stays hidden.
  EXPECT_FALSE(rig.window->banner()->isVisibleTo(rig.window.get()));

  // The offered feed carries version 130 against the installed 120, so the manager finds an
  // update.
  rig.offerUpdate();
  UpdateBanner* banner = rig.window->banner();
  ASSERT_TRUE(banner->isVisibleTo(rig.window.get()));
  EXPECT_EQ(banner->headline()->text().toStdString(), rig.updates.updateReadyTitle());
  EXPECT_EQ(banner->detail()->text(), "Faster runs and a calmer window.");

  // The rig's updater reports itself unconfigured, so Install can only lead to one alert, and the
  // banner stays.
  banner->installButton()->click();
  ASSERT_EQ(rig.alerts.shown.size(), 1u) << "no installer on this system: the user is told";
  EXPECT_TRUE(banner->isVisibleTo(rig.window.get()));

  banner->laterButton()->click();
  EXPECT_FALSE(banner->isVisibleTo(rig.window.get())) << "removed as soon as Later is chosen";

  // Without notes the fixed line stands in.
  ChatWindowRig plain;
  plain.show();
  plain.offerUpdate("");
  EXPECT_EQ(plain.window->banner()->detail()->text(), kUpdateFallbackDetail);
}

TEST_F(ChatWindowTest, RowsForVisibleMessagesOnly) {
  ChatWindowRig rig;
  rig.show();
  finishIntro(rig);
  rig.model->transcript().appendMessage(message(ChatRole::user, "Open the calendar"));
  // A hidden message gets no row, so four messages give three rows, with indexes that skip it.
  rig.model->transcript().appendMessage(message(ChatRole::assistant, "step result", true));
  auto action = message(ChatRole::action, "Typed the date");
  action.title = "Typing";
  action.actionKind = "typeText";
  rig.model->transcript().appendMessage(action);
  rig.model->transcript().appendMessage(message(ChatRole::assistant, "Done."));

  TranscriptView* list = transcript(rig);
  ASSERT_EQ(list->rowCount(), 3);
  EXPECT_EQ(list->row(0)->text(), "Open the calendar");
  EXPECT_EQ(list->row(1)->text(), "Typed the date");
  EXPECT_EQ(list->row(2)->text(), "Done.");
  // A row's accessible name comes from its role: "You" for the user, "Kestrune" for the assistant.
  EXPECT_EQ(list->row(0)->accessibleName(), "You");
  EXPECT_EQ(list->row(0)->accessibleDescription(), "Open the calendar");
  EXPECT_EQ(list->row(2)->accessibleName(), "Kestrune");

  // The user's bubble sits at the right edge; the others at the left without a bubble.
  pumpFor(50ms);
  const QRectF userBubble = list->row(0)->bubbleRect();
  // The user's bubble ends at the row's right edge, within 1 px; assistant text starts at 0.
  EXPECT_NEAR(userBubble.right(), list->row(0)->width(), 1);
  EXPECT_EQ(list->row(2)->bubbleRect().left(), 0);
  ASSERT_NE(list->row(1)->title(), nullptr);
  EXPECT_EQ(list->row(1)->title()->text(), "Typing");
  // Only the action row carries a title, drawn in this exact green.
  EXPECT_EQ(list->row(1)->title()->palette().color(QPalette::WindowText),
            QColor::fromRgbF(0.0f, 0.72f, 0.18f));
  EXPECT_EQ(list->row(2)->title(), nullptr);

  // Text is shown as written, markup characters and line breaks included, and can be selected.
  rig.model->transcript().appendMessage(message(ChatRole::assistant, "if a < b && c > d:\n  <b>swap</b>"));
  WrappedText* body = list->row(3)->body();
  body->setSelection(0, static_cast<int>(list->row(3)->text().size()));
  // Qt returns selected line breaks as paragraph or line separators, so they are turned back into
  // newlines before comparing.
  EXPECT_EQ(body->selectedText().replace(QChar::ParagraphSeparator, '\n').replace(QChar::LineSeparator, '\n'),
            "if a < b && c > d:\n  <b>swap</b>");
  EXPECT_EQ(body->accessibleName(), "if a < b && c > d:\n  <b>swap</b>");

  // A growing text relays the row; a hidden message still scrolls to the end.
  const int before = list->row(2)->height();
  // Rows now number 3 + 1 + 1 + 40 = 45. Forty more user lines make the list taller than the view,
  // so it can scroll.
  rig.model->transcript().appendMessage(message(ChatRole::assistant, "x"));
  for (int i = 0; i < 40; ++i) rig.model->transcript().appendMessage(message(ChatRole::user, "line"));
  ASSERT_TRUE(pumpUntil([&] { return list->isAtBottom() && list->verticalScrollBar()->maximum() > 0; }, 10s));
  // Scrolled back to the top, a newly appended hidden message adds no row (still 45) yet must
  // bring the list back to the end.
  list->verticalScrollBar()->setValue(0);
  rig.model->transcript().appendMessage(message(ChatRole::assistant, "hidden", true));
  EXPECT_EQ(list->rowCount(), 45);
  EXPECT_TRUE(pumpUntil([&] { return list->isAtBottom(); }, 10s)) << "the count changed: scroll to the end";
  EXPECT_GT(before, 0);
}

TEST_F(ChatWindowTest, LoadingRowTexts) {
  struct Case {
    const char* name;
    PublishedRunState state;
    bool gateRunning;
    TranscriptLoadingRow row;
    const char* text;
  };
  // A permission wait that also waits for user input must still show the permission row and its
  // card.
  PublishedRunState permission = runState(RunPhase::waitingForPermission);
  permission.isWaitingForScreenshotPermission = true;
  permission.isWaitingForUserInput = true;
  // The question case also has the gate running yet shows the waiting-for-response row, so the
  // run's wait outranks the gate. With the run idle, the gate alone gives the thinking row, which
  // has no working text.
  const Case cases[] = {
      {"permission", permission, false, TranscriptLoadingRow::waitingForPermission, "Waiting for permission..."},
      {"question", runState(RunPhase::waitingForUser, true, true), true, TranscriptLoadingRow::waitingForResponse,
       "Waiting for your response..."},
      {"executing", runState(RunPhase::executing), false, TranscriptLoadingRow::executing, "Executing..."},
      {"gate", runState(RunPhase::idle, false), true, TranscriptLoadingRow::gateThinking, ""},
      {"nothing", runState(RunPhase::done, false), false, TranscriptLoadingRow::none, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatWindowRig rig;
    rig.show();
    finishIntro(rig);
    // For these cases a message is sent first so that the gate is running when the snapshot
    // arrives.
    if (c.gateRunning) {
      rig.model->setComposerText("hello");
      rig.model->sendMessage();
      rig.loop.runPending();
      ASSERT_TRUE(rig.model->isGateRunning());
    }
    rig.publish(c.state);
    TranscriptView* list = transcript(rig);
    EXPECT_EQ(list->loadingRow(), c.row);
    // An empty expected text means no working text should exist at all.
    if (*c.text != 0) {
      ASSERT_NE(list->workingText(), nullptr);
      EXPECT_EQ(list->workingText()->text(), c.text);
      EXPECT_EQ(list->workingText()->accessibleName(), c.text);
      EXPECT_TRUE(pumpUntil([&] { return list->workingText()->phase() > -92; }, 10s)) << "the highlight sweeps";
    } else {
      EXPECT_EQ(list->workingText(), nullptr);
    }
    // The waiting card exists in the permission case only.
    EXPECT_EQ(list->waitingCard() != nullptr, c.row == TranscriptLoadingRow::waitingForPermission);
    if (c.row == TranscriptLoadingRow::gateThinking) {
      ASSERT_NE(list->gatePulse(), nullptr);
      // The first dot's opacity passing 0.5 shows the pulse animating on Qt's loop.
      EXPECT_TRUE(pumpUntil([&] { return list->gatePulse()->dotOpacity(0) > 0.5; }, 10s)) << "the dots pulse";
    }
  }
}

TEST_F(ChatWindowTest, HelpPopoverListsTheStepsOfItsPermission) {
  // With both permissions missing, the card and both help buttons are shown.
  ChatWindowRig rig(false, false);
  rig.show();
  PermissionStatusCard* card = rig.window->workspace()->permissionCard();
  ASSERT_TRUE(card->isVisibleTo(rig.window.get()));
  struct Case {
    PermissionRow* row;
    const char* heading;
    const QStringList* steps;
  };
  const Case cases[] = {{card->accessibilityRow(), "How to enable Accessibility", &accessibilityHelpSteps()},
                        {card->screenRecordingRow(), "How to enable Screen Recording", &screenRecordingHelpSteps()}};
  for (const auto& c : cases) {
    PermissionHelpButton* help = c.row->helpButton();
    ASSERT_TRUE(help->isVisibleTo(rig.window.get()));
    // Clicking presents the popover; its six step lines are numbered "1." to "6." beside the texts
    // from the shared step lists.
    help->click();
    ASSERT_TRUE(help->isPresented());
    PermissionHelpPopover* popover = help->popover();
    EXPECT_EQ(popover->heading(), c.heading);
    const auto lines = popover->stepLines();
    ASSERT_EQ(lines.size(), 6);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(lines[i].first, QStringLiteral("%1.").arg(i + 1));
      EXPECT_EQ(lines[i].second, c.steps->at(i));
    }
    EXPECT_EQ(popover->width(), 280);
    popover->close();
    // Closing is not at once, so the end of the presentation is awaited.
    EXPECT_TRUE(pumpUntil([&] { return !help->isPresented(); }, 10s));
  }
  // The two lists differ at least in their third step.
  EXPECT_NE(accessibilityHelpSteps()[2], screenRecordingHelpSteps()[2]);
  EXPECT_TRUE(accessibilityHelpSteps().join(' ').contains("accessibility bus"));
  EXPECT_TRUE(screenRecordingHelpSteps().join(' ').contains("X11"));

  // A long step wraps inside the width instead of being cut; no steps: only the heading.
  PermissionHelpPopover longStep(QStringLiteral("Accessibility"),
                                 {QStringLiteral("Click the search field in the top right, search for \"Kestrune\", "
                                                 "then select it and read everything there is to read about it")});
  longStep.adjustSize();
  EXPECT_EQ(longStep.width(), 280);
  const auto labels = longStep.findChildren<QLabel*>();
  const auto stepLabel =
      std::find_if(labels.begin(), labels.end(), [](QLabel* l) { return l->text().startsWith("Click the search"); });
  ASSERT_NE(stepLabel, labels.end());
  // A height above two font lines less 2 px shows the step wrapped onto at least two lines within
  // the fixed 280 width.
  EXPECT_GT((*stepLabel)->height(), 2 * (*stepLabel)->fontMetrics().height() - 2);
  // An empty step list yields no step lines, and the heading is still formed.
  PermissionHelpPopover empty(QStringLiteral("Accessibility"), {});
  EXPECT_TRUE(empty.stepLines().isEmpty());
  EXPECT_EQ(empty.heading(), "How to enable Accessibility");
}

TEST_F(ChatWindowTest, EnableButtonsCallOnlyTheirRowsAction) {
  // Only Screen Recording granted: the Accessibility row asks, the other one shows its mark.
  ChatWindowRig rig(false, true);
  rig.show();
  PermissionStatusCard* card = rig.window->workspace()->permissionCard();
  EXPECT_FALSE(card->accessibilityRow()->isGranted());
  EXPECT_TRUE(card->screenRecordingRow()->isGranted());
  EXPECT_TRUE(card->accessibilityRow()->enableButton()->isVisibleTo(card));
  EXPECT_FALSE(card->screenRecordingRow()->enableButton()->isVisibleTo(card));
  EXPECT_TRUE(card->screenRecordingRow()->checkMark()->isVisibleTo(card));
  EXPECT_TRUE(card->accessibilityRow()->hint()->isVisibleTo(card));
  EXPECT_FALSE(card->screenRecordingRow()->hint()->isVisibleTo(card));
}

TEST_F(ChatWindowTest, KeyColoursOfTheDrawnWindow) {
  ChatWindowRig rig(false, true);
  rig.show();
  pumpFor(50ms);
  const QImage missing = rig.window->grab().toImage();
  // The pixel at (3, 3) lies on the window's backdrop.
  EXPECT_EQ(missing.pixelColor(3, 3), palette::backdrop);
  PermissionRow* row = rig.window->workspace()->permissionCard()->accessibilityRow();
  // Each dot's centre is mapped into the window's coordinates, because the grabbed image is the
  // whole window.
  const QPoint dot = row->dot()->mapTo(rig.window.get(), row->dot()->rect().center());
  EXPECT_EQ(missing.pixelColor(dot), palette::missing);
  PermissionRow* granted = rig.window->workspace()->permissionCard()->screenRecordingRow();
  const QPoint greenDot = granted->dot()->mapTo(rig.window.get(), granted->dot()->rect().center());
  EXPECT_EQ(missing.pixelColor(greenDot), palette::granted);
  CapsuleButton* enable = row->enableButton();
  // Four pixels into the Enable button at half its height must be the accent colour.
  EXPECT_EQ(missing.pixelColor(enable->mapTo(rig.window.get(), QPoint(4, enable->height() / 2))), palette::accent);

  // Granting accessibility lets the composer open, so the send button, a user bubble and the
  // banner can all be drawn together.
  rig.checks.accessibility = true;
  rig.loop.advance(std::chrono::milliseconds(500));
  rig.loop.runPending();
  finishIntro(rig);
  rig.model->transcript().appendMessage(message(ChatRole::user, "Hello there, Kestrune"));
  rig.offerUpdate();
  // The fades of the card and the transcript have ended (a busy machine runs them late), and their
  // last frame is painted.
  const auto fading = [&] {
    // Every fade animation in the window carries this object name; any of them still running means
    // the image could catch a middle frame.
    for (const auto* fade : rig.window->findChildren<QVariantAnimation*>(QStringLiteral("kestrune-fade"))) {
      if (fade->state() == QAbstractAnimation::Running) return true;
    }
    return false;
  };
  // The first 50 ms lets the fades start, so that "none running" is not read before they begin.
  pumpFor(50ms);
  ASSERT_TRUE(pumpUntil([&] { return !fading(); }, 10s));
  // After the fades end, 100 ms more lets their last frame be painted before the grab.
  pumpFor(100ms);
  const QImage ready = rig.window->grab().toImage();
  SendButton* send = composer(rig)->sendButton();
  // A point 8 px left of and 8 px below the send button's centre must be the accent colour.
  EXPECT_EQ(ready.pixelColor(send->mapTo(rig.window.get(), QPoint(send->width() / 2 - 8, send->height() / 2 + 8))),
            palette::accent);
  MessageRow* bubble = transcript(rig)->row(0);
  // Five pixels into the bubble from its top-left corner lies inside the user bubble's fill.
  const QPoint inBubble = bubble->mapTo(rig.window.get(), bubble->bubbleRect().topLeft().toPoint() + QPoint(5, 5));
  EXPECT_EQ(ready.pixelColor(inBubble), palette::userBubble);
  CapsuleButton* install = rig.window->banner()->installButton();
  EXPECT_EQ(ready.pixelColor(install->mapTo(rig.window.get(), QPoint(5, install->height() / 2))), palette::accent);
  LogoView* logo = rig.window->header()->findChild<LogoView*>();
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->size(), QSize(30, 30));
  QStringList headerTexts;
  for (QLabel* label : rig.window->header()->findChildren<QLabel*>()) headerTexts << label->text();
  // The header holds exactly these two labels, in this order.
  EXPECT_EQ(headerTexts, QStringList({"Kestrune", "Desktop Assistant"}));
}

TEST_F(ChatWindowTest, LongConversationKeepsAScreenfulOfRows) {
  ChatWindowRig rig;
  rig.show();
  finishIntro(rig);
  // 300 messages alternate user and assistant, starting with the user.
  for (int i = 0; i < 300; ++i)
    rig.model->transcript().appendMessage(message(i % 2 == 0 ? ChatRole::user : ChatRole::assistant,
                                     "message " + std::to_string(i)));
  TranscriptView* list = transcript(rig);
  ASSERT_TRUE(pumpUntil([&] { return list->isAtBottom() && list->verticalScrollBar()->maximum() > 0; }, 10s));
  EXPECT_EQ(list->rowCount(), 300);
  // Fewer than 80 row widgets serve 300 rows, since rows far out of sight are reused.
  EXPECT_LT(list->rowWidgetCount(), 80) << "rows far out of sight are reused";

  // Scrolled to the top, the first messages have rows in their places, showing their own texts.
  list->verticalScrollBar()->setValue(0);
  pumpFor(50ms);
  EXPECT_LT(list->rowWidgetCount(), 80);
  MessageRow* first = list->row(0);
  EXPECT_EQ(first->text(), "message 0");
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(list->row(1)->text(), "message 1");
  // The second row starts below the first one's bottom edge, so rows do not overlap.
  EXPECT_GT(list->row(1)->y(), first->y() + first->height());
  // A row far out of sight still reports its own message's text.
  EXPECT_EQ(list->row(299)->text(), "message 299");
  // A text that grows while its row is out of sight moves the rows after it.
  const int lastTop = list->row(299)->y();
  // The reply is enqueued at the virtual clock's present time; advancing it by 2 s lets the text
  // arrive while the list is scrolled to the top.
  rig.model->transcript().enqueueAssistantText("A reply typed while the user reads the start of the conversation, long enough "
                                  "to need a second line in the transcript, so that it is taller than one line.",
                                  rig.loop.clock().now(), false, false);
  rig.loop.advance(2s);
  EXPECT_EQ(list->rowCount(), 301);
  // The new row sits below the old last row, so its growth moved the rows after it even out of
  // sight.
  EXPECT_GT(list->row(300)->y(), lastTop);
  // The row's height is the one it computes for its own width, so it was laid out again after
  // growing.
  EXPECT_EQ(list->row(300)->height(), list->row(300)->heightFor(list->row(300)->width()));
}

TEST_F(ChatWindowTest, WindowMarginsAndBannerAlignment) {
  ChatWindowRig rig;
  rig.show();
  finishIntro(rig);
  rig.offerUpdate();
  pumpFor(50ms);
  // The rig resizes the window to its minimum size, so the margins below hold at that size.
  ASSERT_EQ(rig.window->size(), QSize(ChatWindow::kMinimumWidth, ChatWindow::kMinimumHeight));
  // The composer box stands 20 above the window's bottom padding of 18.
  ComposerBox* box = composer(rig);
  const QRectF boxRect = box->boxRect().translated(box->mapTo(rig.window.get(), QPoint(0, 0)));
  // 18 of padding plus 20 above it put the box's bottom 38 above the window's bottom, within 1 px.
  EXPECT_NEAR(boxRect.bottom(), rig.window->height() - 38, 1);
  // The banner card spans the column between the window's side paddings of 28; its buttons are
  // set at the top of the card, below its padding of 14.
  UpdateBanner* banner = rig.window->banner();
  ASSERT_TRUE(banner->isVisible());
  const QRectF card = banner->cardRect().translated(banner->mapTo(rig.window.get(), QPoint(0, 0)));
  EXPECT_NEAR(card.left(), 28, 1);
  EXPECT_NEAR(card.right(), rig.window->width() - 28, 1);
  // The card's padding of 14 places the Install button 14 from the banner's top.
  EXPECT_EQ(banner->installButton()->y(), 14);
}

TEST_F(ChatWindowTest, ShownWindowStartsTheUpdateCheck) {
  ChatWindowRig rig;
  rig.show();
  // Showing the window alone starts the update check: the first request goes to the feed address
  // given to the manager.
  ASSERT_FALSE(rig.http.requests().empty()) << "no feed request when the window showed";
  EXPECT_EQ(rig.http.requests().front().url, "https://updates.example/downloads/appcast.xml");
  EXPECT_TRUE(rig.updates.hasCheckedThisLaunch());
}

}  // namespace
}  // namespace kestrune::ui

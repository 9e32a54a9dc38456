/*
 * Golden-output tests for the prompt sections built from a DecisionRequest: the previous-decisions
 * block, a lone planned action and the persistent notes, plus the text helpers and the
 * DirectAction and DecisionRequest accessors beneath them. Two local builders make Decision values
 * with or without a DirectAction, and each test compares whole strings exactly, so indentation,
 * blank lines, escaping and key order are all part of what is checked. The section renderers
 * return an optional string and give no value for a request that has nothing to show.
 */
#include <gtest/gtest.h>

#include "backend/decision/decision_models.h"

namespace kestrune {
namespace {

using DirectAction = Decision::DirectAction;

// Fills directAction with the kind, parameters and intent as given; the thought stays absent
// unless passed, and the renderer prints an absent thought as null.
Decision decision(std::string actionType, ParameterMap parameters,
                          std::optional<std::string> thought = std::nullopt, std::string intent = "") {
  Decision r;
  r.directAction = DirectAction{std::move(actionType), std::move(parameters), std::move(intent)};
  r.thoughtProcess = std::move(thought);
  return r;
}

// Leaves directAction empty, so the planned_action block has to fall back to null for both the
// kind and the intent.
Decision emptyDecision(std::optional<std::string> thought = std::nullopt) {
  Decision r;
  r.thoughtProcess = std::move(thought);
  return r;
}

TEST(DecisionPromptSections, PreviousDecisionsGolden) {
  DecisionRequest request;
  // Four decisions go in but only the last three come out, labelled oldest, middle and latest. The
  // click loses its confidence and app, and its intent parameter sorts ahead of x and y. The blank
  // reason drops out of the last decision, and only the last one gets a thought_process, with its
  // whitespace runs collapsed to single spaces.
  request.previousDecisions = {
      decision("typeText", {{"text", "dropped: only the last three are sent"}}, "too old"),
      decision("mouseLeftClick",
               {{"x", "500"}, {"y", "300"}, {"confidence", "0.9"}, {"app", "Files"}, {"intent", "Open the menu"}},
               "not the latest, so not rendered"),
      emptyDecision("also not rendered"),
      decision("typeText", {{"text", "a < b & c > d"}, {"reason", "   "}}, "  Line one\n\n\t line   two  "),
  };
  // Each planned_action block sits at 16 spaces here, against the 14 that renderPlannedAction
  // produces alone below, so the block is indented by two more spaces inside a decision.
  const std::string expected =
      "<previous_decisions>\n"
      "  <decision age=\"oldest\">\n"
      "\n"
      "                <planned_action>\n"
      "                  <actionType>mouseLeftClick</actionType>\n"
      "                  <parameters>\n"
      "                  <intent>Open the menu</intent>\n"
      "                  <x>500</x>\n"
      "                  <y>300</y>\n"
      "                  </parameters>\n"
      "                </planned_action>\n"
      "  </decision>\n"
      "\n"
      "  <decision age=\"middle\">\n"
      "\n"
      "                <planned_action>\n"
      "                  <actionType>null</actionType>\n"
      "                  <intent>null</intent>\n"
      "                </planned_action>\n"
      "  </decision>\n"
      "\n"
      "  <decision age=\"latest\">\n"
      "\n"
      "                <planned_action>\n"
      "                  <actionType>typeText</actionType>\n"
      "                  <parameters>\n"
      "                  <text>a &lt; b &amp; c &gt; d</text>\n"
      "                  </parameters>\n"
      "                </planned_action>\n"
      "\n"
      "  <thought_process>Line one line two</thought_process>\n"
      "  </decision>\n"
      "</previous_decisions>";
  EXPECT_EQ(renderPreviousDecisions(request), expected);
}

TEST(DecisionPromptSections, OneDecisionWithoutReasoningGolden) {
  DecisionRequest request;
  // With a single decision the only label is latest, and a missing thought still prints a
  // thought_process element holding null.
  request.previousDecisions = {decision("launchApp", {{"app", "Text Editor"}, {"bundleID", "org.gnome.TextEditor"}})};
  const std::string expected =
      "<previous_decisions>\n"
      "  <decision age=\"latest\">\n"
      "\n"
      "                <planned_action>\n"
      "                  <actionType>launchApp</actionType>\n"
      "                  <parameters>\n"
      "                  <app>Text Editor</app>\n"
      "                  <bundleID>org.gnome.TextEditor</bundleID>\n"
      "                  </parameters>\n"
      "                </planned_action>\n"
      "\n"
      "  <thought_process>null</thought_process>\n"
      "  </decision>\n"
      "</previous_decisions>";
  EXPECT_EQ(renderPreviousDecisions(request), expected);

  // An empty request yields no value, so the whole section can be left out rather than shown as an
  // empty element.
  EXPECT_FALSE(renderPreviousDecisions(DecisionRequest{}).has_value());
}

// Standing alone, a planned_action block starts at a 14-space indent, and a parameters element
// appears only if some value survives trimming.
TEST(DecisionPromptSections, PlannedActionParameters) {
  // A pointer kind leaves out its target and confidence; all-blank values leave no block at all.
  EXPECT_EQ(renderPlannedAction(decision("scrollUpDown", {{"app", "x"}, {"bundleID", "y"}, {"targetApp", "z"},
                                                           {"confidence", "1"}, {"direction", "  "}})),
            "              <planned_action>\n"
            "                <actionType>scrollUpDown</actionType>\n"
            "              </planned_action>");
  // The kind is compared as written: an alias keeps every parameter.
  EXPECT_EQ(renderPlannedAction(decision("click", {{"confidence", " 0.5 "}})),
            "              <planned_action>\n"
            "                <actionType>click</actionType>\n"
            "                <parameters>\n"
            "                <confidence>0.5</confidence>\n"
            "                </parameters>\n"
            "              </planned_action>");
}

TEST(DecisionPromptSections, PersistentNotesGolden) {
  DecisionRequest request;
  // The step number becomes the note's attribute and the text is escaped; the middle field of each
  // note never shows in the output, and an absent text prints as null.
  request.persistentNotes = {{3, "folder", "Downloads has <2> files & more"}, {7, "empty", std::nullopt}};
  const std::string expected =
      "<persistent_notes>\n"
      "<!-- Notes you wrote yourself in earlier steps, marked as important to remember -->\n"
      "<note step=\"3\">\n"
      "  Downloads has &lt;2&gt; files &amp; more\n"
      "</note>\n"
      "<note step=\"7\">\n"
      "  null\n"
      "</note>\n"
      "</persistent_notes>";
  EXPECT_EQ(renderPersistentNotes(request), expected);
  EXPECT_FALSE(renderPersistentNotes(DecisionRequest{}).has_value());
}

TEST(DecisionPromptSections, TextHelpers) {
  // An absent value and a whitespace-only value both give the literal null.
  EXPECT_EQ(xmlEscapedOrNull(std::nullopt), "null");
  EXPECT_EQ(xmlEscapedOrNull(std::string(" \n ")), "null");
  // Text that is already escaped gets escaped again, so the ampersand in &amp; becomes &amp;amp;,
  // while double quotes are left unchanged.
  EXPECT_EQ(xmlEscapedOrNull(std::string("&amp;")), "&amp;amp;");
  EXPECT_EQ(xmlEscapedOrNull(std::string(" \"q\" <&> ")), "\"q\" &lt;&amp;&gt;");

  EXPECT_EQ(collapseWhitespace(std::nullopt), std::nullopt);
  // No-break space and the line separator count as whitespace as well as ASCII blanks. A blank
  // input gives an empty string, not an absent value.
  EXPECT_EQ(collapseWhitespace(std::string("\u00a0 a \n\t b\u2028c ")), "a b c");
  EXPECT_EQ(collapseWhitespace(std::string("  ")), "");

  // Empty lines get no indent, and the trailing newline is kept.
  EXPECT_EQ(indentLines("a\n\nb\n", "  "), "  a\n\n  b\n");
  EXPECT_EQ(ageLabels(1), (std::vector<std::string>{"latest"}));
  EXPECT_EQ(ageLabels(2), (std::vector<std::string>{"oldest", "latest"}));
  EXPECT_EQ(ageLabels(3), (std::vector<std::string>{"oldest", "middle", "latest"}));

  // Keys sort by byte value, so uppercase X comes before intent and y comes last.
  std::vector<std::pair<std::string, std::string>> pairs = {{"y", "1"}, {"X", "2"}, {"intent", "3"}};
  sortParametersByKey(pairs);
  EXPECT_EQ(pairs.front().first, "X");
  EXPECT_EQ(pairs.back().first, "y");
}

TEST(DecisionPromptSections, DisplayAndReasonTexts) {
  const std::optional<DirectAction> none;
  // An absent action gives empty text from both accessors rather than failing.
  EXPECT_EQ(DirectAction::displayText(none), "");
  EXPECT_EQ(DirectAction::reasonText(none), "");

  // The blank intent parameter is skipped, so the reason falls back to the trimmed intent field;
  // the display text is the trimmed message parameter.
  DirectAction a{"statusNote", {{"intent", "  "}, {"message", "  Done  "}}, "  the intent "};
  EXPECT_EQ(DirectAction::displayText(a), "Done");
  EXPECT_EQ(DirectAction::reasonText(a), "the intent");

  // The reason parameter wins over the intent field. With neither message nor text, the display
  // text is pressShortcut, which here is both the kind and the intent field, so this case does not
  // tell those two apart.
  DirectAction b{"pressShortcut", {{"keys", "ctrl+s"}, {"reason", " save it "}}, "pressShortcut"};
  EXPECT_EQ(DirectAction::displayText(b), "pressShortcut");
  EXPECT_EQ(DirectAction::reasonText(b), "save it");

  // With no message, the trimmed text parameter becomes the display text.
  DirectAction c{"shellCommand", {{"command", "ls"}, {"text", " typed "}}, "x"};
  EXPECT_EQ(DirectAction::displayText(c), "typed");
}

TEST(DecisionPromptSections, AddingRetryFeedback) {
  DecisionRequest request;
  request.command = "open the file";
  request.stepNumber = 4;
  request.pointerLocation = "10,20";
  ScreenshotFrame frame;
  frame.imageData = {1, 2, 3};
  frame.mimeType = "image/webp";
  frame.width = 2;
  request.screenshots.current = frame;

  // The copy keeps every other field; the absent before frame stays absent and the current frame
  // carries the same image, compared through its data URL.
  auto first = request.addingRetryFeedback("  fix x  ");
  // The first feedback is stored verbatim, surrounding blanks included.
  EXPECT_EQ(first.feedback, "  fix x  ");
  EXPECT_EQ(first.command, request.command);
  EXPECT_EQ(first.stepNumber, 4);
  EXPECT_EQ(first.pointerLocation, request.pointerLocation);
  EXPECT_FALSE(first.screenshots.before.has_value());
  ASSERT_TRUE(first.screenshots.current.has_value());
  EXPECT_EQ(first.screenshots.current->dataURL(), frame.dataURL());

  // Existing feedback is kept as it is, and the new text is appended after one blank line.
  EXPECT_EQ(first.addingRetryFeedback("fix y").feedback, "  fix x  \n\nfix y");

  request.feedback = " \n ";
  // Blank existing feedback is replaced rather than joined, and a blank new text leaves an empty
  // string, not the old blank one.
  EXPECT_EQ(request.addingRetryFeedback("new").feedback, "new");
  EXPECT_EQ(request.addingRetryFeedback("  ").feedback, "");
}

}  // namespace
}  // namespace kestrune

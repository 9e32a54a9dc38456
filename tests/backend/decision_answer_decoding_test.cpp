/*
 * Feeds model answers through parseDecision against a fake 1920 by 1080 display and checks the
 * outcome: the decoded action with its parameters, or a DecisionError with its kind, message,
 * description and retry feedback. The fixture turns a thrown error into a variant value, so each
 * test compares outcomes directly. Further tests cover how JSON values become parameter texts, the
 * repair of answers that do not read as JSON, and the small parameter readers.
 */
#include <gtest/gtest.h>

#include <variant>

#include "backend/decision/answer_decoding.h"
#include "backend/decision/coordinate_validation.h"
#include "backend/decision/decision_texts.h"
#include "foundation/coordinate_resolver.h"
#include "platform/fake/fake_display.h"

namespace kestrune::DecisionModule {
namespace {


class DecisionAnswerDecoding : public ::testing::Test {
 protected:
  platform::FakeDisplay display{1, {0, 0, 1920, 1080}};
  ThinkingUsageRecord usage;

  // parseDecision throws DecisionError on rejection; returning it in the variant lets a case
  // assert on the error without a try block of its own.
  std::variant<Decision, DecisionError> decode(std::string_view answer) {
    try {
      return parseDecision(answer, display, usage);
    } catch (const DecisionError& e) {
      return e;
    }
  }
  // The message of the failure, or "" when the answer decodes.
  std::string messageOf(std::string_view answer) {
    auto outcome = decode(answer);
    if (const auto* e = std::get_if<DecisionError>(&outcome)) return e->message();
    return "";
  }
  ParameterMap parametersOf(std::string_view answer) {
    auto outcome = decode(answer);
    if (const auto* e = std::get_if<DecisionError>(&outcome)) {
      // A rejection fails the test yet still returns an empty map, so the caller's own comparison
      // also shows the values it expected.
      ADD_FAILURE() << "rejected: " << e->description();
      return {};
    }
    return std::get<Decision>(outcome).directAction->parameters;
  }
};

// Expected when actionType is blank or parameters is absent or not an object.
constexpr const char* kMissingKeys =
    "Your previous output was missing actionType or parameters. Return valid JSON only, following the exact "
    "schema you were given.";

TEST_F(DecisionAnswerDecoding, ValidationMessages) {
  const std::string click = R"("intent":"Open","x":10,"y":20,"app":"Files")";
  // Confidence, coordinates and isFinalStep may come as strings: "nan" reads as a number and fails
  // the range, " YES " is trimmed and read in any case, and a kind matches its alias in capitals
  // or with an underscore.
  struct Case {
    const char* name;
    std::string answer;
    std::string message;  // "" when the answer decodes
  };
  // Several problems are joined as "found N problems" with numbered items, a single one stands
  // alone; for clicks a missing x or y is also reported as not a number, while a missing drag
  // coordinate is only reported missing. A resolver problem with the scroll area keeps its own
  // text, with the rectangle rewritten as compact JSON with sorted keys; an area given as a JSON
  // string holding the object decodes. A bare number is refused by the reader, an array of numbers
  // is no object, and an array holding a decision decodes.
  const std::vector<Case> cases = {
      {"empty click: every problem, numbered", R"({"actionType":"mouseLeftClick","parameters":{}})",
       "found 4 problems: (1) missing parameters intent, x, y, confidence; (2) missing app or bundleID; "
       "(3) parameter \"x\" must be a number; (4) parameter \"y\" must be a number"},
      {"single problem has no count", R"({"actionType":"mouseLeftClick","parameters":{)" + click +
                                          R"(,"confidence":1.5}})",
       "parameter \"confidence\" must be between 0 and 1"},
      {"nan confidence is out of range", R"({"actionType":"mouseLeftClick","parameters":{)" + click +
                                             R"(,"confidence":"nan"}})",
       "parameter \"confidence\" must be between 0 and 1"},
      {"word confidence", R"({"actionType":"mouseLeftClick","parameters":{)" + click + R"(,"confidence":"high"}})",
       "parameter \"confidence\" must be a number"},
      {"number confidence passes", R"({"actionType":"mouseLeftClick","parameters":{)" + click +
                                       R"(,"confidence":0.9}})",
       ""},
      {"bundleID alone is a target", R"({"actionType":"mouseRightClick","parameters":{"intent":"i","x":"1",)"
                                     R"("y":"2","confidence":"1","bundleID":"org.x"}})",
       ""},
      {"drag coordinate that is a word",
       R"({"actionType":"mouseDragAndDrop","parameters":{"fromIntent":"a","toIntent":"b","fromX":1,"fromY":2,)"
       R"("toX":"far","toY":4,"confidence":0.5,"app":"Files"}})",
       "parameter \"toX\" must be a number"},
      {"missing drag coordinate only reported missing",
       R"({"actionType":"mouseDragAndDrop","parameters":{"fromIntent":"a","toIntent":"b","fromX":1,"fromY":2,)"
       R"("toY":4,"confidence":0.5,"app":"Files"}})",
       "missing parameters toX"},
      {"isFinalStep JSON boolean", R"({"actionType":"statusNote","parameters":{"message":"Done","isFinalStep":true}})",
       ""},
      {"isFinalStep YES", R"({"actionType":"statusNote","parameters":{"message":"Done","isFinalStep":" YES "}})", ""},
      {"isFinalStep other word",
       R"({"actionType":"statusNote","parameters":{"message":"Done","isFinalStep":"maybe"}})",
       "parameter \"isFinalStep\" must be true or false"},
      {"launchApp needs bundleID", R"({"actionType":"launchApp","parameters":{"app":"Files"}})",
       "missing parameters bundleID"},
      {"alias in capitals", R"({"actionType":"INPUTNEEDED","parameters":{"question":"Which?","reason":"r"}})", ""},
      {"alias with underscore", R"({"actionType":"input_needed","parameters":{"question":"Which?","reason":"r"}})",
       ""},
      {"unknown kind quoted as written", R"({"actionType":" Fly ","parameters":{}})",
       "unrecognized actionType \"Fly\" \u2014 it must be one of: mouseLeftClick, mouseRightClick, "
       "mouseDoubleLeftClick, mouseDragAndDrop, typeText, pressShortcut, scrollUpDown, launchApp, shellCommand, "
       "inputNeeded, statusNote"},
      {"shell and typing", R"({"actionType":"shellCommand","parameters":{"command":"ls","reason":"  "}})",
       "missing parameters reason"},
      {"pressShortcut", R"({"actionType":"pressShortcut","parameters":{"keys":["ctrl","s"]}})", ""},
      {"scroll with zero width: the rectangle error, rejected with feedback as the width is off",
       R"({"actionType":"scrollUpDown","parameters":{"direction":"down","intent":"i",)"
       R"("scrollArea":{"x":10,"y":10,"width":0,"height":100}}})",
       std::string(decision_texts::errorPrefix) +
           CoordinateResolverError::invalidValue("scrollArea", R"({"height":100,"width":0,"x":10,"y":10})")
               .description()},
      {"scroll area that is no object", R"({"actionType":"scrollUpDown","parameters":{"direction":"down",)"
                                        R"("intent":"i","scrollArea":" [1,2] "}})",
       CoordinateResolverError::invalidValue("scrollArea", "[1,2]").description()},
      {"scroll without area: missing, and the resolver's own problem",
       R"({"actionType":"scrollUpDown","parameters":{"direction":"down","intent":"i"}})",
       "found 2 problems: (1) missing parameters scrollArea; (2) " +
           CoordinateResolverError::missingValue("scrollArea").description()},
      {"valid scroll", R"({"actionType":"scrollUpDown","parameters":{"direction":"down","intent":"i",)"
                       R"("scrollArea":"{\"x\":10,\"y\":10,\"width\":500,\"height\":500}"}})",
       ""},
      {"bare number is refused by the reader, which the syntax check accepts", "42",
       "JSON text did not start with array or object"},
      {"array of numbers", "[1, 2, 3]", "module01 response is not a JSON object"},
      {"array holding a decision", R"([{"actionType":"typeText","parameters":{"text":"hi"}}])", ""},
      {"blank actionType", R"({"actionType":"   ","parameters":{}})", kMissingKeys},
      {"parameters as a string", R"({"actionType":"typeText","parameters":"text=hi"})", kMissingKeys},
      {"no parameters", R"({"actionType":"typeText"})", kMissingKeys},
      {"missing colon", R"({"actionType" "typeText", "parameters": {}})",
       "line 1, column 15: expected ':' after object key, found '\"'"},
  };
  // SCOPED_TRACE names the case in a failure, since all cases share one loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messageOf(c.answer), c.message);
  }
}

TEST_F(DecisionAnswerDecoding, ErrorsAreInvalidAnswersWithTheFixedPrefix) {
  // A plain invalid answer: kind invalidAnswer, description is the fixed prefix plus the message,
  // what() matches it, and there is no retry feedback.
  auto outcome = decode(R"({"actionType":"typeText","parameters":{}})");
  ASSERT_TRUE(std::holds_alternative<DecisionError>(outcome));
  const auto& e = std::get<DecisionError>(outcome);
  EXPECT_EQ(e.kind(), DecisionError::Kind::invalidAnswer);
  EXPECT_EQ(e.description(), std::string(decision_texts::errorPrefix) + "missing parameters text");
  EXPECT_EQ(std::string(e.what()), e.description());
  EXPECT_EQ(e.retryFeedback(), "");
}

// A required parameter given as JSON null is missing: nothing would be typed or launched.
TEST_F(DecisionAnswerDecoding, NullParametersCountAsMissing) {
  EXPECT_EQ(messageOf(R"({"actionType":"typeText","parameters":{"text":null}})"), "missing parameters text");
  EXPECT_EQ(messageOf(R"({"actionType":"launchApp","parameters":{"bundleID":null,"app":"Files"}})"),
            "missing parameters bundleID");
  // With both target keys null the click has no target at all.
  EXPECT_EQ(messageOf(R"({"actionType":"mouseLeftClick","parameters":{"intent":"i","x":1,"y":2,"confidence":1,)"
                      R"("app":null,"bundleID":null}})"),
            "missing app or bundleID");
  // Stored as the empty text, so the prompt of a later turn leaves it out as well.
  EXPECT_EQ(decisionDictionary(json::Value::parse(R"({"note":null})")), (ParameterMap{{"note", ""}}));
}

// Worked example: 500.0 becomes "500", false becomes "false", " a " keeps its blanks, and the
// nested object comes out with a before z and its slash escaped.
TEST_F(DecisionAnswerDecoding, ParameterConversion) {
  // Numbers keep their own text, booleans become words, nested values compact JSON with sorted keys.
  EXPECT_EQ(decisionDictionary(json::Value::parse(
                R"({"i":-7,"f":0.9,"w":500.0,"b":false,"s":" a ","o":{"z":[1,{"y":"/"}],"a":true},"l":[]})")),
            (ParameterMap{{"i", "-7"}, {"f", "0.9"}, {"w", "500"}, {"b", "false"}, {"s", " a "},
                          {"o", R"({"a":true,"z":[1,{"y":"\/"}]})"}, {"l", "[]"}}));
  // Member order of a nested object does not change its text.
  EXPECT_EQ(decisionDictionary(json::Value::parse(R"({"o":{"b":1,"a":2}})")),
            decisionDictionary(json::Value::parse(R"({"o":{"a":2,"b":1}})")));

  // An application-target object gives "app", the target itself and "bundleID".
  EXPECT_EQ(decisionDictionary(json::Value::parse(R"({"targetApp":{"name":"Files","bundleID":"org.gnome.Nautilus"}})")),
            (ParameterMap{{"app", "Files"}, {"targetApp", "Files"}, {"bundleID", "org.gnome.Nautilus"}}));
  // bundleIdentifier is read as bundleID and app as the name, so both spellings give the same
  // three entries.
  EXPECT_EQ(decisionDictionary(json::Value::parse(R"({"targetApp":{"app":"Files","bundleIdentifier":"org.x"}})")),
            (ParameterMap{{"app", "Files"}, {"targetApp", "Files"}, {"bundleID", "org.x"}}));
  // Without a name the target keeps a stable text of its own.
  EXPECT_EQ(decisionDictionary(json::Value::parse(R"({"targetApp":{"bundleID":"org.x"}})")),
            (ParameterMap{{"bundleID", "org.x"}, {"targetApp", R"({"bundleID":"org.x"})"}}));

  // Through parseDecision, the bundleID taken from targetApp meets launchApp's need for one.
  EXPECT_EQ(parametersOf(R"({"actionType":"launchApp","parameters":{"targetApp":{"name":"Files","bundleID":"org.y"}}})"),
            (ParameterMap{{"app", "Files"}, {"targetApp", "Files"}, {"bundleID", "org.y"}}));
}

TEST_F(DecisionAnswerDecoding, DecisionFields) {
  // The text recorded in the usage sample becomes thoughtProcess, read as the record stands when
  // the answer is decoded.
  usage.write(ThinkingUsageSample{true, "stop", "I should type.", 5, 2});
  // actionType is trimmed with its newline; intent is blank, so the trimmed reason gives the
  // intent; the blank topic becomes none and the value is trimmed.
  auto outcome = decode(R"({"actionType":" typeText\n","parameters":{"text":"hi","intent":"  ","reason":" say hi "},)"
                        R"("important_info_for_future_steps":{"topic":"","value":" The file is saved "}})");
  ASSERT_TRUE(std::holds_alternative<Decision>(outcome));
  const auto& r = std::get<Decision>(outcome);
  ASSERT_TRUE(r.directAction.has_value());
  EXPECT_EQ(r.directAction->actionType, "typeText");
  EXPECT_EQ(r.directAction->intent, "say hi");
  EXPECT_EQ(r.thoughtProcess, "I should type.");
  ASSERT_TRUE(r.importantInfoForFutureSteps.has_value());
  EXPECT_EQ(r.importantInfoForFutureSteps->topic, std::nullopt);
  EXPECT_EQ(r.importantInfoForFutureSteps->value, "The file is saved");

  // No recorded sample: no reasoning; no intent-like parameter: the kind; a note of the wrong
  // type or without content: no note.
  usage.write(std::nullopt);
  auto plain = std::get<Decision>(decode(
      R"({"actionType":"typeText","parameters":{"text":"hi"},"important_info_for_future_steps":{"topic":" "}})"));
  EXPECT_EQ(plain.thoughtProcess, std::nullopt);
  EXPECT_EQ(plain.directAction->intent, "typeText");
  EXPECT_EQ(plain.importantInfoForFutureSteps, std::nullopt);
  EXPECT_EQ(importantInfo(nullptr), std::nullopt);
  const auto text = json::Value("a note");
  EXPECT_EQ(importantInfo(&text), std::nullopt);
  const auto numberTopic = json::Value::parse(R"({"topic":42})");
  // A number topic is kept as its text.
  EXPECT_EQ(importantInfo(&numberTopic)->topic, "42");
}

// Coordinates are only judged once another check has failed, so x=5000 alone passes and keeps its
// text.
TEST_F(DecisionAnswerDecoding, OffGridCoordinatesCarryRetryFeedbackOnlyAfterAFailedValidation) {
  // Valid otherwise: returned unchanged, the grid is not looked at.
  auto passed = decode(R"({"actionType":"mouseLeftClick","parameters":{"intent":"i","x":5000,"y":1,)"
                       R"("confidence":0.5,"app":"Files"}})");
  ASSERT_TRUE(std::holds_alternative<Decision>(passed));
  EXPECT_EQ(std::get<Decision>(passed).directAction->parameters.at("x"), "5000");

  // Missing intent plus an off-grid x: kind rejectedAnswer, message already holds the prefix so
  // description repeats it, and the retry feedback is exactly validateCoordinates' text for these
  // parameters.
  auto rejected = decode(R"({"actionType":"mouseLeftClick","parameters":{"x":5000,"y":1,"confidence":0.5,"app":"Files"}})");
  ASSERT_TRUE(std::holds_alternative<DecisionError>(rejected));
  const auto& e = std::get<DecisionError>(rejected);
  EXPECT_EQ(e.kind(), DecisionError::Kind::rejectedAnswer);
  const std::string prefix(decision_texts::errorPrefix);
  EXPECT_EQ(e.message(), prefix + "missing parameters intent");
  EXPECT_EQ(e.description(), prefix + prefix + "missing parameters intent");
  EXPECT_EQ(e.retryFeedback(),
            validateCoordinates("mouseLeftClick", {{"x", "5000"}, {"y", "1"}, {"confidence", "0.5"}, {"app", "Files"}}));
  EXPECT_NE(e.retryFeedback().find("1. x was 5000 \u2014 it must be between 0 and 1000."), std::string::npos);
  // The feedback travels only in retryFeedback, not inside description.
  EXPECT_EQ(e.description().find("Your answer"), std::string::npos);

  // An alias is validated as its kind but its coordinates are not tested: a plain invalid answer.
  auto alias = decode(R"({"actionType":"click","parameters":{"x":5000,"y":1}})");
  // click is an alias, and coordinate validation matches kind names exactly, so no feedback is
  // built.
  EXPECT_EQ(std::get<DecisionError>(alias).kind(), DecisionError::Kind::invalidAnswer);
}

// The cleanup repairs an answer only when it does not read as it stands.
TEST_F(DecisionAnswerDecoding, AnswersGoThroughTheCleanup) {
  // Prose around it, a fenced block, typographic quotes and trailing commas all have to be
  // repaired for this to decode to the one text parameter.
  const std::string wrapped =
      "Here is my decision:\n```json\n{\u201cactionType\u201d: \u201ctypeText\u201d, \u201cparameters\u201d: "
      "{\u201ctext\u201d: \u201chello\u201d,},}\n```\nDone.";
  EXPECT_EQ(parametersOf(wrapped), (ParameterMap{{"text", "hello"}}));

  // A missing closing brace at the end is completed as well.
  EXPECT_EQ(parametersOf(R"({"actionType":"typeText","parameters":{"text":"cut short"})"),
            (ParameterMap{{"text", "cut short"}}));

  // A valid answer keeps typographic quotes and ", }" inside its strings.
  const std::string german =
      "{\"actionType\":\"typeText\",\"parameters\":{\"text\":\"Er sagte \u201eHallo\u201c, }\"}}";
  // This reads as valid JSON, so no repair applies and the quotes and ", }" stay in the text.
  EXPECT_EQ(parametersOf(german), (ParameterMap{{"text", "Er sagte \u201eHallo\u201c, }"}}));
  const std::string shell = R"({"actionType":"shellCommand","parameters":{"command":"echo '{a, }' | jq .","reason":"r"}})";
  EXPECT_EQ(parametersOf(shell).at("command"), "echo '{a, }' | jq .");
}

TEST_F(DecisionAnswerDecoding, SmallOperations) {
  // numberParameter trims blanks and rejects any trailing unit; blank text is no number.
  EXPECT_EQ(numberParameter(std::nullopt), std::nullopt);
  EXPECT_EQ(numberParameter(std::string(" \n")), std::nullopt);
  EXPECT_EQ(numberParameter(std::string(" 2.5 ")), 2.5);
  EXPECT_EQ(numberParameter(std::string("2.5px")), std::nullopt);

  // Booleans are trimmed and read in any case: true, yes and 1 against false, no and 0; anything
  // else, the empty text included, is none.
  for (const char* yes : {"true", " Yes ", "1", "TRUE"}) EXPECT_EQ(booleanParameter(std::string(yes)), true) << yes;
  for (const char* no : {"false", "NO", " 0\n"}) EXPECT_EQ(booleanParameter(std::string(no)), false) << no;
  for (const char* other : {"", "y", "2", "on"}) EXPECT_EQ(booleanParameter(std::string(other)), std::nullopt) << other;
  EXPECT_EQ(booleanParameter(std::nullopt), std::nullopt);

  const auto object = json::Value::parse(R"({"a":null,"b":[1],"c":" x ","d":7})");
  // firstText skips the null and the array and returns the first string untrimmed; trimmedText
  // trims and also turns a number into its text.
  EXPECT_EQ(firstText(object, {"a", "b", "c", "d"}), " x ");
  EXPECT_EQ(firstText(object, {"missing"}), std::nullopt);
  EXPECT_EQ(trimmedText(object, "c"), "x");
  EXPECT_EQ(trimmedText(object, "d"), "7");
  EXPECT_EQ(trimmedText(object, "b"), std::nullopt);

  // Blank candidates are skipped and the first non-blank one is trimmed; with none the fallback is
  // used.
  EXPECT_EQ(intentText({{"intent", " "}, {"question", " q "}, {"message", "\n"}}, "fallback"), "q");
  EXPECT_EQ(intentText({}, "fallback"), "fallback");
}

}  // namespace
}  // namespace kestrune::DecisionModule

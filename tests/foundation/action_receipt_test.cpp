/*
 * Tests the JSON coding of AXActionReceipt, whose fields are written under the short keys ra to
 * rq. The tests check the exact text written for a minimal receipt, round trips with optional
 * fields set, and which ReceiptDecodingError kind and key each bad input raises. They also check
 * the lookup of coding keys by name and number, and the raw texts of the method and outcome enums.
 * minimal() is the shared base that each test changes.
 */
#include "foundation/action_receipt.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Sets only the six required fields. auxiliaryText is an empty string, but it is still written as
// "rd", so an empty value is not treated as missing.
AXActionReceipt minimal() {
  AXActionReceipt r;
  r.actionName = "click";
  r.stepText = "Firefox";
  r.targetText = "Firefox";
  r.auxiliaryText = "";
  r.method = AXActionReceiptMethod::guardBlocked;
  r.outcome = AXActionReceiptOutcome::blocked;
  return r;
}

// The exact text pins the keys in alphabetical order. It also shows that optional fields left
// unset are left out entirely, not written as null.
TEST(AXActionReceipt, MinimalReceiptWritesExactlySixKeys) {
  EXPECT_EQ(json::write(minimal().toJSON()),
            R"({"ra":"click","rb":"Firefox","rc":"Firefox","rd":"","re":"guardBlocked","rf":"blocked"})");
}

TEST(AXActionReceipt, ExecutedStepWithConfidenceRoundTrips) {
  AXActionReceipt r = minimal();
  r.method = AXActionReceiptMethod::executor;
  r.outcome = AXActionReceiptOutcome::performed;
  r.preparationText = "prepared";
  r.executionText = "v";
  r.confidence = 0.85;
  r.detail = "done";
  const json::Value j = r.toJSON();
  EXPECT_TRUE(j.at("rp").is_number_float());
  EXPECT_EQ(j.at("rp").get<double>(), 0.85);
  EXPECT_EQ(j.at("rq"), "done");
  // The optional fields that stay unset must not appear under any of the keys ri through ro.
  for (const char* absent : {"ri", "rj", "rk", "rl", "rm", "rn", "ro"}) EXPECT_FALSE(j.contains(absent)) << absent;
  EXPECT_EQ(AXActionReceipt::fromJSON(j), r);

  // Adds a further optional field and goes through written text and back, so the comparison covers
  // the text parser as well as the Value form.
  r.reservedText9 = "nine";
  EXPECT_EQ(AXActionReceipt::fromJSON(json::parse(json::write(r.toJSON())).value()), r);
}

TEST(AXActionReceipt, Decoding) {
  const json::Value base = minimal().toJSON();
  struct Case {
    const char* name;
    std::function<void(json::Value&)> change;
    std::optional<ReceiptDecodingError::Kind> error;
    std::string key;
  };
  // Reading the table: a missing required key gives keyNotFound, and a value of the wrong JSON
  // type gives typeMismatch. An enum text that matches no raw value, even only by letter case,
  // gives dataCorrupted. rp accepts an integer but not text or a boolean. A null rq and unknown
  // keys decode without error.
  const Case cases[] = {
      {"lacks rd", [](json::Value& j) { j.erase("rd"); }, ReceiptDecodingError::Kind::keyNotFound, "rd"},
      {"ra not text", [](json::Value& j) { j["ra"] = 1; }, ReceiptDecodingError::Kind::typeMismatch, "ra"},
      {"re other case", [](json::Value& j) { j["re"] = "Executor"; }, ReceiptDecodingError::Kind::dataCorrupted, "re"},
      {"rf unknown", [](json::Value& j) { j["rf"] = "done"; }, ReceiptDecodingError::Kind::dataCorrupted, "rf"},
      {"rf missing", [](json::Value& j) { j.erase("rf"); }, ReceiptDecodingError::Kind::keyNotFound, "rf"},
      {"rp text", [](json::Value& j) { j["rp"] = "0.5"; }, ReceiptDecodingError::Kind::typeMismatch, "rp"},
      {"rp bool", [](json::Value& j) { j["rp"] = true; }, ReceiptDecodingError::Kind::typeMismatch, "rp"},
      {"rg number", [](json::Value& j) { j["rg"] = 3; }, ReceiptDecodingError::Kind::typeMismatch, "rg"},
      {"rf notExecuted", [](json::Value& j) { j["rf"] = "notExecuted"; }, std::nullopt, ""},
      {"rq null, extra keys", [](json::Value& j) { j["rq"] = nullptr; j["zz"] = 1; j["rr"] = "x"; }, std::nullopt, ""},
      {"rp integer", [](json::Value& j) { j["rp"] = 1; }, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of base, so changes from one case never carry into the
    // next.
    json::Value j = base;
    c.change(j);
    try {
      const AXActionReceipt r = AXActionReceipt::fromJSON(j);
      EXPECT_FALSE(c.error.has_value()) << c.name;
      // Every successful case must leave detail empty, so the null rq case shows that null decodes
      // as absent.
      EXPECT_FALSE(r.detail.has_value()) << c.name;
    } catch (const ReceiptDecodingError& e) {
      ASSERT_TRUE(c.error.has_value()) << c.name << ": " << e.what();
      EXPECT_EQ(e.kind(), *c.error) << c.name;
      EXPECT_EQ(e.key(), c.key) << c.name;
    }
  }
  // The table only checks that "notExecuted" decodes without error; this line also checks that it
  // maps to the right outcome.
  EXPECT_EQ(AXActionReceipt::fromJSON([&] { json::Value j = base; j["rf"] = "notExecuted"; return j; }()).outcome,
            AXActionReceiptOutcome::notExecuted);
}

TEST(AXActionReceipt, CodingKeysAndRawValues) {
  EXPECT_EQ(AXActionReceipt::codingKeyFromString("rq"), AXActionReceipt::CodingKey::detail);
  // detail's underlying value is 16, yet codingKeyFromInt rejects 16 (see the loop below), so the
  // integer lookup does not simply cast the enum's values.
  EXPECT_EQ(static_cast<int>(*AXActionReceipt::codingKeyFromString("rq")), 16);
  EXPECT_EQ(AXActionReceipt::codingKeyFromString("ra"), AXActionReceipt::CodingKey::actionName);
  EXPECT_FALSE(AXActionReceipt::codingKeyFromString("rr"));
  // Key names are matched with exact letter case.
  EXPECT_FALSE(AXActionReceipt::codingKeyFromString("RA"));
  for (int i : {0, 1, 16}) EXPECT_FALSE(AXActionReceipt::codingKeyFromInt(i));

  EXPECT_EQ(axActionReceiptMethodFromRawValue("noOp"), AXActionReceiptMethod::noOp);
  // Raw values are matched with exact letter case, so "noop" does not match noOp.
  EXPECT_FALSE(axActionReceiptMethodFromRawValue("noop"));
  EXPECT_EQ(axActionReceiptOutcomeFromRawValue("failed"), AXActionReceiptOutcome::failed);
  EXPECT_EQ(rawValue(AXActionReceiptMethod::axPress), "axPress");
  EXPECT_EQ(rawValue(AXActionReceiptOutcome::notExecuted), "notExecuted");
}

}  // namespace
}  // namespace kestrune

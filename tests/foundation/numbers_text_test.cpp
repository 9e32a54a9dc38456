/*
 * These tests check the foundation helpers for number text, Unicode text and UUIDs. The number
 * parsing and printing tests are parameterised over locales, so a locale with a decimal comma must
 * give the same bytes as "C". The text tests cover grapheme counting, grapheme-aware prefixes,
 * byte-limited UTF-8 prefixes in their two end modes, trimming, case mapping, canonical equality
 * and repair. The last test checks the printed form of a random UUID.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/numbers.h"
#include "foundation/text.h"
#include "foundation/truncated_prefix.h"
#include "foundation/uuid.h"

namespace kestrune {
namespace {

// Every number helper must give the same bytes whatever the process locale.
class UnderLocales : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // setlocale returns null when the locale is not installed, so the test is skipped rather than
    // failed; the "C" instance still runs every case.
    if (std::setlocale(LC_ALL, GetParam()) == nullptr) GTEST_SKIP() << "locale missing: " << GetParam();
  }
  // Restores "C" so that no later test in the same process runs under the locale set in SetUp.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(UnderLocales, NumberTextRule) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Leading or trailing whitespace, a decimal comma, trailing units and exponents out of double
  // range are all rejected, while hex, "inf" and a leading '+' are accepted.
  const Case cases[] = {
      {"500", true, 500}, {"1.5", true, 1.5}, {"-2e3", true, -2000}, {"0x10", true, 16},
      {"inf", true, INFINITY}, {"1,5", false, 0}, {"", false, 0}, {" 1", false, 0},
      {"\t1", false, 0}, {"1 ", false, 0}, {"12px", false, 0}, {"1e999", false, 0},
      {"1e-999", false, 0}, {"0", true, 0}, {"+7", true, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = numbers::parseNumberText(c.text);
    EXPECT_EQ(v.has_value(), c.ok);
    // The value is compared only when both sides succeeded, so a wrong success or failure is
    // reported once and an empty optional is never dereferenced.
    if (c.ok && v) {
      EXPECT_EQ(*v, c.value);
    }
  }
  // NaN never compares equal to itself, so it is checked with isnan outside the table.
  EXPECT_TRUE(std::isnan(*numbers::parseNumberText("nan")));
  // A two-byte string with an embedded null must be rejected, so the parser has to look at the
  // whole std::string rather than stop at the null.
  EXPECT_FALSE(numbers::parseNumberText(std::string("1\0", 2)).has_value());
}

TEST_P(UnderLocales, ShortestAndFixedText) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {500, "500.0"}, {0.1, "0.1"}, {-1.5, "-1.5"}, {1e-5, "1e-05"}, {0.0001, "0.0001"},
      {1e16, "1e+16"}, {1e15, "1000000000000000.0"}, {123456.789, "123456.789"},
      {-0.0, "-0.0"}, {0, "0.0"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {NAN, "nan"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {5e-324, "5e-324"},
  };
  // Whole numbers keep a ".0". Exponent form starts at 1e16 and below 1e-4: 1e15 prints in full,
  // while 1e-5 prints as "1e-05".
  for (const auto& c : cases) EXPECT_EQ(numbers::shortestDecimalText(c.value), c.text);
  // The float overload prints the shortest text for float precision, so 0.1f gives "0.1" rather
  // than the digits of its widened double.
  EXPECT_EQ(numbers::shortestDecimalText(0.1f), "0.1");
  EXPECT_EQ(numbers::shortestDecimalText(3.0f), "3.0");
  // Six digits are the default; the second argument sets the count.
  EXPECT_EQ(numbers::fixedText(500.25), "500.250000");
  EXPECT_EQ(numbers::fixedText(-0.5, 2), "-0.50");
  EXPECT_EQ(numbers::integerText(-42LL), "-42");
}

// Every TEST_P above runs once per listed locale.
INSTANTIATE_TEST_SUITE_P(Locales, UnderLocales, ::testing::Values("C", "de_DE.UTF-8"));

TEST(Numbers, Int64Range) {
  // -2^63 is exactly representable and in range; +2^63 is one past the largest int64, so it does
  // not fit.
  EXPECT_TRUE(numbers::fitsInt64(-9223372036854775808.0));
  EXPECT_FALSE(numbers::fitsInt64(9223372036854775808.0));
  EXPECT_FALSE(numbers::fitsInt64(NAN));
  EXPECT_FALSE(numbers::fitsInt64(INFINITY));
}

TEST(Text, GraphemesAndPrefix) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // ZWJ emoji
  const std::string eAcute = "e\xCC\x81";
  EXPECT_EQ(text::graphemeCount(""), 0u);
  EXPECT_EQ(text::graphemeCount("abc"), 3u);
  // family and eAcute each count as one grapheme, so the three parts give three.
  EXPECT_EQ(text::graphemeCount(family + eAcute + "x"), 3u);
  // The cut counts graphemes, so a limit of 2 keeps both multi-byte clusters whole. A limit past
  // the length returns the text unchanged, and 0 returns empty.
  EXPECT_EQ(truncatedPrefix(family + eAcute + "x", 2), family + eAcute);
  EXPECT_EQ(truncatedPrefix("ab", 5), "ab");
  EXPECT_EQ(truncatedPrefix("ab", 0), "");
  EXPECT_EQ(text::graphemeCount("\r\n"), 1u);
}

// A cut falls on a whole character, but bytes that belong to no character never take the text
// before them along. A text cut off by a read limit also loses a character begun at its end.
TEST(Text, Utf8PrefixSplitsNoWellFormedCharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t maxBytes;
    std::size_t complete;  // TextEnd::complete
    std::size_t cutOff;    // TextEnd::cutOff
  };
  const std::string eAcute = "\xC3\xA9";        // é
  const std::string euro = "\xE2\x82\xAC";      // €
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
  // For example, "a" + euro with maxBytes 3 ends inside the euro, so both modes back up to 1.
  // "a\xE2\x82" keeps all 3 bytes in complete mode but only 1 in cutOff mode, where an unfinished
  // lead at the end counts as a cut character.
  const std::vector<Case> cases = {
      {"empty", "", 0, 0, 0},
      {"empty, room to spare", "", 5, 0, 0},
      {"no room", "a" + euro, 0, 0, 0},
      {"exactly the size", "a" + euro, 4, 4, 4},
      {"past the size", "a" + euro, 9, 4, 4},
      {"inside a 2-byte character", "a" + eAcute + "b", 2, 1, 1},
      {"inside a 3-byte character", "a" + euro, 3, 1, 1},
      {"just after the lead of a 3-byte character", "a" + euro, 2, 1, 1},
      {"inside a 4-byte character", "a" + grin + "b", 4, 1, 1},
      {"after a 4-byte character", "a" + grin + "b", 5, 5, 5},
      {"stray bytes after ASCII", "A\x80\x80", 2, 2, 2},
      {"stray bytes after ASCII, cut before them", "A\x80\x80", 1, 1, 1},
      {"stray bytes after a 2-byte character", eAcute + "\x80\x80", 3, 3, 3},
      {"stray bytes after a 3-byte character", euro + "\x80\x80", 4, 4, 4},
      {"stray bytes after a 4-byte character", grin + "\x80\x80", 5, 5, 5},
      {"only stray bytes", "\x80\x80\x80\x80\x80", 3, 3, 3},
      {"a lone lead byte", "a\xC3" "bc", 2, 2, 2},
      {"a lead byte short of its last continuation", "\xE2\x82" "bc", 1, 1, 1},
      {"invalid lead C0", "\xC0\x80" "A", 1, 1, 1},
      {"invalid lead C1", "\xC1\xBF" "A", 1, 1, 1},
      {"invalid lead F8", "\xF8\x88\x80\x80\x80", 2, 2, 2},
      {"invalid lead FF", "\xFF\x80" "A", 1, 1, 1},
      {"overlong 3-byte form", "\xE0\x80\x80", 1, 1, 1},
      {"encoded surrogate", "\xED\xA0\x80", 1, 1, 1},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 2, 2, 2},
      // The end of a cut-off text was a cut: what began a character there lost its rest.
      {"truncated 2-byte character at the end", "a\xC3", 2, 2, 1},
      {"truncated 3-byte character at the end", "a\xE2\x82", 3, 3, 1},
      {"truncated 3-byte character, room to spare", "a\xE2\x82", 9, 3, 1},
      {"cut inside a truncated character at the end", "a\xE2\x82", 2, 2, 1},
      {"truncated 4-byte character at the end", "a\xF0\x9F\x98", 4, 4, 1},
      {"whole character at the end", "a" + grin, 5, 5, 5},
      // Bytes at the end that begin no character were not cut from anything.
      {"overlong start at the end", "a\xE0\x80", 3, 3, 3},
      {"invalid lead C0 at the end", "a\xC0", 2, 2, 2},
      {"invalid lead F8 at the end", "a\xF8", 2, 2, 2},
      {"stray byte at the end", "a\x80", 2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The mode argument defaults to complete.
    EXPECT_EQ(text::utf8PrefixLength(c.text, c.maxBytes), c.complete);
    EXPECT_EQ(text::utf8PrefixLength(c.text, c.maxBytes, text::TextEnd::cutOff), c.cutOff);
  }
}

TEST(Text, TrimLowerCompare) {
  // The first trim also strips Unicode line separators and no-break spaces; trimWhitespace keeps
  // the inner newline.
  EXPECT_EQ(text::trimWhitespaceAndNewlines("\u2028 \t a b\n\u00A0"), "a b");
  EXPECT_EQ(text::trimWhitespace(" \t a\n "), "a\n");
  EXPECT_EQ(text::lowercased("\xC4\xB0STANBUL"), "i\xCC\x87stanbul");  // full mapping, no Turkish locale
  EXPECT_EQ(text::lowercased("ÄÖÜ"), "äöü");
  EXPECT_TRUE(text::canonicallyEqual("\xC3\xA9", "e\xCC\x81"));
  EXPECT_FALSE(text::canonicallyEqual("e", "E"));
  EXPECT_TRUE(text::isAlphabetic(U'\u00E9'));
  EXPECT_FALSE(text::isAlphabetic(U'1'));
  EXPECT_TRUE(text::hasNumericType(U'\u2167'));  // Roman numeral eight
  // The invalid byte is replaced by the three-byte sequence, and the bytes around it are kept.
  EXPECT_EQ(text::repairUTF8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(text::isValidUTF8("\xC3"));
}

TEST(UuidText, CanonicalForms) {
  const Uuid u = Uuid::random();
  const std::string t = u.text();
  ASSERT_EQ(t.size(), 36u);
  // Position 14 is '4' and position 19 is one of 8, 9, A or B, as in the standard version-4
  // layout; text() is uppercase.
  EXPECT_EQ(t[14], '4');
  EXPECT_NE(std::string("89AB").find(t[19]), std::string::npos);
  EXPECT_EQ(text::uppercased(u.lowercaseText()), t);
  // Two random UUIDs are expected to differ.
  EXPECT_NE(Uuid::random(), u);
}

}  // namespace
}  // namespace kestrune

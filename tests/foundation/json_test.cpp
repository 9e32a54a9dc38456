/*
 * Tests the json wrapper. parse returns an optional Value, writes a readable message into an
 * optional error string and takes options such as allowFragments. member looks up object keys.
 * write produces fixed bytes with sorted keys and escaped slashes, or throws WriteError. Reading
 * and writing both stop at json::kMaxDepth levels.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "foundation/json.h"

namespace kestrune {
namespace {

// Builds depth openers followed by as many closers; for example, nested(2, '[', ']') is "[[]]".
std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// -3 reads as an integer, 18446744073709551615 needs unsigned, and the 24-digit value falls back
// to float. Any fraction or exponent gives a float, even in 1.0 or 1e2.
TEST(JsonReader, KeepsTheKindOfEveryNumberAndLiteral) {
  const auto v = json::parse(
      R"({"i":-3,"u":18446744073709551615,"f":1.0,"e":1e2,"big":123456789012345678901234,"b":true,"n":null})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["i"].is_number_integer());
  EXPECT_EQ((*v)["i"].get<std::int64_t>(), -3);
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  EXPECT_TRUE((*v)["big"].is_number_float());
  EXPECT_TRUE((*v)["b"].is_boolean());
  EXPECT_TRUE((*v)["n"].is_null());
}

TEST(JsonReader, DuplicateKeysKeepTheLastValue) {
  const auto v = json::parse(R"({"a":1,"a":{"b":2}})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"]["b"], 2);
}

// member returns a pointer to the value, or nullptr when the key is absent or the value is not an
// object. Scalars need allowFragments to parse at all.
TEST(JsonReader, MemberLookupAnswersForObjectsOnly) {
  const auto object = json::parse(R"({"a":1,"n":null})");
  ASSERT_TRUE(object);
  ASSERT_NE(json::member(*object, "a"), nullptr);
  EXPECT_EQ(*json::member(*object, "a"), 1);
  ASSERT_NE(json::member(*object, "n"), nullptr);  // a member holding null is still a member
  EXPECT_TRUE(json::member(*object, "n")->is_null());
  EXPECT_EQ(json::member(*object, "b"), nullptr);
  for (const char* notAnObject : {R"(["a"])", R"("a")", "1", "null"}) {
    const auto value = json::parse(notAnObject, nullptr, {.allowFragments = true});
    ASSERT_TRUE(value) << notAnObject;
    EXPECT_EQ(json::member(*value, "a"), nullptr) << notAnObject;
  }
}

// Every rejection must empty the result and fill the error. The std::string(ptr, len)
// constructions keep the embedded NUL that a C string would stop at.
TEST(JsonReader, RejectsWithAMessageAndNeverThrows) {
  struct Case {
    std::string text;
    std::string messagePart;
  };
  const Case cases[] = {
      {"", ""},
      {"{\"a\":tru}", "invalid literal"},
      {"[1,]", ""},
      {"{\"a\":\"\xC3\x28\"}", "UTF-8"},             // ill-formed UTF-8 inside a string
      {"[\"\xED\xA0\x80\"]", "UTF-8"},               // an encoded surrogate is not UTF-8
      {"[\xFF]", ""},                               // stray byte outside strings
      {std::string("{}\0garbage", 10), "NUL"},     // the library would stop reading at the NUL
      {std::string("[\"a\0b\"]", 7), "NUL"},
      {"[1e400]", "overflow"},
      {"[\"\\ud800\"]", "surrogate"},
      {"42", "did not start with array or object"},
      {"\"text\"", "did not start with array or object"},
      {"{\"a\":1} x", ""},
      {"[1] // comment", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(json::parse(c.text, &error));
    EXPECT_FALSE(error.empty());
    // The library's own exception prefix must not appear in the message.
    EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
    if (!c.messagePart.empty()) {
      EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
    }
  }
}

// Without allowFragments the top level must be an array or object. Surrounding white space,
// including CR LF, is allowed.
TEST(JsonReader, FragmentsOnlyWhenAllowed) {
  EXPECT_EQ(*json::parse("42", nullptr, {.allowFragments = true}), 42);
  EXPECT_EQ(*json::parse(" \"x\" ", nullptr, {.allowFragments = true}), "x");
  EXPECT_TRUE(json::parse(" [] \r\n"));
}

// The reader's wording is "nested too deeply", unlike the syntax validator's "nesting too deep".
TEST(JsonReader, NestingIsBoundedWithItsOwnMessage) {
  EXPECT_TRUE(json::parse(nested(json::kMaxDepth, '[', ']')));
  for (std::size_t depth : {json::kMaxDepth + 1, std::size_t{100000}}) {
    std::string error;
    EXPECT_FALSE(json::parse(nested(depth, '[', ']'), &error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
  }
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  std::string error;
  EXPECT_FALSE(json::parse(objects, &error));
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

// Keys sort at every level and '/' becomes "\/". Non-ASCII text and U+2028 are written raw, and a
// null member stays.
TEST(JsonWriter, GoldenBytes) {
  json::Value payload = {
      {"md", {{"si", "5f0c"}, {"di", "device"}}},
      {"sh", {{"du", "data:image/webp;base64,AB/CD+=="}, {"pw", 1280}, {"pg", 800}}},
      {"nt", {{"tx", "Grüße, “Zitat” 😀 \u2028"}, {"rl", nullptr}}},
  };
  const json::Value envelope = {{"route_id", 5}, {"payload", payload}};
  EXPECT_EQ(json::write(envelope),
            R"({"payload":{"md":{"di":"device","si":"5f0c"},"nt":{"rl":null,"tx":"Grüße, “Zitat” 😀 )"
            "\u2028"
            R"("},"sh":{"du":"data:image\/webp;base64,AB\/CD+==","pg":800,"pw":1280}},"route_id":5})");
}

TEST(JsonWriter, EscapesAndNumbers) {
  struct Case {
    json::Value value;
    std::string bytes;
  };
  const Case cases[] = {
      {"q\"b\\s/\b\f\n\r\t\x01\x1f\x7f", R"("q\"b\\s\/\b\f\n\r\t\u0001\u001f)" "\x7f\""},
      {json::Value::array({1.0, 0.5, 0.1, -2.0, 1e16, 1e-5, 123.456, -0.0}),
       "[1,0.5,0.1,-2,1e+16,1e-05,123.456,-0]"},
      {json::Value::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()}),
       "[-9223372036854775808,18446744073709551615]"},
      {json::Value::array({true, false, nullptr, json::Value::object(), json::Value::array()}),
       "[true,false,null,{},[]]"},
      // Keys in ascending code-point order (UTF-8 byte order), upper case before lower case.
      {{{"b", 1}, {"a", 2}, {"B", 3}, {"\xC3\xA9", 4}, {"\xF0\x9F\x98\x80", 5}, {"~", 6}, {"_", 7}},
       "{\"B\":3,\"_\":7,\"a\":2,\"b\":1,\"~\":6,\"\xC3\xA9\":4,\"\xF0\x9F\x98\x80\":5}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write(c.value), c.bytes);
}

// numberText yields a value only for finite numbers, using the writer's spelling, so 250.0 also
// gives "250".
TEST(JsonWriter, NumberTextIsTheWritersForm) {
  EXPECT_EQ(json::numberText(*json::parse("[250]", nullptr)->begin()), "250");
  EXPECT_EQ(json::numberText(*json::parse("[250.0]", nullptr)->begin()), "250");
  EXPECT_EQ(json::numberText(*json::parse("[0.9]", nullptr)->begin()), "0.9");
  EXPECT_EQ(json::numberText(json::Value(std::nan(""))), std::nullopt);
  EXPECT_EQ(json::numberText(json::Value("250")), std::nullopt);
  EXPECT_EQ(json::numberText(json::Value(true)), std::nullopt);
}

// The locale is reset before asserting, so a failure cannot leave it set for later tests.
TEST(JsonWriter, NumbersIgnoreTheProcessLocale) {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "locale missing";
  const std::string out = json::write(json::Value::array({1.5, 1000000}));
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(out, "[1.5,1000000]");
}

// NaN, infinity, ill-formed UTF-8 in a value or key, and binary data each throw WriteError.
TEST(JsonWriter, ThrowsForWhatJsonCannotExpress) {
  const json::Value cases[] = {
      json::Value::array({std::nan("")}),
      {{"x", std::numeric_limits<double>::infinity()}},
      json::Value::array({"\xC3"}),
      {{"\xFF", 1}},
      json::Value::binary({1, 2}),
  };
  for (const auto& c : cases) EXPECT_THROW(json::write(c), json::WriteError);
}

// The 100000-level array is built iteratively by moving the previous array into a fresh outer one.
// Writing it must throw with the depth message instead of recursing without bound.
TEST(JsonWriter, NestingIsBoundedAndRoundTrips) {
  const std::string deepest = nested(json::kMaxDepth, '[', ']');
  EXPECT_EQ(json::write(*json::parse(deepest)), deepest);

  json::Value tooDeep = json::Value::array();
  for (std::size_t i = 0; i < 100000; ++i) {
    json::Value outer = json::Value::array();
    outer.push_back(std::move(tooDeep));
    tooDeep = std::move(outer);
  }
  try {
    json::write(tooDeep);
    ADD_FAILURE() << "no error";
  } catch (const json::WriteError& e) {
    EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos);
  }
}

// 8u << 20 is 8388608 'A' characters. The output size is the URL, plus one backslash for its
// single '/', plus 9 bytes for {"du":""}. Capacity must equal size, leaving no spare room in the
// buffer.
TEST(JsonWriter, LargeBodyIsWrittenInOneBuffer) {
  std::string dataURL = "data:image/webp;base64,";
  dataURL.append(8u << 20, 'A');
  const json::Value body = {{"du", dataURL}};
  const std::string out = json::write(body);
  EXPECT_EQ(out.size(), dataURL.size() + 1 + 9);  // one "/" escaped, {"du":""}
  EXPECT_EQ(out.capacity(), out.size());
  EXPECT_EQ(out.substr(0, 28), R"({"du":"data:image\/webp;base)");
}

}  // namespace
}  // namespace kestrune

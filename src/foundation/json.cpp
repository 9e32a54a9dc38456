/*
 * Reads JSON text into a Value and writes a Value back as compact JSON, both under the nesting
 * limit kMaxDepth. parse runs the library's SAX parser into BoundedBuilder, which keeps a stack of
 * the containers still open and checks depth and a stop token at each event. write first runs
 * measure over the whole value, which rejects what cannot be written and sums the exact text size.
 * emit then appends into a buffer reserved to that size. numberText serves both passes, so a
 * number's measured and written texts agree.
 */
#include "foundation/json.h"

#include "foundation/numbers.h"
#include "foundation/text.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace kestrune::json {
namespace {

const std::string kTooDeepRead =
    "JSON text is nested too deeply (more than " + numbers::integerText(static_cast<long long>(kMaxDepth)) +
    " levels of objects and arrays)";
const std::string kTooDeepWrite =
    "JSON value is nested too deeply (more than " + numbers::integerText(static_cast<long long>(kMaxDepth)) +
    " levels of objects and arrays)";

// The library prefixes its messages with an internal id ("[json.exception.parse_error.101] ");
// the rest is the parser's own description, which is what callers show.
std::string withoutExceptionId(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// Builds the value while the library's iterative parser reads the text, so nesting is bounded
// here instead of on the stack of a recursive reader. Same semantics as the library's own DOM
// builder: duplicate keys keep the last value.
class BoundedBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit BoundedBuilder(std::stop_token stop) : stop_(std::move(stop)) {}

  Value root;
  std::string error;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t&) {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(Value::value_t::object); }
  // Creates the member as null and remembers its slot, which the next value event fills; a
  // repeated key reuses and overwrites the same slot.
  bool key(string_t& k) {
    if (stopped()) return false;
    member_ = &(*stack_.back())[std::move(k)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::value_t::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = withoutExceptionId(e.what());
    return false;
  }

 private:
  template <typename V>
  Value* place(V&& v) {
    // The first value of the text becomes the root, a scalar as well as a container.
    if (stack_.empty()) {
      root = Value(std::forward<V>(v));
      return &root;
    }
    Value* top = stack_.back();
    if (top->is_array()) {
      auto& array = top->get_ref<Value::array_t&>();
      // A pointer to an array element stays valid while that element is open, because no sibling
      // is appended until it closes.
      array.emplace_back(std::forward<V>(v));
      return &array.back();
    }
    *member_ = Value(std::forward<V>(v));
    return member_;
  }

  bool stopped() {
    if (!stop_.stop_requested()) return false;
    error = "reading was stopped";
    return true;
  }

  template <typename V>
  bool put(V&& v) {
    if (stopped()) return false;
    place(std::forward<V>(v));
    return true;
  }

  bool open(Value::value_t kind) {
    if (stopped()) return false;
    // Depth counts open containers, with the root container as 1, so kMaxDepth nested levels are
    // read and one more fails.
    if (stack_.size() >= kMaxDepth) {
      error = kTooDeepRead;
      return false;
    }
    // The new container is placed first and its address pushed next, so its contents go inside it.
    stack_.push_back(place(kind));
    return true;
  }

  // Closing never fails and does not check the stop request.
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::stop_token stop_;
  std::vector<Value*> stack_;
  Value* member_ = nullptr;
};

// ---- writer ----

constexpr char kHex[] = "0123456789abcdef";

// Bytes of s as written inside the quotes.
std::size_t escapedSize(const std::string& s) {
  std::size_t n = s.size();
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '/' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      n += 1;
    } else if (c < 0x20) {
      n += 5;
    }
  }
  return n;
}

void appendEscaped(std::string& out, const std::string& s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    // Bytes that need no escape are copied as one run, up to the next byte that does.
    const char* run = p;
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == '"' || c == '\\' || c == '/') break;
      ++p;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

std::string floatText(double v) {
  std::string s = numbers::shortestDecimalText(v);
  // A trailing ".0" is dropped, so 3.0 is written as 3, like an integer.
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

// First pass: checks that the value can be written and returns the exact size of its text.
std::size_t measure(const Value& v, std::size_t depth) {
  switch (v.type()) {
    case Value::value_t::null: return 4;
    case Value::value_t::boolean: return v.get<bool>() ? 4 : 5;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: {
      // Non-finite floats have no text and stop the write here.
      const auto number = numberText(v);
      if (!number) {
        throw WriteError("invalid number value (" + numbers::shortestDecimalText(v.get<double>()) + ") in JSON write");
      }
      return number->size();
    }
    case Value::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (!text::isValidUTF8(s)) throw WriteError("string is not valid UTF-8 in JSON write");
      return escapedSize(s) + 2;
    }
    case Value::value_t::array: {
      // Depth is checked per container with the root at 0, so kMaxDepth levels pass, the same
      // limit that parse applies.
      if (depth >= kMaxDepth) throw WriteError(kTooDeepWrite);
      const auto& a = v.get_ref<const Value::array_t&>();
      // Two brackets plus one comma between elements: [1,2,3] is 2 + 2 + 3 = 7.
      std::size_t n = 2 + (a.empty() ? 0 : a.size() - 1);
      for (const auto& e : a) n += measure(e, depth + 1);
      return n;
    }
    case Value::value_t::object: {
      if (depth >= kMaxDepth) throw WriteError(kTooDeepWrite);
      const auto& o = v.get_ref<const Value::object_t&>();
      std::size_t n = 2 + (o.empty() ? 0 : o.size() - 1);
      for (const auto& [k, e] : o) {
        if (!text::isValidUTF8(k)) throw WriteError("key is not valid UTF-8 in JSON write");
        // Each member adds its quoted key, the colon and its value: {"a":1} is 2 + (1 + 3 + 1) =
        // 7.
        n += escapedSize(k) + 3 + measure(e, depth + 1);
      }
      return n;
    }
    case Value::value_t::binary: throw WriteError("binary value in JSON write");
    case Value::value_t::discarded: break;
  }
  throw WriteError("discarded value in JSON write");
}

// Second pass: the value has been checked by measure.
void emit(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: out += "null"; return;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    // measure has already rejected non-finite numbers, so numberText has a value here.
    case Value::value_t::number_float: out += *numberText(v); return;
    case Value::value_t::string: appendEscaped(out, v.get_ref<const std::string&>()); return;
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_ref<const Value::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        emit(out, e);
      }
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.get_ref<const Value::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        appendEscaped(out, k);
        out.push_back(':');
        emit(out, e);
      }
      out.push_back('}');
      return;
    }
    // Not reached after measure, which throws for both.
    case Value::value_t::binary:
    case Value::value_t::discarded: return;
  }
}

}  // namespace

std::optional<Value> parse(std::string_view text, std::string* error, ParseOptions options) {
  auto fail = [&](std::string message) -> std::optional<Value> {
    // error is written only on failure; on success it keeps what it held before.
    if (error != nullptr) *error = std::move(message);
    return std::nullopt;
  };
  try {
    // The library reads a NUL byte as the end of the input and would accept "{}\0garbage";
    // a NUL is never valid JSON text, inside a string or out.
    if (const void* nul = std::memchr(text.data(), '\0', text.size()); nul != nullptr) {
      const auto offset = static_cast<const char*>(nul) - text.data();
      return fail("JSON text contains a NUL byte at offset " + numbers::integerText(static_cast<long long>(offset)));
    }
    BoundedBuilder builder(options.stop);
    // Strict mode makes any text after the value an error, and comments are not accepted.
    const bool ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                     /*strict=*/true, /*ignore_comments=*/false);
    // The builder's own message is preferred; the generic one covers a failure it did not
    // describe.
    if (!ok) return fail(builder.error.empty() ? std::string("JSON text could not be read") : builder.error);
    // Unless allowFragments is set, only an object or array is accepted at the top, so a bare
    // scalar fails.
    if (!options.allowFragments && !builder.root.is_object() && !builder.root.is_array()) {
      return fail("JSON text did not start with array or object");
    }
    return std::move(builder.root);
  } catch (const std::exception& e) {
    return fail(withoutExceptionId(e.what()));
  } catch (...) {
    return fail("JSON text could not be read");
  }
}

std::optional<std::string> numberText(const Value& value) {
  switch (value.type()) {
    case Value::value_t::number_integer: return numbers::integerText(static_cast<long long>(value.get<std::int64_t>()));
    case Value::value_t::number_unsigned:
      return numbers::integerText(static_cast<unsigned long long>(value.get<std::uint64_t>()));
    case Value::value_t::number_float:
      if (!std::isfinite(value.get<double>())) return std::nullopt;
      return floatText(value.get<double>());
    default: return std::nullopt;
  }
}

std::string write(const Value& value) {
  std::string out;
  try {
    // Measuring first runs every check before any output and allows one allocation for the text.
    // Exceptions other than WriteError, such as one from the reserve, are rethrown as WriteError.
    out.reserve(measure(value, 0));
  } catch (const WriteError&) {
    throw;
  } catch (const std::exception& e) {
    throw WriteError(e.what());
  }
  emit(out, value);
  return out;
}

const Value* member(const Value& object, std::string_view key) {
  // A non-object gives null, like a missing key.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace kestrune::json

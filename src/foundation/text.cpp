#include "foundation/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace kestrune::text {
namespace {

// Grapheme iteration over UTF-8 without converting the whole text: UText reads the bytes in
// place. The iterator is cloned per call from one prototype (creating one is slow, using one
// from several threads is not allowed).
std::unique_ptr<icu::BreakIterator> makeCharacterIterator() {
  static std::once_flag once;
  static icu::BreakIterator* prototype = nullptr;
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    prototype = icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) prototype = nullptr;
  });
  if (prototype == nullptr) return nullptr;
  return std::unique_ptr<icu::BreakIterator>(prototype->clone());
}

template <typename Fn>
void forEachBoundary(std::string_view s, Fn&& fn) {
  // Ill-formed bytes would make offsets meaningless; callers pass UTF-8 text, and the rare
  // ill-formed input is still split (UText maps bad bytes to U+FFFD of the same length).
  // One iterator per thread, made once: cloning one per call costs more than splitting a short
  // text. Callbacks never call back into this module, so the iterator is never used re-entrantly.
  thread_local std::unique_ptr<icu::BreakIterator> it = makeCharacterIterator();
  if (!it) {
    for (std::size_t i = 0; i <= s.size(); ++i) fn(i);
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, s.data(), static_cast<int64_t>(s.size()), &status);
  if (U_FAILURE(status)) {
    for (std::size_t i = 0; i <= s.size(); ++i) fn(i);
    return;
  }
  it->setText(&ut, status);
  for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
    if (!fn(static_cast<std::size_t>(b))) break;
  }
  utext_close(&ut);
}

bool isTrimWhitespaceOnly(char32_t cp) {
  return cp == U'\t' || u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR;
}

bool isTrimWhitespaceOrNewline(char32_t cp) {
  // White space and line breaks: Z* categories, the C0 controls 0x09..0x0D and NEL.
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  const int8_t t = u_charType(static_cast<UChar32>(cp));
  return t == U_SPACE_SEPARATOR || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}

template <typename Pred>
std::string trimBy(std::string_view s, Pred pred) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  int32_t start = 0;
  while (start < len) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(p, next, len, c);
    if (c < 0 || !pred(static_cast<char32_t>(c))) break;
    start = next;
  }
  int32_t end = len;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, 0, prev, c);
    if (c < 0 || !pred(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return std::string(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

icu::UnicodeString toUnicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUTF8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::size_t graphemeCount(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t n = 0;
  forEachBoundary(s, [&](std::size_t) {
    ++n;
    return true;
  });
  return n - 1;  // boundaries include the start
}

std::string graphemePrefix(std::string_view s, std::size_t n) {
  if (n == 0) return {};
  std::size_t seen = 0;
  std::size_t cut = s.size();
  forEachBoundary(s, [&](std::size_t b) {
    if (b == 0) return true;
    if (++seen == n) {
      cut = b;
      return false;
    }
    return true;
  });
  return std::string(s.substr(0, cut));
}

std::string graphemePrefix(std::string_view s, std::size_t n, std::size_t maxBytes) {
  if (n == 0 || maxBytes == 0) return {};
  if (s.size() <= maxBytes) return graphemePrefix(s, n);
  // Whether maxBytes is a boundary depends on the code point that begins there, not on anything
  // after it: the breaks are found in a view that ends just past that code point, so a cluster
  // of a million marks is not walked to its end.
  const std::string_view view = s.substr(0, std::min(s.size(), maxBytes + 4));
  std::size_t seen = 0;
  std::size_t cut = 0;
  forEachBoundary(view, [&](std::size_t b) {
    if (b > maxBytes) return false;
    cut = b;
    return b == 0 || ++seen < n;
  });
  if (cut == 0) cut = utf8PrefixLength(s, maxBytes);
  return std::string(s.substr(0, cut));
}

std::size_t utf8PrefixLength(std::string_view s, std::size_t maxBytes, TextEnd end) {
  const std::size_t cut = std::min(maxBytes, s.size());
  if (cut == s.size() && end == TextEnd::complete) return cut;
  // Only a character that begins at most three bytes before the cut, with nothing but
  // continuation bytes between, can be split by it: texts can be megabytes, and nothing
  // further back is read.
  std::size_t lead = cut;
  do {
    if (lead == 0 || cut - lead == 3) return cut;
    --lead;
  } while ((static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80);
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data() + lead);
  const auto available = static_cast<int32_t>(std::min<std::size_t>(s.size() - lead, 4));
  int32_t length = 0;
  UChar32 c;
  U8_NEXT(bytes, length, available, c);
  const std::size_t after = lead + static_cast<std::size_t>(length);
  if (c >= 0) return after > cut ? lead : cut;
  // Ill-formed from the lead on. U8_NEXT stops at the first byte that cannot continue the
  // character, so reaching the end means the text ran out inside a character begun well.
  if (end == TextEnd::cutOff && U8_IS_LEAD(bytes[0]) && after == s.size()) return lead;
  return cut;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view s) {
  std::vector<std::size_t> out;
  if (s.empty()) {
    out.push_back(0);
    return out;
  }
  forEachBoundary(s, [&](std::size_t b) {
    out.push_back(b);
    return true;
  });
  return out;
}

std::string trimWhitespaceAndNewlines(std::string_view s) { return trimBy(s, isTrimWhitespaceOrNewline); }

std::string trimWhitespace(std::string_view s) { return trimBy(s, isTrimWhitespaceOnly); }

bool isBlank(std::string_view s) { return trimWhitespaceAndNewlines(s).empty(); }

std::string lowercased(std::string_view s) {
  icu::UnicodeString u = toUnicode(s);
  u.toLower(icu::Locale::getRoot());
  return toUTF8(u);
}

std::string uppercased(std::string_view s) {
  icu::UnicodeString u = toUnicode(s);
  u.toUpper(icu::Locale::getRoot());
  return toUTF8(u);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return false;
  icu::UnicodeString ua = nfd->normalize(toUnicode(a), status);
  icu::UnicodeString ub = nfd->normalize(toUnicode(b), status);
  if (U_FAILURE(status)) return false;
  return ua == ub;
}

int compareCanonical(std::string_view a, std::string_view b) {
  const auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (ascii(a) && ascii(b)) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return a.compare(b);
  std::string na, nb;
  nfc->normalize(toUnicode(a), status).toUTF8String(na);
  nfc->normalize(toUnicode(b), status).toUTF8String(nb);
  if (U_FAILURE(status)) return a.compare(b);
  // UTF-8 byte order is code point order.
  return na.compare(nb);
}

bool isValidUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  if (static_cast<std::size_t>(len) != s.size()) return false;
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

std::string repairUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int64_t>(s.size());
  for (int64_t i = 0; i < len;) {
    // Walk in bounded windows so sizes above 2 GiB stay correct with ICU's 32-bit indices.
    const int32_t window = static_cast<int32_t>(std::min<int64_t>(len - i, 1 << 30));
    int32_t j = 0;
    while (j < window) {
      const int32_t begin = j;
      UChar32 c;
      U8_NEXT(p + i, j, window, c);
      if (c < 0) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(reinterpret_cast<const char*>(p + i + begin), static_cast<std::size_t>(j - begin));
      }
    }
    i += window;
  }
  return out;
}

std::u32string toUTF32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string fromUTF32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) appendUTF8(out, cp);
  return out;
}

bool isAlphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

bool isWhiteSpace(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

bool isNewline(char32_t cp) {
  return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

bool hasNumericType(char32_t cp) {
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace kestrune::text

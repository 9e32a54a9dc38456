#pragma once

// Unicode text helpers. Texts are UTF-8 std::string everywhere; this module is the only place
// that talks to ICU, so every other part of the system counts, trims, lower-cases and compares
// text the same way.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::text {

// Number of extended grapheme clusters (user-perceived characters).
std::size_t graphemeCount(std::string_view s);

// The first n grapheme clusters of s, or s itself when it has fewer.
std::string graphemePrefix(std::string_view s, std::size_t n);

// The first n grapheme clusters of s that fit in maxBytes bytes: cut where a cluster begins, or,
// when the first cluster alone is longer than maxBytes, where a code point of it begins.
std::string graphemePrefix(std::string_view s, std::size_t n, std::size_t maxBytes);

// How a text ends, for cutting it on a whole character: `complete` when it is all there is,
// `cutOff` when its end is itself a cut (made by a read limit before the text got here), so that
// whatever followed is gone.
enum class TextEnd { complete, cutOff };

// The length of the longest prefix of s of at most maxBytes bytes that does not split a
// well-formed UTF-8 character. Bytes that belong to no well-formed character (stray continuation
// bytes, a lead byte without its continuation bytes, bytes that begin no character) count one
// by one, so the text before them is kept. A cut at or past the end of a `complete` text gives
// its size; a `cutOff` text also loses a character begun at its very end, well-formed as far as
// it goes: the earlier cut split it.
std::size_t utf8PrefixLength(std::string_view s, std::size_t maxBytes, TextEnd end = TextEnd::complete);

// Byte offsets of the start of every grapheme cluster, plus s.size() at the end.
std::vector<std::size_t> graphemeBoundaries(std::string_view s);

// Removes white space and line breaks (Unicode White_Space, i.e. Z* categories, U+0009..U+000D,
// U+0085) from both ends.
std::string trimWhitespaceAndNewlines(std::string_view s);

// Removes white space only (Zs and tab; no line breaks) from both ends.
std::string trimWhitespace(std::string_view s);

// True when s consists of nothing but white space and line breaks (or is empty).
bool isBlank(std::string_view s);

// Full, locale-independent Unicode lower-casing (e.g. "İ" becomes "i̇", "ẞ" becomes "ß").
std::string lowercased(std::string_view s);

// Full, locale-independent Unicode upper-casing.
std::string uppercased(std::string_view s);

// Equality under Unicode canonical equivalence ("é" precomposed equals "e" + combining acute).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Three-way order of two texts by code point after canonical composition (NFC): negative, zero
// or positive. Byte order for ASCII texts.
int compareCanonical(std::string_view a, std::string_view b);

// Whether s is well-formed UTF-8.
bool isValidUTF8(std::string_view s);

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string repairUTF8(std::string_view s);

// Decodes well-formed UTF-8 to code points (ill-formed sequences become U+FFFD).
std::u32string toUTF32(std::string_view s);

// Encodes one code point (surrogates and values above U+10FFFF become U+FFFD).
void appendUTF8(std::string& out, char32_t cp);
std::string fromUTF32(std::u32string_view s);

// Character properties.
bool isAlphabetic(char32_t cp);
bool isWhiteSpace(char32_t cp);         // Unicode White_Space property
bool isNewline(char32_t cp);            // U+000A..U+000D, U+0085, U+2028, U+2029
bool hasNumericType(char32_t cp);       // Numeric_Type is not None

}  // namespace kestrune::text

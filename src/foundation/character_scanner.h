#pragma once

// Steps through UTF-8 text one user-perceived character (extended grapheme cluster) at a time,
// the unit in which the JSON cleanup scans, compares and the syntax check counts columns.
// ASCII text, by far the common case, is split without asking ICU: between two ASCII characters
// there is always a boundary (except CR LF). Runs with other characters are split by the text
// helpers, one run at a time, so memory stays bounded by the longest such run.

#include <cstddef>
#include <string_view>
#include <vector>

namespace kestrune {

class CharacterScanner {
 public:
  enum class LineEnds { crlfIsOneCharacter, crlfIsTwoCharacters };

  explicit CharacterScanner(std::string_view text, LineEnds lineEnds = LineEnds::crlfIsOneCharacter)
      : text_(text), lineEnds_(lineEnds) {}

  bool atEnd() const { return pos_ >= text_.size(); }
  // Byte offset of the next character.
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

  // The next character without taking it; empty at the end.
  std::string_view peek() { return text_.substr(pos_, end(pos_) - pos_); }

  // Takes and returns the next character; empty at the end.
  std::string_view next() {
    const std::size_t e = end(pos_);
    std::string_view c = text_.substr(pos_, e - pos_);
    pos_ = e;
    return c;
  }

 private:
  std::size_t end(std::size_t pos);

  std::string_view text_;
  LineEnds lineEnds_;
  std::size_t pos_ = 0;
  // Boundaries (absolute offsets) of the non-ASCII run being stepped through.
  std::vector<std::size_t> runBounds_;
  std::size_t runIndex_ = 0;
};

// The first code point of a character (U+FFFD for ill-formed bytes, 0 for an empty text).
char32_t firstCodePoint(std::string_view character);

}  // namespace kestrune

#include "foundation/character_scanner.h"

#include "foundation/text.h"

#include <algorithm>

namespace kestrune {
namespace {

bool isASCII(char c) { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

std::size_t CharacterScanner::end(std::size_t pos) {
  const std::size_t n = text_.size();
  if (pos >= n) return n;
  const char c = text_[pos];
  // Line feed and carriage return are control characters: always a character of their own,
  // except the pair CR LF, which is one character unless the caller counts it as two.
  if (c == '\n') return pos + 1;
  if (c == '\r') {
    const bool pair = pos + 1 < n && text_[pos + 1] == '\n' && lineEnds_ == LineEnds::crlfIsOneCharacter;
    return pair ? pos + 2 : pos + 1;
  }
  if (isASCII(c) && (pos + 1 == n || isASCII(text_[pos + 1]))) return pos + 1;

  // Inside a run already split?
  if (!runBounds_.empty() && pos >= runBounds_.front() && pos < runBounds_.back()) {
    if (runIndex_ >= runBounds_.size() || runBounds_[runIndex_] != pos) {
      runIndex_ = static_cast<std::size_t>(std::lower_bound(runBounds_.begin(), runBounds_.end(), pos) -
                                           runBounds_.begin());
    }
    if (runIndex_ + 1 < runBounds_.size() && runBounds_[runIndex_] == pos) {
      ++runIndex_;
      return runBounds_[runIndex_];
    }
  }

  // Split the run from pos up to the next boundary that is certain without context: two ASCII
  // characters in a row (not CR LF). pos itself is a character boundary.
  std::size_t stop = pos + 1;
  while (stop < n && !(isASCII(text_[stop - 1]) && isASCII(text_[stop]) &&
                       !(text_[stop - 1] == '\r' && text_[stop] == '\n'))) {
    ++stop;
  }
  const auto local = text::graphemeBoundaries(text_.substr(pos, stop - pos));
  runBounds_.clear();
  runBounds_.reserve(local.size());
  for (std::size_t b : local) runBounds_.push_back(pos + b);
  if (runBounds_.size() < 2) return pos + 1;
  runIndex_ = 1;
  return runBounds_[1];
}

char32_t firstCodePoint(std::string_view character) {
  if (character.empty()) return 0;
  if (isASCII(character.front())) return static_cast<unsigned char>(character.front());
  const auto cps = text::toUTF32(character.substr(0, std::min<std::size_t>(character.size(), 4)));
  return cps.empty() ? U'\uFFFD' : cps.front();
}

}  // namespace kestrune

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/text.h"

namespace kestrune {

// The first n user-perceived characters of text, or the whole text when it has fewer.
inline std::string truncatedPrefix(std::string_view text, std::size_t n) { return text::graphemePrefix(text, n); }

}  // namespace kestrune

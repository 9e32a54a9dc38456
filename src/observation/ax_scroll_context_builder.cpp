#include "observation/ax_scroll_context_builder.h"

namespace kestrune::AXScrollContextBuilder {

// PLACEHOLDER, to be replaced by the real renderer of the scroll context: until then the
// recorded text is passed on as it stands.
std::optional<std::string> buildContextText(std::string_view scrollContextJSON) {
  return std::string(scrollContextJSON);
}

}  // namespace kestrune::AXScrollContextBuilder

#pragma once

// The scroll-context text for the decision model, rendered from the scroll-context JSON that the
// screenshot session recorded for the frontmost application.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::AXScrollContextBuilder {

// The text for the model, or nothing when the JSON cannot be parsed or used. Never fails.
std::optional<std::string> buildContextText(std::string_view scrollContextJSON);

}  // namespace kestrune::AXScrollContextBuilder

#pragma once

// The AX attributes the AT-SPI back end answers, in one table: which element facts each needs
// first (one round of calls for a whole batch of attributes), which elements name it, and how
// its value is read from the facts.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"
#include "platform/atspi/element_facts.h"

namespace kestrune::platform::atspi {

// The facts an attribute reads first.
uint32_t firstFacts(std::string_view attribute, bool isApplication);

// The facts an attribute reads once the element's role is known.
uint32_t secondFacts(std::string_view attribute, const NodeFacts& facts);

// The attributes an element answers (its role decides some of them), in table order.
std::vector<std::string_view> attributeNames(bool isApplication, uint32_t role);

// Reads one attribute, fetching what it still lacks.
AXError readAttribute(AtspiElement& e, std::string_view attribute, AXValue& out);

}  // namespace kestrune::platform::atspi

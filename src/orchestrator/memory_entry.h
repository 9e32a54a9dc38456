#pragma once

// One remembered batch (or a command marker) of the run memory. Later decision requests and
// memory requests carry the memory texts of the entries, so the model keeps a running memory of
// the whole conversation's commands.

#include <optional>
#include <string>

namespace kestrune {

struct MemoryEntry {
  std::string memory;        // the batch's memory text, or a marker's text
  std::string actionType;    // empty for a marker
  std::string stepText;      // empty for a marker
  bool succeeded = true;
  std::optional<std::string> outcome;      // absent for a marker
  std::optional<std::string> failureText;  // absent for a marker

  bool operator==(const MemoryEntry&) const = default;
};

}  // namespace kestrune

#pragma once

// The bulk cache read of one application (Cache.GetItems): role, name, description, states,
// parent and interfaces of every element it lists, and the children lists that it gives
// completely, all from one call. Toolkits that do not answer it, or answer with another layout,
// are read element by element instead.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/atspi/connection_pool.h"
#include "platform/atspi/node_facts.h"

namespace kestrune::platform::atspi {

class BulkCache {
 public:
  // Reads the application's cache the first time; later calls return at once (after the first
  // has finished).
  void load(ConnectionPool& pool, const std::string& bus, int timeoutMs);

  // Copies what the read knows of the element at `path` into `into` (kBulkFacts, and the
  // children when complete and not known yet); false when the read gave nothing for it.
  bool factsOf(const std::string& path, NodeFacts& into) const;

  // Whether the read gave anything.
  bool loaded() const { return loaded_; }
  // The path of an element that has the focus and lies inside the element at `ancestorPath`,
  // by what the read saw; nothing when it saw none.
  std::optional<std::string> focusedInside(const std::string& ancestorPath) const;

 private:
  std::once_flag once_;
  std::unordered_map<std::string, NodeFacts> table_;  // by path; read-only once loaded
  std::atomic<bool> loaded_{false};
};

}  // namespace kestrune::platform::atspi

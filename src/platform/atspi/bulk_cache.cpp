/*
 * Holds one bulk snapshot of an application's accessible tree, read from the AT-SPI cache's
 * GetItems and keyed by object path, and answers fact lookups and focus searches from it. load
 * fills table_ and loaded_ at most once per BulkCache through call_once. factsOf and focusedInside
 * return nothing until a load has produced a non-empty table.
 */
#include "platform/atspi/bulk_cache.h"

#include <utility>
#include <vector>

namespace kestrune::platform::atspi {

// A failed connection, call or parse leaves the table empty and loaded_ false; because the lambda
// returns normally, call_once counts that as done and later calls do not retry.
void BulkCache::load(ConnectionPool& pool, const std::string& bus, int timeoutMs) {
  std::call_once(once_, [&] {
    Lease c(pool, bus);
    if (!c) return;
    Message m = Message::methodCall(bus, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems");
    Reply reply = c->call(m, timeoutMs);
    if (!reply.ok()) return;
    Reader r(reply.message.get());
    // a((so)(so)(so)iiassusau): object, application, parent, index in parent, child count,
    // interfaces, name, role, description, states. Other layouts are not used.
    auto items = r.recurse();
    if (!items || !r.isArray()) return;
    std::unordered_map<std::string, NodeFacts> table;
    // Children by parent path, with their index in the parent, to answer children lists too.
    std::unordered_map<std::string, std::vector<std::pair<int32_t, ObjectRef>>> byParent;
    std::unordered_map<std::string, int32_t> childCounts;
    while (!items->atEnd()) {
      auto item = items->recurse();
      if (!item) return;
      ObjectRef self, appRef, parent;
      int32_t index = 0, childCount = 0;
      NodeFacts f;
      std::vector<std::string> interfaces;
      std::vector<uint32_t> states;
      if (!item->readObjectRef(self) || !item->readObjectRef(appRef) || !item->readObjectRef(parent) ||
          !item->readInt32(index) || !item->readInt32(childCount) || !item->readStringArray(interfaces) ||
          !item->readString(f.name) || !item->readUint32(f.role) || !item->readString(f.description) ||
          !item->readUint32Array(states)) {
        return;  // another layout (some toolkits answer with an older one): read per element
      }
      // States are taken only when both words are present; otherwise f keeps its default states.
      if (states.size() >= 2) f.states = {states[0], states[1]};
      f.parent = parent;
      uint32_t has = 0;
      for (const auto& name : interfaces) has |= interfaceBit(name);
      f.interfaces = has;
      f.have = kBulkFacts;
      // Items from another bus are dropped, and a child is indexed under its parent only when the
      // parent is on the same bus.
      if (self.bus == bus) {
        if (parent.bus == bus) byParent[parent.path].emplace_back(index, self);
        childCounts[self.path] = childCount;
        table.insert_or_assign(self.path, std::move(f));
      }
      items->next();
    }
    // A children list is taken from the bulk read only when it is complete: as many entries as
    // the element says it has, at the indexes 0 … n-1.
    for (auto& [path, f] : table) {
      auto kids = byParent.find(path);
      const int32_t expected = childCounts[path];
      const size_t have = kids == byParent.end() ? 0 : kids->second.size();
      // Example: an element that reports 3 children with entries at indexes 2, 0 and 1 gets them
      // ordered 0, 1, 2. Duplicate indexes or a missing entry leave the list to a per-element
      // read, and a count of 0 with no entries gives an empty, complete list.
      if (expected < 0 || static_cast<size_t>(expected) != have) continue;
      std::vector<ObjectRef> ordered(have);
      bool complete = true;
      if (have > 0) {
        std::vector<bool> filled(have, false);
        for (auto& [index, ref] : kids->second) {
          if (index < 0 || static_cast<size_t>(index) >= have || filled[static_cast<size_t>(index)]) {
            complete = false;
            break;
          }
          filled[static_cast<size_t>(index)] = true;
          ordered[static_cast<size_t>(index)] = ref;
        }
      }
      if (!complete) continue;
      f.children = std::move(ordered);
      f.have |= bit(kFactChildren);
    }
    table_ = std::move(table);
    // An empty reply counts as not loaded.
    loaded_ = !table_.empty();
  });
}

// Returns the path of a focused element that has ancestorPath among its ancestors (the element
// itself is not compared), walking parents through the table for up to 256 steps. A parent missing
// from the table ends that walk, and with several matches the hash map's iteration order decides
// which is returned.
std::optional<std::string> BulkCache::focusedInside(const std::string& ancestorPath) const {
  if (!loaded_) return std::nullopt;
  constexpr int kMaxParentSteps = 256;
  for (const auto& [path, f] : table_) {
    if (!hasState(f.states, kStateFocused)) continue;
    const NodeFacts* current = &f;
    for (int step = 0; step < kMaxParentSteps && current != nullptr; ++step) {
      if (current->parent.path == ancestorPath) return path;
      const auto up = table_.find(current->parent.path);
      current = up == table_.end() ? nullptr : &up->second;
    }
  }
  return std::nullopt;
}

bool BulkCache::factsOf(const std::string& path, NodeFacts& into) const {
  if (!loaded_) return false;
  auto it = table_.find(path);
  if (it == table_.end()) return false;
  const NodeFacts& b = it->second;
  into.role = b.role;
  into.name = b.name;
  into.description = b.description;
  into.states = b.states;
  into.parent = b.parent;
  into.interfaces = b.interfaces;
  into.have |= kBulkFacts;
  // Children already present in into are kept; bulk children only fill an empty slot, and only
  // when the bulk list was complete.
  if ((b.have & bit(kFactChildren)) && !(into.have & bit(kFactChildren))) {
    into.children = b.children;
    into.have |= bit(kFactChildren);
  }
  return true;
}

}  // namespace kestrune::platform::atspi

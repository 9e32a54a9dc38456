/*
 * Answers AX attribute reads for AT-SPI elements from per-element facts, and tells callers which
 * facts to prefetch. The kAttributes table drives attributeNames (which names an element lists)
 * and firstFacts (facts needed before anything is known), and secondFacts adds the facts that
 * depend on a role once the role is known. readAttribute dispatches on the attribute name, asks
 * the element's need for any missing facts, and reads them under the element's mutex. Child-list
 * attributes go through filteredChildren, which fetches the children's facts in one batch, and the
 * application's focused element is found inside its focused window through the bulk cache or a
 * Collection search.
 */
#include "platform/atspi/attribute_table.h"

#include <climits>
#include <functional>
#include <memory>
#include <string>

namespace kestrune::platform::atspi {

namespace {

// D-Bus interface for the single GetMatches search in focusedUIElement.
constexpr const char* kCollection = "org.a11y.atspi.Collection";
// Bounds readWindow's walk up the parent chain; a chain deeper than this, or one that loops, ends
// with noValue.
constexpr int kMaxParentSteps = 64;

// Which elements name an attribute among their attribute names.
enum class NamedBy { every, elements, application };

// firstFacts returns facts or applicationFacts depending on whether the element is the
// application; a mask of 0 means nothing needs prefetching.
struct AttributeRow {
  std::string_view name;
  uint32_t facts;             // read first, for an element of the application
  uint32_t applicationFacts;  // read first, for the application element itself
  NamedBy namedBy;
  // For attributes only some roles have: whether an element of this role names it.
  bool (*forRole)(uint32_t role) = nullptr;
};

// Covers the four classes readValue handles. Password roles are included so the value attribute is
// listed, even though readValue always answers noValue for them.
bool hasValueRole(uint32_t role) {
  return isRangeRole(role) || isToggleRole(role) || isTextValueRole(role) || isPasswordRole(role);
}
bool isTabListRole(uint32_t role) { return role == kRolePageTabList; }

// Shorthands for the fact masks shared by many rows of the table below.
constexpr uint32_t kRole = bit(kFactRole);
constexpr uint32_t kStates = bit(kFactStates);
constexpr uint32_t kChildren = bit(kFactChildren);

// In the order the attribute names are listed.
const AttributeRow kAttributes[] = {
    {ax::role, kRole, kRole, NamedBy::every},
    {ax::subrole, kRole, kRole, NamedBy::elements},
    {ax::roleDescription, kRole, kRole, NamedBy::every},
    {ax::title, bit(kFactName), bit(kFactName), NamedBy::every},
    {ax::description, bit(kFactDescription), bit(kFactDescription), NamedBy::elements},
    {ax::identifier, bit(kFactAccessibleId), bit(kFactAccessibleId), NamedBy::elements},
    {ax::position, bit(kFactExtents), 0, NamedBy::elements},
    {ax::size, bit(kFactExtents), 0, NamedBy::elements},
    {ax::enabled, kStates, kStates, NamedBy::elements},
    {ax::focused, kStates, kStates, NamedBy::elements},
    {ax::parent, bit(kFactParent), bit(kFactParent), NamedBy::elements},
    {ax::children, kChildren, kChildren, NamedBy::every},
    {ax::window, bit(kFactParent), bit(kFactParent), NamedBy::elements},
    {ax::expanded, kStates, kStates, NamedBy::elements},
    {ax::disclosing, kStates, kStates, NamedBy::elements},
    {ax::value, kRole, kRole, NamedBy::elements, hasValueRole},
    {ax::visibleChildren, kRole | kChildren, kRole | kChildren, NamedBy::elements, hasVisibleChildrenRole},
    {ax::rows, kRole | kChildren, kRole | kChildren, NamedBy::elements, hasRowsRole},
    {ax::tabs, kRole | kChildren, kRole | kChildren, NamedBy::elements, isTabListRole},
    {ax::selectedChildren, kRole | kChildren, kRole | kChildren, NamedBy::elements, hasSelectionRole},
    {ax::windows, kChildren, kChildren, NamedBy::application},
    {ax::focusedWindow, kChildren, kChildren, NamedBy::application},
    {ax::mainWindow, kChildren, kChildren, NamedBy::application},
    {ax::focusedUIElement, 0, 0, NamedBy::application},
};

// Linear lookup by exact name; an unknown attribute gives null, which firstFacts turns into 0.
const AttributeRow* row(std::string_view name) {
  for (const AttributeRow& r : kAttributes)
    if (r.name == name) return &r;
  return nullptr;
}

// Whether the AX role of an element with this AT-SPI role depends on its states.
bool roleNeedsStates(uint32_t role) { return role == kRoleText || role == kRoleEntry; }

// Wraps the application's element object for ref as an element value.
AXValue elementValue(AtspiElement& e, const ObjectRef& ref) {
  return AXValue(AXElementRef(e.app->element(ref)));
}

// The children of `e` whose facts pass `keep` (facts fetched for all of them in one round).
AXError filteredChildren(AtspiElement& e, uint32_t childFacts,
                         const std::function<bool(const NodeFacts&)>& keep, AXValue& out) {
  // The children are required first. Their list is copied out under the lock, so the batch fetch
  // and filtering run without holding e's mutex.
  if (AXError err = e.need(bit(kFactChildren)); err != AXError::success) return err;
  std::vector<ObjectRef> refs;
  {
    std::lock_guard lock(e.mutex);
    refs = e.facts.children;
  }
  std::vector<std::shared_ptr<AtspiElement>> children;
  std::vector<std::pair<AtspiElement*, uint32_t>> wanted;
  // Null references are skipped. children keeps the shared pointers alive while wanted passes raw
  // pointers to fetch.
  for (const auto& r : refs) {
    if (isNullRef(r)) continue;
    children.push_back(e.app->element(r));
    wanted.emplace_back(children.back().get(), childFacts);
  }
  // An application's windows are few: asking them is cheaper than its bulk read, which a large
  // application answers slowly.
  e.app->fetch(wanted, !e.isApplication);
  AXArray result;
  for (auto& child : children) {
    bool pass = false;
    {
      std::lock_guard lock(child->mutex);
      // A child passes only if every requested fact came back without error and keep accepts it,
      // so a failed child is left out instead of failing the list. Example: with states requested
      // for three children, one with a states error and one not showing, the result holds one
      // element.
      bool fetched = true;
      for (uint32_t f = 0; f < kFactCount; ++f) {
        if ((childFacts & (1u << f)) && child->facts.error[f] != AXError::success) fetched = false;
      }
      pass = fetched && keep(child->facts);
    }
    if (pass) result.emplace_back(AXElementRef(child));
  }
  out = AXValue(std::move(result));
  return AXError::success;
}

// The focused element is looked for inside the focused window only, never across the whole
// application: from the bulk read's states where the application answers it (no further call),
// else by one Collection search of that window for its first focused element.
AXError focusedUIElement(AtspiElement& app, AXValue& out) {
  // Reads focusedWindow through readAttribute, so any error there, including noValue when no
  // window is active, is returned unchanged.
  AXValue window;
  if (AXError err = readAttribute(app, ax::focusedWindow, window); err != AXError::success) return err;
  auto* w = static_cast<AtspiElement*>(window.element()->get());
  // With a bulk read, the focused element is looked up below the window's path without any D-Bus
  // call; no match means noValue.
  if (app.app->bulkLoaded()) {
    auto path = app.app->bulkFocusedInside(w->ref.path);
    if (!path) return AXError::noValue;
    out = elementValue(app, {w->ref.bus, *path});
    return AXError::success;
  }
  Message m = Message::methodCall(w->ref.bus, w->ref.path, kCollection, "GetMatches");
  if (!m) return AXError::invalidUIElement;
  const uint32_t canonical = 1;
  const int32_t count = 1;
  // The rule asks for elements whose states include focused in the first word and nothing in the
  // second. It requests canonical sort order and at most one match; the trailing boolean is the
  // interface's traverse flag.
  m.addAllStatesMatchRule({1u << kStateFocused, 0}).addUint32(canonical).addInt32(count).addBool(true);

  // A pooled connection to the window's bus is leased for the call; if none is available, the
  // result is cannotComplete.
  Lease c(app.app->state->pool, w->ref.bus);
  if (!c) return AXError::cannotComplete;
  Reply reply = c->call(m, app.app->state->pool.callTimeoutMs());
  if (!reply.ok()) {
    AXError e = errorFromCall(reply.error);
    // A window without the Collection interface surfaces as attributeUnsupported and is reported
    // as noValue; other call errors pass through.
    return e == AXError::attributeUnsupported ? AXError::noValue : e;
  }
  std::vector<ObjectRef> matches;
  Reader r(reply.message.get());
  // An unreadable reply, an empty match list or a null first match all mean there is no focused
  // element.
  if (!r.readObjectRefArray(matches) || matches.empty() || isNullRef(matches[0])) {
    return AXError::noValue;
  }
  out = elementValue(app, matches[0]);
  return AXError::success;
}

AXError readValue(AtspiElement& e, AXValue& out);
AXError readWindow(AtspiElement& e, AXValue& out);

}  // namespace

// Facts to prefetch before the role is known: 0 for unknown attributes and for those needing
// nothing, such as focusedUIElement or position on the application.
uint32_t firstFacts(std::string_view attribute, bool isApplication) {
  const AttributeRow* r = row(attribute);
  if (r == nullptr) return 0;
  return isApplication ? r->applicationFacts : r->facts;
}

// Second-round facts chosen by role. Example: a slider (51) asking for value gets the
// current-value fact, a combo box gets text and name for readValue's name fallback, and a password
// field gets nothing. The combo box test must precede the text-value test, which would also match
// it.
uint32_t secondFacts(std::string_view a, const NodeFacts& f) {
  if (a == ax::roleDescription) return bit(kFactRoleName);
  if (a == ax::role && roleNeedsStates(f.role)) return bit(kFactStates);
  if (a == ax::value) {
    if (isPasswordRole(f.role)) return 0;
    if (isRangeRole(f.role)) return bit(kFactCurrentValue);
    if (isToggleRole(f.role)) return bit(kFactStates);
    if (f.role == kRoleComboBox) return bit(kFactText) | bit(kFactName);
    if (isTextValueRole(f.role)) return bit(kFactText);
  }
  return 0;
}

std::vector<std::string_view> attributeNames(bool isApplication, uint32_t role) {
  std::vector<std::string_view> names;
  for (const AttributeRow& r : kAttributes) {
    // Application elements skip element-only rows and other elements skip application-only rows.
    // Example: the application lists role, roleDescription, title, children, windows,
    // focusedWindow, mainWindow and focusedUIElement.
    if (isApplication ? r.namedBy == NamedBy::elements : r.namedBy == NamedBy::application) continue;
    // forRole filters only non-application elements; a push button, for instance, lists no value,
    // rows, tabs or selected children.
    if (!isApplication && r.forRole != nullptr && !r.forRole(role)) continue;
    names.push_back(r.name);
  }
  return names;
}

AXError readAttribute(AtspiElement& e, std::string_view a, AXValue& out) {
  // With no bus, the application's stored error is returned for every attribute.
  if (e.app->bus.empty()) return e.app->missing;
  // Runs fn on the facts under e's mutex and returns its result, so each read sees one consistent
  // snapshot.
  auto lockedFacts = [&e](auto&& fn) {
    std::lock_guard lock(e.mutex);
    return fn(e.facts);
  };

  if (a == ax::role || a == ax::subrole) {
    if (AXError err = e.need(bit(kFactRole)); err != AXError::success) return err;
    // Only text and entry roles need states for their role, to tell AXTextArea from AXTextField.
    if (a == ax::role && roleNeedsStates(lockedFacts([](const NodeFacts& f) { return f.role; }))) {
      if (AXError err = e.need(bit(kFactStates)); err != AXError::success) return err;
    }
    return lockedFacts([&](const NodeFacts& f) {
      if (a == ax::role) {
        out = AXValue(axRole(f.role, f.states));
        return AXError::success;
      }
      auto sub = axSubrole(f.role);
      if (!sub) return AXError::noValue;
      out = AXValue(*sub);
      return AXError::success;
    });
  }
  if (a == ax::roleDescription) {
    if (AXError err = e.need(bit(kFactRole) | bit(kFactRoleName)); err != AXError::success) return err;
    return lockedFacts([&](const NodeFacts& f) {
      out = AXValue(f.roleName);
      return AXError::success;
    });
  }
  if (a == ax::title || a == ax::description || a == ax::identifier) {
    const Fact fact = a == ax::title ? kFactName : a == ax::description ? kFactDescription : kFactAccessibleId;
    if (AXError err = e.need(bit(fact)); err != AXError::success) {
      // An attributeUnsupported from fetching becomes noValue. Below, an empty title is still
      // returned as an empty string, while an empty description or identifier is noValue.
      return err == AXError::attributeUnsupported ? AXError::noValue : err;
    }
    return lockedFacts([&](const NodeFacts& f) {
      const std::string& s = fact == kFactName ? f.name : fact == kFactDescription ? f.description : f.accessibleId;
      if (s.empty() && fact != kFactName) return AXError::noValue;
      out = AXValue(s);
      return AXError::success;
    });
  }
  if (a == ax::position || a == ax::size) {
    if (e.isApplication) return AXError::attributeUnsupported;
    if (AXError err = e.need(bit(kFactExtents)); err != AXError::success) return err;
    // Position is made relative to the application's origin. Example: extents {100, 50, 200, 30}
    // with origin {10, 20} give position (90, 30) and size 200 × 30.
    const AXPoint origin = e.app->origin;
    return lockedFacts([&](const NodeFacts& f) {
      // Toolkits report elements that are not on screen (closed menus) at the lowest integer.
      if (f.extents[0] == INT32_MIN || f.extents[1] == INT32_MIN) return AXError::noValue;
      if (a == ax::position) out = AXValue(AXPoint{f.extents[0] - origin.x, f.extents[1] - origin.y});
      else out = AXValue(AXSize{static_cast<double>(f.extents[2]), static_cast<double>(f.extents[3])});
      return AXError::success;
    });
  }
  if (a == ax::enabled || a == ax::focused || a == ax::expanded || a == ax::disclosing) {
    if (e.isApplication) return AXError::attributeUnsupported;
    if (AXError err = e.need(bit(kFactStates)); err != AXError::success) return err;
    return lockedFacts([&](const NodeFacts& f) {
      if (a == ax::enabled) {
        // Either the enabled or the sensitive bit counts as enabled.
        out = AXValue::boolean(hasState(f.states, kStateEnabled) ||
                               hasState(f.states, kStateSensitive));
      } else if (a == ax::focused) {
        out = AXValue::boolean(hasState(f.states, kStateFocused));
      } else {
        const bool expanded = hasState(f.states, kStateExpanded);
        // Expanded and disclosing share one answer. An element that is neither expanded nor
        // expandable reports them as unsupported instead of false.
        if (!expanded && !hasState(f.states, kStateExpandable)) {
          return AXError::attributeUnsupported;
        }
        out = AXValue::boolean(expanded);
      }
      return AXError::success;
    });
  }
  if (a == ax::value) return readValue(e, out);
  if (a == ax::parent) {
    // The application element is the top of the tree, so it has no parent.
    if (e.isApplication) return AXError::noValue;
    if (AXError err = e.need(bit(kFactParent)); err != AXError::success) return err;
    ObjectRef parent = lockedFacts([](const NodeFacts& f) { return f.parent; });
    if (isNullRef(parent)) return AXError::noValue;
    out = elementValue(e, parent);
    return AXError::success;
  }
  if (a == ax::window) return readWindow(e, out);
  // An application's windows are its children, unfiltered apart from dropping null references.
  if (a == ax::children || (a == ax::windows && e.isApplication)) {
    if (AXError err = e.need(bit(kFactChildren)); err != AXError::success) return err;
    std::vector<ObjectRef> refs = lockedFacts([](const NodeFacts& f) { return f.children; });
    AXArray values;
    values.reserve(refs.size());
    for (const auto& r : refs) {
      if (!isNullRef(r)) values.push_back(elementValue(e, r));
    }
    out = AXValue(std::move(values));
    return AXError::success;
  }
  if (a == ax::visibleChildren || a == ax::rows || a == ax::tabs || a == ax::selectedChildren) {
    // These attributes are role-gated: after the role fetch, a role outside the matching class
    // gets attributeUnsupported.
    if (e.isApplication) return AXError::attributeUnsupported;
    if (AXError err = e.need(bit(kFactRole)); err != AXError::success) return err;
    const uint32_t role = lockedFacts([](const NodeFacts& f) { return f.role; });
    if (a == ax::visibleChildren && hasVisibleChildrenRole(role)) {
      return filteredChildren(e, bit(kFactStates), [](const NodeFacts& f) {
        return hasState(f.states, kStateShowing);
      }, out);
    }
    if (a == ax::rows && hasRowsRole(role)) {
      return filteredChildren(e, bit(kFactRole), [](const NodeFacts& f) { return isRowRole(f.role); }, out);
    }
    if (a == ax::tabs && role == kRolePageTabList) {
      return filteredChildren(e, bit(kFactRole), [](const NodeFacts& f) { return f.role == kRolePageTab; }, out);
    }
    if (a == ax::selectedChildren && hasSelectionRole(role)) {
      return filteredChildren(e, bit(kFactStates), [](const NodeFacts& f) {
        return hasState(f.states, kStateSelected);
      }, out);
    }
    return AXError::attributeUnsupported;
  }
  if (e.isApplication && (a == ax::focusedWindow || a == ax::mainWindow)) {
    AXValue windows;
    // Role and states are fetched for every child at once, and children whose fetch failed are
    // already excluded.
    if (AXError err = filteredChildren(e, bit(kFactRole) | bit(kFactStates), [](const NodeFacts&) { return true; }, windows);
        err != AXError::success) {
      return err;
    }
    // Focused window: the one marked active. Main window: that one too, else the first window
    // on screen; the active mark follows the window manager's focus with some delay.
    for (int pass = 0; pass < 2; ++pass) {
      // Pass 0 looks for the active state. Only mainWindow takes pass 1, which picks the first
      // showing child with a window role, in child order.
      if (pass == 1 && a == ax::focusedWindow) break;
      for (const AXValue& w : *windows.array()) {
        auto* child = static_cast<AtspiElement*>(w.element()->get());
        std::lock_guard lock(child->mutex);
        const NodeFacts& f = child->facts;
        const bool match = pass == 0 ? hasState(f.states, kStateActive)
                                     : isWindowRole(f.role) && hasState(f.states, kStateShowing);
        if (match) {
          out = w;
          return AXError::success;
        }
      }
    }
    return AXError::noValue;
  }
  if (e.isApplication && a == ax::focusedUIElement) return focusedUIElement(e, out);
  return AXError::attributeUnsupported;
}

namespace {

AXError readValue(AtspiElement& e, AXValue& out) {
  // The role is fetched first and copied locally; states, the current value or the text are then
  // fetched only for the class the role falls in.
  if (e.isApplication) return AXError::attributeUnsupported;
  if (AXError err = e.need(bit(kFactRole)); err != AXError::success) return err;
  NodeFacts f;
  {
    std::lock_guard lock(e.mutex);
    f.role = e.facts.role;
  }
  // A password field's text never leaves the back end, whatever the toolkit would answer.
  if (isPasswordRole(f.role)) return AXError::noValue;
  if (isToggleRole(f.role)) {
    if (AXError err = e.need(bit(kFactStates)); err != AXError::success) return err;
    {
      std::lock_guard lock(e.mutex);
      f.states = e.facts.states;
    }
    const bool mixed = hasState(f.states, kStateIndeterminate);
    // Indeterminate wins over checked: a mixed state gives 2, checked gives 1, and anything else
    // gives 0.
    out = AXValue::number(mixed ? 2 : hasState(f.states, kStateChecked) ? 1 : 0);
    return AXError::success;
  }
  if (isRangeRole(f.role)) {
    if (AXError err = e.need(bit(kFactCurrentValue)); err != AXError::success) return err;
    std::lock_guard lock(e.mutex);
    out = AXValue::number(e.facts.currentValue);
    return AXError::success;
  }
  if (isTextValueRole(f.role)) {
    AXError err = e.need(bit(kFactText));
    if (err == AXError::success) {
      std::lock_guard lock(e.mutex);
      out = AXValue(e.facts.text);
      return AXError::success;
    }
    // A combo box whose text cannot be fetched falls back to its name; if that also fails, the
    // text error is what gets reported.
    if (f.role == kRoleComboBox && e.need(bit(kFactName)) == AXError::success) {
      std::lock_guard lock(e.mutex);
      out = AXValue(e.facts.name);
      return AXError::success;
    }
    return err == AXError::attributeUnsupported ? AXError::noValue : err;
  }
  // Roles outside every value class do not have this attribute.
  return AXError::attributeUnsupported;
}

AXError readWindow(AtspiElement& e, AXValue& out) {
  if (e.isApplication) return AXError::attributeUnsupported;
  // Starts from the shared element for e's own ref, so each step of the walk is held by a shared
  // pointer.
  std::shared_ptr<AtspiElement> current = e.app->element(e.ref);
  for (int step = 0; step < kMaxParentSteps; ++step) {
    if (AXError err = current->need(bit(kFactParent)); err != AXError::success) return err;
    ObjectRef parent;
    {
      std::lock_guard lock(current->mutex);
      parent = current->facts.parent;
    }
    if (isNullRef(parent)) return AXError::noValue;
    // The element whose parent is the root path is the window; if e's own parent is the root, e
    // itself is returned.
    if (parent.path == kRootPath) {
      out = AXValue(AXElementRef(current));
      return AXError::success;
    }
    current = e.app->element(parent);
  }
  return AXError::noValue;
}

}  // namespace

}  // namespace kestrune::platform::atspi

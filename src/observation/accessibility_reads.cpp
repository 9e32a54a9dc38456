// Typed reads of accessibility attributes, and the collection of an element's children.
//
// Every read gives an absent value (or an empty list) for a failed request, a missing value or a
// value of another kind; none throws. Every read first looks at the scope's deadline and makes no
// request once it has passed, so a slow application cannot hold a fast snapshot past it by more
// than the one call already under way.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "foundation/numbers.h"
#include "foundation/text.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/snapshot_internals.h"

namespace kestrune {

using namespace snapshot_internal;

using platform::AXArray;
using platform::AXElementRef;
using platform::AXError;
using platform::AXValue;

namespace {

// These are compared against a trimmed, lowercased string in boolOf. The static_assert pins their
// lengths, so a changed literal fails to compile.
constexpr std::string_view kAffirmative = "true";
constexpr std::string_view kNegative = "false";
static_assert(kAffirmative.size() == 4 && kNegative.size() == 5);

// The text of a number as the value of an element shows it: 1 and 0 for true and false, whole
// numbers without a fraction, others in their shortest decimal form.
std::string numberText(const platform::AXNumber& n) {
  // A boolean number prints as "1" for any nonzero value, so a boolean holding 2 still reads "1".
  if (n.isBoolean) return n.value != 0 ? "1" : "0";
  // Values that are finite, whole and within int64 print without a fraction: 3.0 gives "3". 2.5,
  // NaN, infinities and huge whole values fall through to the shortest decimal form.
  if (std::isfinite(n.value) && n.value == std::trunc(n.value) && numbers::fitsInt64(n.value)) {
    return numbers::integerText(static_cast<long long>(n.value));
  }
  return numbers::shortestDecimalText(n.value);
}

// Strings pass through unchanged, numbers go through numberText, and every other kind (point,
// size, element, array) gives absent.
std::optional<std::string> textOf(const AXValue& v) {
  if (const std::string* s = v.string()) return *s;
  if (const platform::AXNumber* n = v.numberValue()) return numberText(*n);
  return std::nullopt;
}

std::optional<bool> boolOf(const AXValue& v) {
  // Any nonzero number is true. Strings are trimmed and lowercased first, so " TRUE\n" and "0" are
  // recognised, while "yes" or "on" give absent.
  if (const platform::AXNumber* n = v.numberValue()) return n->value != 0;
  if (const std::string* s = v.string()) {
    const std::string key = text::lowercased(text::trimWhitespaceAndNewlines(*s));
    if (key == kAffirmative || key == "1") return true;
    if (key == kNegative || key == "0") return false;
  }
  return std::nullopt;
}

const AXElementRef* elementOf(const AXValue& v) {
  const AXElementRef* e = v.element();
  // An element value holding a null reference is treated like a value of another kind, so callers
  // only ever see non-null elements.
  return e != nullptr && *e != nullptr ? e : nullptr;
}

// Reads one attribute; absent when the read fails or the deadline has passed.
std::optional<AXValue> copyValue(const AXReadScope& scope, const AXElementRef& element, std::string_view attribute) {
  // The deadline is checked before the request, so at most the call already under way can run past
  // it.
  if (element == nullptr || scope.deadlinePassed()) return std::nullopt;
  AXValue out;
  if (scope.ax.copyAttributeValue(element, attribute, out) != AXError::success) return std::nullopt;
  return out;
}

// The value when it is of kind T.
template <class T>
std::optional<T> valueOfKind(const AXValue* v) {
  // Reads the alternative of the storage variant and copies it out; a null pointer or another
  // alternative gives absent.
  const T* typed = v != nullptr ? std::get_if<T>(&v->storage) : nullptr;
  return typed ? std::optional<T>(*typed) : std::nullopt;
}
template <class T>
std::optional<T> valueOfKind(const std::optional<AXValue>& v) {
  // Lets the single-attribute reads pass copyValue's optional result straight through.
  return valueOfKind<T>(v ? &*v : nullptr);
}

// A result list of distinct elements, by the back end's element identity.
class DistinctElements {
 public:
  // Both containers reserve the same amount because every added element goes into both.
  explicit DistinctElements(size_t reserve) {
    list_.reserve(reserve);
    seen_.reserve(reserve);
  }
  bool add(const AXElementRef& e) {
    // The identity set rejects an element already added, even through another reference, so the
    // first occurrence keeps its place in the list.
    if (!seen_.insert(platform::elementIdentity(e)).second) return false;
    list_.push_back(e);
    return true;
  }
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  // Moves the list out but leaves seen_ filled, so take is the last call made on one of these
  // objects.
  std::vector<AXElementRef> take() { return std::move(list_); }

 private:
  std::vector<AXElementRef> list_;  // holds every element whose identity is in seen_
  std::unordered_set<uintptr_t> seen_;
};

}  // namespace

AXElementRef snapshot_internal::readElementAttribute(const AXReadScope& scope, const AXElementRef& element,
                                                     std::string_view attribute) {
  // Absent for a failed read, a passed deadline, or a value that is not a non-null element.
  const auto v = copyValue(scope, element, attribute);
  if (!v) return nullptr;
  const AXElementRef* e = elementOf(*v);
  return e ? *e : nullptr;
}

std::optional<std::string> snapshot_internal::readStringAttribute(const AXReadScope& scope,
                                                                  const AXElementRef& element,
                                                                  std::string_view attribute) {
  return valueOfKind<std::string>(copyValue(scope, element, attribute));
}

std::optional<std::string> AccessibilityTreeExtractor::readValueText(const AXReadScope& scope,
                                                                     const AXElementRef& element) {
  // Uses textOf, so a numeric value such as a slider position comes back as text ("42", "0.5")
  // rather than absent.
  const auto v = copyValue(scope, element, platform::ax::value);
  return v ? textOf(*v) : std::nullopt;
}

std::optional<bool> AccessibilityTreeExtractor::readBoolAttribute(const AXReadScope& scope, const AXElementRef& element,
                                                                  std::string_view attribute) {
  const auto v = copyValue(scope, element, attribute);
  return v ? boolOf(*v) : std::nullopt;
}

std::optional<platform::AXPoint> AccessibilityTreeExtractor::readPointAttribute(const AXReadScope& scope,
                                                                                const AXElementRef& element,
                                                                                std::string_view attribute) {
  return valueOfKind<platform::AXPoint>(copyValue(scope, element, attribute));
}

std::optional<platform::AXSize> AccessibilityTreeExtractor::readSizeAttribute(const AXReadScope& scope,
                                                                              const AXElementRef& element,
                                                                              std::string_view attribute) {
  return valueOfKind<platform::AXSize>(copyValue(scope, element, attribute));
}

std::vector<std::string> AccessibilityTreeExtractor::actionNames(const AXReadScope& scope,
                                                                 const AXElementRef& element) {
  if (element == nullptr || scope.deadlinePassed()) return {};
  std::vector<std::string> out;
  if (scope.ax.copyActionNames(element, out) != AXError::success) return {};
  return out;
}

std::optional<AccessibilityTreeExtractor::AttributeBatch> AccessibilityTreeExtractor::readAttributeBatch(
    const AXReadScope& scope, const AXElementRef& element, const std::vector<std::string>& names) {
  // An empty name list gives an empty batch before the element or the deadline is checked, so it
  // succeeds even for a null element.
  if (names.empty()) return AttributeBatch{};
  if (element == nullptr || scope.deadlinePassed()) return std::nullopt;
  std::vector<AXValue> values;
  if (scope.ax.copyMultipleAttributeValues(element, names, values) != AXError::success) return std::nullopt;
  // Values pair with names by index, so a reply of the wrong length cannot be matched and the
  // whole batch is dropped.
  if (values.size() != names.size()) return std::nullopt;
  AttributeBatch batch;
  for (size_t i = 0; i < names.size(); ++i) {
    // An attribute that failed is simply missing from the batch. insert_or_assign means a name
    // listed twice keeps its later value.
    if (values[i].error() != nullptr) continue;  // this attribute failed
    batch.insert_or_assign(names[i], std::move(values[i]));
  }
  return batch;
}

namespace {
const AXValue* batchValue(const AccessibilityTreeExtractor::AttributeBatch& batch, std::string_view name) {
  auto it = batch.find(name);
  return it == batch.end() ? nullptr : &it->second;
}
}  // namespace

std::optional<std::string> AccessibilityTreeExtractor::batchString(const AttributeBatch& batch, std::string_view name) {
  return valueOfKind<std::string>(batchValue(batch, name));
}

// Unlike batchString, numbers count here and become text through numberText.
std::optional<std::string> snapshot_internal::batchText(const AttributeBatch& batch, std::string_view name) {
  const AXValue* v = batchValue(batch, name);
  return v ? textOf(*v) : std::nullopt;
}

std::optional<bool> snapshot_internal::batchBool(const AttributeBatch& batch, std::string_view name) {
  const AXValue* v = batchValue(batch, name);
  return v ? boolOf(*v) : std::nullopt;
}

std::optional<platform::AXPoint> AccessibilityTreeExtractor::batchPoint(const AttributeBatch& batch,
                                                                        std::string_view name) {
  return valueOfKind<platform::AXPoint>(batchValue(batch, name));
}

std::optional<platform::AXSize> snapshot_internal::batchSize(const AttributeBatch& batch,
                                                             std::string_view name) {
  return valueOfKind<platform::AXSize>(batchValue(batch, name));
}

std::vector<AXElementRef> AccessibilityTreeExtractor::readChildrenAttribute(const AXReadScope& scope,
                                                                            const AXElementRef& element,
                                                                            std::string_view attribute,
                                                                            int64_t pageSize, int64_t maxCount) {
  // The reserve is capped at 64 so that a large maxCount does not allocate up front.
  if (maxCount < 1 || element == nullptr) return {};
  DistinctElements result(static_cast<size_t>(std::min<int64_t>(maxCount, 64)));
  if (scope.deadlinePassed()) return {};

  int64_t wholeLimit = maxCount;
  int64_t count = 0;
  // Paging runs only when the count query succeeds with at least one value. Otherwise the
  // whole-value read below fills the result up to maxCount.
  if (scope.ax.getAttributeValueCount(element, attribute, count) == AXError::success && count >= 1) {
    const int64_t limit = std::min(maxCount, count);
    // A page size of zero or less pages one value at a time. For example, maxCount 100, count 250
    // and pageSize 40 give limit 100 and pages of 40.
    const int64_t page = pageSize > 0 ? std::min(pageSize, limit) : 1;
    int64_t index = 0;
    while (static_cast<int64_t>(result.size()) < limit) {
      // A deadline hit between pages returns what has been gathered, without trying the
      // whole-value read.
      if (scope.deadlinePassed()) return result.take();
      // Each request is bounded by what remains in the list, what is still wanted and the page.
      // Continuing the example, after 80 distinct elements n = min(170, 20, 40) = 20. n is always
      // at least 1, so the loop ends.
      const int64_t n = std::min({count - index, limit - static_cast<int64_t>(result.size()), page});
      AXArray values;
      // A failed page stops paging, and the whole-value read below may still top up the result.
      if (scope.ax.copyAttributeValues(element, attribute, index, n, values) != AXError::success) break;
      for (const AXValue& v : values) {
        if (static_cast<int64_t>(result.size()) >= limit) break;
        if (const AXElementRef* e = elementOf(v)) result.add(*e);
      }
      // Advancing by the requested count means a short reply, duplicates or non-element values do
      // not cause the same range to be fetched again. The result may then stay below the limit.
      index += n;  // the requested number, whatever came back
      if (index >= count) break;
    }
    // If paging fell short, the whole-value read tops up only to the reported count, not to
    // maxCount.
    if (static_cast<int64_t>(result.size()) >= limit) return result.take();
    wholeLimit = limit;
  }

  if (static_cast<int64_t>(result.size()) >= wholeLimit) return result.take();
  // Goes through the same DistinctElements, so elements already found by paging are not added
  // twice. copyValue checks the deadline again.
  const auto whole = copyValue(scope, element, attribute);
  if (!whole || whole->array() == nullptr) return result.take();
  for (const AXValue& v : *whole->array()) {
    if (static_cast<int64_t>(result.size()) >= wholeLimit) break;
    if (const AXElementRef* e = elementOf(v)) result.add(*e);
  }
  return result.take();
}

// ---- children collection

namespace {

// These three names must stay the first three entries of extendedChildAttributes, because
// childAttributeProbeNames drops exactly three.
const std::vector<std::string>& basicChildAttributes() {
  static const std::vector<std::string> names = {"AXChildren", "AXVisibleChildren", "AXContents"};
  return names;
}

const std::vector<std::string>& extendedChildAttributes() {
  // Lists of rows, columns, tabs and selections; headers, splitters, and the children in the
  // order that keyboard navigation visits them.
  static const std::vector<std::string> names = {
      "AXChildren",     "AXVisibleChildren", "AXContents",        "AXRows",
      "AXColumns",      "AXTabs",            "AXHeader",          "AXSelectedChildren",
      "AXSelectedRows", "AXSelectedColumns", "AXSplitters",       "AXChildrenInNavigationOrder"};
  static_assert(std::string_view("AXHeader").size() == 8 && std::string_view("AXSplitters").size() == 11 &&
                std::string_view("AXChildrenInNavigationOrder").size() == 27);
  return names;
}

// An unknown or empty role counts as a container, so every listed attribute is read for it.
bool wantsAllChildAttributes(const std::optional<std::string>& roleKey) {
  if (!roleKey || roleKey->empty()) return true;
  return containsAnyKeyword(*roleKey, containerRoleKeywords());
}

}  // namespace

const std::vector<std::string>& snapshot_internal::childAttributeProbeNames() {
  // Takes the extended names minus the first three basic ones. Reordering either list changes
  // which names are probed.
  static const std::vector<std::string> names(extendedChildAttributes().begin() + 3, extendedChildAttributes().end());
  return names;
}

// Role keywords are matched against lowercased roles ("axbutton"), as plain substrings.
const std::vector<std::string>& snapshot_internal::containerRoleKeywords() {
  // Plain substring matching: "group" also matches "axsplitgroup" and "axtabgroup", so some
  // entries overlap.
  static const std::vector<std::string> keywords = {"window", "group",  "scrollarea", "splitgroup", "tabgroup",
                                                    "toolbar", "layout", "sheet",      "webarea"};
  return keywords;
}

const std::vector<std::string>& snapshot_internal::probedRoleKeywords() {
  // Substrings overlap here too: "axbrowser" matches both "row" and "browser".
  static const std::vector<std::string> keywords = {
      "list",     "outline", "table",      "row",        "column",  "cell",      "browser", "menu",  "grid",
      "combobox", "popup",   "disclosure", "collection", "section", "container", "pane",    "drawer", "tree"};
  return keywords;
}

// Leaf keywords are checked before probed ones in childAttributeScope, so "axmenubutton", which
// contains both "menu" and "button", gets only the basic names.
const std::vector<std::string>& snapshot_internal::leafRoleKeywords() {
  static const std::vector<std::string> keywords = {"button", "statictext", "textfield", "textarea",
                                                    "checkbox", "image",    "slider",    "link"};
  return keywords;
}

// Linear scan that stops at the first keyword found anywhere in the text.
bool snapshot_internal::containsAnyKeyword(std::string_view text, const std::vector<std::string>& keywords) {
  for (const auto& k : keywords) {
    if (text.find(k) != std::string_view::npos) return true;
  }
  return false;
}

namespace {
// An absent role stays absent; otherwise " AXButton " becomes "axbutton", the form the keyword
// lists expect.
std::optional<std::string> roleKeyOf(const std::optional<std::string>& role) {
  if (!role) return std::nullopt;
  return text::lowercased(text::trimWhitespaceAndNewlines(*role));
}
}  // namespace

AccessibilityTreeExtractor::ChildAttributeScope AccessibilityTreeExtractor::childAttributeScope(
    const SnapshotTraversalConfig& options, const std::optional<std::string>& roleKey) {
  // Without the extended profile every role gets the basic names. With it, an unknown role gets
  // all names, leaves get the basic ones, and probed roles get all names.
  if (options.childProfile != ChildProfile::extended) return ChildAttributeScope::basicNames;
  if (!roleKey || roleKey->empty()) return ChildAttributeScope::extendedNames;
  if (containsAnyKeyword(*roleKey, leafRoleKeywords())) return ChildAttributeScope::basicNames;
  if (containsAnyKeyword(*roleKey, probedRoleKeywords())) return ChildAttributeScope::extendedNames;
  // Roles matching neither list read the basic names first and fall back to the probe names only
  // when those find nothing.
  return ChildAttributeScope::basicNamesWithFallback;
}

std::vector<AXElementRef> AccessibilityTreeExtractor::collectChildren(const AXReadScope& scope,
                                                                      const AXElementRef& element,
                                                                      const SnapshotTraversalConfig& options,
                                                                      const std::optional<std::string>& role) {
  // A cap of zero or less makes no requests at all.
  const int64_t cap = options.childCap;
  if (cap <= 0) return {};
  const std::optional<std::string> roleKey = roleKeyOf(role);
  const ChildAttributeScope attributeScope = childAttributeScope(options, roleKey);
  const std::vector<std::string>& names =
      attributeScope == ChildAttributeScope::extendedNames ? extendedChildAttributes() : basicChildAttributes();

  DistinctElements result(8);
  // Recomputed on every call because the result grows inside readOne.
  const auto room = [&] { return cap - static_cast<int64_t>(result.size()); };
  const auto readOne = [&](std::string_view name) {
    if (room() <= 0) return;
    // The room is passed as maxCount. readChildrenAttribute removes duplicates within one
    // attribute, and result.add removes those across attributes, so a child listed under two names
    // counts once.
    for (const AXElementRef& child : readChildrenAttribute(scope, element, name, options.pageSize, room())) {
      if (room() <= 0) break;
      result.add(child);
    }
    if (room() <= 0) return;
    // A second read of the same attribute catches attributes whose value is a single element
    // rather than a list.
    if (AXElementRef single = readElementAttribute(scope, element, name)) result.add(single);
  };

  // Visible children are read first so they take the cap before other lists. The other names are
  // read only when nothing visible was found or the role is a container or unknown.
  readOne(platform::ax::visibleChildren);
  if (result.empty() || wantsAllChildAttributes(roleKey)) {
    for (const auto& name : names) {
      // Skips the attribute already read above.
      if (name != platform::ax::visibleChildren) readOne(name);
    }
  }
  // Only roles matching neither keyword list reach this step, and only when the basic names gave
  // nothing.
  if (attributeScope == ChildAttributeScope::basicNamesWithFallback && result.empty()) {
    for (const auto& name : childAttributeProbeNames()) readOne(name);
  }
  return result.take();
}

}  // namespace kestrune

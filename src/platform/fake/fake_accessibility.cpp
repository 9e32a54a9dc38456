/*
 * Answers accessibility requests from FakeAXNode attributes that a test builds by hand. Each
 * request is first appended to the log under the mutex, and is then answered from the node without
 * holding the lock. Element requests pass the same checks in order: a reference that is not a
 * FakeAXNode gives illegalArgument, and a gone node gives invalidUIElement. After that comes the
 * node's forced error for that request kind, where it has one, and then the attribute lookup.
 * createApplication hands out the node registered for a process, or a fresh gone node when there
 * is none.
 */
#include "platform/fake/fake_accessibility.h"

#include <algorithm>

namespace kestrune::platform {

namespace {

// The node behind a reference, or null for a reference of another back end.
FakeAXNode* nodeOf(const AXElementRef& element) {
  return dynamic_cast<FakeAXNode*>(element.get());
}

std::string nameOf(const AXElementRef& element) {
  const FakeAXNode* node = nodeOf(element);
  // Foreign or missing references are logged with an empty element name, the same as requests that
  // take no element.
  return node ? node->name : std::string();
}

// Common gate of every element request: a foreign or missing reference is an illegal argument,
// a node that is gone an invalid element.
AXError usable(const FakeAXNode* node) {
  if (node == nullptr) return AXError::illegalArgument;
  if (node->gone) return AXError::invalidUIElement;
  return AXError::success;
}

// On failure `value` is left untouched, and an attribute stored as an error value fails with that
// error instead of being returned.
AXError lookup(const FakeAXNode& node, std::string_view attribute, const AXValue*& value) {
  auto it = node.attributes.find(attribute);
  if (it == node.attributes.end()) return AXError::attributeUnsupported;
  if (const AXError* e = it->second.error()) return *e;
  value = &it->second;
  return AXError::success;
}

// The element is recorded only by node name, so two nodes with the same name log identically.
FakeAXRequest request(FakeAXRequest::Kind kind, const AXElementRef* element = nullptr,
                      std::string_view attribute = {}) {
  FakeAXRequest r;
  r.kind = kind;
  if (element) r.element = nameOf(*element);
  r.attribute = std::string(attribute);
  return r;
}

}  // namespace

FakeAccessibility::~FakeAccessibility() {
  // Attribute values hold references to other nodes (children, parents): clear them so that the
  // cycles do not keep the nodes alive.
  for (auto& node : nodes_) node->attributes.clear();
  // setApplication accepts any node, not only ones from addNode, so application nodes are cleared
  // as well.
  for (auto& [pid, app] : applications_) app->attributes.clear();
}

// Only the push into nodes_ needs the lock. createApplication calls this after releasing mutex_,
// because std::mutex is not recursive.
std::shared_ptr<FakeAXNode> FakeAccessibility::addNode(std::string name) {
  auto node = std::make_shared<FakeAXNode>(std::move(name));
  std::lock_guard lock(mutex_);
  nodes_.push_back(node);
  return node;
}

// Static and lock-free: it writes the parent's map directly, so it must not run while requests
// read that parent. Any earlier children list is replaced.
void FakeAccessibility::setChildren(const std::shared_ptr<FakeAXNode>& parent,
                                    const std::vector<std::shared_ptr<FakeAXNode>>& children) {
  AXArray values;
  values.reserve(children.size());
  for (const auto& child : children) values.emplace_back(AXElementRef(child));
  parent->attributes.insert_or_assign(std::string(ax::children), AXValue(std::move(values)));
}

void FakeAccessibility::setApplication(int32_t processID, std::shared_ptr<FakeAXNode> app) {
  std::lock_guard lock(mutex_);
  applications_[processID] = std::move(app);
}

void FakeAccessibility::setTrusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

std::vector<FakeAXRequest> FakeAccessibility::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeAccessibility::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void FakeAccessibility::log(FakeAXRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

bool FakeAccessibility::isProcessTrusted() {
  // log takes mutex_ itself, so the request is logged before the lock below is taken, never inside
  // it.
  log(request(FakeAXRequest::Kind::isProcessTrusted));
  std::lock_guard lock(mutex_);
  return trusted_;
}

bool FakeAccessibility::enableAccessibility() {
  log(request(FakeAXRequest::Kind::enableAccessibility));
  std::lock_guard lock(mutex_);
  // Grants trust unconditionally, so isProcessTrusted returns true from then on until
  // setTrusted(false).
  trusted_ = true;
  return true;
}

AXElementRef FakeAccessibility::createApplication(int32_t processID) {
  FakeAXRequest r = request(FakeAXRequest::Kind::createApplication);
  r.processID = processID;
  log(std::move(r));
  {
    std::lock_guard lock(mutex_);
    auto it = applications_.find(processID);
    if (it != applications_.end()) return it->second;
  }
  // An unknown process gets a new gone node, so every request on it fails with invalidUIElement.
  // Each such call adds another node to nodes_.
  auto missing = addNode("no-application");
  missing->gone = true;
  return missing;
}

AXError FakeAccessibility::copyAttributeValue(const AXElementRef& element,
                                              std::string_view attribute, AXValue& out) {
  log(request(FakeAXRequest::Kind::copyAttributeValue, &element, attribute));
  const FakeAXNode* node = nodeOf(element);
  if (AXError e = usable(node); e != AXError::success) return e;
  const AXValue* value = nullptr;
  if (AXError e = lookup(*node, attribute, value); e != AXError::success) return e;
  // `out` is written only on success.
  out = *value;
  return AXError::success;
}

AXError FakeAccessibility::copyMultipleAttributeValues(const AXElementRef& element,
                                                       const std::vector<std::string>& attributes,
                                                       std::vector<AXValue>& out) {
  FakeAXRequest r = request(FakeAXRequest::Kind::copyMultipleAttributeValues, &element);
  r.attributes = attributes;
  log(std::move(r));
  const FakeAXNode* node = nodeOf(element);
  if (AXError e = usable(node); e != AXError::success) return e;
  // The forced batch failure comes after the usable check, so a gone node still reports
  // invalidUIElement.
  if (node->batchError) return *node->batchError;
  out.clear();
  out.reserve(attributes.size());
  for (const auto& name : attributes) {
    const AXValue* value = nullptr;
    AXError e = lookup(*node, name, value);
    // A missing or failing attribute does not fail the batch. Its slot holds the AXError as a
    // value, which keeps `out` aligned with `attributes` by index. For example, asking for {"a",
    // "b"} where only "a" is set gives {value of a, AXValue(attributeUnsupported)}.
    out.push_back(e == AXError::success ? *value : AXValue(e));
  }
  return AXError::success;
}

AXError FakeAccessibility::getAttributeValueCount(const AXElementRef& element,
                                                  std::string_view attribute, int64_t& count) {
  log(request(FakeAXRequest::Kind::getAttributeValueCount, &element, attribute));
  const FakeAXNode* node = nodeOf(element);
  if (AXError e = usable(node); e != AXError::success) return e;
  // The forced count error wins even when the attribute is absent.
  if (auto it = node->countErrors.find(attribute); it != node->countErrors.end()) return it->second;
  const AXValue* value = nullptr;
  if (AXError e = lookup(*node, attribute, value); e != AXError::success) return e;
  const AXArray* array = value->array();
  // A value that is not an array cannot be counted, and `count` is left unchanged.
  if (array == nullptr) return AXError::illegalArgument;
  count = static_cast<int64_t>(array->size());
  return AXError::success;
}

AXError FakeAccessibility::copyAttributeValues(const AXElementRef& element,
                                               std::string_view attribute, int64_t index,
                                               int64_t maxValues, AXArray& out) {
  FakeAXRequest r = request(FakeAXRequest::Kind::copyAttributeValues, &element, attribute);
  r.index = index;
  r.maxValues = maxValues;
  log(std::move(r));
  const FakeAXNode* node = nodeOf(element);
  if (AXError e = usable(node); e != AXError::success) return e;
  if (auto it = node->pageErrors.find(attribute); it != node->pageErrors.end()) return it->second;
  const AXValue* value = nullptr;
  if (AXError e = lookup(*node, attribute, value); e != AXError::success) return e;
  const AXArray* array = value->array();
  const auto size = array ? static_cast<int64_t>(array->size()) : 0;
  // index equal to size is allowed and yields an empty page. For example, with 5 values, index 3
  // and maxValues 10, n = min(10, 5 - 3) = 2.
  if (array == nullptr || index < 0 || maxValues < 1 || index > size) return AXError::illegalArgument;
  int64_t n = std::min(maxValues, size - index);
  // With pageReturnLimit 1 the same request returns one value, giving short pages.
  if (node->pageReturnLimit >= 0) n = std::min(n, node->pageReturnLimit);
  out.assign(array->begin() + index, array->begin() + index + n);
  return AXError::success;
}

AXError FakeAccessibility::copyAttributeNames(const AXElementRef& element,
                                              std::vector<std::string>& out) {
  log(request(FakeAXRequest::Kind::copyAttributeNames, &element));
  const FakeAXNode* node = nodeOf(element);
  if (AXError e = usable(node); e != AXError::success) return e;
  out.clear();
  // Names come in the map's sorted order and include attributes whose value is an error.
  for (const auto& [name, value] : node->attributes) out.push_back(name);
  return AXError::success;
}

AXError FakeAccessibility::copyActionNames(const AXElementRef& element,
                                           std::vector<std::string>& out) {
  log(request(FakeAXRequest::Kind::copyActionNames, &element));
  const FakeAXNode* node = nodeOf(element);
  if (AXError e = usable(node); e != AXError::success) return e;
  if (node->actionsError) return *node->actionsError;
  out = node->actions;
  return AXError::success;
}

}  // namespace kestrune::platform

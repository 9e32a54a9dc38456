#pragma once

// An accessibility back end over a tree that a test builds by hand. Every request is logged, in
// order, so that tests can check which reads a caller made and in what sequence.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace kestrune::platform {

class FakeAXNode final : public AXElement {
 public:
  explicit FakeAXNode(std::string name) : name(std::move(name)) {}

  // Names the node in the request log.
  const std::string name;
  // Attribute values. A value that holds an AXError makes the read of that attribute fail with
  // that code (inside a batch it comes back as the error value).
  std::map<std::string, AXValue, std::less<>> attributes;
  std::vector<std::string> actions;
  std::optional<AXError> actionsError;
  // Forced failures of single request kinds, by attribute name.
  std::map<std::string, AXError, std::less<>> countErrors;
  std::map<std::string, AXError, std::less<>> pageErrors;
  // When set, the whole batch request fails with this code.
  std::optional<AXError> batchError;
  // When at least 0, a page request returns at most this many values.
  int64_t pageReturnLimit = -1;
  // A node whose element is gone: every request fails with invalidUIElement.
  bool gone = false;
};

struct FakeAXRequest {
  enum class Kind {
    isProcessTrusted,
    enableAccessibility,
    createApplication,
    copyAttributeValue,
    copyMultipleAttributeValues,
    getAttributeValueCount,
    copyAttributeValues,
    copyAttributeNames,
    copyActionNames,
  };
  Kind kind = Kind::copyAttributeValue;
  std::string element;                  // the node's name; empty for requests without element
  std::string attribute;                // single-attribute requests
  std::vector<std::string> attributes;  // the batch request
  int64_t index = 0;                    // page requests
  int64_t maxValues = 0;
  int32_t processID = 0;                // createApplication
  bool operator==(const FakeAXRequest&) const = default;
};

class FakeAccessibility final : public Accessibility {
 public:
  ~FakeAccessibility() override;

  // A node owned by the fake for its lifetime.
  std::shared_ptr<FakeAXNode> addNode(std::string name);
  // Shorthand: sets "AXChildren" of `parent` to `children`.
  static void setChildren(const std::shared_ptr<FakeAXNode>& parent,
                          const std::vector<std::shared_ptr<FakeAXNode>>& children);
  void setApplication(int32_t processID, std::shared_ptr<FakeAXNode> app);
  void setTrusted(bool trusted);

  std::vector<FakeAXRequest> requests() const;
  void clearRequests();

  bool isProcessTrusted() override;
  bool enableAccessibility() override;
  AXElementRef createApplication(int32_t processID) override;
  AXError copyAttributeValue(const AXElementRef& element, std::string_view attribute,
                             AXValue& out) override;
  AXError copyMultipleAttributeValues(const AXElementRef& element,
                                      const std::vector<std::string>& attributes,
                                      std::vector<AXValue>& out) override;
  AXError getAttributeValueCount(const AXElementRef& element, std::string_view attribute,
                                 int64_t& count) override;
  AXError copyAttributeValues(const AXElementRef& element, std::string_view attribute,
                              int64_t index, int64_t maxValues, AXArray& out) override;
  AXError copyAttributeNames(const AXElementRef& element, std::vector<std::string>& out) override;
  AXError copyActionNames(const AXElementRef& element, std::vector<std::string>& out) override;

 private:
  void log(FakeAXRequest request);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeAXNode>> nodes_;
  std::map<int32_t, std::shared_ptr<FakeAXNode>> applications_;
  bool trusted_ = true;
  std::vector<FakeAXRequest> requests_;
};

}  // namespace kestrune::platform

#pragma once

// An accessibility back end that forwards every request to another one and calls a hook before
// each element request: for counting requests, timing them on a fake clock, or noting the
// threads they come from.

#include <functional>
#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace kestrune::testing {

class ObservedAccessibility final : public platform::Accessibility {
 public:
  // `batch` holds the attribute names of a batch read and is null for every other request.
  using Hook = std::function<void(const std::vector<std::string>* batch)>;

  ObservedAccessibility(platform::Accessibility& inner, Hook hook) : inner_(inner), hook_(std::move(hook)) {}

  bool isProcessTrusted() override { return inner_.isProcessTrusted(); }
  bool enableAccessibility() override { return inner_.enableAccessibility(); }
  platform::AXElementRef createApplication(int32_t pid) override { return inner_.createApplication(pid); }
  ApplicationLookup applicationLookup(const platform::AXElementRef& application) override {
    return inner_.applicationLookup(application);
  }
  platform::AXError copyAttributeValue(const platform::AXElementRef& e, std::string_view a,
                                       platform::AXValue& out) override {
    hook_(nullptr);
    return inner_.copyAttributeValue(e, a, out);
  }
  platform::AXError copyMultipleAttributeValues(const platform::AXElementRef& e, const std::vector<std::string>& a,
                                                std::vector<platform::AXValue>& out) override {
    hook_(&a);
    return inner_.copyMultipleAttributeValues(e, a, out);
  }
  platform::AXError getAttributeValueCount(const platform::AXElementRef& e, std::string_view a,
                                           int64_t& count) override {
    hook_(nullptr);
    return inner_.getAttributeValueCount(e, a, count);
  }
  platform::AXError copyAttributeValues(const platform::AXElementRef& e, std::string_view a, int64_t index,
                                        int64_t maxValues, platform::AXArray& out) override {
    hook_(nullptr);
    return inner_.copyAttributeValues(e, a, index, maxValues, out);
  }
  platform::AXError copyAttributeNames(const platform::AXElementRef& e, std::vector<std::string>& out) override {
    hook_(nullptr);
    return inner_.copyAttributeNames(e, out);
  }
  platform::AXError copyActionNames(const platform::AXElementRef& e, std::vector<std::string>& out) override {
    hook_(nullptr);
    return inner_.copyActionNames(e, out);
  }

 private:
  platform::Accessibility& inner_;
  Hook hook_;
};

}  // namespace kestrune::testing

#include "platform/atspi/atspi_accessibility.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/atspi/attribute_table.h"
#include "platform/atspi/element_facts.h"

namespace kestrune::platform {

namespace {

using namespace atspi;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kRegistryName = "org.a11y.atspi.Registry";

// What an element's description reads besides its role: name, description, identifier, actions.
constexpr uint32_t kDescriptionFacts =
    bit(kFactName) | bit(kFactDescription) | bit(kFactAccessibleId) | bit(kFactActions);

AtspiElement* atspiElement(const AXElementRef& ref) { return dynamic_cast<AtspiElement*>(ref.get()); }

class AtspiAccessibility final : public Accessibility {
 public:
  AtspiAccessibility(std::shared_ptr<Display> display, AtspiOptions options)
      : state_(std::make_shared<BackendState>(options, std::move(display))) {}

  // Trusted: synthetic input works (XTEST, asked once) and the session's accessibility bus is
  // up and switched on (kept, and read again when the bus announces a change).
  bool isProcessTrusted() override { return !unavailable().has_value(); }

  std::optional<Unavailable> unavailable() override {
    if (auto input = state_->input.unavailable()) return input;
    bool enabled = false;
    if (!readIsEnabled(enabled) || !enabled || state_->pool.busAddress().empty()) return Unavailable::noAccessibilityBus;
    return std::nullopt;
  }

  bool enableAccessibility() override {
    Message m = Message::methodCall("org.a11y.Bus", "/org/a11y/bus", kProperties, "Set");
    m.addString("org.a11y.Status").addString("IsEnabled").addVariantBool(true);
    state_->pool.sessionCall(m);
    bool enabled = false;
    return readIsEnabled(enabled, /*fresh=*/true) && enabled;
  }

  AXElementRef createApplication(int32_t processID) override {
    std::string bus;
    AXError missing = AXError::invalidUIElement;
    ApplicationLookup lookup = ApplicationLookup::found;
    if (state_->pool.busAddress().empty()) {
      missing = AXError::apiDisabled;
      lookup = ApplicationLookup::accessibilityOff;
    } else {
      bool registryAnswered = true;
      bus = findApplication(processID, registryAnswered);
      if (!registryAnswered) {
        // The application may be fine; nobody can reach it without the registry.
        missing = AXError::cannotComplete;
        lookup = ApplicationLookup::registryUnresponsive;
      } else if (bus.empty()) {
        lookup = ApplicationLookup::noApplication;
      }
    }
    auto view = std::make_shared<AppView>(state_, bus, missing, lookup);
    if (state_->display) {
      Rect main = state_->display->displayBounds(state_->display->mainDisplayID());
      view->origin = {main.x, main.y};
    }
    return view->root();
  }

  ApplicationLookup applicationLookup(const AXElementRef& application) override {
    AtspiElement* e = atspiElement(application);
    return e == nullptr ? ApplicationLookup::noApplication : e->app->lookup;
  }

  AXError copyAttributeValue(const AXElementRef& element, std::string_view attribute,
                             AXValue& out) override {
    AtspiElement* e = atspiElement(element);
    if (e == nullptr) return AXError::illegalArgument;
    e->app->fetch(*e, firstFacts(attribute, e->isApplication));
    return readAttribute(*e, attribute, out);
  }

  AXError copyMultipleAttributeValues(const AXElementRef& element,
                                      const std::vector<std::string>& attributes,
                                      std::vector<AXValue>& out) override {
    AtspiElement* e = atspiElement(element);
    if (e == nullptr) return AXError::illegalArgument;
    uint32_t first = 0;
    uint32_t extra = 0;  // read along, for a later request; their failures fail nothing here
    for (const auto& a : attributes) first |= firstFacts(a, e->isApplication);
    const auto asks = [&](std::string_view a) {
      return std::find(attributes.begin(), attributes.end(), a) != attributes.end();
    };
    // A request for an element's frame is the walk's look at it; one for its role description,
    // the description's, whose action names are read next.
    const bool walkLook = !e->isApplication && asks(ax::position);
    if (!e->isApplication && asks(ax::roleDescription)) extra |= bit(kFactActions) & ~first;
    // When the bulk read already gave the role, the facts that depend on it go out in the same
    // round as the others. What a description reads besides (actions, value, role name) is not
    // asked here: the walk looks at every element and describes few of them, and the application
    // answers every call on its one main thread, where the walk's workers queue behind each
    // other.
    if (e->app->applyBulk(*e)) {
      std::lock_guard lock(e->mutex);
      for (const auto& a : attributes) first |= secondFacts(a, e->facts);
    } else if (walkLook) {
      // Read element by element: the description's texts and actions ride in the same round
      // instead of costing rounds of their own (the role comes in this round, so the value
      // waits for its own).
      extra |= kDescriptionFacts & ~first;
    }
    e->app->fetch(*e, first | extra);
    if (e->app->bus.empty()) return e->app->missing;
    {
      // An element that is gone, or an application that does not answer, fails the whole
      // request, as it would fail each single read.
      std::lock_guard lock(e->mutex);
      for (uint32_t f = 0; f < kFactCount; ++f) {
        const AXError err = e->facts.error[f];
        if ((first & (1u << f)) && (err == AXError::invalidUIElement || err == AXError::cannotComplete)) {
          return err;
        }
      }
    }
    uint32_t second = 0;
    {
      std::lock_guard lock(e->mutex);
      if (e->facts.error[kFactRole] == AXError::success) {
        for (const auto& a : attributes) second |= secondFacts(a, e->facts);
      }
    }
    if (second) e->app->fetch(*e, second);
    out.clear();
    out.reserve(attributes.size());
    for (const auto& a : attributes) {
      AXValue v;
      AXError result = readAttribute(*e, a, v);
      out.push_back(result == AXError::success ? std::move(v) : AXValue(result));
    }
    return AXError::success;
  }

  AXError getAttributeValueCount(const AXElementRef& element, std::string_view attribute,
                                 int64_t& count) override {
    AXValue v;
    if (AXError e = copyAttributeValue(element, attribute, v); e != AXError::success) return e;
    const AXArray* array = v.array();
    if (array == nullptr) return AXError::illegalArgument;
    count = static_cast<int64_t>(array->size());
    return AXError::success;
  }

  AXError copyAttributeValues(const AXElementRef& element, std::string_view attribute, int64_t index,
                              int64_t maxValues, AXArray& out) override {
    AXValue v;
    if (AXError e = copyAttributeValue(element, attribute, v); e != AXError::success) return e;
    const AXArray* array = v.array();
    const auto size = array ? static_cast<int64_t>(array->size()) : 0;
    if (array == nullptr || index < 0 || maxValues < 1 || index > size) return AXError::illegalArgument;
    const int64_t n = std::min(maxValues, size - index);
    out.assign(array->begin() + index, array->begin() + index + n);
    return AXError::success;
  }

  AXError copyAttributeNames(const AXElementRef& element, std::vector<std::string>& out) override {
    AtspiElement* e = atspiElement(element);
    if (e == nullptr) return AXError::illegalArgument;
    if (AXError err = e->need(bit(kFactRole)); err != AXError::success) return err;
    uint32_t role = 0;
    {
      std::lock_guard lock(e->mutex);
      role = e->facts.role;
    }
    const std::vector<std::string_view> names = attributeNames(e->isApplication, role);
    out.assign(names.begin(), names.end());
    return AXError::success;
  }

  AXError copyActionNames(const AXElementRef& element, std::vector<std::string>& out) override {
    AtspiElement* e = atspiElement(element);
    if (e == nullptr) return AXError::illegalArgument;
    if (e->isApplication) {
      out.clear();
      return e->app->bus.empty() ? e->app->missing : AXError::success;
    }
    if (AXError err = e->need(bit(kFactActions)); err != AXError::success) return err;
    std::lock_guard lock(e->mutex);
    out = axActionNames(e->facts.actions);
    return AXError::success;
  }

 private:
  bool readIsEnabled(bool& enabled, bool fresh = false) { return state_->pool.accessibilityEnabled(enabled, fresh); }

  // The unique bus name of the accessible application of a process, or empty. `registryAnswered`
  // is false when the registry of applications did not answer in time.
  std::string findApplication(int32_t processID, bool& registryAnswered) {
    Lease c(state_->pool);
    if (!c) return {};
    Message list = Message::methodCall(kRegistryName, kRootPath, kAccessible, "GetChildren");
    Reply reply = c->call(list, state_->pool.callTimeoutMs());
    std::vector<ObjectRef> apps;
    Reader r(reply.message.get());
    if (!reply.ok() && classify(reply.error) == CallFailure::noAnswer) registryAnswered = false;
    if (!reply.ok() || !r.readObjectRefArray(apps)) return {};
    {
      std::vector<std::string> listed;
      for (const auto& app : apps) listed.push_back(app.bus);
      state_->pool.keepApplications(listed);
    }

    std::vector<std::string> unknown;
    for (const auto& app : apps) {
      const auto pid = state_->pool.knownProcess(app.bus);
      if (!pid) unknown.push_back(app.bus);
      else if (*pid == processID) return app.bus;
    }
    std::vector<Message> calls;
    for (const auto& bus : unknown) {
      Message m = Message::busMethodCall("GetConnectionUnixProcessID");
      m.addString(bus);
      calls.push_back(std::move(m));
    }
    auto replies = c->callAll(calls, state_->pool.callTimeoutMs());
    std::string found;
    for (size_t i = 0; i < unknown.size(); ++i) {
      uint32_t pid = 0;
      Reader pr(replies[i].message.get());
      if (!replies[i].ok() || !pr.readUint32(pid)) continue;
      state_->pool.noteProcess(unknown[i], static_cast<int32_t>(pid));
      if (static_cast<int32_t>(pid) == processID && found.empty()) found = unknown[i];
    }
    return found;
  }

  std::shared_ptr<BackendState> state_;
};

}  // namespace

std::unique_ptr<Accessibility> createAtspiAccessibility(std::shared_ptr<Display> mainDisplay,
                                                        AtspiOptions options) {
  return std::make_unique<AtspiAccessibility>(std::move(mainDisplay), options);
}

}  // namespace kestrune::platform

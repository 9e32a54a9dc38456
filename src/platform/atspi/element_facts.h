#pragma once

// Application views and their elements, and the fetching of element facts: the calls each
// missing fact needs, sent together in one round and answered together, with what the bulk
// cache read already knows taken first.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/atspi/atspi_accessibility.h"
#include "platform/atspi/bulk_cache.h"
#include "platform/atspi/connection_pool.h"
#include "platform/atspi/node_facts.h"
#include "platform/x11/x11_input.h"

namespace kestrune::platform::atspi {

// What the back end shares with every application view.
struct BackendState {
  BackendState(AtspiOptions options, std::shared_ptr<Display> display)
      : options(options),
        display(std::move(display)),
        pool(static_cast<int>(options.callTimeout.count()), options.useBulkCache) {}

  const AtspiOptions options;
  const std::shared_ptr<Display> display;
  ConnectionPool pool;
  // The synthetic-input half of trust.
  x11::InputInjectionProbe input;
};

// An error name of a failed call as a result code.
AXError errorFromCall(const std::string& errorName);

class AtspiElement;

// One look at one application: the elements reached from it remember what they read.
class AppView : public std::enable_shared_from_this<AppView> {
 public:
  AppView(std::shared_ptr<BackendState> state, std::string bus, AXError missing)
      : state(std::move(state)), bus(std::move(bus)), missing(missing) {}

  // The one element object of this reference in this view (while anyone holds it).
  std::shared_ptr<AtspiElement> element(const ObjectRef& ref);
  std::shared_ptr<AtspiElement> root() { return element({bus, kRootPath}); }

  // Fetches the facts each element lacks, all calls sent at once.
  void fetch(const std::vector<std::pair<AtspiElement*, uint32_t>>& wanted);
  void fetch(AtspiElement& e, uint32_t facts);
  // Takes what the bulk read knows of the element (without any call of its own); true when the
  // element's role is known afterwards.
  bool applyBulk(AtspiElement& e);

  const std::shared_ptr<BackendState> state;
  const std::string bus;  // the application's unique bus name; empty when none was found
  const AXError missing;  // the error for every read when there is no application
  AXPoint origin;         // of the main display, in X screen coordinates

 private:
  void loadBulk();
  std::optional<std::string> cachedRoleName(uint32_t role);
  void noteFailure(AXError e) {
    if (e == AXError::cannotComplete) unresponsive_ = true;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<AtspiElement>> interned_;
  size_t purgeAt_ = 1024;
  std::map<uint32_t, std::string> roleNames_;
  BulkCache bulk_;
  std::atomic<bool> unresponsive_{false};
  std::atomic<int64_t> lastAnswer_{0};    // steady-clock ns of the application's latest answer
  std::atomic<uint32_t> unsupported_{0};  // facts the application answers for no element
};

class AtspiElement final : public AXElement {
 public:
  AtspiElement(std::shared_ptr<AppView> app, ObjectRef ref)
      : app(std::move(app)), ref(std::move(ref)), isApplication(this->ref.path == kRootPath) {}

  const std::shared_ptr<AppView> app;
  const ObjectRef ref;
  const bool isApplication;

  std::mutex mutex;
  NodeFacts facts;

  // Makes sure the facts are there; gives the first error among them (success when all are).
  AXError need(uint32_t wanted);
};

}  // namespace kestrune::platform::atspi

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
  AppView(std::shared_ptr<BackendState> state, std::string bus, AXError missing,
          Accessibility::ApplicationLookup lookup = Accessibility::ApplicationLookup::found)
      : state(std::move(state)), bus(std::move(bus)), missing(missing), lookup(lookup) {}

  // The one element object of this reference in this view (while anyone holds it).
  std::shared_ptr<AtspiElement> element(const ObjectRef& ref);
  std::shared_ptr<AtspiElement> root() { return element({bus, kRootPath}); }

  // Fetches the facts each element lacks, all calls sent at once. Without `useBulk` the bulk
  // read is neither made nor waited for (a few elements of a large application are cheaper
  // asked one by one).
  void fetch(const std::vector<std::pair<AtspiElement*, uint32_t>>& wanted, bool useBulk = true);
  void fetch(AtspiElement& e, uint32_t facts);
  // Takes what the bulk read knows of the element (without any call of its own); true when the
  // element's role is known afterwards.
  bool applyBulk(AtspiElement& e);
  // Whether the bulk read answers for this application (reading it the first time), and what it
  // says has the focus inside the element at `path`.
  bool bulkLoaded();
  std::optional<std::string> bulkFocusedInside(const std::string& path);

  const std::shared_ptr<BackendState> state;
  const std::string bus;  // the application's unique bus name; empty when none was found
  const AXError missing;  // the error for every read when there is no application
  const Accessibility::ApplicationLookup lookup;  // why there is none
  AXPoint origin;         // of the main display, in X screen coordinates

  // Rounds in a row without any answer after which the application counts as unresponsive and
  // further reads of this view fail at once.
  static constexpr int kSilentRoundsLimit = 2;

 private:
  void loadBulk();
  std::optional<std::string> cachedRoleName(uint32_t role);
  // After each round of calls: an application counts as unresponsive once rounds in a row went
  // unanswered; one slow answer (a round that outran its limit) is only a slow answer.
  void noteRound(bool answered, bool silent);

  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<AtspiElement>> interned_;
  size_t purgeAt_ = 1024;
  std::map<uint32_t, std::string> roleNames_;
  BulkCache bulk_;
  std::atomic<bool> unresponsive_{false};
  std::atomic<int> silentRounds_{0};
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

/*
 * Keeps, per target key, the time of the last ensure record, the time of the last dispatch and the
 * number of dispatches since that record, in three maps guarded by one mutex. A scroll builds its
 * key with scrollDispatchKey and calls bumpCounters. The activation side calls recordEnsure, which
 * resets the count. probe reads all three maps in one locked step and renders ages as millisecond
 * text. Times are nanoseconds of the clock's steady time, so ages are differences of two such
 * readings.
 */
#include "execution/dispatch_diagnostics.h"

#include "foundation/numbers.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

// Returns the value under the first name whenever that name is present, even when its value is
// blank; the second name is consulted only when the first is absent.
const std::string* firstPresent(const ParameterMap& parameters, std::string_view first,
                                std::string_view second) {
  if (auto it = parameters.find(std::string(first)); it != parameters.end()) return &it->second;
  if (auto it = parameters.find(std::string(second)); it != parameters.end()) return &it->second;
  return nullptr;
}

std::string ageText(std::uint64_t now, std::optional<std::uint64_t> then) {
  if (!then) return std::string(DispatchDiagnostics::placeholder);
  // Both readings are steady-clock nanoseconds, so dividing by one million gives milliseconds: a
  // then 2,500,000 ns before now gives "2.5".
  const double ms = (static_cast<double>(now) - static_cast<double>(*then)) / 1'000'000.0;
  return numbers::fixedText(ms, 1);
}

}  // namespace

DispatchDiagnostics& DispatchDiagnostics::shared() {
  // Never deleted, so the returned reference stays valid for the rest of the process.
  static DispatchDiagnostics* book = new DispatchDiagnostics();  // lives until exit
  return *book;
}

std::uint64_t DispatchDiagnostics::uptimeNanos() const {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.steadyNow().time_since_epoch());
  // Clamps a negative reading to zero. Takes no lock: every caller already holds lock_, and
  // locking the non-recursive mutex again here would deadlock.
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

void DispatchDiagnostics::bumpCounters(const std::string& key) {
  std::lock_guard guard(lock_);
  lastDispatchNanos_[key] = uptimeNanos();
  counts_[key] += 1;
}

void DispatchDiagnostics::recordEnsure(const std::string& key, std::string outcome, std::string frontmostBefore,
                                               std::string frontmostAfter, bool frontmostChanged,
                                               std::optional<std::uint32_t> detailCode) {
  std::lock_guard guard(lock_);
  ensureRecords_[key] = EnsureRecord{uptimeNanos(), std::move(outcome), std::move(frontmostBefore),
                                     std::move(frontmostAfter), frontmostChanged, detailCode};
  // Restarting the count makes probe's ordinal count dispatches since this ensure: after
  // recordEnsure and two bumpCounters calls the count is 2, and the next probe reports ordinal 3.
  counts_[key] = 0;
}

DispatchDiagnostics::DispatchProbe DispatchDiagnostics::probe(const std::string& key) const {
  std::lock_guard guard(lock_);
  const std::uint64_t now = uptimeNanos();
  const auto record = ensureRecords_.find(key);
  const auto count = counts_.find(key);
  const auto last = lastDispatchNanos_.find(key);
  // A key never bumped reads as 0, so its probe reports ordinal 1 and a first dispatch.
  const int noted = count == counts_.end() ? 0 : count->second;

  DispatchProbe probe;
  probe.dispatchOrdinal = noted + 1;
  probe.firstDispatch = noted == 0;
  probe.msSinceEnsure =
      ageText(now, record == ensureRecords_.end() ? std::nullopt : std::optional(record->second.uptimeNanoseconds));
  probe.msSinceLastDispatch = ageText(now, last == lastDispatchNanos_.end() ? std::nullopt : std::optional(last->second));
  // Without a record the outcome is the no-record text, and frontmost-changed keeps its false
  // default.
  if (record == ensureRecords_.end()) {
    probe.ensureOutcome = noRecord;
    probe.ensureDetailCode = "-";
  } else {
    probe.ensureOutcome = record->second.outcome;
    probe.ensureFrontmostChanged = record->second.frontmostChanged;
    probe.ensureDetailCode =
        record->second.detailCode ? numbers::integerText(static_cast<unsigned long long>(*record->second.detailCode)) : "-";
  }
  return probe;
}

std::optional<DispatchDiagnostics::EnsureRecord> DispatchDiagnostics::ensureRecord(
    const std::string& key) const {
  std::lock_guard guard(lock_);
  const auto it = ensureRecords_.find(key);
  if (it == ensureRecords_.end()) return std::nullopt;
  return it->second;
}

int DispatchDiagnostics::count(const std::string& key) const {
  std::lock_guard guard(lock_);
  const auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

std::optional<std::uint64_t> DispatchDiagnostics::lastDispatchNanos(const std::string& key) const {
  std::lock_guard guard(lock_);
  const auto it = lastDispatchNanos_.find(key);
  if (it == lastDispatchNanos_.end()) return std::nullopt;
  return it->second;
}

std::string scrollDispatchKey(std::string_view fallbackText, const ParameterMap& parameters) {
  if (const std::string* bundle = firstPresent(parameters, keys::bundleID, keys::bundleIdentifier)) {
    const std::string value = text::lowercased(text::trimWhitespaceAndNewlines(*bundle));
    // A bundle identifier that is blank after trimming falls through to the application name.
    if (!value.empty()) return std::string(DispatchDiagnostics::bundleKeyPrefix) + value;
  }
  const std::string* app = firstPresent(parameters, keys::app, keys::targetApp);
  // The fallback text is used only when neither application key is present; a present but blank
  // application value yields the unknown key rather than the fallback.
  const std::string value = text::lowercased(text::trimWhitespaceAndNewlines(app ? std::string_view(*app) : fallbackText));
  if (!value.empty()) return std::string(DispatchDiagnostics::nameKeyPrefix) + value;
  return std::string(DispatchDiagnostics::unknownTargetKey);
}

}  // namespace kestrune

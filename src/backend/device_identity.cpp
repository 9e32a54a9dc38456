/*
 * Reads the installation identifier from the user defaults, creating and storing one when it is
 * missing or blank, and logs each read with whether it was generated.
 */
#include "backend/device_identity.h"

#include "foundation/text.h"
#include "foundation/uuid.h"
#include "platform/user_defaults.h"

namespace kestrune {

DeviceIdentity::DeviceIdentity(UserDefaults& defaults, DiagnosticWriter diagnostics)
    : defaults_(defaults), diagnostics_(std::move(diagnostics)) {}

DeviceIdentity& DeviceIdentity::shared() {
  // Allocated once on first call and never deleted, so the reference stays valid through static
  // destruction.
  static DeviceIdentity* instance = new DeviceIdentity(standardUserDefaults());
  return *instance;
}

std::string DeviceIdentity::deviceID() {
  std::lock_guard lock(mutex_);
  std::string identifier;
  bool generated = false;
  const auto stored = defaults_.string(kDefaultsKey);
  if (stored) identifier = text::trimWhitespaceAndNewlines(*stored);
  // A stored value of only white space trims to empty and is overwritten by a new identifier.
  if (identifier.empty()) {
    identifier = Uuid::random().lowercaseText();
    defaults_.setString(kDefaultsKey, identifier);
    generated = true;
  }
  // The identifier may appear on the developer sink; it never goes to the system log.
  diagnostics_(LogChannel::s, "[" + timestampString(Clock::system().now()) + "] SUPABASE_DEVICE_ID_READY device_id=" +
                                  cleanLogMessage(identifier) + " generated=" + (generated ? "true" : "false"));
  return identifier;
}

}  // namespace kestrune

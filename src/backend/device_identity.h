#pragma once

// The installation's identifier, sent with every gateway request. It lives only in the user
// defaults under "SUPABASE_DEVICE_ID"; every call reads it again.

#include <mutex>
#include <string>

#include "backend/backend_diagnostics.h"
#include "platform/user_defaults.h"

namespace kestrune {

class DeviceIdentity {
 public:
  static constexpr const char* kDefaultsKey = "SUPABASE_DEVICE_ID";

  explicit DeviceIdentity(UserDefaults& defaults, DiagnosticWriter diagnostics = directDiagnostics());

  // The process-wide instance over the standard user defaults.
  static DeviceIdentity& shared();

  // The stored identifier trimmed of white space, or a new lower-case random UUID that is then
  // stored. Calls are serialised, so two first calls cannot make two identifiers. Never fails.
  std::string deviceID();

 private:
  UserDefaults& defaults_;
  const DiagnosticWriter diagnostics_;
  std::mutex mutex_;
};

}  // namespace kestrune

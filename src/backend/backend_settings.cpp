/*
 * Builds the backend's endpoint URLs from its base URL, and reads the settings so that each
 * environment variable overrides its build default. current() reads the environment once and keeps
 * the result for the whole process.
 */
#include "backend/backend_settings.h"

#include <cstdlib>

#include "build_config.h"

namespace kestrune {

std::string appendingPathComponent(std::string_view base, std::string_view component) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  std::string out(base);
  out += '/';
  out += component;
  return out;
}

std::string BackendSettings::authBaseURL() const { return appendingPathComponent(backendBaseURL, "auth/v1"); }

std::string BackendSettings::functionsBaseURL() const {
  return appendingPathComponent(backendBaseURL, "functions/v1");
}

BackendSettings BackendSettings::fromEnvironment(const std::function<const char*(const char*)>& getenv) {
  const auto pick = [&](const char* name, const char* fallback) {
    const char* value = getenv(name);
    // A variable that is unset, or set to the empty string, keeps the build default.
    return std::string(value != nullptr && *value != '\0' ? value : fallback);
  };
  BackendSettings s;
  s.backendBaseURL = pick("KESTRUNE_BACKEND_URL", build::kDefaultBackendURL);
  s.publishableKey = pick("KESTRUNE_API_KEY", build::kDefaultAPIKey);
  s.appcastURL = pick("KESTRUNE_APPCAST_URL", build::kDefaultAppcastURL);
  return s;
}

const BackendSettings& BackendSettings::current() {
  // A function-local static is initialised once, thread-safely, on the first call; later changes
  // to the environment are not seen.
  static const BackendSettings settings = fromEnvironment([](const char* name) { return std::getenv(name); });
  return settings;
}

}  // namespace kestrune

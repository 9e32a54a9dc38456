#pragma once

// Where the backend lives and how the program identifies itself to it. Built-in defaults come
// from the build configuration; the environment overrides each one (KESTRUNE_BACKEND_URL,
// KESTRUNE_API_KEY, KESTRUNE_APPCAST_URL), which is how tests and end-to-end runs point the
// program at a loopback backend.

#include <functional>
#include <string>
#include <string_view>

namespace kestrune {

struct BackendSettings {
  // Base URL of the backend project, without a path (a trailing "/" is tolerated).
  std::string backendBaseURL;
  // The publishable key: sent as "apikey" on every call and as the bearer of sign-in calls.
  std::string publishableKey;
  std::string appcastURL;

  // backendBaseURL + "/auth/v1" and backendBaseURL + "/functions/v1".
  std::string authBaseURL() const;
  std::string functionsBaseURL() const;

  // The process-wide settings, read once on first use.
  static const BackendSettings& current();

  // Defaults from the build configuration, each replaced by a non-empty value of its variable.
  static BackendSettings fromEnvironment(const std::function<const char*(const char*)>& getenv);
};

// base + "/" + component, with exactly one slash between them.
std::string appendingPathComponent(std::string_view base, std::string_view component);

}  // namespace kestrune

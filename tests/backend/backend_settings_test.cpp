/*
 * Checks that settings are read through a lookup that stands in for the environment, that a set
 * and non-empty variable replaces its build default, and that the derived service URLs join with
 * single slashes.
 */
#include "backend/backend_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "build_config.h"

namespace kestrune {
namespace {

TEST(BackendSettings, EnvironmentOverridesTheBuildDefaults) {
  const std::map<std::string, const char*> env = {
      {"KESTRUNE_BACKEND_URL", "http://127.0.0.1:8080/"}, {"KESTRUNE_API_KEY", "key"}, {"KESTRUNE_APPCAST_URL", ""}};
  // The lookup returns nullptr for a name that is not set, as getenv does.
  const auto s = BackendSettings::fromEnvironment([&](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second;
  });
  EXPECT_EQ(s.backendBaseURL, "http://127.0.0.1:8080/");
  EXPECT_EQ(s.publishableKey, "key");
  EXPECT_EQ(s.appcastURL, build::kDefaultAppcastURL);  // an empty variable does not override
  EXPECT_EQ(s.authBaseURL(), "http://127.0.0.1:8080/auth/v1");
  EXPECT_EQ(s.functionsBaseURL(), "http://127.0.0.1:8080/functions/v1");

  // A lookup that finds nothing leaves every build default in place.
  const auto defaults = BackendSettings::fromEnvironment([](const char*) -> const char* { return nullptr; });
  EXPECT_EQ(defaults.backendBaseURL, build::kDefaultBackendURL);
  EXPECT_EQ(defaults.publishableKey, build::kDefaultAPIKey);
}

TEST(BackendSettings, AppendingPathComponentJoinsWithOneSlash) {
  EXPECT_EQ(appendingPathComponent("https://h", "auth/v1"), "https://h/auth/v1");
  // Extra trailing slashes on the base and a leading one on the component collapse into one.
  EXPECT_EQ(appendingPathComponent("https://h//", "/signup"), "https://h/signup");
}

}  // namespace
}  // namespace kestrune

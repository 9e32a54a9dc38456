#pragma once

// The gateway over real libcurl against the fake backend on 127.0.0.1: sign-in, device identity
// and BackendGateway wired as the application wires them, with diagnostics recorded.

#include <memory>
#include <string>

#include "backend/device_identity.h"
#include "backend/http/http_client.h"
#include "backend/gateway.h"
#include "backend/sign_in.h"
#include "platform/fake/fake_user_defaults.h"
#include "support/fake_backend/fake_backend.h"

namespace kestrune::testing {

struct LoopbackGateway {
  explicit LoopbackGateway(BackendGateway::Options options = {}) : backend(startedBackend()) {
    settings = BackendSettings{backend->baseURL(), "pk-loopback", ""};
    backend->setPublishableKey(settings.publishableKey);
    defaults.setString("SUPABASE_DEVICE_ID", "device-loopback");
    client = http::createCurlClient();
    signIn = std::make_unique<AnonymousSignIn>(settings, *client, Clock::system());
    identity = std::make_unique<DeviceIdentity>(defaults, quiet);
    gateway = std::make_unique<BackendGateway>(settings, *client, *signIn, *identity, options);
  }

  static std::unique_ptr<FakeBackend> startedBackend() {
    auto b = std::make_unique<FakeBackend>();
    b->start();
    return b;
  }
  static void quiet(LogChannel, std::string) {}

  // The last gateway request's payload as parsed JSON.
  json::Value lastPayload() const {
    const auto calls = backend->requestsTo("module00");
    if (calls.empty()) return nullptr;
    return json::parse(calls.back().body).value_or(json::Value())["payload"];
  }

  std::unique_ptr<FakeBackend> backend;
  BackendSettings settings;
  FakeUserDefaults defaults;
  std::unique_ptr<http::Client> client;
  std::unique_ptr<AnonymousSignIn> signIn;
  std::unique_ptr<DeviceIdentity> identity;
  std::unique_ptr<BackendGateway> gateway;
};

}  // namespace kestrune::testing

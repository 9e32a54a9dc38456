// kestrune-fake-backend --script FILE --port N
//
// Runs the loopback fake backend on 127.0.0.1:N (N = 0 picks a free port) until SIGINT or
// SIGTERM. Prints "listening on http://127.0.0.1:<port>" on standard output once it accepts
// connections; point the program at it with KESTRUNE_BACKEND_URL set to that URL (and
// KESTRUNE_API_KEY to the script's publishableKey, if it sets one).
//
// The script is one JSON object; every member is optional:
//
//   {
//     "publishableKey": "pk-test",     every call must carry it as "apikey" (else 401)
//     "sessionLifetime": 3600,         seconds; "expires_at" of issued sessions = now + this
//     "signup": [ANSWER, ...],         answers to sign-up calls, in order; when they run out,
//                                      each sign-up issues a fresh session
//     "token":  [ANSWER, ...],         answers to refresh calls, in order; when they run out, a
//                                      known refresh token gets a fresh session, others 400
//     "routes": {                      gateway answers per route "1" .. "6", in order; a route
//       "2": [ANSWER, ...],            without an answer left answers 500
//       "1": {"answers": [ANSWER, ...], "repeatLast": true}   the last answer then repeats
//     }
//   }
//
// ANSWER (every member optional):
//
//   {
//     "status": 200,                      any status code
//     "contentType": "application/json",  "text/event-stream" by default when "events" is given
//     "body": "text",                     the whole body as text, or
//     "json": {...},                      the whole body as compact JSON, or
//     "hex": "c3 28",                     the whole body as bytes (need not be UTF-8)
//     "events": ["{...}", "[DONE]"],      server-sent events: "data: <item>\n\n" each, sent in
//     "eventDelayMs": 50,                   separate chunks, each after this delay
//     "chunks": [{"text": "...", "delayMs": 10}, {"hex": "ff", "delayMs": 0}],
//                                         a raw chunked body after the events
//     "headDelayMs": 0,                   wait before the answer's head
//     "stall": false,                     after the body's chunks, send nothing more, never end
//     "close": false                      after the body's chunks, drop the connection
//   }
//
// Event items and chunks may also be objects {"text"|"hex"|"json": ...}. Gateway calls must carry
// an access token that this server issued (else 401). Every request is printed to standard error
// as one line: path and route. With --record FILE each request is also appended to FILE as one
// JSON line {"path": ..., "route": N or null, "body": ...}, the body as text.

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "foundation/json.h"
#include "foundation/numbers.h"
#include "support/fake_backend/fake_backend.h"
#include "platform/initialize.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

int usage() {
  std::cerr << "usage: kestrune-fake-backend --script FILE --port N [--record FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  std::string scriptPath;
  std::string portText;
  std::string recordPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--script" && i + 1 < argc) scriptPath = argv[++i];
    else if (arg == "--port" && i + 1 < argc) portText = argv[++i];
    else if (arg == "--record" && i + 1 < argc) recordPath = argv[++i];
    else return usage();
  }
  const auto port = kestrune::numbers::parseNumberText(portText);
  if (scriptPath.empty() || !port || *port < 0 || *port > 65535 || *port != static_cast<int>(*port)) return usage();

  std::ifstream in(scriptPath, std::ios::binary);
  if (!in) {
    std::cerr << "kestrune-fake-backend: cannot read " << scriptPath << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  const auto script = kestrune::json::parse(text.str(), &error);
  if (!script) {
    std::cerr << "kestrune-fake-backend: the script is not JSON: " << error << "\n";
    return 1;
  }

  kestrune::testing::FakeBackend backend;
  try {
    backend.loadScript(*script);
    backend.start(static_cast<int>(*port));
  } catch (const std::exception& e) {
    std::cerr << "kestrune-fake-backend: " << e.what() << "\n";
    return 1;
  }

  std::ofstream record;
  if (!recordPath.empty()) {
    record.open(recordPath, std::ios::binary | std::ios::app);
    if (!record) {
      std::cerr << "kestrune-fake-backend: cannot write " << recordPath << "\n";
      return 1;
    }
  }

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::cout << "listening on " << backend.baseURL() << std::endl;

  std::size_t reported = 0;
  while (g_stop == 0) {
    backend.waitForRequests(reported + 1, std::chrono::milliseconds(100));
    const auto requests = backend.requests();
    for (; reported < requests.size(); ++reported) {
      std::string line = requests[reported].path;
      if (requests[reported].routeID) line += " route " + kestrune::numbers::integerText(static_cast<long long>(*requests[reported].routeID));
      std::cerr << line << "\n";
      if (record.is_open()) {
        const kestrune::json::Value entry{
            {"path", requests[reported].path},
            {"route", requests[reported].routeID ? kestrune::json::Value(*requests[reported].routeID)
                                                 : kestrune::json::Value(nullptr)},
            {"body", requests[reported].body}};
        record << kestrune::json::write(entry) << "\n";
        record.flush();
      }
    }
  }
  backend.stop();
  return 0;
}

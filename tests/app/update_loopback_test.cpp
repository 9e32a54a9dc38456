/*
 * Runs the update check end to end, through the curl HTTP client, against a cpp-httplib server on
 * a loopback port. FeedServer answers fixed paths: a newer feed, a same-version feed, a redirect
 * to an ftp URL, an oversized chunked body and a stalled response. runCheck builds a fresh manager
 * for each URL, runs its worker completions until the check reports back, and returns the final
 * state and alert titles. The last test calls fetchLatestAppcastItem directly and names the kind
 * of error each path throws.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/model/update_manager.h"
#include "update_test_support.h"
#include "app/model/updater_bridge.h"
#include "backend/http/http_client.h"
#include "platform/fake/fake_user_defaults.h"

namespace kestrune {
namespace {

using testing::RecordingAlerts;
using testing::ThreadPerJobWork;

using namespace std::chrono_literals;

std::string feedWith(const std::string& shortVersion, const std::string& build) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
         "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>Kestrune</title>"
         "<item><title>Kestrune " + shortVersion + "</title><sparkle:version>" + build +
         "</sparkle:version><sparkle:shortVersionString>" + shortVersion +
         "</sparkle:shortVersionString><enclosure url=\"https://updates.example/kestrune-" + shortVersion +
         ".tar.gz\" length=\"1\" type=\"application/gzip\"/></item></channel></rss>\n";
}

// A small feed server on 127.0.0.1, plain http.
class FeedServer {
 public:
  // Routes are registered before binding; a path with no route, such as /missing.xml, gets the
  // server's 404.
  FeedServer() {
    server_.Get("/downloads/appcast.xml", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_content(feedWith("1.3", "130"), "application/rss+xml");
    });
    server_.Get("/same.xml", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(feedWith("1.2", "120"), "application/rss+xml");
    });
    server_.Get("/moved.xml", [](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", "ftp://127.0.0.1/appcast.xml");
    });
    server_.Get("/huge.xml", [](const httplib::Request&, httplib::Response& response) {
      // Streams 64 KiB blocks of spaces until four times kMaxAppcastBytes have been sent, so the
      // body overruns the client's cap whatever that cap is.
      response.set_chunked_content_provider("application/rss+xml", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= 4 * kMaxAppcastBytes) {
          sink.done();
          return true;
        }
        const std::string block(64 * 1024, ' ');
        return sink.write(block.data(), block.size());
      });
    });
    // Holds the response until the destructor releases it or 20 seconds pass, far beyond the
    // 1-second timeout the test gives this path.
    server_.Get("/stall.xml", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, 20s, [this] { return release_; });
      response.set_content(feedWith("1.3", "130"), "application/rss+xml");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // Releasing a stalled handler before stop() and join() keeps teardown from waiting out its 20
  // seconds.
  ~FeedServer() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy taken under the lock, since handlers append from the server's threads.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    // Each line reads like "GET /downloads/appcast.xml Kestrune/…", which the first test checks by
    // prefix.
    seen_.push_back(request.method + " " + request.path + " " + request.get_header_value("User-Agent"));
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  // Guarded by mutex_; set only by the destructor.
  bool release_ = false;
  std::vector<std::string> seen_;
};

struct Outcome {
  AppUpdateManager::UpdateState state;
  std::vector<std::string> alerts;
};

// The installed version is 1.2 (120), so a 1.3 (130) feed counts as newer and a 1.2 (120) feed as
// up to date.
Outcome runCheck(const std::string& url, std::chrono::milliseconds timeout = AppUpdateManager::kFetchTimeout) {
  auto client = http::createCurlClient();
  FakeUserDefaults defaults;
  RecordingAlerts alerts;
  ThreadPerJobWork work;
  ReleaseUpdater updater(url);
  AppUpdateManager manager(AppUpdateManager::Services{*client, defaults, alerts, work, Clock::system(),
                                                      updater, url, InstalledVersion{"1.2", "120"}, timeout});
  bool finished = false;
  checkForUpdatesCommand(updater, manager);  // no installer here: the own check, as the user's
  // A second check supersedes the first. The loop runs completions as they arrive until this
  // check's callback fires, and gives up if none comes within 30 seconds.
  manager.checkForUpdates(true, [&] { finished = true; });
  while (!finished) {
    if (!work.runNextCompletion(30s)) {
      ADD_FAILURE() << "no outcome for " << url;
      break;
    }
  }
  return {manager.state(), alerts.titles};
}

TEST(UpdateCheckLoopback, ReadsTheFeedFromALocalServer) {
  FeedServer server;
  const auto newer = runCheck(server.url("/downloads/appcast.xml"));
  EXPECT_EQ(newer.state, AppUpdateManager::UpdateState(AppUpdateManager::Available{
                             "1.3 (130)", "Kestrune 1.3", "https://updates.example/kestrune-1.3.tar.gz"}));
  EXPECT_TRUE(newer.alerts.empty());
  const auto seen = server.seen();
  // The second check's request, and the superseded first one's when it got there before the
  // manager was gone.
  ASSERT_FALSE(seen.empty());
  // rfind at position 0 can only match at the start, so this checks that every recorded line
  // begins with the prefix, including the User-Agent's product name.
  for (const auto& line : seen) EXPECT_EQ(line.rfind("GET /downloads/appcast.xml Kestrune/", 0), 0u) << line;

  const auto same = runCheck(server.url("/same.xml"));
  EXPECT_EQ(same.state, AppUpdateManager::UpdateState(AppUpdateManager::UpToDate{}));
  EXPECT_EQ(same.alerts, std::vector<std::string>{"Kestrune is up to date"});
}

TEST(UpdateCheckLoopback, FailuresOfTheServer) {
  FeedServer server;
  // Each path fails differently: no route, a redirect that is not followed, and a body over the
  // cap. All must end as Failed with the failure alert.
  for (const char* path : {"/missing.xml", "/moved.xml", "/huge.xml"}) {
    const auto outcome = runCheck(server.url(path));
    EXPECT_EQ(outcome.state, AppUpdateManager::UpdateState(AppUpdateManager::Failed{})) << path;
    EXPECT_EQ(outcome.alerts, std::vector<std::string>{"Update check failed"}) << path;
  }
  // A 1-second timeout against the 20-second stall must end the check as Failed.
  const auto stalled = runCheck(server.url("/stall.xml"), 1s);
  EXPECT_EQ(stalled.state, AppUpdateManager::UpdateState(AppUpdateManager::Failed{}));
}

TEST(UpdateCheckLoopback, FetchErrors) {
  FeedServer server;
  auto client = http::createCurlClient();
  // Maps each outcome to a short name: "item" when the fetch returns, the AppcastError kind, or
  // the transport error kind.
  const auto kindOf = [&](const std::string& url) -> std::string {
    try {
      fetchLatestAppcastItem(*client, url, 60s);  // only ends a hung test
      return "item";
    } catch (const AppcastError& e) {
      switch (e.kind()) {
        case AppcastError::Kind::badServerResponse: return "badServerResponse";
        case AppcastError::Kind::tooLarge: return "tooLarge";
        default: return "appcast";
      }
    } catch (const http::TransportError& e) {
      return e.kind() == http::TransportError::Kind::insecureURL ? "insecureURL" : "transport";
    }
  };
  EXPECT_EQ(kindOf(server.url("/downloads/appcast.xml")), "item");
  EXPECT_EQ(kindOf(server.url("/missing.xml")), "badServerResponse");
  EXPECT_EQ(kindOf(server.url("/moved.xml")), "badServerResponse");
  EXPECT_EQ(kindOf(server.url("/huge.xml")), "tooLarge");
  EXPECT_EQ(kindOf("http://updates.example/downloads/appcast.xml"), "insecureURL");
}

}  // namespace
}  // namespace kestrune

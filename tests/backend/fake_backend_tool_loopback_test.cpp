// tools/kestrune-fake-backend starts from a script file and answers the curl command line tool.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "foundation/json.h"

extern char** environ;

namespace kestrune {
namespace {

// The tool is found relative to the running test binary through /proc/self/exe, so this works only
// on Linux and only from inside the build tree.
std::filesystem::path toolPath() {
  // Tests live in <build>/tests, tools in <build>/tools.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "kestrune-fake-backend";
}

// Runs the command through a shell and returns all it wrote to stdout. If popen fails, the result
// is an empty string, so a failed curl shows up as a mismatching answer.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(FakeBackendTool, StartsFromAScriptAndAnswersCurl) {
  char folder[] = "/tmp/kestrune-tool-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string script = std::string(folder) + "/script.json";
  // Route 2 answers with one JSON body. Route 1 streams two events 10 ms apart, which must come
  // out as server-sent event lines.
  std::ofstream(script) << R"({"publishableKey":"pk","routes":{"2":[{"json":{"mode":"chat"}}],)"
                           R"("1":[{"events":["{\"a\":1}","[DONE]"],"eventDelayMs":10}]}})";

  // The tool's stdout is sent into this pipe so the test can read the banner naming the port.
  // Passing --port 0 lets the system pick a free one.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string tool = toolPath().string();
  const char* argv[] = {tool.c_str(), "--script", script.c_str(), "--port", "0", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0) << tool;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that the read below ends at end of file if the tool exits
  // before printing a full line.
  close(out[1]);
  // Kills and reaps the tool if an assertion returns early. pid is set to zero after the clean
  // shutdown below, so it then does nothing.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{pid};

  std::string banner;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') banner.push_back(c);
  close(out[0]);
  ASSERT_EQ(banner.rfind("listening on http://127.0.0.1:", 0), 0u) << banner;
  const std::string url = banner.substr(std::string("listening on ").size());

  const auto session = json::parse(run("curl -s -X POST -H 'apikey: pk' -d '{}' " + url + "/auth/v1/signup"));
  ASSERT_TRUE(session && session->contains("access_token"));
  const std::string bearer = "-H 'apikey: pk' -H 'Authorization: Bearer " + (*session)["access_token"].get<std::string>() + "' ";
  EXPECT_EQ(run("curl -s -X POST " + bearer + "-d '{\"route_id\":2,\"payload\":{}}' " + url + "/functions/v1/module00"),
            R"({"mode":"chat"})");
  // -N turns off curl's output buffering so the streamed events arrive as they are sent.
  EXPECT_EQ(run("curl -sN -X POST " + bearer + "-d '{\"route_id\":1,\"payload\":{}}' " + url + "/functions/v1/module00"),
            "data: {\"a\":1}\n\ndata: [DONE]\n\n");
  // The same call, made without the apikey and bearer headers, must be refused with status 401.
  EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' -X POST -d '{\"route_id\":2,\"payload\":{}}' " + url +
                "/functions/v1/module00"),
            "401");

  // SIGTERM must end the tool with exit status 0. Only after that is the reaper disarmed, so a
  // hang here still gets killed.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  reaper.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kestrune

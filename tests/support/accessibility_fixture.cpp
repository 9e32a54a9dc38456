/*
 * Starts fixture programs and reads their accessibility trees for tests and benchmarks.
 * ChildProcess spawns a program in a new process group with its standard output and error sent to
 * /dev/null, and kills that whole group when ended or destroyed. waitForWindow polls until the
 * application's first window reports children. findElement searches breadth first up to a node
 * cap. walkTree runs the same breadth-first walk on several worker threads that share one queue,
 * one seen set and one counter under a single mutex. The attribute shorthands turn any failed read
 * into an empty result.
 */
#include "accessibility_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

extern char** environ;

namespace kestrune::testing {

using namespace platform;

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The const_cast only fits the argument type posix_spawnp takes; the pointers stay valid for the
  // whole call because argv outlives it.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end with a null pointer.
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child lead a new group whose id equals its pid, which is what lets signal()
  // and end() reach it and everything it starts through -pid_.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Descriptors 1 and 2 are reopened on /dev/null in the child, so fixture output never mixes into
  // test output; standard input is inherited.
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawnp searches PATH when args[0] has no slash; on failure pid_ stays -1, so signal()
  // and end() do nothing.
  if (posix_spawnp(&pid_, args[0], &files, &attr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
}

ChildProcess::~ChildProcess() { end(); }

void ChildProcess::signal(int sig) const {
  // A negative pid sends the signal to the whole process group.
  if (pid_ > 0) ::kill(-pid_, sig);
}

void ChildProcess::end() {
  // Returns at once when spawning failed or end() already ran, so the destructor's call after an
  // explicit end() is harmless.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGCONT);
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Only the group leader is reaped; the pid is cleared so a second call returns early.
  pid_ = -1;
}

// The path is fixed at build time by a macro; it is empty when that macro is undefined.
std::string qtFixturePath() {
#ifdef KESTRUNE_QT_FIXTURE
  return KESTRUNE_QT_FIXTURE;
#else
  return {};
#endif
}

std::string gtkFixturePath() {
#ifdef KESTRUNE_GTK_FIXTURE
  return KESTRUNE_GTK_FIXTURE;
#else
  return {};
#endif
}

// Null when the read fails or the value is not an element.
AXElementRef elementAttribute(Accessibility& ax, const AXElementRef& e, std::string_view name) {
  AXValue v;
  if (ax.copyAttributeValue(e, name, v) != AXError::success) return nullptr;
  if (const auto* el = v.element()) return *el;
  return nullptr;
}

std::string stringAttribute(Accessibility& ax, const AXElementRef& e, std::string_view name) {
  AXValue v;
  if (ax.copyAttributeValue(e, name, v) != AXError::success || !v.string()) return {};
  return *v.string();
}

// Each round asks for a fresh application element and its windows, then sleeps 50 ms; null once
// `limit` has passed.
AXElementRef waitForWindow(Accessibility& ax, pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    AXElementRef app = ax.createApplication(pid);
    AXValue windows;
    if (ax.copyAttributeValue(app, ax::windows, windows) == AXError::success && !windows.array()->empty()) {
      // Wait until the window has laid out its content too.
      const AXElementRef& w = *windows.array()->front().element();
      int64_t count = 0;
      if (ax.getAttributeValueCount(w, ax::children, count) == AXError::success && count > 0) return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// maxNodes caps how many elements are tested, root included: with maxNodes 1 only root is matched.
AXElementRef findElement(Accessibility& ax, const AXElementRef& root,
                         const std::function<bool(const AXElementRef&)>& match, int maxNodes) {
  std::deque<AXElementRef> queue{root};
  for (int seen = 0; !queue.empty() && seen < maxNodes; ++seen) {
    AXElementRef e = queue.front();
    queue.pop_front();
    if (match(e)) return e;
    AXValue children;
    // An element whose children cannot be read is treated as a leaf.
    if (ax.copyAttributeValue(e, ax::children, children) != AXError::success) continue;
    for (const auto& c : *children.array()) {
      if (const auto* el = c.element()) queue.push_back(*el);
    }
  }
  return nullptr;
}

size_t walkTree(Accessibility& ax, const AXElementRef& root, const std::vector<std::string>& attributes,
                int workers) {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<AXElementRef> queue{root};
  std::vector<AXElementRef> done;
  // Elements are queued only the first time their identity is seen, so an element reached twice is
  // read once.
  std::unordered_set<uintptr_t> seen{elementIdentity(root)};
  // Counts elements taken but not yet finished. A worker may exit only when the queue is empty and
  // none is in flight, because an in-flight element can still add children.
  int inFlight = 0;
  size_t nodes = 0;
  auto work = [&] {
    std::vector<AXValue> values;
    std::vector<std::string> actions;
    for (;;) {
      AXElementRef e;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !queue.empty() || inFlight == 0; });
        if (queue.empty()) return;
        e = std::move(queue.front());
        queue.pop_front();
        ++inFlight;
      }
      // The values and action names are read only for their cost; the buffers are reused across
      // elements.
      ax.copyMultipleAttributeValues(e, attributes, values);
      ax.copyActionNames(e, actions);
      AXValue children;
      std::vector<AXElementRef> found;
      if (ax.copyAttributeValue(e, ax::children, children) == AXError::success) {
        for (const auto& c : *children.array()) {
          if (const auto* el = c.element()) found.push_back(*el);
        }
      }
      // The lock is held from here to the end of the loop body, covering the counter, the seen
      // set, the queue and the wake-up.
      std::lock_guard lock(mutex);
      ++nodes;
      for (auto& c : found) {
        if (seen.insert(elementIdentity(c)).second) queue.push_back(std::move(c));
      }
      // Identities are addresses: every reference stays alive until the walk ends, so that no
      // later element can take a seen address.
      done.push_back(std::move(e));
      --inFlight;
      // Wakes idle workers either to take new children or to see that the walk is over.
      cv.notify_all();
    }
  };
  std::vector<std::thread> threads;
  // With zero workers no thread runs and the count returned is 0.
  for (int i = 0; i < workers; ++i) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  return nodes;
}

}  // namespace kestrune::testing

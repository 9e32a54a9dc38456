// A long conversation in the chat window: one window, first with 10 messages, then with 1,000
// more, half of them the user's and half typed out by the typewriter as the user sees them.
//   - The cost of one more append (from the append to the end of the next painted frame) at
//     1,010 messages against the same window at 10 messages. Goal: at most 2x.
//   - The window's idle memory (resident set after the allocator returned what it could) after
//     the 1,000 messages against the same window at 10 messages. Goal: at most 30 MB more.
// Draws offscreen unless DISPLAY is set (then on that X server). Meant for the release build.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "app/chat_window_rig.h"
#include "app/ui/workspace_view.h"
#include "bench/ratio_reporter.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  if (std::getenv("DISPLAY") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

// Notes when the window has finished painting a frame.
class FrameWatch : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::UpdateRequest) return false;
    watched->removeEventFilter(this);
    QCoreApplication::sendEvent(watched, event);  // paint now, then note it
    watched->installEventFilter(this);
    painted = true;
    return true;
  }
};

ChatMessage userMessage() {
  ChatMessage m;
  m.role = ChatRole::user;
  m.text = "Open the spreadsheet with this month's invoices and sort it by date, please.";
  return m;
}

const char* kReply = "Done. The invoices are sorted by date; the oldest one is at the top of the sheet.";

// The user's message, then the assistant's reply typed out to its end.
void exchange(testing::ChatWindowRig& rig) {
  rig.model->transcript().appendMessage(userMessage());
  rig.model->transcript().enqueueAssistantText(kReply, rig.loop.clock().now(), false, false);
  rig.loop.advance(1s);
  QCoreApplication::processEvents();
}

void settle() {
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
}

double residentMegabytes() {
  settle();
  malloc_trim(0);
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The median time (ms) of appending one message until the window has painted it.
double appendCost(testing::ChatWindowRig& rig, int samples) {
  FrameWatch watch;
  rig.window->installEventFilter(&watch);
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    watch.painted = false;
    QElapsedTimer clock;
    clock.start();
    rig.model->transcript().appendMessage(userMessage());
    while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents);
    ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    settle();  // the scroll to the end finishes before the next sample
  }
  rig.window->removeEventFilter(&watch);
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

double gSmallMs = 0, gLargeMs = 0, gSmallMb = 0, gLargeMb = 0;

void BM_LongConversation(benchmark::State& state) {
  app();
  testing::ChatWindowRig rig;
  rig.show();
  rig.window->workspace()->finishIntro();
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) exchange(rig);  // 10 messages
    gSmallMb = residentMegabytes();
    gSmallMs = appendCost(rig, 31);
    for (int i = 0; i < 500; ++i) exchange(rig);  // 1,000 more
    gLargeMb = residentMegabytes();
    gLargeMs = appendCost(rig, 31);
    state.SetIterationTime(gLargeMs / 1000.0);
  }
  state.counters["append_at_10_ms"] = gSmallMs;
  state.counters["append_at_1010_ms"] = gLargeMs;
  state.counters["idle_mb_at_10"] = gSmallMb;
  state.counters["idle_mb_at_1010"] = gLargeMb;
}
BENCHMARK(BM_LongConversation)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  kestrune::bench::RatioReporter reporter;
  const int status = kestrune::bench::runWithRatios(argc, argv, reporter);
  using kestrune::gLargeMb, kestrune::gLargeMs, kestrune::gSmallMb, kestrune::gSmallMs;
  if (gSmallMs > 0) {
    std::cout << "one more append: " << gLargeMs << " ms at 1010 messages, " << gSmallMs << " ms at 10: "
              << gLargeMs / gSmallMs << "x (goal at most 2x)\n";
  }
  std::cout << "idle memory: " << gLargeMb << " MB at 1010 messages, " << gSmallMb << " MB at 10: +"
            << gLargeMb - gSmallMb << " MB (goal at most 30 MB)\n";
  return status;
}

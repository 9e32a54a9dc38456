// Appending a message to the chat window's transcript: the time from the append to the end of
// the next painted frame of the window, with 1,000 messages already in the transcript, against
// the same append to an empty transcript in the same process. Goal: the frame within 16 ms.
// Draws offscreen unless DISPLAY is set (then on that X server).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <cstdlib>
#include <iostream>

#include "app/chat_window_rig.h"
#include "app/ui/workspace_view.h"
#include "bench/ratio_reporter.h"

namespace kestrune {
namespace {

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

ChatMessage message(std::size_t i) {
  ChatMessage m;
  m.role = i % 2 == 0 ? ChatRole::user : ChatRole::assistant;
  m.text = i % 2 == 0 ? "Open the spreadsheet with this month's invoices and sort it by date, please."
                      : "Done. The invoices are sorted by date; the oldest one is at the top of the sheet.";
  m.isHidden = i % 10 == 9;
  return m;
}

void BM_AppendToTranscript(benchmark::State& state) {
  app();
  testing::ChatWindowRig rig;
  rig.show();
  rig.window->workspace()->finishIntro();
  const auto existing = static_cast<std::size_t>(state.range(0));
  for (std::size_t i = 0; i < existing; ++i) rig.model->appendMessage(message(i));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

  FrameWatch watch;
  rig.window->installEventFilter(&watch);
  std::size_t next = existing;
  double worstMs = 0;
  for (auto _ : state) {
    watch.painted = false;
    QElapsedTimer clock;
    clock.start();
    rig.model->appendMessage(message(next++));
    while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents);
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    state.SetIterationTime(ms / 1000.0);
    worstMs = std::max(worstMs, ms);
  }
  rig.window->removeEventFilter(&watch);
  state.counters["worst_frame_ms"] = worstMs;
  state.counters["messages"] = static_cast<double>(next);
}
BENCHMARK(BM_AppendToTranscript)->Arg(0)->Arg(1000)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  kestrune::bench::RatioReporter reporter;
  const int status = kestrune::bench::runWithRatios(argc, argv, reporter);
  reporter.printRatio("append at 1000 messages / append to an empty transcript", "BM_AppendToTranscript/1000",
                      "BM_AppendToTranscript/0");
  const double ms = reporter.time("BM_AppendToTranscript/1000");
  if (ms > 0) std::cout << "frame after an append at 1000 messages: " << ms << " ms (goal at most 16 ms)\n";
  return status;
}

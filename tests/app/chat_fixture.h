#pragma once

// A chat model on the virtual clock with fake services.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/model/chat_model.h"
#include "app/chat_fakes.h"
#include "support/diagnostic_recorder.h"

namespace kestrune::testing {

class ChatModelTest : public ::testing::Test {
 protected:
  VirtualEventLoop loop;
  FakeGateService gate{loop};
  FakeSummaryService summarizer{loop};
  FakeOrchestrator orchestrator;
  DiagnosticRecorder diagnostics;
  std::unique_ptr<ChatModel> model = std::make_unique<ChatModel>(
      ChatModelServices{loop, loop.clock(), gate, summarizer, orchestrator, diagnostics.writer()});

  // Types the text into the composer, sends it and runs what the send posted.
  void send(const std::string& text) {
    model->setComposerText(text);
    model->sendMessage();
    loop.runPending();
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : model->messages()) out.push_back(m.text);
    return out;
  }
};

// A run snapshot in the given phase (the version is set by whoever publishes it).
inline PublishedRunState runState(RunPhase phase, bool running = true, bool waitingForUser = false,
                                  std::uint64_t version = 0) {
  PublishedRunState state;
  state.version = version;
  state.isRunning = running;
  state.isWaitingForUserInput = waitingForUser;
  state.phase = phase;
  return state;
}

inline GateResult gateResult(GateMode mode, std::optional<std::string> response = {},
                             std::optional<std::string> command = {}, std::optional<std::string> question = {}) {
  return GateResult{mode, std::move(response), std::move(command), std::move(question)};
}

}  // namespace kestrune::testing

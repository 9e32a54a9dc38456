#pragma once

// Hands every assistant report posted anywhere in the process (postAssistantReport) to the chat
// model, on the model's loop, for as long as the intake lives.

#include "app/model/chat_model.h"

namespace kestrune {

class AssistantReportIntake {
 public:
  // Loop thread; the loop must outlive the intake.
  AssistantReportIntake(EventLoop& loop, ChatModel& model);
  ~AssistantReportIntake();
  AssistantReportIntake(const AssistantReportIntake&) = delete;
  AssistantReportIntake& operator=(const AssistantReportIntake&) = delete;

 private:
  std::shared_ptr<ChatModel*> target_;
  int token_ = 0;
};

}  // namespace kestrune

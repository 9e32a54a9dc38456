#include "app/model/assistant_report_intake.h"

namespace kestrune {

AssistantReportIntake::AssistantReportIntake(EventLoop& loop, ChatModel& model)
    : target_(std::make_shared<ChatModel*>(&model)) {
  // Reports are delivered on the main dispatcher; the model takes them on its own loop, whatever
  // thread that dispatcher runs on.
  token_ = addAssistantReportObserver([&loop, target = std::weak_ptr<ChatModel*>(target_)](const AssistantReport& r) {
    loop.post([target, r] {
      if (std::shared_ptr<ChatModel*> model = target.lock()) (*model)->handleAssistantReport(r);
    });
  });
}

AssistantReportIntake::~AssistantReportIntake() {
  removeAssistantReportObserver(token_);
  target_.reset();
}

}  // namespace kestrune

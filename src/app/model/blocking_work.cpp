#include "app/model/blocking_work.h"

namespace kestrune {

AnyStop::AnyStop(std::initializer_list<std::stop_token> tokens) {
  for (const std::stop_token& token : tokens) {
    links_.push_back(std::make_unique<std::stop_callback<Forward>>(token, Forward{source_}));
  }
}

}  // namespace kestrune

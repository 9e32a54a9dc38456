#pragma once

// Parameter keys of actions, shared by every subsystem that reads or writes a parameter map.

#include <string_view>

namespace kestrune::keys {

// Coordinate spaces and other keys are added by the parts that introduce them.

}  // namespace kestrune::keys

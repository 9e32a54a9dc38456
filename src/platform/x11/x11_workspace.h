#pragma once

#include <memory>

#include "platform/workspace.h"

namespace kestrune::platform {

// The workspace of an EWMH window manager on X11, on a connection of its own (`displayName`
// null means $DISPLAY). Without a display it reports no frontmost and no running application
// and refuses activation; installed applications and launching work regardless.
std::unique_ptr<Workspace> createX11Workspace(const char* displayName = nullptr);

}  // namespace kestrune::platform

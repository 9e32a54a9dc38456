#pragma once

// Process-wide set-up of the platform layer. Every program that uses it (the application, the
// tools, the test and benchmark mains) calls initialize() first thing in main(), before any
// thread starts and before any other call into the platform layer.
//
// Xlib is used from several threads (capture, input, workspace, the trust check, the scroll
// context), each on connections of its own; its process-wide parts (extension bookkeeping, the
// error handler, the display list) are safe only once XInitThreads has run before any other
// Xlib call. initialize() does that and installs the error handler that x11::ErrorTrap relies on.

namespace kestrune::platform {

// Idempotent and cheap after the first call.
void initialize();

}  // namespace kestrune::platform

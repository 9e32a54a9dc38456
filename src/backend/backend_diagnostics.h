#pragma once

// Where the backend's diagnostic lines go. The real writers format the line and hand it to the
// developer sink (diagnostics.h); tests record the messages instead.

#include <exception>
#include <functional>
#include <string>

#include "foundation/diagnostics.h"

namespace kestrune {

using DiagnosticWriter = std::function<void(LogChannel channel, std::string message)>;

// Writes the line at once on the calling thread.
DiagnosticWriter directDiagnostics();

// The readable text of an error and its full text for diagnostics, for the error types of the
// backend (and what() for any other exception). Neither ever holds a token or the key.
std::string localizedDescription(const std::exception& error);
std::string reflectedDescription(const std::exception& error);

}  // namespace kestrune

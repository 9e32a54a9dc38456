#pragma once

// Pieces of the diagnostic lines that the gate and summary calls write: a trace id per call, the
// time stamp, elapsed milliseconds and the cleaned text of an error.

#include <exception>
#include <string>

#include "foundation/clock.h"

namespace kestrune::moduleCallLog {

// The first 8 characters of a fresh random UUID, upper-cased. Stays on the device.
std::string newTraceID();

// "[" followed by the time stamp of now; every line starts with it.
std::string lineStart();

// Milliseconds since start, rounded to a whole number.
std::string elapsedMilliseconds(SteadyTime start);

// The error's readable text without code fences and line breaks, trimmed.
std::string cleanedErrorDescription(const std::exception& error);

}  // namespace kestrune::moduleCallLog

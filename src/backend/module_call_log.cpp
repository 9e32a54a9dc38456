/*
 * Builds pieces of diagnostic lines from the system clock, a random UUID and an error's localized
 * text, so every call's lines share one format.
 */
#include "backend/module_call_log.h"

#include <chrono>

#include "backend/backend_diagnostics.h"
#include "foundation/diagnostics.h"
#include "foundation/numbers.h"
#include "foundation/text.h"
#include "foundation/truncated_prefix.h"
#include "foundation/uuid.h"

namespace kestrune::moduleCallLog {

std::string newTraceID() { return text::uppercased(truncatedPrefix(Uuid::random().text(), 8)); }

std::string lineStart() { return "[" + timestampString(Clock::system().now()); }

std::string elapsedMilliseconds(SteadyTime start) {
  const std::chrono::duration<double, std::milli> elapsed = Clock::system().steadyNow() - start;
  // Formatted with no decimals, so an elapsed 12.6 ms is written as 13.
  return numbers::fixedText(elapsed.count(), 0);
}

std::string cleanedErrorDescription(const std::exception& error) { return cleanLogMessage(localizedDescription(error)); }

}  // namespace kestrune::moduleCallLog

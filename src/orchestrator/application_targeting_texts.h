#pragma once

// Fixed texts of the application lock, the activation records and the active-target tracking.
// Their lengths are part of the design; the wording is ours.

#include <array>
#include <string_view>

namespace kestrune::targeting_texts {

// Lock notes. A mismatch note reads: lockMismatchLead, the locked application, lockMismatchJoiner,
// the step's application, lockMismatchTail.
inline constexpr std::string_view lockNoTarget = "App lock: this step names no application; not checked";
inline constexpr std::string_view lockNoLockLead = "App lock: no lock yet - ";
inline constexpr std::string_view lockNoLockTail = " becomes the lock once this step has run and its target resolved";
inline constexpr std::string_view lockUnresolvedLead = "App lock: unresolved step app: ";
inline constexpr std::string_view lockUnresolvedMiddle = " but locked to: ";
inline constexpr std::string_view lockUnresolvedEnd = ".";
inline constexpr std::string_view lockMismatchLead = "App lock: switching away from ";
inline constexpr std::string_view lockMismatchJoiner = " -> ";
inline constexpr std::string_view lockMismatchTail = "; the step runs anyway, and the lock follows it once it has run.";
// The log label of an absent target.
inline constexpr std::string_view noTargetLabel = "none";
// The display text of a target with no part.
inline constexpr std::string_view dash = "-";

static_assert(lockNoTarget.size() == 53);
static_assert(lockNoLockLead.size() == 24 && lockNoLockTail.size() == 64);
static_assert(lockUnresolvedLead.size() == 31 && lockUnresolvedMiddle.size() == 16 && lockUnresolvedEnd.size() == 1);
static_assert(lockMismatchLead.size() == 30 && lockMismatchJoiner.size() == 4 && lockMismatchTail.size() == 64);
static_assert(noTargetLabel.size() == 4);

// Activation records: one outcome per way the target came to the front, and the process label
// inside an identity text ("name|bundle pid=123").
inline constexpr std::string_view outcomeAlreadyFrontmost = "already_frontmost";
inline constexpr std::string_view outcomeActivated = "activated_to_top";
inline constexpr std::string_view outcomeLaunched = "launched_and_top";
inline constexpr std::string_view pidLabel = " pid=";
static_assert(outcomeAlreadyFrontmost.size() == 17 && outcomeActivated.size() == 16 && outcomeLaunched.size() == 16);
static_assert(outcomeActivated != outcomeLaunched);
static_assert(pidLabel.size() == 5);

// Names that say "this program" rather than an application; a step text equal to one of them
// (trimmed, lower-cased) names no application.
inline constexpr std::array<std::string_view, 5> genericAppNames = {"system", "runtime", "orchestrator", "agent",
                                                                    "self"};

}  // namespace kestrune::targeting_texts

/*
 * Keeps the run memory entries in order and writes the command section markers that divide them.
 * commandSectionMarker numbers each command, keeps its text and where its start marker and section
 * begin, and on the next command turns that start marker into a completion marker. append adds
 * batch entries with the memory text cut to the size limits. The readers copy out under the same
 * mutex.
 */
#include "orchestrator/run_memory_log.h"

#include <algorithm>

#include "foundation/numbers.h"
#include "foundation/text.h"

namespace kestrune {

MemoryEntry RunMemoryLog::markerEntry(std::string text) {
  return MemoryEntry{.memory = std::move(text), .actionType = "", .stepText = "", .succeeded = true,
                     .outcome = std::nullopt, .failureText = std::nullopt};
}

std::string RunMemoryLog::startMarkerText(int64_t command) {
  return "--- Command " + numbers::integerText(static_cast<long long>(command)) + " starts now - see user_goal ---";
}

std::string RunMemoryLog::completionMarkerText(int64_t command, std::string_view title) {
  return "--- command " + numbers::integerText(static_cast<long long>(command)) + " completed: " + std::string(title) +
         " ---";
}

int64_t RunMemoryLog::commandSectionMarker(const std::string& commandText) {
  std::lock_guard guard(lock_);
  // Numbers start at 1 and grow by one per call; each command's text is kept for its later
  // completion marker.
  const int64_t n = ++commandCounter_;
  commandTexts_[n] = commandText;
  // The first command writes no start marker, only its section start, e.g. 0 on an empty log.
  if (n == 1) {
    commandSectionStart_[1] = entries_.size();
    return n;
  }
  const int64_t p = n - 1;
  if (const auto text = commandTexts_.find(p); text != commandTexts_.end()) {
    MemoryEntry completion = markerEntry(completionMarkerText(p, text->second));
    const auto markerAt = commandMarkerIndex_.find(p);
    const auto sectionAt = commandSectionStart_.find(p);
    if (markerAt != commandMarkerIndex_.end() && markerAt->second < entries_.size()) {
      // A later command's start marker is replaced in place, so its section keeps one marker that
      // now says completed.
      entries_[markerAt->second] = std::move(completion);
    } else if (sectionAt != commandSectionStart_.end() && sectionAt->second <= entries_.size()) {
      // Only the first command has no marker index: its completion marker is inserted at its
      // section start, e.g. with 3 entries and start 0 it becomes entry 0 and the others move to
      // 1..3.
      entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(sectionAt->second), std::move(completion));
    }
  }
  const std::size_t length = entries_.size();
  commandMarkerIndex_[n] = length;
  // The section begins after the start marker pushed next, e.g. marker at 4 and section at 5.
  commandSectionStart_[n] = length + 1;
  entries_.push_back(markerEntry(startMarkerText(n)));
  return n;
}

void RunMemoryLog::append(MemoryEntry entry) {
  // A text has at least as many bytes as characters: only a long one needs counting.
  if (entry.memory.size() > kMemoryTextLimit) {
    // Cutting happens before the lock is taken, so other threads wait only for the push.
    entry.memory = text::graphemePrefix(entry.memory, kMemoryTextLimit, kMemoryTextByteLimit);
  }
  std::lock_guard guard(lock_);
  entries_.push_back(std::move(entry));
}

std::vector<MemoryEntry> RunMemoryLog::entries() const {
  std::lock_guard guard(lock_);
  return entries_;
}

std::size_t RunMemoryLog::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

std::vector<std::string> RunMemoryLog::requestMemoryTexts() const {
  std::lock_guard guard(lock_);
  // With 250 entries the texts of entries 50..249 are returned; 200 or fewer give them all.
  const std::size_t first = entries_.size() > kRequestEntryLimit ? entries_.size() - kRequestEntryLimit : 0;
  std::vector<std::string> texts;
  texts.reserve(entries_.size() - first);
  for (std::size_t i = first; i < entries_.size(); ++i) texts.push_back(entries_[i].memory);
  return texts;
}

}  // namespace kestrune

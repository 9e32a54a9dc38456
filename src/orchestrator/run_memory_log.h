#pragma once

// The run memory: one entry per recorded batch, divided into one section per command by the
// markers that each run start writes. The log lives as long as the program (across runs) and
// every decision request carries its newest entries.
//
// Threads: one mutex over the entries and the marker tables, held only for one operation.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/memory_entry.h"

namespace kestrune {

class RunMemoryLog {
 public:
  // How many of the newest entries a request carries. The log itself keeps every entry; a
  // request that carried all of them would grow without limit over a long session.
  static constexpr std::size_t kRequestEntryLimit = 200;
  // How many characters (grapheme clusters) of one entry's memory text the log keeps. A memory
  // is a short note about one batch, and every request carries the newest ones: a memory answer
  // of megabytes must not make every later request that much larger.
  static constexpr std::size_t kMemoryTextLimit = 2000;
  // How many bytes of it: one character can hold any number of combining marks, so the count
  // alone does not bound the size. 32 KiB is 16 bytes a character, more than any script's
  // characters take (accented and Indic clusters, flags and emoji with a skin tone); a text cut
  // here is made of stacked marks or long emoji sequences.
  static constexpr std::size_t kMemoryTextByteLimit = 32 * 1024;

  // A marker entry: the text as its memory, no step, flagged as succeeded, no outcome.
  static MemoryEntry markerEntry(std::string text);
  // "--- Command N starts now - see user_goal ---"
  static std::string startMarkerText(int64_t command);
  // "--- command P completed: TITLE ---"
  static std::string completionMarkerText(int64_t command, std::string_view title);

  // Writes the section markers of a new command: the first command of the log only records
  // where its section begins; every later one writes the completion marker of the previous
  // command (over its start marker, else at the head of its section) and appends its own start
  // marker. Returns the new command's number.
  int64_t commandSectionMarker(const std::string& commandText);

  // Keeps the entry, its memory text cut to kMemoryTextLimit characters and kMemoryTextByteLimit
  // bytes, on a whole character (on a whole code point when one character alone is longer).
  void append(MemoryEntry entry);

  std::vector<MemoryEntry> entries() const;
  std::size_t size() const;
  // The memory texts of the newest kRequestEntryLimit entries, oldest first.
  std::vector<std::string> requestMemoryTexts() const;

 private:
  mutable std::mutex lock_;
  std::vector<MemoryEntry> entries_;
  int64_t commandCounter_ = 0;
  std::map<int64_t, std::string> commandTexts_;
  std::map<int64_t, std::size_t> commandMarkerIndex_;
  std::map<int64_t, std::size_t> commandSectionStart_;
};

}  // namespace kestrune

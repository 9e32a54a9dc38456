/*
 * Tests step timing by status title, the run memory log and the boolean setting reader.
 * StepTimingRecord is fed title changes through noteStatusTitle: it opens an entry when a tracked
 * title becomes active and closes it with its elapsed seconds on the next change. recordSample
 * drains the queued external timing and cache-usage samples into the step's list and then clears
 * the record. RunMemoryLog inserts per-command markers and caps what a request carries, both in
 * the number of entries and in the bytes of each entry.
 */
#include "orchestrator/status_timing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orchestrator/run_memory_log.h"
#include "orchestrator/window_services.h"
#include "platform/fake/fake_user_defaults.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Tracked titles are matched after trimming but case-sensitively. Retry, UI, memory and user
// titles map to set categories even when the detail has a marker. Other titles take the first
// non-empty marker value, else their lowercased title, or no-name when blank.
TEST(StepTimingTitlesTest, TrackedTitlesAndCategories) {
  struct Case {
    const char* title;
    std::optional<std::string> detail;
    bool tracked;
    const char* category;
  };
  const Case cases[] = {
      {"MODUL 01", std::nullopt, true, "modul 01"},
      {"MODUL 01", "Modell lädt; CATEGORY: vision; danach", true, "vision"},
      {"MODUL 01", "x category=plan", true, "plan"},
      {"MODUL 01", "category: ; category=second", true, "second"},  // first marker empty: next one
      {"MODUL 01", "category:   ", true, "modul 01"},
      {"  Retry \n", std::nullopt, true, "checking"},
      {"Step-Verify", std::nullopt, true, "checking"},
      {"UI", std::nullopt, true, "ui-step"},
      {"UI fertig", "category: ignored", true, "ui-step"},
      {"Memory", std::nullopt, true, "memory"},
      {"User gefragt", std::nullopt, true, "user"},
      {"retry", std::nullopt, false, "retry"},  // case-sensitive
      {"Eigener Titel", std::nullopt, false, "eigener titel"},
      {" \n", std::nullopt, false, "no-name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isTrackedCommandStepTitle(c.title), c.tracked) << c.title;
    EXPECT_EQ(classifyCommandStepTitle(c.title, c.detail), c.category) << c.title;
  }
  // The value runs from the marker to the next semicolon and is trimmed; the marker itself is
  // matched ignoring case.
  EXPECT_EQ(commandStepDetailValue("no marker here"), std::nullopt);
  EXPECT_EQ(commandStepDetailValue("Category: a b ; c; d"), "a b");
}

// Wires one record to a fake clock and to the three sample sources it drains, so a test can
// advance time and queue samples by hand.
struct TimingFixture {
  FakeClock clock;
  ExternalTimingSampleQueue samples;
  QueuedCacheUsageSamples queued;
  CacheUsageRecord decisionUsage;
  StepTimingRecord record{{.clock = &clock, .samples = &samples, .cacheUsage = &queued, .decisionCacheUsage = &decisionUsage}};
};

TEST(StepTimingRecordTest, TitleChangesOpenAndCloseEntries) {
  TimingFixture f;
  const SystemTime t0 = f.clock.now();
  // Moving from the untracked Bereit to Memory opens an entry at t0 without closing anything.
  f.record.noteStatusTitle("Bereit", "Memory", 2, std::nullopt);
  EXPECT_EQ(f.record.activeTitle(), "Memory");
  f.clock.advance(2s);
  // The same title again, or with blanks around it, changes nothing.
  f.record.noteStatusTitle("Memory", " Memory\n", 2, std::nullopt);
  EXPECT_EQ(f.record.activeSince(), t0);
  EXPECT_TRUE(f.record.entries().empty());
  // An untracked title closes the entry and opens none.
  f.record.noteStatusTitle("Memory", "Weiter", 4, "detail of Memory");
  // The closing call supplies the entry's index, 4 rather than the 2 it opened with. The time
  // elapsed from t0 gives 2.0 seconds, and there is no cache usage.
  ASSERT_EQ(f.record.entries().size(), 1u);
  EXPECT_EQ(f.record.entries()[0], (CommandStepTimingEntry{4, "Memory", "memory", 2.0, std::nullopt, t0}));
  EXPECT_EQ(f.record.activeTitle(), std::nullopt);
  EXPECT_EQ(f.record.activeSince(), std::nullopt);

  // A clock that steps backwards gives 0 seconds; a negative step number gives index 0.
  f.record.noteStatusTitle("Weiter", "MODUL 01", 5, std::nullopt);
  f.clock.setNow(t0 - 10s);
  // The detail given on close sets the closed MODUL 01 entry's category to vision, while Retry
  // opens as the new active title.
  f.record.noteStatusTitle("MODUL 01", "Retry", -3, "category: vision");
  ASSERT_EQ(f.record.entries().size(), 2u);
  EXPECT_EQ(f.record.entries()[1].seconds, 0.0);
  EXPECT_EQ(f.record.entries()[1].index, 0);
  EXPECT_EQ(f.record.entries()[1].category, "vision");
  EXPECT_EQ(f.record.activeTitle(), "Retry");
}

TEST(StepTimingRecordTest, RunStartAndEndLeaveAnEmptyRecord) {
  TimingFixture f;
  // reset empties the decision cache-usage samples as well as the record, and leaves a model list
  // whose first name is model-main.
  f.decisionUsage.appendZeroSample();
  f.record.noteStatusTitle("Bereit", "UI", 1, std::nullopt);
  f.record.reset();
  EXPECT_TRUE(f.decisionUsage.samples().empty());
  EXPECT_EQ(f.record.activeTitle(), std::nullopt);
  ASSERT_TRUE(f.record.models().has_value());
  EXPECT_EQ((*f.record.models())[0], "model-main");

  const SystemTime started = f.clock.now();
  f.record.noteStatusTitle("Starte", "UI", 3, std::nullopt);
  f.clock.advance(1500ms);
  // External samples are kept as given: the negative -1.25 seconds survives, and each sample
  // carries its own start time.
  f.samples.push({"model-gate", "unused", -1.25, started});
  f.samples.push({"model-memo", "unused", 0.5, started});
  // Two samples are queued for model-gate; recordSample takes only the first for its entry and
  // leaves the second queued.
  f.queued.enqueue("model-gate", CacheUsageSample{1, 2, 3});
  f.queued.enqueue("model-gate", CacheUsageSample{4, 5, 6});

  // Closes the active UI entry at 1.5 s, then appends one entry per external sample in queue
  // order. Each entry has step index 3 and its model as both title and category. model-memo has
  // nothing queued, so its cacheUsage stays empty.
  const std::vector<CommandStepTimingEntry> record = f.record.recordSample(3, std::nullopt);
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[0].title, "UI");
  EXPECT_EQ(record[0].seconds, 1.5);
  EXPECT_EQ(record[1], (CommandStepTimingEntry{3, "model-gate", "model-gate", -1.25, CacheUsageSample{1, 2, 3}, started}));
  EXPECT_EQ(record[2].cacheUsage, std::nullopt);
  EXPECT_EQ(f.queued.takeFirstQueued("model-gate"), (CacheUsageSample{4, 5, 6}));
  EXPECT_TRUE(f.samples.takeAll().empty());

  EXPECT_TRUE(f.record.entries().empty());
  EXPECT_EQ(f.record.activeTitle(), std::nullopt);
  EXPECT_EQ(f.record.models(), std::nullopt);
  // With nothing running and nothing queued, a run end has nothing to record.
  EXPECT_TRUE(f.record.recordSample(0, std::nullopt).empty());
}

// Each marker call returns the 1-based number of the command it starts. In the finished log every
// section is headed by a marker: finished commands read 'command N completed' with their text, and
// only the current one reads 'starts now'.
TEST(RunMemoryLogTest, MarkersDivideTheLogIntoOneSectionPerCommand) {
  RunMemoryLog log;
  const auto entry = [](const char* text) { return MemoryEntry{text, "typeText", "Editor", true, "ok", ""}; };
  EXPECT_EQ(log.commandSectionMarker("open the editor"), 1);
  EXPECT_EQ(log.size(), 0u);  // the first command writes no marker
  log.append(entry("1a"));
  log.append(entry("1b"));
  EXPECT_EQ(log.commandSectionMarker("write a note"), 2);
  log.append(entry("2a"));
  EXPECT_EQ(log.commandSectionMarker("save it"), 3);
  log.append(entry("3a"));

  std::vector<std::string> texts;
  for (const MemoryEntry& e : log.entries()) texts.push_back(e.memory);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "--- command 1 completed: open the editor ---", "1a", "1b",
                       "--- command 2 completed: write a note ---", "2a",
                       "--- Command 3 starts now - see user_goal ---", "3a"}));
  // Markers are ordinary entries built by markerEntry, and they carry no outcome.
  EXPECT_EQ(log.entries()[0], RunMemoryLog::markerEntry("--- command 1 completed: open the editor ---"));
  EXPECT_EQ(log.entries()[0].outcome, std::nullopt);
}

TEST(RunMemoryLogTest, RequestsCarryOnlyTheNewestEntries) {
  RunMemoryLog log;
  // 250 entries are checked against the request limit; the expected front m50 means the first 50
  // are dropped, so the limit is 200.
  for (int i = 0; i < 250; ++i) log.append(MemoryEntry{"m" + std::to_string(i), "", "", true, "ok", ""});
  const std::vector<std::string> texts = log.requestMemoryTexts();
  ASSERT_EQ(texts.size(), RunMemoryLog::kRequestEntryLimit);
  EXPECT_EQ(texts.front(), "m50");
  EXPECT_EQ(texts.back(), "m249");
  EXPECT_EQ(log.size(), 250u);  // the log itself keeps everything
}

TEST(RunMemoryLogTest, EachMemoryTextIsKeptUpToItsLimit) {
  const std::size_t limit = RunMemoryLog::kMemoryTextLimit;
  const std::size_t bytes = RunMemoryLog::kMemoryTextByteLimit;
  const std::string acute = "\xcc\x81";  // a combining acute accent, two bytes
  const auto repeated = [](const std::string& part, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
  };
  // "e" and an acute: one character of three bytes.
  const std::string accented = repeated("e" + acute, limit + 5);
  // "e" and twenty acutes: one character of 41 bytes; the bytes run out before the characters.
  const std::string stacked = repeated("e" + repeated(acute, 20), limit);
  struct Case {
    const char* name;
    std::string memory;
    std::string kept;
  };
  // Plain bytes stop at limit characters, and three-byte accented characters at limit whole
  // characters. Stacked characters stop at the last whole 41-byte character within the byte limit.
  // The single huge character keeps its 'a' and (bytes - 1) / 2 two-byte marks.
  const std::vector<Case> cases = {
      {"a megabyte", std::string(std::size_t{1} << 20, 'm'), std::string(limit, 'm')},
      {"accented characters", accented, accented.substr(0, 3 * limit)},
      {"exactly the limit", std::string(limit, 'x'), std::string(limit, 'x')},
      {"characters of many marks", stacked, stacked.substr(0, bytes / 41 * 41)},
      // One character of a million marks: cut where a mark begins.
      {"one character of a million marks", "a" + repeated(acute, 1'000'000), "a" + repeated(acute, (bytes - 1) / 2)},
  };
  RunMemoryLog log;
  for (const Case& c : cases) log.append(MemoryEntry{c.memory, "", "", true, "ok", ""});
  const std::vector<std::string> texts = log.requestMemoryTexts();
  ASSERT_EQ(texts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A plain bool check keeps gtest from printing both strings, which can be a megabyte long; the
    // message shows the kept size instead.
    EXPECT_TRUE(texts[i] == cases[i].kept) << cases[i].name << ": " << texts[i].size() << " bytes kept";
    EXPECT_LE(texts[i].size(), bytes) << cases[i].name;
  }
}

// With no stored value the setting reads true. A stored string is trimmed and read ignoring case:
// non-zero numbers and T are true, while unrecognised or empty text is false.
TEST(ReadBoolSettingTest, MissingMeansOn) {
  FakeUserDefaults defaults;
  EXPECT_TRUE(readBoolSetting(defaults));
  const std::pair<const char*, bool> cases[] = {{"false", false}, {"true", true}, {" YES ", true}, {"0", false},
                                                {"1", true},      {"-2", true},   {"abc", false}, {"", false}, {"T", true}};
  for (const auto& [stored, expected] : cases) {
    defaults.setString(kApplicationCheckSettingKey, stored);
    EXPECT_EQ(readBoolSetting(defaults), expected) << stored;
  }
}

}  // namespace
}  // namespace kestrune

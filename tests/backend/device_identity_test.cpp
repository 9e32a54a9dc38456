/*
 * Checks how DeviceIdentity gets the device identifier from user defaults under
 * SUPABASE_DEVICE_ID. A stored value is trimmed for use but left as stored. A missing or blank
 * value is replaced by a new lower-case UUID, which is saved and then read back on later calls.
 * Each call logs one line saying whether the value was generated, and concurrent first calls must
 * agree on one identifier with a single save.
 */
#include "backend/device_identity.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "platform/fake/fake_user_defaults.h"
#include "support/diagnostic_recorder.h"

namespace kestrune {
namespace {

using testing::DiagnosticRecorder;

TEST(DeviceIdentity, StoredValueIsTrimmedButNotRewritten) {
  FakeUserDefaults defaults;
  defaults.setString("SUPABASE_DEVICE_ID", "  abc-123\n");
  DiagnosticRecorder lines;
  DeviceIdentity identity(defaults, lines.writer());
  EXPECT_EQ(identity.deviceID(), "abc-123");
  EXPECT_EQ(defaults.string("SUPABASE_DEVICE_ID"), "  abc-123\n");
  // The one write counted is the test's own setString above, so reading a stored value saved
  // nothing back.
  EXPECT_EQ(defaults.writeCount(), 1);
  ASSERT_EQ(lines.messages().size(), 1u);
  // The logged identifier is the trimmed value, with the leading spaces and trailing newline gone.
  EXPECT_TRUE(lines.messages()[0].ends_with("] SUPABASE_DEVICE_ID_READY device_id=abc-123 generated=false")) << lines.messages()[0];
}

TEST(DeviceIdentity, MissingOrBlankValueIsReplacedByANewLowerCaseUUID) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  // nullptr leaves the key unset. The other two values are made only of whitespace or nothing, so
  // they are blank once trimmed.
  for (const char* stored : {static_cast<const char*>(nullptr), " \n\t", ""}) {
    FakeUserDefaults defaults;
    if (stored != nullptr) defaults.setString("SUPABASE_DEVICE_ID", stored);
    DiagnosticRecorder lines;
    DeviceIdentity identity(defaults, lines.writer());
    const std::string id = identity.deviceID();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    EXPECT_EQ(defaults.string("SUPABASE_DEVICE_ID"), id);
    EXPECT_EQ(identity.deviceID(), id);  // read again, not generated again
    // Two lines, because the first call generates the identifier and the second only reads the
    // saved value.
    ASSERT_EQ(lines.messages().size(), 2u);
    EXPECT_TRUE(lines.messages()[0].ends_with(" generated=true"));
    EXPECT_TRUE(lines.messages()[1].ends_with(" generated=false"));
  }
}

TEST(DeviceIdentity, ConcurrentFirstCallsAgreeOnOneIdentifier) {
  FakeUserDefaults defaults;
  DiagnosticRecorder lines;
  DeviceIdentity identity(defaults, lines.writer());
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { ids[i] = identity.deviceID(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  // A single write shows the identifier was generated and saved once, not once for each racing
  // thread.
  EXPECT_EQ(defaults.writeCount(), 1);
}

}  // namespace
}  // namespace kestrune

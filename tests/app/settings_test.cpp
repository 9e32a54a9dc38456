/*
 * Checks how readBoolSetting turns the stored step-app-check value into a flag. It reads strings
 * held by an in-memory fake first, then typed JSON values from a defaults file on disk. A missing
 * or unreadable value reads as true.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/model/settings.h"
#include "platform/fake/fake_user_defaults.h"
#include "platform/linux/file_user_defaults.h"

namespace kestrune {
namespace {

TEST(ReadBoolSetting, TextValues) {
  FakeUserDefaults defaults;
  EXPECT_TRUE(readBoolSetting(defaults));  // nothing stored
  // The table mixes spellings on purpose: capitals, a leading space and signed numbers. For
  // example, "+02" reads true, while "-0" and the empty string read false.
  const std::pair<const char*, bool> cases[] = {
      {"false", false}, {"NO", false}, {"0", false}, {"", false},   {"off", false}, {"-0", false},
      {"true", true},   {"YES", true}, {"1", true},  {" y", true},  {"+02", true},  {"T", true},
  };
  for (const auto& [text, value] : cases) {
    defaults.setString(kStepAppCheckSettingKey, text);
    EXPECT_EQ(readBoolSetting(defaults), value) << '"' << text << '"';
  }
  defaults.remove(kStepAppCheckSettingKey);
  EXPECT_TRUE(readBoolSetting(defaults));
}

TEST(ReadBoolSetting, TypedValuesOfTheDefaultsFile) {
  // The process id keeps concurrent test runs out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("kestrune-settings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "defaults.json";
  const auto defaults = createFileUserDefaults(file);
  const std::pair<const char*, bool> cases[] = {
      {"{}", true},           {"not json", true},  {R"({"STEP_APP_CHECK_ENABLED": null})", true},
      {R"({"STEP_APP_CHECK_ENABLED": false})", false}, {R"({"STEP_APP_CHECK_ENABLED": true})", true},
      {R"({"STEP_APP_CHECK_ENABLED": 0})", false},     {R"({"STEP_APP_CHECK_ENABLED": 2})", true},
      {R"({"STEP_APP_CHECK_ENABLED": "NO"})", false},  {R"({"STEP_APP_CHECK_ENABLED": []})", false},
  };
  for (const auto& [json, value] : cases) {
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the read on the next line.
    std::ofstream(file) << json;
    EXPECT_EQ(readBoolSetting(*defaults), value) << json;  // read afresh every time
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kestrune

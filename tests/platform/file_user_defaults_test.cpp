#include "platform/linux/file_user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrune {
namespace {

class FileUserDefaultsTest : public ::testing::Test {
 protected:
  FileUserDefaultsTest() {
    char pattern[] = "/tmp/kestrune-defaults-XXXXXX";
    folder = mkdtemp(pattern);
    file = folder / "kestrune" / "defaults.json";
  }
  ~FileUserDefaultsTest() override { std::filesystem::remove_all(folder); }

  std::string contents() const {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path folder;
  std::filesystem::path file;
};

TEST_F(FileUserDefaultsTest, ValuesPersistAcrossInstancesInAPrivateFile) {
  auto defaults = createFileUserDefaults(file);
  EXPECT_FALSE(defaults->string("SUPABASE_DEVICE_ID"));
  defaults->setString("SUPABASE_DEVICE_ID", "id-1");
  defaults->setString("APP_UPDATE_DISMISSED_VERSION", "1.2/3");
  EXPECT_EQ(createFileUserDefaults(file)->string("SUPABASE_DEVICE_ID"), "id-1");
  EXPECT_EQ(createFileUserDefaults(file)->string("APP_UPDATE_DISMISSED_VERSION"), "1.2/3");

  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  defaults->remove("SUPABASE_DEVICE_ID");
  EXPECT_FALSE(defaults->string("SUPABASE_DEVICE_ID"));
  EXPECT_EQ(defaults->string("APP_UPDATE_DISMISSED_VERSION"), "1.2/3");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST_F(FileUserDefaultsTest, BrokenFileReadsAsEmptyAndIsReplacedOnTheNextWrite) {
  for (const char* broken : {"{\"SUPABASE_DEVICE_ID\": \"id", "[1,2]", "\xff\xfe"}) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << broken;
    auto defaults = createFileUserDefaults(file);
    EXPECT_FALSE(defaults->string("SUPABASE_DEVICE_ID")) << broken;
    defaults->setString("APP_UPDATE_DISMISSED_VERSION", "2");
    EXPECT_EQ(contents(), R"({"APP_UPDATE_DISMISSED_VERSION":"2"})") << broken;
  }
}

TEST(FileUserDefaultsPath, FollowsXDGConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string restore = saved != nullptr ? saved : "";
  setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  EXPECT_EQ(defaultUserDefaultsPath(), "/xdg/config/kestrune/defaults.json");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/root", 1);
  EXPECT_EQ(defaultUserDefaultsPath(), std::filesystem::path(std::getenv("HOME")) / ".config/kestrune/defaults.json");
  if (saved != nullptr) setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace kestrune

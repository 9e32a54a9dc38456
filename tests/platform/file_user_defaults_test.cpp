/*
 * Tests the file-backed string store on Linux against real files in a fresh temporary folder. Each
 * test creates one or more stores with createFileUserDefaults on a path two levels below that
 * folder, writes and reads values, and then inspects the file on disk: its exact contents,
 * permission bits, modification time and whether anything else remains in its folder. The factory
 * can take a callback that receives the store's log lines, which the tests count and search.
 * Separate tests cover broken, oversized and unreadable files, a directory in place of the file, a
 * second writer, and how the default path follows XDG_CONFIG_HOME and HOME.
 */
#include "platform/linux/file_user_defaults.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

namespace kestrune {
namespace {

class FileUserDefaultsTest : public ::testing::Test {
 protected:
  FileUserDefaultsTest() {
    // mkdtemp replaces the six X's in this writable buffer with a unique name and creates the
    // folder.
    char pattern[] = "/tmp/kestrune-defaults-XXXXXX";
    folder = mkdtemp(pattern);
    // The kestrune folder is not created here, so on a clean run the store's first write must
    // create it; tests that plant a file create it by hand.
    file = folder / "kestrune" / "defaults.json";
  }
  // remove_all clears the folder whatever a test left inside it, including a directory standing
  // where the file should be.
  ~FileUserDefaultsTest() override { std::filesystem::remove_all(folder); }

  // Reads the file back as raw text so tests can compare it with exact JSON.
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
  // A store on a file that does not exist yet holds no value, so the optional is empty.
  EXPECT_FALSE(defaults->string("SUPABASE_DEVICE_ID"));
  defaults->setString("SUPABASE_DEVICE_ID", "id-1");
  // The slash in this value must come back unchanged after a trip through the file.
  defaults->setString("APP_UPDATE_DISMISSED_VERSION", "1.2/3");
  // A new instance on the same path has to read the file, which shows the value was written and
  // not only kept in memory.
  EXPECT_EQ(createFileUserDefaults(file)->string("SUPABASE_DEVICE_ID"), "id-1");
  EXPECT_EQ(createFileUserDefaults(file)->string("APP_UPDATE_DISMISSED_VERSION"), "1.2/3");

  // The file must end up with mode 0600 and its folder with 0700, after masking to the permission
  // bits.
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Removing one key leaves the other key readable.
  defaults->remove("SUPABASE_DEVICE_ID");
  EXPECT_FALSE(defaults->string("SUPABASE_DEVICE_ID"));
  EXPECT_EQ(defaults->string("APP_UPDATE_DISMISSED_VERSION"), "1.2/3");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST_F(FileUserDefaultsTest, BrokenFileReadsAsEmptyAndIsReplacedOnTheNextWrite) {
  // Three broken inputs: JSON cut off inside a string, a JSON array instead of an object, and two
  // raw non-ASCII bytes.
  for (const char* broken : {"{\"SUPABASE_DEVICE_ID\": \"id", "[1,2]", "\xff\xfe"}) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << broken;
    auto defaults = createFileUserDefaults(file);
    EXPECT_FALSE(defaults->string("SUPABASE_DEVICE_ID")) << broken;
    defaults->setString("APP_UPDATE_DISMISSED_VERSION", "2");
    // After one write the file holds only the new key in compact form, so the broken content is
    // dropped, not merged.
    EXPECT_EQ(contents(), R"({"APP_UPDATE_DISMISSED_VERSION":"2"})") << broken;
  }
}

TEST_F(FileUserDefaultsTest, AnOversizedFileIsNeitherReadNorRewritten) {
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file);
    // The padding alone is kMaxSettingsFileBytes long, so the JSON around it pushes the file past
    // the limit.
    out << R"({"SUPABASE_DEVICE_ID":"id-big","pad":")" << std::string(kMaxSettingsFileBytes, 'x') << "\"}";
  }
  const std::string before = contents();
  // The modification time is kept to prove that later writes never touch the file.
  const auto modified = std::filesystem::last_write_time(file);
  std::vector<std::string> lines;
  auto defaults = createFileUserDefaults(file, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_FALSE(defaults->string("SUPABASE_DEVICE_ID"));  // built-in defaults: nothing stored
  defaults->setString("APP_UPDATE_DISMISSED_VERSION", "3");
  // Two writes, yet the log below must hold only one line saying nothing is saved.
  defaults->setString("APP_UPDATE_DISMISSED_VERSION", "4");
  EXPECT_EQ(defaults->string("APP_UPDATE_DISMISSED_VERSION"), "4");  // kept for this process
  EXPECT_FALSE(defaults->string("SUPABASE_DEVICE_ID"));
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(std::filesystem::last_write_time(file), modified);
  ASSERT_EQ(lines.size(), 2u);  // the refusal, and once that nothing is saved
  EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
  // The refusal names both the path and the size limit.
  EXPECT_NE(lines[0].find("1048576 bytes"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("this session only"), std::string::npos) << lines[1];

  // Replaced by a normal file, it is read again.
  std::filesystem::remove(file);
  // The size check runs again on a later read, so a file now under the limit is parsed and its
  // value appears.
  std::ofstream(file) << R"({"SUPABASE_DEVICE_ID":"id-small"})";
  EXPECT_EQ(defaults->string("SUPABASE_DEVICE_ID"), "id-small");
}

TEST_F(FileUserDefaultsTest, AnUnwritableStoreKeepsItsValuesForTheProcessAndSaysWhyOnce) {
  // A directory where the file should be: nothing can be read or saved there.
  std::filesystem::create_directories(file);
  std::vector<std::string> lines;
  auto defaults = createFileUserDefaults(file, [&](std::string_view line) { lines.emplace_back(line); });
  // Saving fails because the path is a directory, yet both values stay readable for the rest of
  // this process.
  defaults->setString("SUPABASE_DEVICE_ID", "id-1");
  defaults->setString("APP_UPDATE_DISMISSED_VERSION", "5");
  EXPECT_EQ(defaults->string("SUPABASE_DEVICE_ID"), "id-1");
  EXPECT_EQ(defaults->string("APP_UPDATE_DISMISSED_VERSION"), "5");
  defaults->remove("APP_UPDATE_DISMISSED_VERSION");
  EXPECT_FALSE(defaults->string("APP_UPDATE_DISMISSED_VERSION"));
  // Neither write replaced the directory with a file.
  EXPECT_TRUE(std::filesystem::is_directory(file));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);  // no leftovers
  // Counts lines that report the failed save together with the system's error text; two writes and
  // a remove must produce exactly one.
  const auto saving = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("cannot be saved") != std::string::npos && l.find("Is a directory") != std::string::npos;
  });
  EXPECT_EQ(saving, 1) << ::testing::PrintToString(lines);
}

TEST_F(FileUserDefaultsTest, AnUnreadableFileIsNeitherReadNorReplaced) {
  // A settings file left behind by another user (say, root after a sudo run) in the user's own
  // folder: it exists, but this user cannot open it.
  std::filesystem::create_directories(file.parent_path());
  const std::string stored = R"({"SUPABASE_DEVICE_ID":"id-kept"})";
  std::ofstream(file) << stored;
  // Mode 0 leaves no read or write permission for anyone but root.
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  // Root opens any file, so as root the program's side runs in a child as another user, who
  // owns the folders.
  constexpr uid_t kOther = 65534;
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    // The other user must own both folders so that only the file's own mode keeps them out, and
    // not access to the folders.
    ASSERT_EQ(::chown(folder.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chown(file.parent_path().c_str(), kOther, kOther), 0);
  }
  // The child reports what it saw through this pipe and the parent checks it, because the child
  // ends with _exit and its assertions would never reach the parent's results.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    // Supplementary groups are cleared first, then the group and then the user are dropped, since
    // changing groups is no longer allowed once the user id has been dropped.
    if (asRoot && (::setgroups(0, nullptr) != 0 || ::setresgid(kOther, kOther, kOther) != 0 ||
                   ::setresuid(kOther, kOther, kOther) != 0)) {
      ::_exit(3);
    }
    std::string said;
    {
      // Each log line gets a newline so the parent can split the report back into lines.
      auto defaults = createFileUserDefaults(file, [&](std::string_view line) { said.append(line).append("\n"); });
      // value_or turns an empty read into the fixed word the parent expects.
      said += "read " + defaults->string("SUPABASE_DEVICE_ID").value_or("nothing") + "\n";
      defaults->setString("APP_UPDATE_DISMISSED_VERSION", "6");
      defaults->setString("APP_UPDATE_DISMISSED_VERSION", "7");
      said += "kept " + defaults->string("APP_UPDATE_DISMISSED_VERSION").value_or("nothing") + "\n";
    }
    // Exit status 0 only when the whole report was written; 4 marks a short write and 3 a failed
    // drop of privileges.
    const bool sent = ::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(sent ? 0 : 4);
  }
  ::close(out[1]);
  std::string said;
  char buffer[4096];
  // Reads until end of file, which comes once the child exits and its write end closes (the parent
  // closed its own copy just before); EINTR retries and any other error stops the loop.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The file is still the one that was there, with everything in it.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  // With read permission restored, the contents must match the planted JSON byte for byte.
  EXPECT_EQ(contents(), stored);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);  // no leftovers

  std::vector<std::string> lines;
  std::istringstream stream(said);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // Nothing read, the new value held for the process, and why said once.
  ASSERT_EQ(lines.size(), 4u) << said;
  // Expected order: the read refusal logged at creation, the child's read, the one warning about
  // saving, then the value kept in memory.
  EXPECT_NE(lines[0].find(file.string() + " cannot be read (Permission denied)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "read nothing");
  EXPECT_NE(lines[2].find("this session only"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("could not be read"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "kept 7");
}

TEST_F(FileUserDefaultsTest, ChangesByAnotherWriterAreSeen) {
  auto first = createFileUserDefaults(file);
  auto second = createFileUserDefaults(file);
  // Each write reaches the file, and the other instance picks it up on its next read.
  first->setString("k", "1");
  EXPECT_EQ(second->string("k"), "1");
  second->setString("k", "2");
  EXPECT_EQ(first->string("k"), "2");
  // A hand edit of the same size within the same clock tick still differs in its inode (the
  // atomic writes) or its size; an edit in place is seen once the modification time moves.
  std::ofstream(file) << R"({"k":"3"})";
  // The edit keeps the inode and the size of the earlier {"k":"2"}, so only this mtime pushed
  // forward tells the store to read the file again.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(1));
  EXPECT_EQ(first->string("k"), "3");
}

TEST(FileUserDefaultsPath, FollowsXDGConfigHome) {
  // The variable is saved so the environment can be restored for later tests.
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string restore = saved != nullptr ? saved : "";
  setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  EXPECT_EQ(defaultUserDefaultsPath(), "/xdg/config/kestrune/defaults.json");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  // HOME is set to itself, or to /root when it is unset, so the fallback path has a base to build
  // on.
  setenv("HOME", std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/root", 1);
  EXPECT_EQ(defaultUserDefaultsPath(), std::filesystem::path(std::getenv("HOME")) / ".config/kestrune/defaults.json");
  // Restores the saved value, or unsets the variable when it was unset before.
  if (saved != nullptr) setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace kestrune

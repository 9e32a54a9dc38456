/*
 * Exercises XDG application discovery and launching. Desktop files are parsed for their Desktop
 * Entry group, using escapes and locale variants. Exec lines are split into argument vectors
 * without a shell. Folders are scanned in XDG order, and the first folder wins for each id.
 * DesktopApplications answers lookups by id, name and window class, seeing files written after it
 * was built, and launches through startProgram or a terminal. waitUntilFrontmost polls a workspace
 * against an injectable clock and sleeper.
 */
#include "platform/linux/desktop_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <thread>

#include "platform/fake/fake_workspace.h"
#include "platform/linux/desktop_applications.h"
#include "platform/linux/process_launch.h"
#include "support/xdg_fixture.h"

namespace kestrune::platform::xdg {
namespace {

using testing::XdgFixture;

// Collects the ids of scanned entries in scan order so a whole scan can be compared in one
// expectation.
std::vector<std::string> ids(const std::vector<DesktopEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST(DesktopEntries, ParsesTheMainGroupWithEscapesAndLocalizedName) {
  // Only the Desktop Entry group counts: the Name before it and the one in the Desktop Action
  // group are ignored. Of two plain Name keys the first wins, and spaces around the equals sign
  // are trimmed, as Type shows.
  const std::string file =
      "# comment\n"
      "Name=Outside any group\n"
      "[Desktop Entry]\n"
      "Type = Application\n"
      "Name=Text\\sEditor\\\\One\n"
      "Name[de]=Texteditor\n"
      "Name[de_AT]=Texteditor AT\n"
      "Name=Second Name Ignored\n"
      "Exec=editor %U\n"
      "StartupWMClass=Editor\n"
      "Path=/tmp\n"
      "[Desktop Action new]\n"
      "Name=New Window\n";
  // de_AT.UTF-8 gives the variants de_AT then de, so Name[de_AT] beats Name[de]; \s decodes to a
  // space and a doubled backslash to one.
  auto parsed = parseDesktopFile(file, localeVariants("de_AT.UTF-8"));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->type, "Application");
  EXPECT_FALSE(parsed->hidden);
  EXPECT_EQ(parsed->entry.name, "Text Editor\\One");
  EXPECT_EQ(parsed->entry.localizedName, "Texteditor AT");
  EXPECT_EQ(parsed->entry.startupWMClass, "Editor");
  EXPECT_EQ(parsed->entry.workingDirectory, "/tmp");
  // For de_CH only the de variant matches, so the lookup falls back to Name[de].
  EXPECT_EQ(parseDesktopFile(file, localeVariants("de_CH.UTF-8"))->entry.localizedName, "Texteditor");
  // The C locale has no variants, so no localized name is taken at all.
  EXPECT_FALSE(parseDesktopFile(file, localeVariants("C"))->entry.localizedName.has_value());
  // A file with no Desktop Entry group does not parse.
  EXPECT_FALSE(parseDesktopFile("Name=x\n[Other]\nName=y\n", {}).has_value());
  // Hidden=true is reported rather than refused, even without Type or Name, so the scan can use it
  // to remove other folders' entries of the same id.
  EXPECT_TRUE(parseDesktopFile("[Desktop Entry]\nHidden=true\n", {})->hidden);
}

TEST(DesktopEntries, LocaleVariantsMostSpecificFirst) {
  // The codeset is dropped and the modifier kept; variants run from language_COUNTRY@modifier down
  // to the bare language.
  EXPECT_EQ(localeVariants("sr_RS.UTF-8@latin"), (std::vector<std::string>{"sr_RS@latin", "sr_RS", "sr@latin", "sr"}));
  EXPECT_EQ(localeVariants("pt_BR"), (std::vector<std::string>{"pt_BR", "pt"}));
  EXPECT_EQ(localeVariants("fr"), (std::vector<std::string>{"fr"}));
  // C and POSIX locales, with or without a codeset, give no variants.
  EXPECT_TRUE(localeVariants("C.UTF-8").empty());
  EXPECT_TRUE(localeVariants("POSIX").empty());
}

TEST(DesktopEntries, ExecArguments) {
  struct Case {
    std::string exec;
    std::optional<std::vector<std::string>> argv;
  };
  // %f and %U are removed. %i becomes --icon plus the icon, %c the localized name (also inside a
  // word), %k the entry's path, and %% a literal percent. Shell characters stay literal words. An
  // unbalanced quote, a blank line or a line that is only a field code gives no argv.
  const Case cases[] = {
      {"xterm -class Foo", std::vector<std::string>{"xterm", "-class", "Foo"}},
      {"app %U --flag %f", std::vector<std::string>{"app", "--flag"}},
      {"app \"two words\" \"\" \"a \\\"q\\\" \\$x \\\\ \\`\"", std::vector<std::string>{"app", "two words", "", "a \"q\" $x \\ `"}},
      {"app %i %c %k 100%%", std::vector<std::string>{"app", "--icon", "icon-name", "Café", "/apps/a.desktop", "100%"}},
      {"app --name=%c", std::vector<std::string>{"app", "--name=Café"}},
      {"app ; rm -rf ~ | cat $(x)", std::vector<std::string>{"app", ";", "rm", "-rf", "~", "|", "cat", "$(x)"}},
      {"app \"unbalanced", std::nullopt},
      {"   ", std::nullopt},
      {"%f", std::nullopt},
  };
  // Every case gets the same entry so the field codes have known values; Café rather than Cafe in
  // the results shows %c takes the localized name.
  for (const auto& c : cases) {
    DesktopEntry e;
    e.exec = c.exec;
    e.name = "Cafe";
    e.localizedName = "Café";
    e.icon = "icon-name";
    e.path = "/apps/a.desktop";
    EXPECT_EQ(execArguments(e), c.argv) << c.exec;
  }
}

TEST(DesktopEntries, ScanOrderDepthHiddenAndFirstDirectoryWins) {
  // Two system data folders follow the home folder, in that order.
  XdgFixture fx({"sys1", "sys2"});
  fx.write("home/applications/dup.desktop", XdgFixture::entry("Home Dup"));
  fx.write("sys1/applications/dup.desktop", XdgFixture::entry("System Dup"));
  // Four folders down is still scanned, and its id joins the subfolders with dashes; the entry
  // five folders down is beyond the scan's depth.
  fx.write("sys1/applications/a/b/c/deep4.desktop", XdgFixture::entry("Depth Four"));
  fx.write("sys1/applications/a/b/c/d/deep5.desktop", XdgFixture::entry("Depth Five"));
  // A dot file and anything inside a dot folder are skipped.
  fx.write("sys1/applications/.hidden.desktop", XdgFixture::entry("Dot File"));
  fx.write("sys1/applications/.dir/x.desktop", XdgFixture::entry("In Dot Dir"));
  // A Link entry, an entry with no Name and a file not ending in .desktop are all left out of the
  // index.
  fx.write("sys1/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=A Link\nURL=x\n");
  fx.write("sys1/applications/noname.desktop", "[Desktop Entry]\nType=Application\nExec=x\n");
  fx.write("sys1/applications/readme.txt", XdgFixture::entry("Not An Entry"));
  // A user's Hidden entry removes the system's entry of the same id.
  fx.write("home/applications/removed.desktop", XdgFixture::entry("Removed", "true", "Hidden=true\n"));
  fx.write("sys2/applications/removed.desktop", XdgFixture::entry("Removed System"));
  fx.write("sys2/applications/zeta.desktop", XdgFixture::entry("Zeta"));

  // applicationDirectories lists the home folder first, then the system folders in the order the
  // fixture gave them.
  const auto dirs = applicationDirectories();
  ASSERT_EQ(dirs, (std::vector<std::string>{fx.root() + "/home/applications", fx.root() + "/sys1/applications",
                                            fx.root() + "/sys2/applications"}));
  const auto entries = scanDesktopEntries(dirs, {});
  // Ids come in folder order, home then sys1 then sys2. Home's dup shadows sys1's, and sys2's
  // removed is gone because of home's Hidden entry.
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"dup", "a-b-c-deep4", "zeta"}));
  EXPECT_EQ(entries[0].name, "Home Dup");
  EXPECT_EQ(entries[1].path, fx.root() + "/sys1/applications/a/b/c/deep4.desktop");
}

// A NUL inside a value the index reads refuses the whole entry: the text before it must not
// stand for the entry (an Exec of "/bin/true<NUL>/path/marker.sh" would run /bin/true).
TEST(DesktopEntries, ANulInAnyReadValueRefusesTheEntry) {
  using namespace std::string_literals;
  const struct {
    const char* key;
    std::string lines;
  } cases[] = {
      {"Exec", "[Desktop Entry]\nType=Application\nName=Nul Entry\nExec=/bin/true\0/tmp/marker.sh arg\n"s},
      {"Name", "[Desktop Entry]\nType=Application\nName=Nul\0Entry\nExec=true\n"s},
      {"Icon", "[Desktop Entry]\nType=Application\nName=Nul Entry\nExec=true\nIcon=icon\0../../x\n"s},
      {"Name[de]", "[Desktop Entry]\nType=Application\nName=Nul Entry\nName[de]=Nul\0Eintrag\nExec=true\n"s},
      {"Path", "[Desktop Entry]\nType=Application\nName=Nul Entry\nExec=true\nPath=/tmp\0/x\n"s},
      {"StartupWMClass", "[Desktop Entry]\nType=Application\nName=Nul Entry\nExec=true\nStartupWMClass=a\0b\n"s},
  };
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);  // the index reads Name[de] too
  // Each case uses a fresh fixture holding only the NUL entry and one plain entry. The parser, the
  // scan and both lookups must all refuse the NUL entry, while the plain one still comes through.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    XdgFixture fx;
    fx.write("home/applications/nul.desktop", c.lines);
    fx.write("home/applications/plain.desktop", XdgFixture::entry("Plain Entry"));
    // The parse is given the de variant so that Name[de] is read in its case.
    EXPECT_FALSE(parseDesktopFile(c.lines, {"de"}).has_value());
    EXPECT_EQ(ids(scanDesktopEntries(applicationDirectories(), {"de"})), (std::vector<std::string>{"plain"}));
    DesktopApplications apps;
    EXPECT_FALSE(apps.findById("nul").has_value());
    EXPECT_FALSE(apps.findByName("Nul Entry").has_value());
  }
  ::unsetenv("LC_ALL");
  // A NUL in a key the index never reads leaves the entry alone.
  EXPECT_TRUE(parseDesktopFile("[Desktop Entry]\nType=Application\nName=A\nExec=true\nComment=x\0y\n"s, {})
                  .has_value());
}

// Entries that are not plain files, or far too big, are skipped without ever blocking the index,
// and a link loop among the folders is read once.
TEST(DesktopApplications, SpecialFilesAndLinkLoopsAmongTheEntries) {
  XdgFixture fx;
  const std::string apps = fx.home() + "/applications";
  fx.write("home/applications/ok.desktop", XdgFixture::entry("Plain Entry"));
  fx.write("elsewhere/target.desktop", XdgFixture::entry("Linked Entry"));
  // A symlink to a desktop file outside the folder is followed and indexed under the link's name.
  ASSERT_EQ(::symlink((fx.root() + "/elsewhere/target.desktop").c_str(), (apps + "/linked.desktop").c_str()), 0);
  // A FIFO would block a plain open until a writer appears.
  ASSERT_EQ(::mkfifo((apps + "/fifo.desktop").c_str(), 0600), 0);
  // /dev/zero never ends, so reading it whole would never finish.
  ASSERT_EQ(::symlink("/dev/zero", (apps + "/zero.desktop").c_str()), 0);
  // loop points at its own folder and sub at the same folder again by a relative path, both cycles
  // back into applications.
  ASSERT_EQ(::symlink(".", (apps + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink("../applications", (apps + "/sub").c_str()), 0);
  {
    // Over ten megabytes of comment after a valid entry, so it must be skipped as too big.
    std::ofstream big(apps + "/big.desktop");
    big << XdgFixture::entry("Big Entry") << "# " << std::string(10 * 1024 * 1024, 'x') << "\n";
  }

  DesktopApplications index;
  // Runs the scan and a lookup on another thread so that a blocked read shows as a timeout rather
  // than a hung test.
  auto scan = std::async(std::launch::async, [&] {
    auto entries = scanDesktopEntries(applicationDirectories(), {});
    return std::make_pair(ids(entries), index.findById("ok").has_value());
  });
  // Opening the FIFO read-write and non-blocking does not wait itself, and it gives a blocked
  // reader the writer it waits for.
  if (scan.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the scan blocked";
    // Let a reader that waits on the FIFO go.
    ::close(::open((apps + "/fifo.desktop").c_str(), O_RDWR | O_NONBLOCK));
  }
  const auto [found, lookedUp] = scan.get();
  // Only the link and the plain file are indexed, and ok appears once even though both loops lead
  // back to it.
  EXPECT_EQ(found, (std::vector<std::string>{"linked", "ok"}));
  EXPECT_TRUE(lookedUp);
}

TEST(DesktopApplications, LookupsByIdNameAndWindowClass) {
  XdgFixture fx;
  // The Name holds two spaces, yet the lookup below matches it from one space padded with blanks,
  // so spacing and case are not compared literally.
  fx.write("home/applications/org.example.Editor.desktop",
           XdgFixture::entry("Text  Editor", "true", "Name[de]=Texteditor\nStartupWMClass=gedit-main\n"));
  fx.write("home/applications/org.example.editor.desktop", XdgFixture::entry("Lower Editor"));
  fx.write("home/applications/Calculator.desktop", XdgFixture::entry("Calc"));
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  DesktopApplications apps;
  EXPECT_EQ(apps.findById("org.example.Editor")->name, "Text  Editor");
  EXPECT_EQ(apps.findById("org.example.editor")->name, "Lower Editor") << "exact id before any other case";
  EXPECT_EQ(apps.findById("ORG.EXAMPLE.EDITOR")->id, "org.example.Editor") << "then the first equal ignoring case";
  EXPECT_EQ(apps.findByName(" text editor ")->id, "org.example.Editor");
  EXPECT_EQ(apps.findByName("TEXTEDITOR")->id, "org.example.Editor") << "localized Name";
  // Calculator has the Name Calc, so this match comes through its id.
  EXPECT_EQ(apps.findByName("calculator")->id, "Calculator") << "the id is a name too";
  // A query of only spaces finds nothing rather than matching everything.
  EXPECT_FALSE(apps.findByName("  ").has_value());
  // The second argument equals the entry's StartupWMClass, while the first matches no entry.
  EXPECT_EQ(apps.findByWindowClass("gedit", "gedit-main")->id, "org.example.Editor");
  // No entry has the window class Other, so the match comes from the first argument equalling the
  // id Calculator ignoring case.
  EXPECT_EQ(apps.findByWindowClass("calculator", "Other")->id, "Calculator");
  EXPECT_FALSE(apps.findByWindowClass("nothing", "Nothing").has_value());
  ::unsetenv("LC_ALL");

  // A new entry is seen on the next query.
  fx.write("home/applications/added.desktop", XdgFixture::entry("Added Later"));
  // The file written after the index was built is still found.
  EXPECT_TRUE(apps.findById("added").has_value());
}

TEST(ProcessLaunch, ExecutablesOnPathByExactPlainName) {
  XdgFixture fx;
  const std::string tool = fx.write("bin/kestrune-tool", "#!/bin/sh\nexit 0\n");
  ::chmod(tool.c_str(), 0755);
  fx.write("bin/not-executable", "x");
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath != nullptr ? oldPath : "";
  ::setenv("PATH", (":relative:" + fx.root() + "/bin").c_str(), 1);
  EXPECT_EQ(findExecutableOnPath("kestrune-tool"), tool);
  // Refused: a non-executable file, a leading dash, any slash, the empty name and the dot names.
  for (const char* refused : {"not-executable", "-kestrune-tool", "bin/kestrune-tool", "", ".", ".."})
    EXPECT_FALSE(findExecutableOnPath(refused).has_value()) << refused;
  // A program whose name begins with "-" is refused by every way of starting one, even when a
  // file of that name is on PATH.
  ::chmod(fx.write("bin/-kestrune-tool", "#!/bin/sh\nexit 0\n").c_str(), 0755);
  // Two entries whose Exec starts with the dash-named program, one plain and one with
  // Terminal=true, so both launch paths are covered.
  fx.write("home/applications/dash.desktop", XdgFixture::entry("Dash", "-kestrune-tool arg"));
  fx.write("home/applications/dash-term.desktop", XdgFixture::entry("Dash Term", "-kestrune-tool", "Terminal=true\n"));
  EXPECT_FALSE(findExecutableOnPath("-kestrune-tool").has_value());
  EXPECT_FALSE(startProgram({"-kestrune-tool"}).started);
  EXPECT_FALSE(startProgramInTerminal({"-kestrune-tool"}).started);
  DesktopApplications apps;
  EXPECT_FALSE(apps.launchById("dash").started);
  EXPECT_FALSE(apps.launchById("dash-term").started);
  EXPECT_FALSE(apps.launchByName("-kestrune-tool").started);

  // The plain name is resolved on PATH and started, giving a real pid.
  auto started = startProgram({"kestrune-tool", "arg"});
  EXPECT_TRUE(started.started);
  EXPECT_GT(started.pid, 0);
  auto missing = startProgram({"no-such-program-kestrune"});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.explanation, "program not found: no-such-program-kestrune");
  // An absolute path is refused too when the file is not executable.
  EXPECT_FALSE(startProgram({fx.root() + "/bin/not-executable"}).started);
  ::setenv("PATH", saved.c_str(), 1);
}

TEST(DesktopApplications, LaunchesWithoutAShellAndTerminalProgramsInATerminal) {
  XdgFixture fx;
  // Stand-ins that record the arguments they receive, one a line (renamed into place whole).
  const std::string recorder = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$0.part\" && /bin/mv \"$0.part\" \"$0.args\"\n";
  for (const char* tool : {"bin/x-terminal-emulator", "bin/recorder"}) ::chmod(fx.write(tool, recorder).c_str(), 0755);
  // "a b" stays one argument, $HOME;x reaches the program literally and %U is dropped, which shows
  // no shell took part.
  fx.write("home/applications/plain.desktop", XdgFixture::entry("Plain", "recorder \"a b\" $HOME;x %U"));
  fx.write("home/applications/term.desktop", XdgFixture::entry("Term", "recorder -x", "Terminal=true\n"));
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath != nullptr ? oldPath : "";
  ::setenv("PATH", (fx.root() + "/bin").c_str(), 1);
  ::unsetenv("TERMINAL");

  // Polls up to 3000 times at 10 ms, about thirty seconds, then deletes the record so a later
  // launch of the same tool is read fresh.
  auto readArgs = [&](const std::string& tool) {
    const std::string path = fx.root() + "/bin/" + tool + ".args";
    for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(path);
    return lines;
  };
  DesktopApplications apps;
  ASSERT_TRUE(apps.launchById("plain").started);
  EXPECT_EQ(readArgs("recorder"), (std::vector<std::string>{fx.root() + "/bin/recorder", "a b", "$HOME;x"}));
  // The name term matches the entry named Term.
  ASSERT_TRUE(apps.launchByName("term").started);
  // With TERMINAL unset, x-terminal-emulator from PATH gets -e followed by the entry's argv.
  EXPECT_EQ(readArgs("x-terminal-emulator"),
            (std::vector<std::string>{fx.root() + "/bin/x-terminal-emulator", "-e", "recorder", "-x"}));
  ::setenv("PATH", saved.c_str(), 1);
}

TEST(WaitUntilFrontmost, PollsUntilTheTargetComesUpOrTheLimit) {
  FakeWorkspace ws;
  ws.setRunning({{.pid = 10, .localizedName = "Alpha", .bundleIdentifier = "org.Alpha"},
                 {.pid = 20, .localizedName = "Beta", .bundleIdentifier = std::nullopt}});
  ws.setFrontmostPid(10);
  // The sleeper is tied to the fake clock, and its recorded pauses show how the wait was stepped.
  FakeClock clock;
  FakeSleeper sleeper(&clock);
  using namespace std::chrono_literals;

  // Only the bundle identifier is given, matched after trimming and ignoring case; pid 10 is
  // already frontmost.
  auto hit = waitUntilFrontmost(ws, FrontmostTarget::application(std::nullopt, " ORG.alpha "), 1s, {}, sleeper, clock);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->pid, 10);
  EXPECT_TRUE(sleeper.pauses().empty()) << "already frontmost: no pause";

  // Beta runs but is never frontmost, so a 100 ms limit in 20 ms steps makes five pauses before it
  // gives up.
  auto miss = waitUntilFrontmost(ws, FrontmostTarget::application("beta", std::nullopt), 100ms, {}, sleeper, clock);
  EXPECT_FALSE(miss.has_value());
  EXPECT_EQ(sleeper.pauses().size(), 5u) << "20 ms steps up to the limit";

  std::stop_source stop;
  stop.request_stop();
  // A stop already requested ends the wait empty even though pid 10 is frontmost.
  EXPECT_FALSE(waitUntilFrontmost(ws, FrontmostTarget::process(10), 1s, stop.get_token(), sleeper, clock));

  // The window arrives while waiting.
  std::jthread later([&] {
    std::this_thread::sleep_for(30ms);
    ws.setFrontmostPid(20);
  });
  // Without a fake clock or sleeper the wait runs in real time and sees the other thread's change
  // well within five seconds.
  EXPECT_EQ(waitUntilFrontmost(ws, FrontmostTarget::process(20), 5s, {})->localizedName, "Beta");
}

}  // namespace
}  // namespace kestrune::platform::xdg

#pragma once

// Desktop entries (the freedesktop.org format) found in the XDG application directories: what an
// installed application is called, what it runs and which windows belong to it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform::xdg {

struct DesktopEntry {
  std::string id;    // desktop-file id without ".desktop" ("kde-konsole" for kde/konsole.desktop)
  std::string path;  // absolute path of the file
  std::string name;
  std::optional<std::string> localizedName;
  std::string exec;  // the Exec value with its string escapes resolved, before quoting and codes
  std::string icon;
  std::optional<std::string> workingDirectory;  // Path
  std::optional<std::string> startupWMClass;
  bool terminal = false;  // the program expects to run inside a terminal
};

// `$XDG_DATA_HOME/applications` (default ~/.local/share), then `applications` below each entry
// of `$XDG_DATA_DIRS` (default /usr/local/share:/usr/share), in that order, without repeats.
std::vector<std::string> applicationDirectories();

// The message locale of the process environment (LC_ALL, then LC_MESSAGES, then LANG).
std::string messagesLocale();

// The keys under which a locale's translations are looked up, most specific first:
// "sr_RS.UTF-8@latin" gives sr_RS@latin, sr_RS, sr@latin, sr. "C", "POSIX" and "" give none.
std::vector<std::string> localeVariants(std::string_view locale);

// Resolves the escapes of a string value: \s, \n, \t, \r and \\. Other backslashes stay.
std::string unescapeValue(std::string_view value);

// Reads the [Desktop Entry] group of a file's contents. Absent when the text holds no such group,
// or when a value the entry is read from holds a NUL character.
struct ParsedFile {
  std::string type;
  bool hidden = false;
  DesktopEntry entry;
};
std::optional<ParsedFile> parseDesktopFile(std::string_view contents, const std::vector<std::string>& locales);

// Every application entry below the directories, in directory order and, inside a directory,
// in file-name order. Files are taken at depth 1 to 4 below a directory; sub-directory names are
// joined to the file name with "-". Names that begin with "." are skipped. The first file met
// with an id owns it: a later file with the same id is ignored, and an owner marked Hidden
// removes the application altogether. Only entries of type Application with a Name are returned.
// `visited`, when given, receives every directory that was read.
std::vector<DesktopEntry> scanDesktopEntries(const std::vector<std::string>& directories,
                                             const std::vector<std::string>& locales,
                                             std::vector<std::string>* visited = nullptr);

// The program and arguments of an entry's Exec line: quoting resolved, field codes expanded with
// no files or URLs ("%i" becomes "--icon" and the icon, "%c" the name, "%k" the file's path,
// "%%" a percent sign). Absent when the line is empty or its quoting is unbalanced.
std::optional<std::vector<std::string>> execArguments(const DesktopEntry& entry);

}  // namespace kestrune::platform::xdg

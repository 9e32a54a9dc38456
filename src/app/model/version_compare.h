#pragma once

// Which of two versions is newer, and how a feed's candidate is named for display. The installed
// version and build come from the build configuration (the project version and the build number
// derived from it).

#include <string>
#include <string_view>

#include "app/model/appcast.h"

namespace kestrune {

struct InstalledVersion {
  std::string shortVersion;  // "0.1.0"
  std::string buildVersion;  // "1000"

  // The running program's version and build number.
  static const InstalledVersion& current();
};

std::string installedShortVersion();
std::string installedBuildVersion();

// Dotted comparison: -1, 0 or 1. Pieces between dots are read as integers (an optional sign and
// decimal digits within 64 bits; anything else, "0-beta" included, counts as 0); empty pieces are
// dropped and missing ones count as 0, so "2", "2.0" and "2..0." are equal.
int compareVersionStrings(std::string_view a, std::string_view b);

// "1.4 (140)" when the short version is present and differs from the build; else the build.
std::string displayVersionLabel(const RemoteAppcastItem& item);

// Whether the item is newer than the installed version: by the dotted comparison of the item's
// short version (else its build) with the installed short version, and on a tie by the builds
// read as whole integers (a build that is not one counts as 0; equal builds are not newer).
bool isNewer(const RemoteAppcastItem& item, const InstalledVersion& installed = InstalledVersion::current());

}  // namespace kestrune

// The update feed parser on arbitrary bytes: no crash, no exception other than AppcastError, and
// whatever item it returns is usable: a non-empty build number, an acceptable enclosure URL, and
// optional texts that are never blank. The version comparison and the label take the item.

#include "app/model/appcast.h"
#include "app/model/version_compare.h"
#include "foundation/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const RemoteAppcastItem item = parseAppcast(bytes);
    if (item.version.empty() || item.version != text::trimWhitespaceAndNewlines(item.version)) std::abort();
    if (!isAcceptableFeedURL(item.enclosureURL)) std::abort();
    if (item.shortVersion && text::isBlank(*item.shortVersion)) std::abort();
    if (item.title && text::isBlank(*item.title)) std::abort();
    if (displayVersionLabel(item).empty()) std::abort();
    const InstalledVersion installed{item.shortVersion.value_or(item.version), item.version};
    if (isNewer(item, installed)) std::abort();  // never newer than itself
    const int order = compareVersionStrings(item.version, installed.shortVersion);
    if (order != -compareVersionStrings(installed.shortVersion, item.version)) std::abort();
  } catch (const AppcastError&) {
  }
  return 0;
}

#pragma once

// The update feed: an RSS document in the appcast dialect, of which only the first item with an
// enclosure URL and a build number is read. Signatures, system requirements, release-note links
// and every other element are ignored. Pure functions over the bytes; no networking here.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

// The one update candidate of a feed.
struct RemoteAppcastItem {
  std::string version;                      // "sparkle:version", trimmed, never empty (the build)
  std::optional<std::string> shortVersion;  // "sparkle:shortVersionString", trimmed; absent when empty
  std::string enclosureURL;                 // "url" attribute of the item's "enclosure"
  std::optional<std::string> title;         // the item's "title", trimmed; absent when empty

  bool operator==(const RemoteAppcastItem&) const = default;
};

// Why a feed gave no candidate. The update check treats every kind alike, as a failed check.
class AppcastError : public std::runtime_error {
 public:
  enum class Kind {
    badServerResponse,    // the answer's status is outside 200-299
    cannotParseResponse,  // no usable item in a document
    malformedXML,         // the XML parser refused the document before a usable item
    tooLarge,             // the body is larger than kMaxAppcastBytes
  };
  AppcastError(Kind kind, std::string detail = {});
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A feed larger than this is refused unread (a real one is a few kilobytes).
inline constexpr std::size_t kMaxAppcastBytes = std::size_t{1} << 20;

// Whether a feed may name this URL (the feed address itself or an enclosure): https to any host,
// plain http only to a loopback address. Every other text, whatever its scheme, is malformed.
bool isAcceptableFeedURL(std::string_view url);

// The event handler of one parse. Element names arrive as written, with their prefix
// ("sparkle:version"); comparisons are exact.
class AppcastXMLParserDelegate {
 public:
  struct PartialItem {
    std::string title;
    std::string version;
    std::string shortVersion;
    std::optional<std::string> enclosureURL;
  };
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  void startElement(std::string_view name, const Attributes& attributes);
  void characters(std::string_view text);
  void endElement(std::string_view name);

  // True once the first usable item is complete: the parser must stop at once.
  bool shouldStop() const { return firstItem.has_value(); }

  // The value of the attribute named exactly name; else of the first attribute, in document
  // order, whose name ends with ":" followed by name (so "url" also finds "xyz:url").
  static std::optional<std::string> attributeValue(std::string_view name, const Attributes& attributes);

  std::optional<PartialItem> currentItem;
  std::string currentText;
  std::optional<RemoteAppcastItem> firstItem;

 private:
  void finishItem();
};

// The first usable item of the document. Throws AppcastError: tooLarge for a body over the cap,
// malformedXML when the parser fails before a usable item is complete (a fault after it does
// not matter: nothing after the item's end tag is read), cannotParseResponse for a well-formed
// document without a usable item.
RemoteAppcastItem parseAppcast(std::string_view data);

}  // namespace kestrune

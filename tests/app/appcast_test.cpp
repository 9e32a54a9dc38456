/*
 * Checks the appcast parser and the version comparison helpers through tables of cases. One table
 * feeds whole RSS documents, built with the feed and item helpers, to parseAppcast and expects
 * either the first usable item or a given AppcastError kind. Further tests pin down the attribute
 * lookup used for enclosures, dotted version ordering in both directions, when a remote item
 * counts as newer than an installed build, the label shown for a remote version, and the installed
 * version the build provides.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "app/model/appcast.h"
#include "app/model/version_compare.h"

namespace kestrune {
namespace {

// Wraps items in an RSS 2.0 channel that declares the sparkle prefix, so each case writes only its
// items.
std::string feed(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
         "<channel><title>Kestrune Updates</title>\n" +
         items + "</channel></rss>\n";
}

// One item element with its children; a trailing newline keeps items on separate lines.
std::string item(const std::string& inner) { return "<item>" + inner + "</item>\n"; }

// The enclosure most cases reuse; its URL is the one those cases expect back.
const std::string kEnclosure = R"(<enclosure url="https://updates.example/kestrune-1.4.tar.gz" length="10" type="application/octet-stream"/>)";

// Arguments follow the member order of RemoteAppcastItem: build version, short version, URL,
// title.
RemoteAppcastItem expected(std::string version, std::optional<std::string> shortVersion, std::string url,
                           std::optional<std::string> title) {
  return RemoteAppcastItem{std::move(version), std::move(shortVersion), std::move(url), std::move(title)};
}

// outcome holds either the item parseAppcast must return or the error kind it must throw.
struct FeedCase {
  const char* name;
  std::string document;
  std::variant<RemoteAppcastItem, AppcastError::Kind> outcome;
};

TEST(Appcast, FirstUsableItemOfTheFeed) {
  const std::string url = "https://updates.example/kestrune-1.4.tar.gz";
  // The table fixes the parser's rules: an item counts only with a sparkle:version child element
  // and an enclosure URL that is https, or plain http to a loopback address; values are trimmed
  // and blanks become absent; CDATA text is skipped while text around it is kept; the first
  // complete item wins and XML errors after it are ignored, while earlier ones give malformedXML;
  // a body over kMaxAppcastBytes gives tooLarge even with a good item.
  const FeedCase cases[] = {
      {"a complete item, values trimmed",
       feed(item("<title>\n  Kestrune 1.4 \n</title><sparkle:version> 140\n</sparkle:version>"
                 "<sparkle:shortVersionString>1.4</sparkle:shortVersionString>" + kEnclosure)),
       expected("140", "1.4", url, "Kestrune 1.4")},
      {"two items: the first wins",
       feed(item("<title>first</title><sparkle:version>140</sparkle:version>" + kEnclosure) +
            item("<title>second</title><sparkle:version>150</sparkle:version>" + kEnclosure)),
       expected("140", std::nullopt, url, "first")},
      {"the first without an enclosure: the second wins",
       feed(item("<title>first</title><sparkle:version>150</sparkle:version>") +
            item("<title>second</title><sparkle:version>140</sparkle:version>" + kEnclosure)),
       expected("140", std::nullopt, url, "second")},
      {"the version only as an enclosure attribute",
       feed(item(R"(<title>t</title><enclosure url="https://updates.example/a.tar.gz" sparkle:version="140"/>)")),
       AppcastError::Kind::cannotParseResponse},
      {"a version element with another prefix",
       feed(item("<appcast:version>140</appcast:version>" + kEnclosure)), AppcastError::Kind::cannotParseResponse},
      {"a title in a CDATA section is not read",
       feed(item("<title><![CDATA[Kestrune 1.4]]></title><sparkle:version>140</sparkle:version>" + kEnclosure)),
       expected("140", std::nullopt, url, std::nullopt)},
      {"text around a CDATA section is read, the section is not",
       feed(item("<title>Big <![CDATA[secret]]>update</title><sparkle:version>140</sparkle:version>" + kEnclosure)),
       expected("140", std::nullopt, url, "Big update")},
      {"a blank title and a blank short version",
       feed(item("<title> \n\t </title><sparkle:shortVersionString>  </sparkle:shortVersionString>"
                 "<sparkle:version>140</sparkle:version>" + kEnclosure)),
       expected("140", std::nullopt, url, std::nullopt)},
      {"entities and character references are text",
       feed(item("<title>A &amp; B &#x263A;</title><sparkle:version>140</sparkle:version>" + kEnclosure)),
       expected("140", std::nullopt, url, "A & B \u263A")},
      {"a prefixed url attribute",
       feed(item(R"(<sparkle:version>140</sparkle:version><enclosure xyz:url="https://updates.example/b.tar.gz"/>)")),
       expected("140", std::nullopt, "https://updates.example/b.tar.gz", std::nullopt)},
      {"the plain url attribute wins over a prefixed one before it",
       feed(item(R"(<sparkle:version>140</sparkle:version><enclosure xyz:url="https://a.example/x" url="https://b.example/y"/>)")),
       expected("140", std::nullopt, "https://b.example/y", std::nullopt)},
      {"a later enclosure of the item replaces an earlier one",
       feed(item(R"(<sparkle:version>140</sparkle:version><enclosure url="https://a.example/x"/><enclosure url="https://b.example/y"/>)")),
       expected("140", std::nullopt, "https://b.example/y", std::nullopt)},
      {"a refused enclosure URL does not replace a good one",
       feed(item(R"(<sparkle:version>140</sparkle:version><enclosure url="https://a.example/x"/><enclosure url="ftp://b.example/y"/>)")),
       expected("140", std::nullopt, "https://a.example/x", std::nullopt)},
      {"plain http to a loopback address is accepted",
       feed(item(R"(<sparkle:version>140</sparkle:version><enclosure url="http://127.0.0.1:8080/k.tar.gz"/>)")),
       expected("140", std::nullopt, "http://127.0.0.1:8080/k.tar.gz", std::nullopt)},
      {"plain http to another host is malformed",
       feed(item(R"(<sparkle:version>140</sparkle:version><enclosure url="http://updates.example/k.tar.gz"/>)")),
       AppcastError::Kind::cannotParseResponse},
      {"other schemes are malformed",
       feed(item(R"(<sparkle:version>1</sparkle:version><enclosure url="file:///etc/passwd"/>)") +
            item(R"(<sparkle:version>2</sparkle:version><enclosure url="mailto:someone@updates.example"/>)") +
            item(R"(<sparkle:version>3</sparkle:version><enclosure url="ftp://updates.example/k"/>)") +
            item(R"(<sparkle:version>4</sparkle:version><enclosure url="updates.example/k"/>)")),
       AppcastError::Kind::cannotParseResponse},
      {"an enclosure outside an item counts for nothing",
       feed(kEnclosure + item("<sparkle:version>140</sparkle:version>")), AppcastError::Kind::cannotParseResponse},
      {"an item still open when the next starts is dropped",
       "<rss><channel><item><sparkle:version>9</sparkle:version>" + kEnclosure +
           item("<sparkle:version>140</sparkle:version>" + kEnclosure) + "</item></channel></rss>",
       expected("140", std::nullopt, url, std::nullopt)},
      {"malformed XML after a complete first item",
       feed(item("<sparkle:version>140</sparkle:version>" + kEnclosure)) + "<broken attr=></rss><<<",
       expected("140", std::nullopt, url, std::nullopt)},
      {"malformed XML before the first item is complete",
       "<rss><channel><item><sparkle:version>140</sparkle:version>" + kEnclosure + "<title>x</channel></rss>",
       AppcastError::Kind::malformedXML},
      {"not XML at all", "{\"version\": 140}", AppcastError::Kind::malformedXML},
      {"an empty body", "", AppcastError::Kind::malformedXML},
      {"a well-formed feed without items", feed(""), AppcastError::Kind::cannotParseResponse},
      {"an oversized body",
       feed(item("<sparkle:version>140</sparkle:version>" + kEnclosure)) + "<!--" + std::string(kMaxAppcastBytes, 'x') + "-->",
       AppcastError::Kind::tooLarge},
  };
  // SCOPED_TRACE adds the case name to every failure reported inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (const auto* want = std::get_if<RemoteAppcastItem>(&c.outcome)) {
      // A throw is caught and recorded as a failure with its message, so one bad case does not end
      // the loop.
      try {
        EXPECT_EQ(parseAppcast(c.document), *want);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "failed: " << e.what();
      }
    } else {
      // An error case must throw AppcastError; a returned item fails and shows its version, and
      // any other exception type is not caught here.
      try {
        const auto got = parseAppcast(c.document);
        ADD_FAILURE() << "parsed an item of version " << got.version;
      } catch (const AppcastError& e) {
        EXPECT_EQ(e.kind(), std::get<AppcastError::Kind>(c.outcome)) << e.what();
      }
    }
  }
}

// Lookup matches the exact name or the part after a colon, and the first match in order wins:
// "url" finds "a:url" before "b:url", while "rl" matches nothing, as "xurl" has no colon.
TEST(Appcast, AttributeLookup) {
  const AppcastXMLParserDelegate::Attributes attributes = {
      {"a:url", "first"}, {"b:url", "second"}, {"xurl", "no colon"}, {"length", "10"}};
  EXPECT_EQ(AppcastXMLParserDelegate::attributeValue("url", attributes), "first");
  EXPECT_EQ(AppcastXMLParserDelegate::attributeValue("length", attributes), "10");
  EXPECT_EQ(AppcastXMLParserDelegate::attributeValue("rl", attributes), std::nullopt);
  EXPECT_EQ(AppcastXMLParserDelegate::attributeValue("type", attributes), std::nullopt);
}

// Each pair is checked both ways with the sign flipped, so results are exactly -1, 0 or 1. Missing
// or empty components count as 0, so "1..2." equals "1.2"; a component that is not wholly an
// optionally signed integer fitting a long long also counts as 0, as in "1.x", "1 " and
// "9223372036854775808".
TEST(VersionCompare, DottedComparison) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"1.10", "1.9", 1},    {"1.3", "1.2.9", 1},  {"1.2", "1.2.0", 0},      {"2", "2.0.0", 0},
      {"1..2.", "1.2", 0},   {"1.2.0-beta", "1.2", 0}, {"0-beta", "0", 0},   {"1.0.1", "1.0", 1},
      {"1.0", "1.0.1", -1},  {"+3", "3", 0},       {"-1", "0", -1},          {"1 .2", "0.2", 0},
      {"", "0", 0},          {"a.b", "0.0", 0},    {"1.x", "1", 0},          {"1", "0.99", 1},
      {"9223372036854775807", "9223372036854775806", 1}, {"9223372036854775808", "0", 0},
      {"-9223372036854775808", "-9223372036854775807", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersionStrings(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compareVersionStrings(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

// The short versions decide first, whatever the builds say, as in 1.10 against 1.9 with build 1
// against 999; only when they compare equal, 1.2 against 1.2.0 included, is the trimmed remote
// build compared as an integer, and one that is not an integer is never newer. Without a remote
// short version the build stands in as the version.
TEST(VersionCompare, NewerThanTheInstalledBuild) {
  struct Case {
    const char* name;
    std::optional<std::string> remoteShort;
    const char* remoteBuild;
    InstalledVersion installed;
    bool newer;
  };
  const Case cases[] = {
      {"1.10 against 1.9", "1.10", "1", {"1.9", "999"}, true},
      {"1.3 against 1.2.9", "1.3", "1", {"1.2.9", "999"}, true},
      {"older short version", "1.2", "999", {"1.3", "1"}, false},
      {"1.2 against 1.2.0: a higher build", "1.2", "121", {"1.2.0", "120"}, true},
      {"1.2 against 1.2.0: the same build", "1.2", "121", {"1.2.0", "121"}, false},
      {"equal versions, build 121 against 120", "1.2", "121", {"1.2", "120"}, true},
      {"equal versions, equal builds", "1.2", "121", {"1.2", "121"}, false},
      {"equal versions, a remote build that is no integer", "1.2", "1.0.1", {"1.2", "120"}, false},
      {"remote build with blanks around it", "1.2", " 121\n", {"1.2", "120"}, true},
      {"1.2.0-beta equals 1.2", "1.2.0-beta", "130", {"1.2", "120"}, true},
      {"no short version: the build is the version", std::nullopt, "1.3", {"1.2", "999"}, true},
      {"an installed version of 0", "0.0.1", "1", {"0", "0"}, true},
      {"an installed version of 0, a remote version of zeros", "0.0", "0", {"0", "0"}, false},
  };
  for (const auto& c : cases) {
    // The remote build goes into the version field and the short version into shortVersion; URL
    // and title play no part in the comparison.
    const RemoteAppcastItem remote{c.remoteBuild, c.remoteShort, "https://u.example/k", std::nullopt};
    EXPECT_EQ(isNewer(remote, c.installed), c.newer) << c.name;
  }
}

// The label is "short (build)" with the short version trimmed; when it equals the build or is
// absent, the build alone is shown.
TEST(VersionCompare, DisplayLabel) {
  const auto label = [](std::optional<std::string> shortVersion, std::string version) {
    return displayVersionLabel(RemoteAppcastItem{std::move(version), std::move(shortVersion), "https://u.example/k", {}});
  };
  EXPECT_EQ(label("1.4", "140"), "1.4 (140)");
  EXPECT_EQ(label(" 1.4\n", "140"), "1.4 (140)");
  EXPECT_EQ(label("140", "140"), "140");
  EXPECT_EQ(label(std::nullopt, "140"), "140");
}

// The installed build must be all digits, so appending "1" makes a larger integer, 120 becoming
// 1201; isNewer called without an installed version must then report that item as newer and the
// identical one as not.
TEST(VersionCompare, InstalledVersionComesFromTheBuild) {
  const auto& installed = InstalledVersion::current();
  EXPECT_FALSE(installed.shortVersion.empty());
  EXPECT_EQ(installedShortVersion(), installed.shortVersion);
  // The build number is one integer that the comparison can read.
  EXPECT_EQ(installed.buildVersion.find_first_not_of("0123456789"), std::string::npos) << installed.buildVersion;
  EXPECT_TRUE(isNewer(RemoteAppcastItem{installed.buildVersion + "1", installed.shortVersion, "https://u.example/k", {}}));
  EXPECT_FALSE(isNewer(RemoteAppcastItem{installed.buildVersion, installed.shortVersion, "https://u.example/k", {}}));
}

}  // namespace
}  // namespace kestrune

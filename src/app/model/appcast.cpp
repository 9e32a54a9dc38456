/*
 * Turns the bytes of an update feed into its first usable item. parseAppcast checks the size cap,
 * then ExpatRun hands the whole buffer to expat in one call and forwards element starts, ends and
 * text to an AppcastXMLParserDelegate. After each forwarded event the delegate is asked whether to
 * stop, which it asks for once finishItem has filled firstItem. The delegate keeps one open item
 * and one text buffer that every start and end tag clears, so an element's text is only what came
 * since the last tag. Oversized bodies, parse failures and feeds without an item become an
 * AppcastError whose message is a fixed sentence per kind plus optional detail.
 */
#include "app/model/appcast.h"

#include <expat.h>

#include <exception>
#include <memory>
#include <type_traits>

#include "backend/http/http_client.h"
#include "foundation/numbers.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

// The last return covers a value outside the enum, such as an integer cast to Kind.
std::string errorText(AppcastError::Kind kind) {
  switch (kind) {
    case AppcastError::Kind::badServerResponse: return "The update server's answer was not usable.";
    case AppcastError::Kind::cannotParseResponse: return "The update feed holds no usable item.";
    case AppcastError::Kind::malformedXML: return "The update feed is not well-formed XML.";
    case AppcastError::Kind::tooLarge: return "The update feed is too large.";
  }
  return "The update feed is not usable.";
}

std::string withDetail(AppcastError::Kind kind, const std::string& detail) {
  std::string out = errorText(kind);
  if (!detail.empty()) out += " (" + detail + ")";
  return out;
}

// Drives one delegate from expat's callbacks. Exceptions must not cross expat's C frames: the
// first one stops the parser and is rethrown once XML_Parse has returned.
class ExpatRun {
 public:
  // The parser gets `this` as user data so the static callbacks find this run, so the object must
  // stay where it is while parsing. A null parser is reported as bad_alloc.
  explicit ExpatRun(AppcastXMLParserDelegate& delegate) : delegate_(delegate) {
    parser_.reset(XML_ParserCreate(nullptr));
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_.get(), this);
    XML_SetElementHandler(parser_.get(), &ExpatRun::onStart, &ExpatRun::onEnd);
    XML_SetCharacterDataHandler(parser_.get(), &ExpatRun::onCharacters);
    XML_SetCdataSectionHandler(parser_.get(), &ExpatRun::onCDATAStart, &ExpatRun::onCDATAEnd);
  }

  // Whether expat reached the end of the document without an error or a stop.
  bool run(std::string_view data) {
    // The whole buffer goes in as the final chunk. The cast to int relies on the caller's size
    // cap. A pending exception wins over the status, which is an error after any stop.
    const auto status = XML_Parse(parser_.get(), data.data(), static_cast<int>(data.size()), XML_TRUE);
    if (pending_) std::rethrow_exception(pending_);
    return status == XML_STATUS_OK;
  }

  // The position where expat stopped; only meaningful after run returned false. A null error
  // string falls back to "error".
  std::string errorDetail() const {
    const auto line = static_cast<unsigned long long>(XML_GetCurrentLineNumber(parser_.get()));
    const auto column = static_cast<unsigned long long>(XML_GetCurrentColumnNumber(parser_.get()));
    const XML_LChar* message = XML_ErrorString(XML_GetErrorCode(parser_.get()));
    return std::string(message != nullptr ? message : "error") + " at line " + numbers::integerText(line) +
           ", column " + numbers::integerText(column);
  }

 private:
  struct Free {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
  };

  // Every delegate call passes through here. The shouldStop check after a call that returned
  // normally ends the parse right after the end tag that completed the first usable item.
  template <typename F>
  static void guarded(void* user, F&& f) {
    auto* self = static_cast<ExpatRun*>(user);
    // Expat may still deliver an event or two after a stop; none of them may count.
    if (self->stopped_) return;
    try {
      f(*self);
    } catch (...) {
      self->pending_ = std::current_exception();
      self->stop();
      return;
    }
    if (self->delegate_.shouldStop()) self->stop();
  }

  // Idempotent; XML_FALSE makes the stop final, not a suspension.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  static void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    guarded(user, [&](ExpatRun& self) {
      AppcastXMLParserDelegate::Attributes list;
      // Expat's attribute array alternates name and value and ends with a null; a null in either
      // slot ends the loop.
      for (const XML_Char** a = attributes; a != nullptr && a[0] != nullptr && a[1] != nullptr; a += 2) {
        list.emplace_back(a[0], a[1]);
      }
      self.delegate_.startElement(name, list);
    });
  }

  static void XMLCALL onEnd(void* user, const XML_Char* name) {
    guarded(user, [&](ExpatRun& self) { self.delegate_.endElement(name); });
  }

  static void XMLCALL onCharacters(void* user, const XML_Char* data, int length) {
    guarded(user, [&](ExpatRun& self) {
      // Text of CDATA sections is not part of an element's text.
      if (self.inCDATA_ || length <= 0) return;
      self.delegate_.characters(std::string_view(data, static_cast<std::size_t>(length)));
    });
  }

  // These skip guarded because they only flip a flag, so they can still arrive after a stop
  // without effect on the delegate.
  static void XMLCALL onCDATAStart(void* user) { static_cast<ExpatRun*>(user)->inCDATA_ = true; }
  static void XMLCALL onCDATAEnd(void* user) { static_cast<ExpatRun*>(user)->inCDATA_ = false; }

  AppcastXMLParserDelegate& delegate_;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, Free> parser_;
  bool stopped_ = false;
  bool inCDATA_ = false;
  std::exception_ptr pending_;
};

}  // namespace

AppcastError::AppcastError(Kind kind, std::string detail) : std::runtime_error(withDetail(kind, detail)), kind_(kind) {}

bool isAcceptableFeedURL(std::string_view url) { return http::isAllowedURL(url); }

// The exact pass runs first, so an exact name wins even when it comes later. Example:
// [("a:url","x"), ("url","y")] gives "y". The suffix test needs a ':' right before name, so
// "myurl" does not match "url".
std::optional<std::string> AppcastXMLParserDelegate::attributeValue(std::string_view name,
                                                                    const Attributes& attributes) {
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  for (const auto& [key, value] : attributes) {
    if (key.size() > name.size() && key.compare(key.size() - name.size(), name.size(), name) == 0 &&
        key[key.size() - name.size() - 1] == ':') {
      return value;
    }
  }
  return std::nullopt;
}

// An enclosure counts only inside an item. A missing or refused url leaves any earlier accepted
// one in place, while a later accepted one replaces it.
void AppcastXMLParserDelegate::startElement(std::string_view name, const Attributes& attributes) {
  if (name == "item") {
    currentItem = PartialItem{};  // an item still open is dropped
  } else if (name == "enclosure" && currentItem) {
    const auto url = attributeValue("url", attributes);
    if (url && isAcceptableFeedURL(*url)) currentItem->enclosureURL = *url;
  }
  currentText.clear();
}

void AppcastXMLParserDelegate::characters(std::string_view text) { currentText.append(text); }

// Outside an item, text is dropped, so the channel's own "title" is never read. A repeated element
// inside one item keeps its last value.
void AppcastXMLParserDelegate::endElement(std::string_view name) {
  if (!currentItem) {
    currentText.clear();
    return;
  }
  std::string trimmed = text::trimWhitespaceAndNewlines(currentText);
  if (name == "title") {
    currentItem->title = std::move(trimmed);
  } else if (name == "sparkle:version") {
    currentItem->version = std::move(trimmed);
  } else if (name == "sparkle:shortVersionString") {
    currentItem->shortVersion = std::move(trimmed);
  } else if (name == "item") {
    finishItem();
  }
  currentText.clear();
}

// An item without an accepted enclosure URL or a non-empty version is discarded and parsing goes
// on to the next item. Setting firstItem makes shouldStop true, so guarded stops the parser right
// after this end tag.
void AppcastXMLParserDelegate::finishItem() {
  PartialItem item = std::move(*currentItem);
  currentItem.reset();
  if (!item.enclosureURL || item.version.empty()) return;
  RemoteAppcastItem result;
  result.version = std::move(item.version);
  if (!item.shortVersion.empty()) result.shortVersion = std::move(item.shortVersion);
  result.enclosureURL = std::move(*item.enclosureURL);
  std::string title = text::trimWhitespaceAndNewlines(item.title);
  if (!title.empty()) result.title = std::move(title);
  firstItem = std::move(result);
}

RemoteAppcastItem parseAppcast(std::string_view data) {
  // Checked before any parsing. Example: a 2000000-byte body exceeds the 1048576-byte cap and
  // throws "The update feed is too large. (2000000 bytes)".
  if (data.size() > kMaxAppcastBytes) {
    throw AppcastError(AppcastError::Kind::tooLarge, numbers::integerText(static_cast<unsigned long long>(data.size())) + " bytes");
  }
  AppcastXMLParserDelegate delegate;
  ExpatRun run(delegate);
  // Stopping after the first item makes expat report failure, so its verdict counts only when
  // no item came out.
  const bool completed = run.run(data);
  // The item is returned even though expat reported failure after being stopped, or after a fault
  // that came later.
  if (delegate.firstItem) return std::move(*delegate.firstItem);
  if (!completed) throw AppcastError(AppcastError::Kind::malformedXML, run.errorDetail());
  throw AppcastError(AppcastError::Kind::cannotParseResponse);
}

}  // namespace kestrune

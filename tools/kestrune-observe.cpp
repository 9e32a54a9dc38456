// kestrune-observe: looks at the desktop the way the assistant does.
//
//   kestrune-observe axdump [--pid N] [--max-nodes N]
//       Prints the element tree of the frontmost application's window (or of the given
//       process's window) with its AX attributes, one element per line, indented by depth.
//
//   kestrune-observe screenshot --out FILE
//       Writes one screenshot frame of the main display (scaled, sharpened, WebP) to FILE and
//       prints its pixel size.
//
//   kestrune-observe scrollctx
//       Prints the scroll context of the frontmost application's window as a run stores it
//       after a step, then the two lines the model is given.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/ax_scroll_context_builder.h"
#include "observation/screenshot_capture_service.h"
#include "platform/screen_capture.h"
#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "platform/initialize.h"

namespace {

using namespace kestrune;
using namespace kestrune::platform;

// Written to standard error, so the output of a subcommand on standard output stays free of it.
void usage() {
  std::fputs(
      "usage: kestrune-observe SUBCOMMAND [OPTIONS]\n"
      "  axdump [--pid N] [--max-nodes N]   element tree of the frontmost window\n"
      "  screenshot --out FILE              one frame of the main display as WebP\n"
      "  scrollctx                          scroll context of the frontmost window\n",
      stderr);
}

// Returns the word after the first occurrence of `name`. A flag given as the last argument has no
// word after it and counts as absent. A word that does not parse, or does not fit in 64 bits, also
// gives nullopt, so the caller falls back to its default; for example `--max-nodes abc` dumps up
// to 5000 nodes.
std::optional<long long> integerOption(const std::vector<std::string_view>& args, std::string_view name) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      auto v = numbers::parseNumberText(args[i + 1]);
      if (!v || !numbers::fitsInt64(*v)) return std::nullopt;
      return static_cast<long long>(*v);
    }
  }
  return std::nullopt;
}

// Escapes only newline, carriage return, double quote and backslash, which keeps each element on
// one output line; other control characters pass through. Example: a"b plus a newline becomes
// "a\"b\n" with the quotes.
std::string quotedText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"' || c == '\\') (out += '\\') += c;
    else out += c;
  }
  return out + "\"";
}

// The form is chosen by the first accessor that answers, in the order string, number, point, size,
// array, element. An array shows only its length, so three items print as [3]. A value of none of
// these kinds gives empty text, and the line then shows "name=".
std::string valueText(const AXValue& v) {
  if (const auto* s = v.string()) return quotedText(*s);
  if (const auto* n = v.numberValue()) {
    return n->isBoolean ? (n->value != 0 ? "true" : "false") : numbers::shortestDecimalText(n->value);
  }
  if (const auto* p = v.point()) {
    return "(" + numbers::shortestDecimalText(p->x) + ", " + numbers::shortestDecimalText(p->y) + ")";
  }
  if (const auto* s = v.size()) {
    return numbers::shortestDecimalText(s->width) + "x" + numbers::shortestDecimalText(s->height);
  }
  if (const auto* a = v.array()) return "[" + numbers::integerText(static_cast<long long>(a->size())) + "]";
  if (v.element()) return "<element>";
  return {};
}

// `unanswered` is set when the application did not answer the read (as opposed to not having
// the attribute).
AXElementRef elementAttribute(Accessibility& ax, const AXElementRef& e, std::string_view name, bool& unanswered) {
  AXValue v;
  const AXError error = ax.copyAttributeValue(e, name, v);
  // The flag is only ever set here, never cleared, so it builds up across every read that shares
  // it.
  if (error == AXError::cannotComplete) unanswered = true;
  if (error != AXError::success) return nullptr;
  if (const auto* el = v.element()) return *el;
  // When the attribute holds a list, the first item that is an element is taken, and items of any
  // other kind are skipped.
  if (const auto* arr = v.array()) {
    for (const auto& item : *arr) {
      if (const auto* el = item.element()) return *el;
    }
  }
  return nullptr;
}

// Tries, in order: the focused window, the main window, the window of the focused element, and
// finally the first entry of the windows list. It returns nullptr with `unanswered` set as soon as
// the application has failed to answer once.
AXElementRef findWindow(Accessibility& ax, const AXElementRef& app, bool& unanswered) {
  for (auto name : {ax::focusedWindow, ax::mainWindow}) {
    if (auto w = elementAttribute(ax, app, name, unanswered)) return w;
    // A frozen application would make every further read wait as long again.
    if (unanswered) return nullptr;
  }
  if (auto focused = elementAttribute(ax, app, ax::focusedUIElement, unanswered)) {
    if (auto w = elementAttribute(ax, focused, ax::window, unanswered)) return w;
  }
  // Either read of the focused-element step may have gone unanswered, so the flag is checked again
  // before the windows list is read.
  if (unanswered) return nullptr;
  return elementAttribute(ax, app, ax::windows, unanswered);
}

int axdump(const std::vector<std::string_view>& args) {
  std::unique_ptr<Desktop> desktop = create();
  std::unique_ptr<Accessibility>& accessibility = desktop->accessibility;
  if (!accessibility->isProcessTrusted()) {
    std::fputs("axdump: accessibility is not available (no AT-SPI bus, or switched off)\n", stderr);
    return 1;
  }
  // A `--pid` value that does not parse is treated like no `--pid`, and the frontmost application
  // is dumped instead.
  std::optional<long long> pid = integerOption(args, "--pid");
  if (!pid) {
    auto frontmost = desktop->workspace->frontmostApplication();
    if (!frontmost) {
      std::fputs("axdump: no frontmost application\n", stderr);
      return 1;
    }
    pid = frontmost->pid;
  }
  const long long maxNodes = integerOption(args, "--max-nodes").value_or(5000);
  AXElementRef app = accessibility->createApplication(static_cast<int32_t>(*pid));
  bool unanswered = false;
  AXElementRef window = findWindow(*accessibility, app, unanswered);
  if (!window) {
    // The registry is checked first, because when it does not answer, every application lookup
    // fails, and blaming the process would mislead.
    if (accessibility->applicationLookup(app) == Accessibility::ApplicationLookup::registryUnresponsive) {
      std::fputs("axdump: the accessibility registry (at-spi2-registryd) did not answer (it may be frozen or "
                 "busy), so no application can be found\n",
                 stderr);
    } else if (unanswered) {
      std::fprintf(stderr, "axdump: process %s did not answer (it may be frozen or busy)\n",
                   numbers::integerText(*pid).c_str());
    } else {
      std::fprintf(stderr, "axdump: process %s has no accessible window\n", numbers::integerText(*pid).c_str());
    }
    return 1;
  }
  // The role must stay first, since the dump reads values[0] as the role. The remaining names are
  // printed in this order as name=value.
  static const std::vector<std::string> names = {
      std::string(ax::role), std::string(ax::subrole), std::string(ax::title),
      std::string(ax::description), std::string(ax::identifier), std::string(ax::value),
      std::string(ax::roleDescription), std::string(ax::position), std::string(ax::size),
      std::string(ax::disclosing)};
  long long printed = 0;
  // Depth-first and pre-order. `printed` counts every visited element, including unreadable ones.
  // Once it reaches maxNodes, every element not yet visited is dropped without notice; with
  // `--max-nodes 1`, only the window's own line appears.
  std::function<void(const AXElementRef&, int)> dump = [&](const AXElementRef& e, int depth) {
    if (printed >= maxNodes) return;
    ++printed;
    // Two spaces per level, so a grandchild of the window (depth 2) starts with four spaces.
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    std::vector<AXValue> values;
    if (accessibility->copyMultipleAttributeValues(e, names, values) != AXError::success) {
      std::printf("%s<unreadable>\n", line.c_str());
      return;
    }
    const AXValue& role = values[0];
    line += role.string() ? *role.string() : "?";
    for (size_t i = 1; i < names.size(); ++i) {
      // An attribute the element does not have comes back as an error value and is left off the
      // line entirely, rather than printed empty.
      if (values[i].error()) continue;
      line += " " + names[i] + "=" + valueText(values[i]);
    }
    std::vector<std::string> actions;
    if (accessibility->copyActionNames(e, actions) == AXError::success && !actions.empty()) {
      line += " actions=";
      for (size_t i = 0; i < actions.size(); ++i) line += (i ? "," : "") + actions[i];
    }
    std::puts(line.c_str());
    AXValue children;
    // If the children cannot be read, the element is printed but its subtree is not visited.
    if (accessibility->copyAttributeValue(e, ax::children, children) != AXError::success) return;
    for (const auto& c : *children.array()) {
      if (const auto* el = c.element()) dump(*el, depth + 1);
    }
  };
  dump(window, 0);
  return 0;
}

int screenshot(const std::vector<std::string_view>& args) {
  std::string out;
  // Unlike integerOption, this loop does not stop at the first match, so a later `--out` overrides
  // an earlier one.
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--out") out = std::string(args[i + 1]);
  if (out.empty()) {
    usage();
    return 2;
  }
  std::unique_ptr<Desktop> desktop = create();
  // The capture object is moved into the service; after this line, `desktop->capture` no longer
  // holds it.
  ScreenshotCaptureService service(desktop->display, std::move(desktop->capture));
  ScreenshotFrame frame;
  try {
    frame = service.captureMainDisplay();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screenshot: %s\n", e.what());
    return 1;
  }
  // A failed open, a short write and a failing fclose all give the same message. A file that was
  // partly written is left in place.
  FILE* f = std::fopen(out.c_str(), "wb");
  if (f == nullptr || std::fwrite(frame.imageData.data(), 1, frame.imageData.size(), f) != frame.imageData.size()) {
    std::fprintf(stderr, "screenshot: cannot write %s\n", out.c_str());
    if (f != nullptr) std::fclose(f);
    return 1;
  }
  if (std::fclose(f) != 0) {
    std::fprintf(stderr, "screenshot: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %sx%s WebP, %s bytes\n", out.c_str(), numbers::integerText(static_cast<long long>(frame.width)).c_str(),
              numbers::integerText(static_cast<long long>(frame.height)).c_str(),
              numbers::integerText(static_cast<unsigned long long>(frame.imageData.size())).c_str());
  return 0;
}

int scrollctx(const std::vector<std::string_view>&) {
  std::unique_ptr<Desktop> desktop = create();
  std::unique_ptr<Accessibility>& accessibility = desktop->accessibility;
  std::unique_ptr<Workspace>& workspace = desktop->workspace;
  AccessibilityTreeExtractor extractor(
      AccessibilityTreeExtractor::Environment{*accessibility, *workspace, Clock::system(), {}});
  const ScrollContextEnvironment environment{
      *accessibility, *workspace,
      [&](const std::string&, AXSnapshotPreference preference, std::stop_token stop) {
        return AXScrollContextBuilder::takeFastScrollSnapshot(extractor, preference, stop);
      },
      {}};
  // The timing covers only computeScrollContext, not the setup of the desktop above.
  const auto started = std::chrono::steady_clock::now();
  const std::string text = AXScrollContextBuilder::computeScrollContext(environment, ScrollContextTarget{});
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Prints the stored text, a "--" separator, the text for the model (empty when buildContextText
  // gives none), and the elapsed milliseconds.
  std::printf("%s\n--\n%s\n-- %s ms\n", text.c_str(), AXScrollContextBuilder::buildContextText(text).value_or("").c_str(),
              numbers::integerText(static_cast<long long>(ms.count())).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  static const std::map<std::string_view, std::function<int(const std::vector<std::string_view>&)>>
      subcommands = {{"axdump", axdump}, {"screenshot", screenshot}, {"scrollctx", scrollctx}};
  if (argc < 2) {
    usage();
    return 2;
  }
  auto it = subcommands.find(argv[1]);
  if (it == subcommands.end()) {
    usage();
    return 2;
  }
  // The views point into argv, which lives for the whole program, so the subcommands may keep
  // them.
  std::vector<std::string_view> args(argv + 2, argv + argc);
  return it->second(args);
}

#include "platform/x11/x11_input.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/x11/error_trap.h"
#include "platform/x11/input_rules.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestrune::platform {
namespace {

using namespace std::chrono_literals;
using x11::ErrorTrap;
using x11::SpareKeycodePool;
using Steady = std::chrono::steady_clock;

// How long a spare keycode keeps its binding after its last key event. Applications read the
// keymap when they handle the key event, which may be a little later than it was posted; the
// binding must outlive that.
constexpr auto kSpareBindingLifetime = 250ms;

struct ConnectionCloser {
  void operator()(::Display* d) const { XCloseDisplay(d); }
};
using Connection = std::unique_ptr<::Display, ConnectionCloser>;

struct KeyboardFree {
  void operator()(XkbDescPtr d) const { XkbFreeKeyboard(d, XkbAllComponentsMask, True); }
};

bool hasXTest(::Display* dpy) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  return XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor) != False;
}

// A coordinate as an X pixel; nothing for values no X event can carry.
std::optional<int> pixel(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double r = std::round(v);
  if (r < -32768 || r > 32767) return std::nullopt;
  return static_cast<int>(r);
}

unsigned buttonNumber(MouseButton button) { return button == MouseButton::left ? 1 : 3; }

class X11InputEventSource final : public InputEventSource {
 public:
  static std::unique_ptr<X11InputEventSource> open() {
    Connection dpy(XOpenDisplay(nullptr));
    if (!dpy || !hasXTest(dpy.get())) return nullptr;
    int opcode = 0, eventBase = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(dpy.get(), &opcode, &eventBase, &errorBase, &major, &minor)) return nullptr;
    // Keymap changes by others (a layout switch) must be noticed before the next lookup.
    const unsigned mask = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(dpy.get(), XkbUseCoreKbd, mask, mask);
    // Keep posting while another client grabs the server.
    XTestGrabControl(dpy.get(), True);
    std::unique_ptr<X11InputEventSource> source(new X11InputEventSource(std::move(dpy), eventBase));
    {
      std::lock_guard lock(source->mutex_);
      if (!source->ensureKeymap()) return nullptr;
    }
    source->startRestorer();
    return source;
  }

  ~X11InputEventSource() override {
    restorer_.request_stop();
    if (restorer_.joinable()) restorer_.join();
    std::lock_guard lock(mutex_);
    {
      ErrorTrap trap(dpy_.get());
      for (const auto& [name, key] : heldKeys_) {
        XTestFakeKeyEvent(dpy_.get(), key.keycode, False, CurrentTime);
        if (key.spare) pool_.release(key.keycode, Steady::now());
      }
      heldKeys_.clear();
    }
    // Give the last characters their time to be read, then hand every spare keycode back.
    while (const auto due = pool_.nextExpiry(kSpareBindingLifetime)) {
      std::this_thread::sleep_until(*due);
      resetExpired();
    }
  }

  bool warpPointer(Point to) override {
    std::lock_guard lock(mutex_);
    return moveTo(to);
  }

  bool postMouseButton(MouseButton button, bool down, Point at, std::optional<int> /*clickState*/) override {
    // The server counts clicks by their timing; the executor's pause makes the double click.
    std::lock_guard lock(mutex_);
    const auto x = pixel(at.x), y = pixel(at.y);
    if (!x || !y) return false;
    ErrorTrap trap(dpy_.get());
    XTestFakeMotionEvent(dpy_.get(), -1, *x, *y, CurrentTime);
    XTestFakeButtonEvent(dpy_.get(), buttonNumber(button), down ? True : False, CurrentTime);
    return !trap.failed();
  }

  bool postMouseDragged(MouseButton /*held*/, Point to) override {
    // The held button is part of the server's pointer state; a motion carries it.
    std::lock_guard lock(mutex_);
    return moveTo(to);
  }

  bool postKey(std::string_view keyName, bool down, ModifierFlags /*flags*/) override {
    // Modifier state comes from the modifier keys the executor holds down, as on a keyboard.
    std::lock_guard lock(mutex_);
    drainEvents();
    const std::string name(keyName);
    if (!down) {
      if (const auto held = heldKeys_.find(name); held != heldKeys_.end()) {
        const HeldKey key = held->second;
        heldKeys_.erase(held);
        return postKeyEvent(key.keycode, false, key.spare);
      }
    }
    const KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol || !ensureKeymap()) return false;
    XkbStateRec state{};
    if (XkbGetState(dpy_.get(), XkbUseCoreKbd, &state) != Success) return false;
    // Only a key that gives the keysym unshifted: Shift would change what a shortcut means.
    // Anything else (say "bracketleft" under a German layout) goes on a spare keycode.
    int keycode = 0;
    bool spare = false;
    if (const auto choice = findKey(sym, state, false)) {
      keycode = choice->keycode;
    } else {
      const auto claim = claimSpare(sym, down);
      if (!claim) return false;
      keycode = *claim;
      spare = true;
    }
    const bool posted = postKeyEvent(keycode, down, spare && !down);
    if (down && posted) heldKeys_[name] = HeldKey{keycode, spare};
    if (down && !posted && spare) pool_.release(keycode, Steady::now());
    return posted;
  }

  bool postUnicodeScalar(char32_t scalar) override {
    const x11::TypedScalar typed = x11::typedScalar(scalar);
    if (typed.kind == x11::TypedScalar::Kind::nothing) return true;
    const auto sym = static_cast<KeySym>(typed.keysym);

    std::lock_guard lock(mutex_);
    drainEvents();
    if (!ensureKeymap()) return false;
    XkbStateRec state{};
    if (XkbGetState(dpy_.get(), XkbUseCoreKbd, &state) != Success) return false;

    int keycode = 0;
    std::optional<int> shiftKeycode;
    if (const auto choice = findKey(sym, state, true)) {
      keycode = choice->keycode;
      if (choice->shift) {
        shiftKeycode = shiftKey(state);
        if (!shiftKeycode) return false;
      }
    } else {
      const auto claim = claimSpare(sym, false);
      if (!claim) return false;
      keycode = *claim;
    }

    ErrorTrap trap(dpy_.get());
    // Caps Lock would turn the case of letters; lift it for this one character.
    const bool capsLocked = (state.locked_mods & LockMask) != 0;
    if (capsLocked) XkbLockModifiers(dpy_.get(), XkbUseCoreKbd, LockMask, 0);
    if (shiftKeycode) XTestFakeKeyEvent(dpy_.get(), static_cast<unsigned>(*shiftKeycode), True, CurrentTime);
    XTestFakeKeyEvent(dpy_.get(), static_cast<unsigned>(keycode), True, CurrentTime);
    XTestFakeKeyEvent(dpy_.get(), static_cast<unsigned>(keycode), False, CurrentTime);
    if (shiftKeycode) XTestFakeKeyEvent(dpy_.get(), static_cast<unsigned>(*shiftKeycode), False, CurrentTime);
    if (capsLocked) XkbLockModifiers(dpy_.get(), XkbUseCoreKbd, LockMask, LockMask);
    const bool ok = !trap.failed();
    bindingsChanged_.notify_all();
    return ok;
  }

  bool postScrollWheel(std::int32_t lines) override {
    const int notches = x11::wheelNotches(lines);
    const unsigned button = lines > 0 ? x11::kWheelUpButton : x11::kWheelDownButton;
    std::lock_guard lock(mutex_);
    ErrorTrap trap(dpy_.get());
    for (int i = 0; i < notches; ++i) {
      XTestFakeButtonEvent(dpy_.get(), button, True, CurrentTime);
      XTestFakeButtonEvent(dpy_.get(), button, False, CurrentTime);
    }
    return !trap.failed();
  }

 private:
  struct HeldKey {
    int keycode = 0;
    bool spare = false;
  };
  struct KeyChoice {
    int keycode = 0;
    bool shift = false;
  };

  X11InputEventSource(Connection dpy, int xkbEventBase) : dpy_(std::move(dpy)), xkbEventBase_(xkbEventBase) {}

  void startRestorer() {
    restorer_ = std::jthread([this](std::stop_token stop) { restoreLoop(stop); });
  }

  // ---- with mutex_ held ----

  bool moveTo(Point to) {
    const auto x = pixel(to.x), y = pixel(to.y);
    if (!x || !y) return false;
    ErrorTrap trap(dpy_.get());
    XTestFakeMotionEvent(dpy_.get(), -1, *x, *y, CurrentTime);
    return !trap.failed();
  }

  bool postKeyEvent(int keycode, bool down, bool releaseSpare) {
    ErrorTrap trap(dpy_.get());
    XTestFakeKeyEvent(dpy_.get(), static_cast<unsigned>(keycode), down ? True : False, CurrentTime);
    const bool ok = !trap.failed();
    if (releaseSpare) {
      pool_.release(keycode, Steady::now());
      bindingsChanged_.notify_all();
    }
    return ok;
  }

  bool withinPool(int first, int count) const {
    for (int k = first; k < first + count; ++k)
      if (!pool_.contains(k)) return false;
    return true;
  }

  // Reads the events the server sent this connection; the only ones that matter are keymap
  // changes. Our own bindings of spare keycodes change nothing the lookups read.
  void drainEvents() {
    while (XPending(dpy_.get()) > 0) {
      XkbEvent event{};
      XNextEvent(dpy_.get(), &event.core);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.core.xmapping);
        const XMappingEvent& m = event.core.xmapping;
        if (m.request != MappingKeyboard || !withinPool(m.first_keycode, m.count)) keymapStale_ = true;
      } else if (event.type == xkbEventBase_) {
        if (event.any.xkb_type == XkbNewKeyboardNotify) {
          keymapStale_ = true;
        } else if (event.any.xkb_type == XkbMapNotify) {
          const XkbMapNotifyEvent& m = event.map;
          bool ours = true;
          if (m.changed & XkbKeySymsMask) ours = ours && withinPool(m.first_key_sym, m.num_key_syms);
          if (m.changed & XkbModifierMapMask) ours = ours && withinPool(m.first_modmap_key, m.num_modmap_keys);
          if (!ours) keymapStale_ = true;
        }
      }
    }
  }

  // Whether the keycode carries exactly the one keysym a spare binding gave it.
  static bool carriesOnly(XkbDescPtr xkb, int keycode, KeySym sym) {
    const int count = XkbKeyNumSyms(xkb, keycode);
    if (count == 0) return false;
    const KeySym* syms = XkbKeySymsPtr(xkb, keycode);
    for (int i = 0; i < count; ++i)
      if (syms[i] != sym && syms[i] != NoSymbol) return false;
    return syms[0] == sym;
  }

  // (Re)reads the keymap after a change made by someone else; the spare pool becomes the
  // keycodes without symbols, plus those still carrying one of our bindings.
  bool ensureKeymap() {
    if (xkb_ && !keymapStale_) return true;
    XkbDescPtr fresh = XkbGetMap(dpy_.get(), XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (fresh == nullptr) return false;
    xkb_.reset(fresh);
    keymapStale_ = false;
    std::vector<int> spare;
    for (int keycode = fresh->min_key_code; keycode <= fresh->max_key_code; ++keycode) {
      const int count = XkbKeyNumSyms(fresh, keycode);
      const KeySym* syms = XkbKeySymsPtr(fresh, keycode);
      bool empty = true;
      for (int i = 0; i < count; ++i)
        if (syms[i] != NoSymbol) empty = false;
      if (empty || (pool_.contains(keycode) && carriesOnly(fresh, keycode, syms[0]))) spare.push_back(keycode);
    }
    pool_.reset(std::move(spare), [&](int keycode, x11::KeysymValue sym) {
      return carriesOnly(fresh, keycode, static_cast<KeySym>(sym));
    });
    return true;
  }

  // A keycode outside the spare pool that gives the keysym under the active group and locked
  // modifiers (Caps Lock aside), unshifted or, when allowed, with Shift.
  std::optional<KeyChoice> findKey(KeySym sym, const XkbStateRec& state, bool allowShift) const {
    XkbDescPtr xkb = xkb_.get();
    const unsigned base = static_cast<unsigned>(state.locked_mods) & ~static_cast<unsigned>(LockMask) & 0xffu;
    for (const bool shift : {false, true}) {
      if (shift && !allowShift) break;
      const unsigned mods = XkbBuildCoreState(base | (shift ? ShiftMask : 0u), static_cast<unsigned>(state.group));
      for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        if (pool_.contains(keycode) || XkbKeyNumGroups(xkb, keycode) == 0) continue;
        unsigned modsReturned = 0;
        KeySym out = NoSymbol;
        if (XkbTranslateKeyCode(xkb, static_cast<KeyCode>(keycode), mods, &modsReturned, &out) && out == sym)
          return KeyChoice{keycode, shift};
      }
    }
    return std::nullopt;
  }

  std::optional<int> shiftKey(const XkbStateRec& state) const {
    for (const KeySym sym : {KeySym{XK_Shift_L}, KeySym{XK_Shift_R}})
      if (const auto choice = findKey(sym, state, false)) return choice->keycode;
    return std::nullopt;
  }

  // A spare keycode bound to the keysym. The binding is made and confirmed by the server
  // before any key event uses it.
  std::optional<int> claimSpare(KeySym sym, bool hold) {
    const auto claim = pool_.claim(static_cast<x11::KeysymValue>(sym), Steady::now(), hold);
    if (!claim) return std::nullopt;
    if (claim->bind) {
      ErrorTrap trap(dpy_.get());
      KeySym syms[2] = {sym, sym};  // one keysym on both levels: Shift changes nothing
      XChangeKeyboardMapping(dpy_.get(), claim->keycode, 2, syms, 1);
      if (trap.failed()) {
        pool_.reset(pool_.keycodes(), [&](int keycode, x11::KeysymValue) { return keycode != claim->keycode; });
        return std::nullopt;
      }
    }
    bindingsChanged_.notify_all();
    return claim->keycode;
  }

  void resetExpired() {
    drainEvents();
    if (keymapStale_ && !ensureKeymap()) return;
    const std::vector<int> expired = pool_.takeExpired(Steady::now(), kSpareBindingLifetime);
    if (expired.empty()) return;
    ErrorTrap trap(dpy_.get());
    for (int keycode : expired) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(dpy_.get(), keycode, 2, none, 1);
    }
    (void)trap.failed();
  }

  void restoreLoop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      const auto due = pool_.nextExpiry(kSpareBindingLifetime);
      if (!due) {
        bindingsChanged_.wait(lock, stop, [&] { return pool_.nextExpiry(kSpareBindingLifetime).has_value(); });
      } else if (Steady::now() < *due) {
        bindingsChanged_.wait_until(lock, stop, *due, [] { return false; });
      } else {
        resetExpired();
      }
    }
  }

  Connection dpy_;
  const int xkbEventBase_;
  std::mutex mutex_;
  std::condition_variable_any bindingsChanged_;
  std::unique_ptr<XkbDescRec, KeyboardFree> xkb_;
  bool keymapStale_ = true;
  SpareKeycodePool pool_;
  std::map<std::string, HeldKey, std::less<>> heldKeys_;
  std::jthread restorer_;  // started last, stopped first
};

class X11Input final : public Input {
 public:
  std::unique_ptr<InputEventSource> createEventSource() override {
    if (probe_.unavailable()) return nullptr;
    return X11InputEventSource::open();
  }

  std::optional<Unavailable> unavailable() override { return probe_.unavailable(); }

  std::optional<Point> pointerLocation() override {
    if (sessionUnavailable()) return std::nullopt;
    Connection dpy(XOpenDisplay(nullptr));
    if (!dpy) return std::nullopt;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    // False when the pointer is on another screen of the display.
    if (!XQueryPointer(dpy.get(), DefaultRootWindow(dpy.get()), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
      return std::nullopt;
    return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
  }

 private:
  x11::InputInjectionProbe probe_;
};

}  // namespace

std::unique_ptr<Input> createX11Input() { return std::make_unique<X11Input>(); }

std::optional<Unavailable> x11::InputInjectionProbe::unavailable() {
  if (auto session = sessionUnavailable()) return session;
  std::lock_guard lock(mutex_);
  if (!hasXTest_) {
    Connection dpy(XOpenDisplay(nullptr));
    if (!dpy) return Unavailable::noDisplay;
    hasXTest_ = hasXTest(dpy.get());
  }
  return *hasXTest_ ? std::nullopt : std::optional<Unavailable>(Unavailable::noInputInjection);
}

}  // namespace kestrune::platform

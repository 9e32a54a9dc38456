#include "platform/x11/x11_input.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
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
// How far ahead in announced text characters without a key are looked for.
constexpr std::size_t kLookahead = 400;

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
      const std::size_t before = pool_.bound().size();
      resetExpired();
      if (pool_.bound().size() == before) break;  // the keymap could not be changed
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

  void announceText(std::u32string_view upcoming) override {
    std::lock_guard lock(mutex_);
    upcoming_.assign(upcoming);
    upcomingNext_ = 0;
  }

  bool postUnicodeScalar(char32_t scalar) override {
    const x11::TypedScalar typed = x11::typedScalar(scalar);
    std::unique_lock lock(mutex_);
    // Follow the announced text; a character it does not hold ends the announcement.
    if (upcomingNext_ < upcoming_.size() && upcoming_[upcomingNext_] == scalar) {
      ++upcomingNext_;
    } else {
      upcoming_.clear();
      upcomingNext_ = 0;
    }
    if (typed.kind == x11::TypedScalar::Kind::nothing) return true;
    const auto sym = static_cast<KeySym>(typed.keysym);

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
      const auto spare = spareForTyping(sym, state, lock);
      if (!spare) return false;
      keycode = *spare;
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
    if (pool_.contains(keycode)) pool_.use(static_cast<x11::KeysymValue>(sym), Steady::now());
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

  // Whether a change of these keycodes is one we made: all of them spare, or all within the
  // span of one of our own changes still to be reported.
  bool withinPool(int first, int count) const {
    for (const auto& [from, to] : ownChanges_)
      if (first >= from && first + count - 1 <= to) return true;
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
    // Our own changes were confirmed (with a round trip) when made: their notices were queued
    // by then and have all been read now.
    ownChanges_.clear();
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

  // A spare keycode bound to the keysym for a held key. The binding is made and confirmed by
  // the server before any key event uses it.
  std::optional<int> claimSpare(KeySym sym, bool hold) {
    const auto claim = pool_.claim(static_cast<x11::KeysymValue>(sym), Steady::now(), hold);
    if (!claim) return std::nullopt;
    if (claim->bind && !applyBindings({{claim->keycode, sym}})) {
      pool_.reset(pool_.keycodes(), [&](int keycode, x11::KeysymValue) { return keycode != claim->keycode; });
      return std::nullopt;
    }
    bindingsChanged_.notify_all();
    return claim->keycode;
  }

  // A spare keycode that types the keysym, for a character of typed text. A keysym still bound
  // is typed on its keycode again. Otherwise this keysym and those of the announced characters
  // to come that have no key either are bound together, in one keymap change, on keycodes idle
  // long enough to take a new binding; when too few are, this waits (at most one binding
  // lifetime) until enough are, rather than changing the keymap for a few characters at a time.
  // Bindings the text needs again soon are kept, the others make room.
  std::optional<int> spareForTyping(KeySym sym, const XkbStateRec& state, std::unique_lock<std::mutex>& lock) {
    const auto value = static_cast<x11::KeysymValue>(sym);
    if (const auto bound = pool_.use(value, Steady::now())) return bound;
    const std::size_t poolSize = pool_.keycodes().size();
    if (poolSize == 0) return std::nullopt;

    // The keysyms to bind, this one first, and the bound keysyms that the text needs before the
    // pool would be full (they keep their keycodes); every other binding may go.
    std::vector<x11::KeysymValue> wanted{value};
    std::vector<x11::KeysymValue> keep;
    const std::vector<int> bound = pool_.bound();
    const std::size_t lookEnd = std::min(upcoming_.size(), upcomingNext_ + kLookahead);
    for (std::size_t i = upcomingNext_; i < lookEnd && wanted.size() + keep.size() < poolSize; ++i) {
      const x11::TypedScalar next = x11::typedScalar(upcoming_[i]);
      if (next.kind == x11::TypedScalar::Kind::nothing) continue;
      if (std::find(wanted.begin(), wanted.end(), next.keysym) != wanted.end()) continue;
      if (std::find(keep.begin(), keep.end(), next.keysym) != keep.end()) continue;
      const bool isBound = std::any_of(bound.begin(), bound.end(), [&](int keycode) {
        return carriesOnly(xkb_.get(), keycode, static_cast<KeySym>(next.keysym));
      });
      if (isBound) {
        keep.push_back(next.keysym);
      } else if (!findKey(static_cast<KeySym>(next.keysym), state, true)) {
        wanted.push_back(next.keysym);
      }
    }

    std::size_t need = wanted.size();
    std::vector<int> free;
    for (;;) {
      const auto now = Steady::now();
      free = pool_.rebindable(now, kSpareBindingLifetime, keep);
      if (free.size() >= need) break;
      auto from = pool_.rebindableFrom(need, kSpareBindingLifetime, keep);
      if (!from) {
        // Held keys fill the pool: settle for what can be had.
        keep.clear();
        need = 1;
        from = pool_.rebindableFrom(need, kSpareBindingLifetime, keep);
        if (!from) return std::nullopt;
      }
      // The restorer would reset the very bindings that are about to be replaced: one change
      // instead of two.
      bindingWaits_ += 1;
      bindingsChanged_.wait_until(lock, *from);
      bindingWaits_ -= 1;
      bindingsChanged_.notify_all();
      drainEvents();
      if (!ensureKeymap()) return std::nullopt;
      if (const auto again = pool_.use(value, Steady::now())) return again;
    }

    std::vector<std::pair<int, KeySym>> bindings;
    for (std::size_t i = 0; i < wanted.size() && i < free.size(); ++i)
      bindings.emplace_back(free[i], static_cast<KeySym>(wanted[i]));
    if (!applyBindings(bindings)) return std::nullopt;
    const auto now = Steady::now();
    for (const auto& [keycode, bound] : bindings) pool_.bind(keycode, static_cast<x11::KeysymValue>(bound), now);
    bindingsChanged_.notify_all();
    return bindings.front().first;
  }

  // Binds spare keycodes to keysyms (NoSymbol: back to no symbol) in one keymap change, made on
  // our copy of the keymap and sent for the range of keycodes it spans; the keycodes between
  // are sent as they are. Confirmed by the server before it returns.
  bool applyBindings(const std::vector<std::pair<int, KeySym>>& bindings) {
    if (bindings.empty()) return true;
    XkbDescPtr xkb = xkb_.get();
    int first = xkb->max_key_code;
    int last = xkb->min_key_code;
    for (const auto& [keycode, sym] : bindings) {
      int types[XkbNumKbdGroups] = {XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex};
      // Always from no group at all: the key's symbols are then simply laid out afresh.
      XkbChangeTypesOfKey(xkb, keycode, 0, XkbGroup1Mask, types, nullptr);
      if (sym != NoSymbol) {
        if (XkbChangeTypesOfKey(xkb, keycode, 1, XkbGroup1Mask, types, nullptr) != Success) {
          keymapStale_ = true;
          return false;
        }
        XkbKeySymsPtr(xkb, keycode)[0] = sym;
      }
      first = std::min(first, keycode);
      last = std::max(last, keycode);
    }
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(first);
    changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
    ErrorTrap trap(dpy_.get());
    XkbChangeMap(dpy_.get(), xkb, &changes);
    if (trap.failed()) {
      keymapStale_ = true;
      return false;
    }
    return true;
  }

  void resetExpired() {
    drainEvents();
    if (keymapStale_ && !ensureKeymap()) return;
    const std::vector<int> expired = pool_.takeExpired(Steady::now(), kSpareBindingLifetime);
    std::vector<std::pair<int, KeySym>> resets;
    for (int keycode : expired) resets.emplace_back(keycode, NoSymbol);
    (void)applyBindings(resets);
  }

  void restoreLoop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      const auto due = pool_.nextExpiry(kSpareBindingLifetime);
      if (!due) {
        bindingsChanged_.wait(lock, stop, [&] { return pool_.nextExpiry(kSpareBindingLifetime).has_value(); });
      } else if (Steady::now() < *due) {
        bindingsChanged_.wait_until(lock, stop, *due, [] { return false; });
      } else if (bindingWaits_ > 0) {
        bindingsChanged_.wait(lock, stop, [&] { return bindingWaits_ == 0; });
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
  // Spans of keycodes changed by us whose notices have not been read yet.
  std::vector<std::pair<int, int>> ownChanges_;
  // Typing that waits for keycodes to take new bindings.
  int bindingWaits_ = 0;
  // The announced text and how much of it has been typed.
  std::u32string upcoming_;
  std::size_t upcomingNext_ = 0;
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

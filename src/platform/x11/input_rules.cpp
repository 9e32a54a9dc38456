#include "platform/x11/input_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrune::platform::x11 {

namespace {
constexpr KeysymValue kTabKeysym = 0xff09;     // XK_Tab
constexpr KeysymValue kReturnKeysym = 0xff0d;  // XK_Return
constexpr KeysymValue kUnicodeKeysymBase = 0x01000000;
}  // namespace

TypedScalar typedScalar(char32_t scalar) {
  if (scalar == U'\t') return {TypedScalar::Kind::keysym, kTabKeysym};
  if (scalar == U'\n') return {TypedScalar::Kind::keysym, kReturnKeysym};
  const auto v = static_cast<std::uint32_t>(scalar);
  if (v < 0x20 || (v >= 0x7f && v < 0xa0)) return {};
  if ((v >= 0xd800 && v <= 0xdfff) || v > 0x10ffff) return {};
  if (v < 0x100) return {TypedScalar::Kind::keysym, v};
  return {TypedScalar::Kind::keysym, kUnicodeKeysymBase + v};
}

int wheelNotches(std::int32_t lines) {
  if (lines == 0) return 0;
  const double magnitude = std::fabs(static_cast<double>(lines));
  return std::max(1, static_cast<int>(std::lround(magnitude / kLinesPerWheelNotch)));
}

SpareKeycodePool::SpareKeycodePool(std::vector<int> keycodes) { assign(std::move(keycodes), {}); }

void SpareKeycodePool::assign(std::vector<int> keycodes, std::vector<Slot> kept) {
  keycodes_ = std::move(keycodes);
  slots_.clear();
  for (int keycode : keycodes_) {
    Slot slot{keycode, std::nullopt, {}, false};
    for (const Slot& k : kept)
      if (k.keycode == keycode) slot = k;
    slots_.push_back(slot);
  }
  if (next_ >= slots_.size()) next_ = 0;
}

bool SpareKeycodePool::contains(int keycode) const {
  return std::find(keycodes_.begin(), keycodes_.end(), keycode) != keycodes_.end();
}

std::optional<SpareKeycodePool::Claim> SpareKeycodePool::claim(KeysymValue keysym, InputTime now, bool hold) {
  for (Slot& s : slots_) {
    if (s.keysym == keysym) {
      s.lastUse = now;
      s.held = s.held || hold;
      return Claim{s.keycode, false};
    }
  }
  for (std::size_t tried = 0; tried < slots_.size(); ++tried) {
    Slot& s = slots_[next_];
    next_ = (next_ + 1) % slots_.size();
    if (s.held) continue;
    s.keysym = keysym;
    s.lastUse = now;
    s.held = hold;
    return Claim{s.keycode, true};
  }
  return std::nullopt;
}

void SpareKeycodePool::release(int keycode, InputTime now) {
  for (Slot& s : slots_) {
    if (s.keycode == keycode && s.held) {
      s.held = false;
      s.lastUse = now;
    }
  }
}

std::optional<int> SpareKeycodePool::use(KeysymValue keysym, InputTime now) {
  for (Slot& s : slots_) {
    if (s.keysym == keysym) {
      s.lastUse = std::max(s.lastUse, now);
      return s.keycode;
    }
  }
  return std::nullopt;
}

namespace {
bool kept(const std::vector<KeysymValue>& keep, const std::optional<KeysymValue>& keysym) {
  return keysym && std::find(keep.begin(), keep.end(), *keysym) != keep.end();
}
}  // namespace

std::vector<int> SpareKeycodePool::rebindable(InputTime now, std::chrono::nanoseconds idle,
                                              const std::vector<KeysymValue>& keep) const {
  std::vector<const Slot*> free;
  for (const Slot& s : slots_) {
    if (s.held || kept(keep, s.keysym)) continue;
    if (!s.keysym || now - s.lastUse >= idle) free.push_back(&s);
  }
  std::stable_sort(free.begin(), free.end(), [](const Slot* a, const Slot* b) {
    if (a->keysym.has_value() != b->keysym.has_value()) return !a->keysym.has_value();
    return a->lastUse < b->lastUse;
  });
  std::vector<int> out;
  for (const Slot* s : free) out.push_back(s->keycode);
  return out;
}

std::optional<InputTime> SpareKeycodePool::rebindableFrom(std::size_t count, std::chrono::nanoseconds idle,
                                                          const std::vector<KeysymValue>& keep) const {
  std::vector<InputTime> times;
  for (const Slot& s : slots_) {
    if (s.held || kept(keep, s.keysym)) continue;
    times.push_back(s.keysym ? s.lastUse + idle : InputTime::min());
  }
  if (count == 0) return InputTime::min();
  if (times.size() < count) return std::nullopt;
  std::sort(times.begin(), times.end());
  return times[count - 1];
}

void SpareKeycodePool::bind(int keycode, KeysymValue keysym, InputTime now) {
  for (Slot& s : slots_) {
    if (s.keycode == keycode) {
      s.keysym = keysym;
      s.lastUse = now;
    }
  }
}

std::vector<int> SpareKeycodePool::takeExpired(InputTime now, std::chrono::nanoseconds idle) {
  const std::optional<InputTime> due = nextExpiry(idle);
  if (!due || now < *due) return {};
  std::vector<int> expired;
  for (Slot& s : slots_) {
    if (s.keysym && !s.held) {
      s.keysym.reset();
      expired.push_back(s.keycode);
    }
  }
  return expired;
}

std::optional<InputTime> SpareKeycodePool::nextExpiry(std::chrono::nanoseconds idle) const {
  std::optional<InputTime> next;
  for (const Slot& s : slots_)
    if (s.keysym && !s.held && (!next || s.lastUse + idle > *next)) next = s.lastUse + idle;
  return next;
}

std::vector<int> SpareKeycodePool::takeAll() {
  std::vector<int> all;
  for (Slot& s : slots_) {
    if (s.keysym) all.push_back(s.keycode);
    s.keysym.reset();
    s.held = false;
  }
  return all;
}

std::vector<int> SpareKeycodePool::bound() const {
  std::vector<int> out;
  for (const Slot& s : slots_)
    if (s.keysym) out.push_back(s.keycode);
  return out;
}

}  // namespace kestrune::platform::x11

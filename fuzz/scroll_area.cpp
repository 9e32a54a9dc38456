// The scroll rectangle comes from model output: whatever its text, resolving it either fails
// with the resolver's own error or gives a non-empty rectangle on the display's grid.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/coordinate_resolver.h"
#include "foundation/parameter_keys.h"

namespace {

class FixedDisplay : public kestrune::DisplayBoundsReader {
 public:
  kestrune::Rect displayBounds(uint32_t) override { return {-1280, 40, 1280, 1024}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kestrune::CoordinateResolver;
  FixedDisplay display;
  const kestrune::ParameterMap parameters{
      {std::string(kestrune::keys::scrollArea), std::string(reinterpret_cast<const char*>(data), size)}};
  try {
    const auto target = CoordinateResolver::resolveFromPayload(parameters, 1, display);
    const auto& r = target.targetRect;
    const auto& b = target.displayBounds;
    if (!(r.width > 0) || !(r.height > 0) || !std::isfinite(r.x) || !std::isfinite(r.y)) __builtin_trap();
    if (r.x < b.x || r.y < b.y || r.x + r.width > b.x + b.width * 1.0001 + 1e-6 ||
        r.y + r.height > b.y + b.height * 1.0001 + 1e-6)
      __builtin_trap();
    const auto centre = CoordinateResolver::resolveRectCenter(target);
    if (centre.xText.empty() || centre.yText.empty()) __builtin_trap();
  } catch (const kestrune::CoordinateResolverError& e) {
    if (e.description().empty()) __builtin_trap();
  }
  return 0;
}

#include "observation/image_filters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "observation/row_bands.h"

namespace kestrune::observation {
namespace {

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Noise, flat runs and hard edges, rows `stride` bytes apart.
std::vector<uint8_t> picture(int w, int h, std::size_t stride) {
  std::vector<uint8_t> px(stride * static_cast<std::size_t>(h), 0x77);
  uint32_t state = 99;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4];
      state = state * 1664525u + 1013904223u;
      const bool flat = (x / 9 + y / 5) % 3 == 0;
      p[0] = flat ? 240 : static_cast<uint8_t>(state >> 24);
      p[1] = flat ? 12 : static_cast<uint8_t>(x * 255 / w);
      p[2] = static_cast<uint8_t>((x ^ y) % 5 == 0 ? 0 : 255);
      p[3] = static_cast<uint8_t>(state >> 8);
    }
  return px;
}

// The frame's two filters give these bytes. They are pinned so that a faster loop cannot change
// the picture the model is shown: sizes that take the row workers, pictures narrower than the
// sharpening kernel, both channel orders, and an enlargement.
TEST(ImageFilters, ScaleAndSharpenBytesArePinned) {
  struct Case {
    int w, h;
    SourceLayout layout;
    double scale;
    int outW, outH;
    uint64_t digest;
  };
  const Case cases[] = {
      {700, 413, SourceLayout::bgrx, 0.8771929824561403, 614, 362, 0xe88e6dd8fcd1186aull},
      {37, 23, SourceLayout::rgbx, 0.5, 19, 12, 0xf3ffdcf3e067c114ull},
      {3, 50, SourceLayout::bgrx, 0.8, 2, 40, 0xee03f7a20ad28a5aull},
      {300, 7, SourceLayout::rgbx, 1.3, 390, 9, 0xe2635dbd3aa7f071ull},
      {1, 1, SourceLayout::bgrx, 1.0, 1, 1, 0x11039fa074fcee96ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.outW << "x" << c.outH);
    const std::size_t stride = static_cast<std::size_t>(c.w) * 4 + 8;
    const auto px = picture(c.w, c.h, stride);
    RgbxImage out = lanczosScale(px.data(), c.w, c.h, stride, c.layout, c.scale, c.outW, c.outH);
    unsharpMask(out, 0.6, 0.8);
    EXPECT_EQ(fnv1a(out.pixels), c.digest);
  }
}

// Worker i always fills slot i of the scratch. Processors that go offline while the program runs
// (hot-plug, some virtual machines) must not leave a new scratch with fewer slots than there are
// workers.
TEST(ImageFilters, AScratchHasASlotForEveryWorkerAfterProcessorsGoOffline) {
  const int w = 700;
  const int h = 413;
  const std::size_t stride = static_cast<std::size_t>(w) * 4 + 8;
  const auto px = picture(w, h, stride);
  const double scale = 0.8771929824561403;
  // The workers start with the processors online now.
  (void)lanczosScale(px.data(), w, h, stride, SourceLayout::bgrx, scale, 614, 362);
  const unsigned slots = rowBandSlots();

  struct Restore {
    detail::ProcessorCount previous;
    ~Restore() { detail::exchangeProcessorCount(previous); }
  } restore{detail::exchangeProcessorCount([]() -> unsigned { return 1; })};
  ASSERT_EQ(rowBandSlots(), slots);
  FilterScratch scratch;
  RgbxImage out;
  lanczosScale(px.data(), w, h, stride, SourceLayout::bgrx, scale, 614, 362, out, scratch);
  unsharpMask(out, 0.6, 0.8, scratch);
  EXPECT_GE(scratch.bands.size(), slots);
  EXPECT_EQ(fnv1a(out.pixels), 0xe88e6dd8fcd1186aull);  // as pinned above
}

}  // namespace
}  // namespace kestrune::observation

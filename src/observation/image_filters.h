#pragma once

// The two picture filters of a screenshot frame: a Lanczos-3 downscale and an unsharp mask, on
// 8-bit channels without colour management. Pixels are RGBX: red, green, blue and a fourth byte
// that is always written as 0xFF so an encoder reading it as alpha sees an opaque picture.

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <vector>

namespace kestrune::observation {

struct RgbxImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // 4 × width × height bytes, rows packed
};

enum class SourceLayout { rgbx, bgrx };

// Resamples the source by `scale` on both axes into an outWidth × outHeight picture (the part of
// the scaled picture from the origin). Output pixel centres map to source positions
// (i + 0.5) / scale; edges clamp. The source rows are `stride` bytes apart.
RgbxImage lanczosScale(const uint8_t* source, int width, int height, std::size_t stride, SourceLayout layout,
                       double scale, int outWidth, int outHeight);

// The filters below look at `stop` row by row and leave the rest of the picture undone once
// stop is requested; a caller that passes a token checks it afterwards and drops the picture.

// The same, into `out`, reusing its memory.
void lanczosScale(const uint8_t* source, int width, int height, std::size_t stride, SourceLayout layout,
                  double scale, int outWidth, int outHeight, RgbxImage& out, std::stop_token stop = {});

// Sharpens in place: result = original + intensity × (original − Gaussian blur of the given radius).
void unsharpMask(RgbxImage& image, double radius, double intensity, std::stop_token stop = {});

}  // namespace kestrune::observation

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

// Memory the filters reuse from one picture to the next, so that a frame does not fault in fresh
// pages: the sharpened copy of the picture and the rows each band slot works on. Its owner
// decides how long it is kept; two filters never use one at the same time.
struct FilterScratch {
  struct Band {
    std::vector<uint8_t> rows;       // horizontally scaled source rows
    std::vector<uint16_t> blurred;   // horizontally blurred rows
    std::vector<int32_t> sums;       // one row of sums
  };
  std::vector<uint8_t> sharpened;
  std::vector<Band> bands;  // one per band slot
};

// Resamples the source by `scale` on both axes into an outWidth × outHeight picture (the part of
// the scaled picture from the origin). Output pixel centres map to source positions
// (i + 0.5) / scale; edges clamp. The source rows are `stride` bytes apart.
RgbxImage lanczosScale(const uint8_t* source, int width, int height, std::size_t stride, SourceLayout layout,
                       double scale, int outWidth, int outHeight);

// The filters below look at `stop` row by row and leave the rest of the picture undone once
// stop is requested; a caller that passes a token checks it afterwards and drops the picture.

// The same, into `out`, reusing its memory and the scratch's.
void lanczosScale(const uint8_t* source, int width, int height, std::size_t stride, SourceLayout layout,
                  double scale, int outWidth, int outHeight, RgbxImage& out, FilterScratch& scratch,
                  std::stop_token stop = {});

// Sharpens in place: result = original + intensity × (original − Gaussian blur of the given radius).
void unsharpMask(RgbxImage& image, double radius, double intensity, std::stop_token stop = {});
void unsharpMask(RgbxImage& image, double radius, double intensity, FilterScratch& scratch,
                 std::stop_token stop = {});

}  // namespace kestrune::observation

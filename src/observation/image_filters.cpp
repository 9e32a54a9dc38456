#include "observation/image_filters.h"

#include "observation/row_bands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune::observation {
namespace {

constexpr int kShift = 14;  // fixed-point weight precision
constexpr int kOne = 1 << kShift;

// Filter taps for one output index: first source index and integer weights summing to kOne.
struct Taps {
  std::vector<int> start;
  std::vector<int> count;
  std::vector<int16_t> weights;  // count[i] weights per output index, at offset i * maxTaps
  int maxTaps = 0;
};

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = M_PI * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

Taps makeTaps(int inSize, int outSize, double scale) {
  Taps t;
  // Downscaling widens the kernel so every source pixel contributes (no aliasing).
  const double filterScale = std::min(scale, 1.0);
  const double support = 3.0 / filterScale;
  t.maxTaps = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.start.resize(static_cast<std::size_t>(outSize));
  t.count.resize(static_cast<std::size_t>(outSize));
  t.weights.assign(static_cast<std::size_t>(outSize) * static_cast<std::size_t>(t.maxTaps), 0);
  std::vector<double> w(static_cast<std::size_t>(t.maxTaps));
  for (int i = 0; i < outSize; ++i) {
    const double centre = (i + 0.5) / scale - 0.5;
    int first = static_cast<int>(std::floor(centre - support)) + 1;
    int last = static_cast<int>(std::ceil(centre + support)) - 1;
    // Edge pixels are repeated: fold taps beyond the edges onto the edge pixel.
    first = std::max(first, static_cast<int>(std::floor(centre)) - t.maxTaps / 2);
    last = std::min(last, first + t.maxTaps - 1);
    const int lo = std::clamp(first, 0, inSize - 1);
    const int hi = std::clamp(last, 0, inSize - 1);
    const int n = hi - lo + 1;
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0;
    for (int s = first; s <= last; ++s) {
      const double v = lanczos3((s - centre) * filterScale);
      w[static_cast<std::size_t>(std::clamp(s, lo, hi) - lo)] += v;
      sum += v;
    }
    if (sum == 0) sum = 1;
    int isum = 0;
    int16_t* out = &t.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(t.maxTaps)];
    int biggest = 0;
    for (int k = 0; k < n; ++k) {
      out[k] = static_cast<int16_t>(std::lround(w[static_cast<std::size_t>(k)] / sum * kOne));
      isum += out[k];
      if (std::abs(out[k]) > std::abs(out[biggest])) biggest = k;
    }
    out[biggest] = static_cast<int16_t>(out[biggest] + (kOne - isum));  // exact unity gain
    t.start[static_cast<std::size_t>(i)] = lo;
    t.count[static_cast<std::size_t>(i)] = n;
  }
  return t;
}

inline uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The per-row loops below are built twice, for AVX2 and for the baseline, and the processor's
// best is picked when the program loads. They are plain integer loops, so both give the same
// bytes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define KESTRUNE_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define KESTRUNE_ROW_KERNEL
#endif

// Horizontal pass of one source row into 4 channels: red, green, blue, and a fourth byte of 0
// that the vertical pass carries along unused. R and B give the source's channel order.
#if defined(__SSE2__)
// Two taps at a time: the channels of the two source pixels interleaved as 16-bit values, one
// multiply-add with the pair of weights gives each channel's share of both, in 32 bits. The sums
// are the scalar ones exactly (integers, far from overflow), and the saturating packs clamp to
// a byte.
template <int R, int B>
void horizontalRow(const uint8_t* src, uint8_t* dst, int outWidth, const Taps& hx) {
  const int* starts = hx.start.data();
  const int* counts = hx.count.data();
  const int16_t* weights = hx.weights.data();
  const std::size_t maxTaps = static_cast<std::size_t>(hx.maxTaps);
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(kOne / 2);
  for (int x = 0; x < outWidth; ++x) {
    const int n = counts[x];
    const int16_t* w = weights + static_cast<std::size_t>(x) * maxTaps;
    const uint8_t* p = src + static_cast<std::size_t>(starts[x]) * 4;
    __m128i sum = half;
    int k = 0;
    for (; k + 1 < n; k += 2, p += 8) {
      const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      const __m128i paired = _mm_unpacklo_epi8(_mm_unpacklo_epi8(two, _mm_srli_si128(two, 4)), zero);
      const __m128i wpair = _mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(w[k])) |
                                           static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(w[k + 1])) << 16));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(paired, wpair));
    }
    if (k < n) {
      int32_t one;
      std::memcpy(&one, p, 4);
      const __m128i single = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(one), zero), zero);
      sum = _mm_add_epi32(sum, _mm_madd_epi16(single, _mm_set1_epi32(static_cast<uint16_t>(w[k]))));
    }
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(sum, kShift), zero);
    const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, zero)));
    uint8_t* d = dst + static_cast<std::size_t>(x) * 4;
    d[0] = static_cast<uint8_t>(bytes >> (8 * R));
    d[1] = static_cast<uint8_t>(bytes >> 8);
    d[2] = static_cast<uint8_t>(bytes >> (8 * B));
    d[3] = 0;
  }
}
#else
template <int R, int B>
void horizontalRow(const uint8_t* src, uint8_t* dst, int outWidth, const Taps& hx) {
  for (int x = 0; x < outWidth; ++x) {
    const int n = hx.count[static_cast<std::size_t>(x)];
    const int16_t* w = &hx.weights[static_cast<std::size_t>(x) * static_cast<std::size_t>(hx.maxTaps)];
    const uint8_t* p = src + static_cast<std::size_t>(hx.start[static_cast<std::size_t>(x)]) * 4;
    int32_t sr = kOne / 2, sg = kOne / 2, sb = kOne / 2;
    for (int k = 0; k < n; ++k, p += 4) {
      const int32_t wk = w[k];
      sr += wk * p[R];
      sg += wk * p[1];
      sb += wk * p[B];
    }
    uint8_t* d = dst + static_cast<std::size_t>(x) * 4;
    d[0] = clampByte(sr >> kShift);
    d[1] = clampByte(sg >> kShift);
    d[2] = clampByte(sb >> kShift);
    d[3] = 0;
  }
}
#endif

// a[i] += w × s[i]
KESTRUNE_ROW_KERNEL void addWeighted(int32_t* __restrict a, const uint8_t* __restrict s, int32_t w, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) a[i] += w * s[i];
}

KESTRUNE_ROW_KERNEL void addWeighted16(int32_t* __restrict a, const uint16_t* __restrict s, int32_t w,
                                       std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) a[i] += w * s[i];
}

// dst[i] = a[i] >> shift clamped to a byte; then the fourth byte of every pixel is 0xFF.
KESTRUNE_ROW_KERNEL void storeOpaque(uint8_t* __restrict dst, const int32_t* __restrict a, int shift,
                                     std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(std::clamp(a[i] >> shift, 0, 255));
  for (std::size_t i = 3; i < n; i += 4) dst[i] = 0xFF;
}

// The horizontal blur (× 65536) kept as value × 64 in 16 bits.
KESTRUNE_ROW_KERNEL void narrowBlur(uint16_t* __restrict dst, const int32_t* __restrict a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(a[i] >> 4);
}

// The sharpened row from the original and its blur (a = blur × 65536); (orig − blur) in 1/256
// steps keeps the product inside 32 bits. The fourth byte of every pixel is 0xFF.
KESTRUNE_ROW_KERNEL void sharpenRow(uint8_t* __restrict dst, const uint8_t* __restrict src,
                                    const int32_t* __restrict a, int32_t amount, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t orig = src[i];
    const int32_t diff = ((orig << 16) - a[i]) >> 8;
    const int32_t v = (orig << 8) + ((diff * amount) >> 10);
    dst[i] = static_cast<uint8_t>(std::clamp((v + 128) >> 8, 0, 255));
  }
  for (std::size_t i = 3; i < n; i += 4) dst[i] = 0xFF;
}

}  // namespace

RgbxImage lanczosScale(const uint8_t* source, int width, int height, std::size_t stride, SourceLayout layout,
                       double scale, int outWidth, int outHeight) {
  RgbxImage out;
  FilterScratch scratch;
  lanczosScale(source, width, height, stride, layout, scale, outWidth, outHeight, out, scratch);
  return out;
}

void lanczosScale(const uint8_t* source, int width, int height, std::size_t stride, SourceLayout layout,
                  double scale, int outWidth, int outHeight, RgbxImage& out, FilterScratch& scratch,
                  std::stop_token stop) {
  out.width = outWidth;
  out.height = outHeight;
  out.pixels.resize(static_cast<std::size_t>(std::max(outWidth, 0)) * static_cast<std::size_t>(std::max(outHeight, 0)) * 4);
  if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0 || !(scale > 0)) {
    std::fill(out.pixels.begin(), out.pixels.end(), 0xFF);
    return;
  }

  const Taps hx = makeTaps(width, outWidth, scale);
  const Taps vy = makeTaps(height, outHeight, scale);

  // Only the source rows that some output row reads are filtered horizontally.
  // Each band of output rows filters the source rows it needs horizontally into its slot's small
  // buffer and then vertically from there, so the intermediate rows stay in the cache.
  const std::size_t midStride = static_cast<std::size_t>(outWidth) * 4;
  scratch.bands.resize(std::max<std::size_t>(scratch.bands.size(), rowBandSlots()));
  forRowBandSlots(outHeight, static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(vy.maxTaps + hx.maxTaps),
                  [&](unsigned slot, int y0, int y1) {
    const int rowFirst = vy.start[static_cast<std::size_t>(y0)];
    const int rowLast = vy.start[static_cast<std::size_t>(y1 - 1)] + vy.count[static_cast<std::size_t>(y1 - 1)] - 1;
    std::vector<uint8_t>& mid = scratch.bands[slot].rows;
    std::vector<int32_t>& acc = scratch.bands[slot].sums;
    mid.resize(static_cast<std::size_t>(rowLast - rowFirst + 1) * midStride);
    acc.resize(midStride);
    for (int r = rowFirst; r <= rowLast; ++r) {
      if (stop.stop_requested()) return;
      const uint8_t* src = source + static_cast<std::size_t>(r) * stride;
      uint8_t* dst = &mid[static_cast<std::size_t>(r - rowFirst) * midStride];
      if (layout == SourceLayout::bgrx) horizontalRow<2, 0>(src, dst, outWidth, hx);
      else horizontalRow<0, 2>(src, dst, outWidth, hx);
    }
    for (int y = y0; y < y1; ++y) {
      if (stop.stop_requested()) return;
      const int start = vy.start[static_cast<std::size_t>(y)] - rowFirst;
      const int n = vy.count[static_cast<std::size_t>(y)];
      const int16_t* w = &vy.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(vy.maxTaps)];
      std::fill(acc.begin(), acc.end(), kOne / 2);
      for (int k = 0; k < n; ++k)
        addWeighted(acc.data(), &mid[static_cast<std::size_t>(start + k) * midStride], w[k], midStride);
      storeOpaque(&out.pixels[static_cast<std::size_t>(y) * midStride], acc.data(), kShift, midStride);
    }
  });
}

void unsharpMask(RgbxImage& image, double radius, double intensity, std::stop_token stop) {
  FilterScratch scratch;
  unsharpMask(image, radius, intensity, scratch, stop);
}

void unsharpMask(RgbxImage& image, double radius, double intensity, FilterScratch& scratch, std::stop_token stop) {
  const int w = image.width;
  const int h = image.height;
  if (w <= 0 || h <= 0 || !(radius > 0) || intensity == 0) return;
  const int half = std::max(1, static_cast<int>(std::ceil(radius * 3.0)));
  std::vector<int32_t> kernel(static_cast<std::size_t>(2 * half + 1));
  {
    std::vector<double> k(kernel.size());
    double sum = 0;
    for (int i = -half; i <= half; ++i)
      sum += k[static_cast<std::size_t>(i + half)] = std::exp(-(i * i) / (2 * radius * radius));
    int isum = 0;
    for (std::size_t i = 0; i < k.size(); ++i) isum += kernel[i] = static_cast<int>(std::lround(k[i] / sum * 1024));
    kernel[static_cast<std::size_t>(half)] += 1024 - isum;
  }
  const int32_t amount = static_cast<int32_t>(std::lround(intensity * 1024));
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;

  // All four bytes of a pixel are blurred alike (the fourth is rewritten at the end), so each
  // pass is a plain loop over the row's bytes that the compiler can vectorise. Each band of rows
  // blurs the rows it needs horizontally (value × 64 in 16 bits) into its slot's small buffer,
  // then vertically from there, so the intermediate rows stay in the cache. The result goes to a
  // second picture (the scratch's, swapped in at the end): neighbouring bands still read the
  // original rows at their edges.
  std::vector<uint8_t>& result = scratch.sharpened;
  result.resize(image.pixels.size());
  scratch.bands.resize(std::max<std::size_t>(scratch.bands.size(), rowBandSlots()));
  forRowBandSlots(h, rowBytes * kernel.size() * 2, [&](unsigned slot, int y0, int y1) {
    const int first = std::max(0, y0 - half);
    const int last = std::min(h - 1, y1 - 1 + half);
    std::vector<uint16_t>& hblur = scratch.bands[slot].blurred;
    std::vector<int32_t>& acc = scratch.bands[slot].sums;
    hblur.resize(static_cast<std::size_t>(last - first + 1) * rowBytes);
    acc.resize(rowBytes);
    int32_t* a = acc.data();
    for (int y = first; y <= last; ++y) {
      if (stop.stop_requested()) return;
      const uint8_t* src = &image.pixels[static_cast<std::size_t>(y) * rowBytes];
      std::fill(acc.begin(), acc.end(), 0);
      for (int k = -half; k <= half; ++k) {
        const int32_t kw = kernel[static_cast<std::size_t>(k + half)];
        // Interior bytes read their neighbour directly; edge pixels repeat below.
        // Pictures narrower than the kernel have no interior at all.
        const std::size_t lo = std::min(rowBytes, static_cast<std::size_t>(std::max(0, -k)) * 4);
        const std::size_t shift = static_cast<std::size_t>(std::max(0, k)) * 4;
        const std::size_t hi = std::max(lo, shift < rowBytes ? rowBytes - shift : 0);
        const uint8_t* s = src + static_cast<std::ptrdiff_t>(k) * 4;
        if (hi > lo) addWeighted(a + lo, s + lo, kw, hi - lo);
        for (std::size_t i = 0; i < lo; ++i) a[i] += kw * src[i % 4];
        for (std::size_t i = hi; i < rowBytes; ++i) {
          // Beyond the left edge too (a picture narrower than the kernel): the nearest pixel.
          const std::size_t from = i / 4 + static_cast<std::size_t>(std::max(0, k)) >= static_cast<std::size_t>(w)
                                       ? rowBytes - 4 + i % 4
                                       : i + shift;
          a[i] += kw * src[from];
        }
      }
      narrowBlur(&hblur[static_cast<std::size_t>(y - first) * rowBytes], a, rowBytes);
    }
    for (int y = y0; y < y1; ++y) {
      if (stop.stop_requested()) return;
      std::fill(acc.begin(), acc.end(), 0);
      for (int k = -half; k <= half; ++k) {
        const int yy = std::clamp(y + k, 0, h - 1);
        const uint16_t* row = &hblur[static_cast<std::size_t>(yy - first) * rowBytes];
        addWeighted16(a, row, kernel[static_cast<std::size_t>(k + half)], rowBytes);
      }
      sharpenRow(&result[static_cast<std::size_t>(y) * rowBytes], &image.pixels[static_cast<std::size_t>(y) * rowBytes], a,
                 amount, rowBytes);
    }
  });
  image.pixels.swap(result);
}

}  // namespace kestrune::observation

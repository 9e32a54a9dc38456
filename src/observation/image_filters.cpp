#include "observation/image_filters.h"

#include <algorithm>
#include <cmath>
#include <thread>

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

// Runs fn(begin, end) over [0, n) in a few threads when the work is large enough to pay.
template <typename Fn>
void parallelRows(int n, std::size_t workPerRow, Fn fn) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t total = workPerRow * static_cast<std::size_t>(n);
  unsigned threads = std::min<unsigned>(hw, 8);
  if (total < 200'000 || n < 16) threads = 1;
  threads = std::min<unsigned>(threads, static_cast<unsigned>(n));
  if (threads <= 1) {
    fn(0, n);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  const int chunk = (n + static_cast<int>(threads) - 1) / static_cast<int>(threads);
  for (unsigned k = 1; k < threads; ++k) {
    const int b = static_cast<int>(k) * chunk;
    const int e = std::min(n, b + chunk);
    if (b < e) pool.emplace_back([=] { fn(b, e); });
  }
  fn(0, std::min(n, chunk));
  for (auto& th : pool) th.join();
}

}  // namespace

RgbxImage lanczosScale(const uint8_t* source, int width, int height, std::size_t stride, SourceLayout layout,
                       double scale, int outWidth, int outHeight) {
  RgbxImage out;
  out.width = outWidth;
  out.height = outHeight;
  out.pixels.assign(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight) * 4, 0xFF);
  if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0 || !(scale > 0)) return out;

  const int r = layout == SourceLayout::bgrx ? 2 : 0;
  const int b = layout == SourceLayout::bgrx ? 0 : 2;
  const Taps hx = makeTaps(width, outWidth, scale);
  const Taps vy = makeTaps(height, outHeight, scale);

  // Only the source rows that some output row reads are filtered horizontally.
  const int rowFirst = vy.start.front();
  const int rowLast = vy.start.back() + vy.count.back() - 1;
  const int rows = rowLast - rowFirst + 1;
  // Horizontal pass keeps 3 channels in 16 bits: the clamped result of the first pass.
  std::vector<uint8_t> mid(static_cast<std::size_t>(rows) * static_cast<std::size_t>(outWidth) * 3);
  parallelRows(rows, static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(hx.maxTaps), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* src = source + static_cast<std::size_t>(y + rowFirst) * stride;
      uint8_t* dst = &mid[static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth) * 3];
      for (int x = 0; x < outWidth; ++x) {
        const int start = hx.start[static_cast<std::size_t>(x)];
        const int n = hx.count[static_cast<std::size_t>(x)];
        const int16_t* w = &hx.weights[static_cast<std::size_t>(x) * static_cast<std::size_t>(hx.maxTaps)];
        int sr = kOne / 2, sg = kOne / 2, sb = kOne / 2;
        const uint8_t* p = src + static_cast<std::size_t>(start) * 4;
        for (int k = 0; k < n; ++k, p += 4) {
          sr += w[k] * p[r];
          sg += w[k] * p[1];
          sb += w[k] * p[b];
        }
        dst[x * 3 + 0] = clampByte(sr >> kShift);
        dst[x * 3 + 1] = clampByte(sg >> kShift);
        dst[x * 3 + 2] = clampByte(sb >> kShift);
      }
    }
  });

  const std::size_t midStride = static_cast<std::size_t>(outWidth) * 3;
  parallelRows(outHeight, static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(vy.maxTaps), [&](int y0, int y1) {
    std::vector<int> acc(midStride);
    for (int y = y0; y < y1; ++y) {
      const int start = vy.start[static_cast<std::size_t>(y)] - rowFirst;
      const int n = vy.count[static_cast<std::size_t>(y)];
      const int16_t* w = &vy.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(vy.maxTaps)];
      std::fill(acc.begin(), acc.end(), kOne / 2);
      for (int k = 0; k < n; ++k) {
        const uint8_t* row = &mid[static_cast<std::size_t>(start + k) * midStride];
        const int wk = w[k];
        for (std::size_t i = 0; i < midStride; ++i) acc[i] += wk * row[i];
      }
      uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth) * 4];
      for (int x = 0; x < outWidth; ++x) {
        dst[x * 4 + 0] = clampByte(acc[static_cast<std::size_t>(x) * 3 + 0] >> kShift);
        dst[x * 4 + 1] = clampByte(acc[static_cast<std::size_t>(x) * 3 + 1] >> kShift);
        dst[x * 4 + 2] = clampByte(acc[static_cast<std::size_t>(x) * 3 + 2] >> kShift);
        dst[x * 4 + 3] = 0xFF;
      }
    }
  });
  return out;
}

void unsharpMask(RgbxImage& image, double radius, double intensity) {
  const int w = image.width;
  const int h = image.height;
  if (w <= 0 || h <= 0 || !(radius > 0) || intensity == 0) return;
  const int half = std::max(1, static_cast<int>(std::ceil(radius * 3.0)));
  std::vector<int> kernel(static_cast<std::size_t>(2 * half + 1));
  {
    std::vector<double> k(kernel.size());
    double sum = 0;
    for (int i = -half; i <= half; ++i) sum += k[static_cast<std::size_t>(i + half)] = std::exp(-(i * i) / (2 * radius * radius));
    int isum = 0;
    for (std::size_t i = 0; i < k.size(); ++i) isum += kernel[i] = static_cast<int>(std::lround(k[i] / sum * 1024));
    kernel[static_cast<std::size_t>(half)] += 1024 - isum;
  }
  const int amount = static_cast<int>(std::lround(intensity * 1024));
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;

  // Horizontal blur into 16-bit values scaled by 1024 >> 2 (kept precise enough for 8 bits).
  std::vector<uint16_t> hblur(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  parallelRows(h, static_cast<std::size_t>(w) * kernel.size(), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* src = &image.pixels[static_cast<std::size_t>(y) * rowBytes];
      uint16_t* dst = &hblur[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3];
      for (int x = 0; x < w; ++x) {
        int s0 = 0, s1 = 0, s2 = 0;
        for (int k = -half; k <= half; ++k) {
          const int xx = std::clamp(x + k, 0, w - 1);
          const int kw = kernel[static_cast<std::size_t>(k + half)];
          s0 += kw * src[xx * 4 + 0];
          s1 += kw * src[xx * 4 + 1];
          s2 += kw * src[xx * 4 + 2];
        }
        dst[x * 3 + 0] = static_cast<uint16_t>(s0 >> 4);  // value × 64
        dst[x * 3 + 1] = static_cast<uint16_t>(s1 >> 4);
        dst[x * 3 + 2] = static_cast<uint16_t>(s2 >> 4);
      }
    }
  });

  std::vector<uint8_t> result(image.pixels.size());
  const std::size_t hStride = static_cast<std::size_t>(w) * 3;
  parallelRows(h, static_cast<std::size_t>(w) * kernel.size(), [&](int y0, int y1) {
    std::vector<int> acc(hStride);
    for (int y = y0; y < y1; ++y) {
      std::fill(acc.begin(), acc.end(), 0);
      for (int k = -half; k <= half; ++k) {
        const int yy = std::clamp(y + k, 0, h - 1);
        const uint16_t* row = &hblur[static_cast<std::size_t>(yy) * hStride];
        const int kw = kernel[static_cast<std::size_t>(k + half)];
        for (std::size_t i = 0; i < hStride; ++i) acc[i] += kw * row[i];
      }
      const uint8_t* src = &image.pixels[static_cast<std::size_t>(y) * rowBytes];
      uint8_t* dst = &result[static_cast<std::size_t>(y) * rowBytes];
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          // blur × 64 × 1024 → compare with original × 65536.
          const int orig = src[x * 4 + c];
          const int blur64k = acc[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)];
          const int diff = (orig << 16) - blur64k;  // (orig − blur) × 65536
          const long long sharpened = (static_cast<long long>(orig) << 16) + (static_cast<long long>(diff) * amount >> 10);
          dst[x * 4 + c] = clampByte(static_cast<int>((sharpened + (1 << 15)) >> 16));
        }
        dst[x * 4 + 3] = 0xFF;
      }
    }
  });
  image.pixels.swap(result);
}

}  // namespace kestrune::observation

/*
 * Encodes images to WebP through libwebp, mapping a settings record to and from libwebp's config
 * and throwing error values on failure. encodeRawPixels checks a caller's interleaved pixel
 * buffer, imports it into a WebPPicture, optionally rescales it and passes it to encodeImported,
 * which encodes into a memory writer under an optional stop token. WebPLossyPicture builds a YUV
 * 4:2:0 picture in pieces: begin sizes its planes, convertRows imports stripes of rows into them,
 * possibly from several threads, and encodePicture encodes the planes once the converted rows add
 * up to the height.
 */
#include <webp/encode.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "foundation/numbers.h"
#include "webp/webp.h"

namespace kestrune::webp {
namespace {

// Both encode paths reject a width or height above this before any libwebp call.
constexpr long long kMaxDimension = WEBP_MAX_DIMENSION;  // 16383

// True when v fits a C int; guards each long long that is narrowed for libwebp, so 3000000000
// fails and 16383 passes.
bool fits32(long long v) { return v >= INT_MIN && v <= INT_MAX; }

// Gives the readable part of a status description; a value outside the listed cases falls through
// to unknown.
const char* statusName(WebPEncodeStatusCode::Code code) {
  switch (code) {
    case WebPEncodeStatusCode::ok: return "ok";
    case WebPEncodeStatusCode::outOfMemory: return "out of memory";
    case WebPEncodeStatusCode::bitstreamOutOfMemory: return "bitstream out of memory";
    case WebPEncodeStatusCode::nullParameter: return "null parameter";
    case WebPEncodeStatusCode::invalidConfiguration: return "invalid configuration";
    case WebPEncodeStatusCode::badDimension: return "bad dimension";
    case WebPEncodeStatusCode::partition0Overflow: return "partition 0 overflow";
    case WebPEncodeStatusCode::partitionOverflow: return "partition overflow";
    case WebPEncodeStatusCode::badWrite: return "bad write";
    case WebPEncodeStatusCode::fileTooBig: return "file too big";
    case WebPEncodeStatusCode::userAbort: return "user abort";
    case WebPEncodeStatusCode::last: return "last";
  }
  return "unknown";
}

// Record → libwebp. Returns false when a field does not fit libwebp's 32-bit integers.
bool toLibWebP(const WebPEncoderConfig& c, WebPConfig& out) {
  // Only the integer fields are range-checked; quality and targetPSNR are floats copied as they
  // are, and the booleans become 0 or 1. A field out of range returns before out is reset, so out
  // is then left untouched.
  const long long ints[] = {c.lossless, c.method, c.targetSize, c.segments, c.snsStrength, c.filterStrength,
                            c.filterSharpness, c.filterType, c.autofilter, c.alphaCompression, c.alphaFiltering,
                            c.alphaQuality, c.pass, c.preprocessing, c.partitions, c.partitionLimit,
                            c.threadLevel, c.nearLossless, c.exact, c.qmin, c.qmax};
  for (long long v : ints)
    if (!fits32(v)) return false;
  // Starts from a zeroed config, so any field not assigned below is 0.
  out = WebPConfig{};
  out.lossless = static_cast<int>(c.lossless);
  out.quality = c.quality;
  out.method = static_cast<int>(c.method);
  // Goes through uint32_t, matching the way imageHintFromRawValue reads the value back.
  out.image_hint = static_cast<WebPImageHint>(static_cast<uint32_t>(c.imageHint));
  out.target_size = static_cast<int>(c.targetSize);
  out.target_PSNR = c.targetPSNR;
  out.segments = static_cast<int>(c.segments);
  out.sns_strength = static_cast<int>(c.snsStrength);
  out.filter_strength = static_cast<int>(c.filterStrength);
  out.filter_sharpness = static_cast<int>(c.filterSharpness);
  out.filter_type = static_cast<int>(c.filterType);
  out.autofilter = static_cast<int>(c.autofilter);
  out.alpha_compression = static_cast<int>(c.alphaCompression);
  out.alpha_filtering = static_cast<int>(c.alphaFiltering);
  out.alpha_quality = static_cast<int>(c.alphaQuality);
  out.pass = static_cast<int>(c.pass);
  out.show_compressed = c.showCompressed ? 1 : 0;
  out.preprocessing = static_cast<int>(c.preprocessing);
  out.partitions = static_cast<int>(c.partitions);
  out.partition_limit = static_cast<int>(c.partitionLimit);
  out.emulate_jpeg_size = c.emulateJpegSize ? 1 : 0;
  out.thread_level = static_cast<int>(c.threadLevel);
  out.low_memory = c.lowMemory ? 1 : 0;
  out.near_lossless = static_cast<int>(c.nearLossless);
  out.exact = static_cast<int>(c.exact);
  out.qmin = static_cast<int>(c.qmin);
  out.qmax = static_cast<int>(c.qmax);
  out.use_delta_palette = c.useDeltaPalette ? 1 : 0;
  out.use_sharp_yuv = c.useSharpYUV ? 1 : 0;
  return true;
}

// The reverse mapping needs no range checks, as every int fits the record's long long fields; an
// image hint libwebp reports outside 0..4 becomes default_.
WebPEncoderConfig fromLibWebP(const WebPConfig& w) {
  WebPEncoderConfig c;
  c.lossless = w.lossless;
  c.quality = w.quality;
  c.method = w.method;
  c.imageHint = WebPEncoderConfig::imageHintFromRawValue(static_cast<uint32_t>(w.image_hint))
                    .value_or(WebPEncoderConfig::WebPImageHint::default_);
  c.targetSize = w.target_size;
  c.targetPSNR = w.target_PSNR;
  c.segments = w.segments;
  c.snsStrength = w.sns_strength;
  c.filterStrength = w.filter_strength;
  c.filterSharpness = w.filter_sharpness;
  c.filterType = w.filter_type;
  c.autofilter = w.autofilter;
  c.alphaCompression = w.alpha_compression;
  c.alphaFiltering = w.alpha_filtering;
  c.alphaQuality = w.alpha_quality;
  c.pass = w.pass;
  c.showCompressed = w.show_compressed != 0;
  c.preprocessing = w.preprocessing;
  c.partitions = w.partitions;
  c.partitionLimit = w.partition_limit;
  c.emulateJpegSize = w.emulate_jpeg_size != 0;
  c.threadLevel = w.thread_level;
  c.lowMemory = w.low_memory != 0;
  c.nearLossless = w.near_lossless;
  c.exact = w.exact;
  c.qmin = w.qmin;
  c.qmax = w.qmax;
  c.useDeltaPalette = w.use_delta_palette != 0;
  c.useSharpYUV = w.use_sharp_yuv != 0;
  return c;
}

using ImportFn = int (*)(WebPPicture*, const uint8_t*, int);

// Indexes the table by the format's integer value, so the format must be 0 to 5 in the order rgb,
// rgba, rgbx, bgr, bgra, bgrx; each import takes a picture whose width and height are already set,
// the pixels, and the stride in bytes.
ImportFn importFunction(WebPEncodePixelFormat format) {
  static constexpr ImportFn table[6] = {WebPPictureImportRGB, WebPPictureImportRGBA, WebPPictureImportRGBX,
                                        WebPPictureImportBGR, WebPPictureImportBGRA, WebPPictureImportBGRX};
  return table[static_cast<int>(format)];
}

// Frees the picture's libwebp-allocated memory when the scope ends, also when a throw leaves it,
// so each early exit after WebPPictureInit releases what an import allocated.
struct PictureGuard {
  WebPPicture* picture;
  ~PictureGuard() { WebPPictureFree(picture); }
};

// Encodes a picture that holds its pixels already; throws the encoder's status on failure.
WebPData encodeImported(WebPPicture& picture, const WebPConfig& wconfig, std::stop_token& stop) {
  // A token that can never be stopped installs no hook, so the encode then runs without progress
  // callbacks.
  if (stop.stop_possible()) {
    // The hook runs between the encoder's passes and rows; a 0 ends the encode as aborted.
    picture.user_data = &stop;
    picture.progress_hook = [](int, const WebPPicture* p) -> int {
      return static_cast<const std::stop_token*>(p->user_data)->stop_requested() ? 0 : 1;
    };
    // A stop already requested throws userAbort before the memory writer is set up, so nothing
    // needs clearing.
    if (stop.stop_requested()) throw WebPEncodeStatusCode(WebPEncodeStatusCode::userAbort);
  }

  // The writer grows a heap buffer as WebPEncode emits bytes through WebPMemoryWrite, which finds
  // it through custom_ptr.
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&wconfig, &picture)) {
    // An error code outside fromRawValue's 0..11 is reported as last; the partial output is freed
    // before the throw.
    const auto code = WebPEncodeStatusCode::fromRawValue(static_cast<long long>(picture.error_code))
                          .value_or(WebPEncodeStatusCode(WebPEncodeStatusCode::last));
    WebPMemoryWriterClear(&writer);
    throw code;
  }
  // An empty result gives an empty WebPData after freeing whatever the writer holds; otherwise
  // writer.mem is not cleared here and goes to WebPData with its size.
  if (writer.mem == nullptr || writer.size == 0) {
    WebPMemoryWriterClear(&writer);
    return WebPData();
  }
  return WebPData(writer.mem, writer.size);
}

}  // namespace

// ---- errors ---------------------------------------------------------------------------------

WebPEncodeStatusCode::WebPEncodeStatusCode(Code code)
    : code_(code),
      description_(std::string("WebP encoding failed: ") + statusName(code) + " (" +
                   numbers::integerText(static_cast<long long>(code)) + ")") {}

// Accepts raw values 0 through 11 and casts them to Code; negative or larger values give nullopt.
std::optional<WebPEncodeStatusCode> WebPEncodeStatusCode::fromRawValue(long long raw) {
  if (raw < 0 || raw > 11) return std::nullopt;
  return WebPEncodeStatusCode(static_cast<Code>(raw));
}

// invalidParameter names itself, and every other kind reads as version mismatched.
const char* WebPEncoderError::what() const noexcept {
  return kind_ == invalidParameter ? "WebP encoder: invalid parameter" : "WebP encoder: version mismatched";
}

// Sets the fixed description of each kind; the factories below overwrite it when they carry
// details.
WebPError::WebPError(Kind kind) : kind_(kind) {
  switch (kind) {
    case Kind::unexpectedError: description_ = "WebP: unexpected error"; break;
    case Kind::outputBufferTooSmall: description_ = "WebP: buffer too small"; break;
    case Kind::unexpectedPointerError: description_ = "WebP: missing buffer"; break;
    case Kind::decoderConfigInitializationFailed: description_ = "WebP: decoder configuration failed"; break;
    case Kind::unsupportedColorspaceMode: description_ = "WebP: unsupported colour space"; break;
    case Kind::invalidWebPConfig: description_ = "WebP: invalid configuration"; break;
    case Kind::unsupportedDecodeFormat: description_ = "WebP: unsupported decode format"; break;
  }
}

// For the message "timeout" the description becomes "WebP: timeout", replacing the kind's fixed
// text; the message itself is kept as well.
WebPError WebPError::unexpectedError(std::string message) {
  WebPError e(Kind::unexpectedError);
  e.message_ = std::move(message);
  e.description_ = "WebP: " + e.message_;
  return e;
}

// Example: required 136 and actual 100 give "WebP: buffer too small (required 136, actual 100)".
WebPError WebPError::outputBufferTooSmall(std::size_t required, std::size_t actual) {
  WebPError e(Kind::outputBufferTooSmall);
  e.required_ = required;
  e.actual_ = actual;
  e.description_ = "WebP: buffer too small (required " + numbers::integerText(static_cast<unsigned long long>(required)) +
                   ", actual " + numbers::integerText(static_cast<unsigned long long>(actual)) + ")";
  return e;
}

// ---- configuration --------------------------------------------------------------------------

std::optional<WebPEncoderConfig::WebPImageHint> WebPEncoderConfig::imageHintFromRawValue(uint32_t raw) {
  // Image hints map one to one from raw 0 to 4; a larger value gives nullopt, which fromLibWebP
  // turns into default_.
  if (raw > 4) return std::nullopt;
  return static_cast<WebPImageHint>(raw);
}

// The preset is passed across by its integer value, so Preset must follow libwebp's WebPPreset
// order; WebPConfigPreset's result is discarded, so a refused preset yields the mapping of the
// zeroed config.
WebPEncoderConfig WebPEncoderConfig::preset(Preset preset, float quality) {
  WebPConfig config{};
  (void)WebPConfigPreset(&config, static_cast<WebPPreset>(static_cast<int>(preset)), quality);
  return fromLibWebP(config);
}

// Builds on the default preset at quality 75, then lets libwebp apply the lossless level; a level
// outside int, or a refusal from either libwebp call, throws invalidWebPConfig.
WebPEncoderConfig WebPEncoderConfig::losslessPreset(long long level) {
  WebPConfig config{};
  if (!fits32(level) || !WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f) ||
      !WebPConfigLosslessPreset(&config, static_cast<int>(level))) {
    throw WebPError(WebPError::Kind::invalidWebPConfig);
  }
  return fromLibWebP(config);
}

// Valid means every integer fits an int and libwebp's own validation accepts the converted config;
// both encode paths run the same two checks before encoding.
bool WebPEncoderConfig::isValid() const {
  WebPConfig config{};
  return toLibWebP(*this, config) && WebPValidateConfig(&config) != 0;
}

// Bytes per pixel of an interleaved format: 3 for rgb and bgr, 4 for every other format.
int bytesPerPixel(WebPEncodePixelFormat format) {
  switch (format) {
    case WebPEncodePixelFormat::rgb:
    case WebPEncodePixelFormat::bgr: return 3;
    default: return 4;
  }
}

// ---- encoding -------------------------------------------------------------------------------

WebPData WebPEncoder::encodeRawPixels(const uint8_t* pixels, std::size_t size, WebPEncodePixelFormat format,
                                      const WebPEncoderConfig& config, long long originWidth,
                                      long long originHeight, long long stride, long long resizeWidth,
                                      long long resizeHeight, std::stop_token stop) {
  // Checks run before any libwebp allocation: pointer, then config, then dimensions, stride and
  // buffer size, then resize bounds.
  if (pixels == nullptr) throw WebPError(WebPError::Kind::unexpectedPointerError);
  const ImportFn import = importFunction(format);

  WebPConfig wconfig{};
  if (!toLibWebP(config, wconfig) || !WebPValidateConfig(&wconfig))
    throw WebPEncoderError(WebPEncoderError::invalidParameter);

  // Dimensions and the buffer are checked here rather than trusted: libwebp would read
  // stride × height bytes whatever the buffer holds.
  if (originWidth < 1 || originHeight < 1 || originWidth > kMaxDimension || originHeight > kMaxDimension ||
      !fits32(stride) || stride < 1)
    throw WebPEncoderError(WebPEncoderError::invalidParameter);
  // Cannot overflow: width is at most 16383 and bytes per pixel at most 4.
  const long long rowBytes = originWidth * bytesPerPixel(format);
  if (stride < rowBytes) throw WebPEncoderError(WebPEncoderError::versionMismatched);  // import refuses it
  // The last row need not be padded to the stride. Example: width 10 in rgba gives rowBytes 40;
  // with stride 48 and height 3, required is 48 × 2 + 40 = 136.
  const auto required = static_cast<std::size_t>(stride) * static_cast<std::size_t>(originHeight - 1) +
                        static_cast<std::size_t>(rowBytes);
  if (size < required) throw WebPError::outputBufferTooSmall(required, size);
  // Each resize size must fit an int before the casts below.
  if ((resizeWidth > 0 && resizeWidth > INT_MAX) || (resizeHeight > 0 && resizeHeight > INT_MAX))
    throw WebPEncoderError(WebPEncoderError::invalidParameter);

  WebPPicture picture{};
  if (!WebPPictureInit(&picture)) throw WebPEncoderError(WebPEncoderError::invalidParameter);
  PictureGuard guard{&picture};
  // Lossless encodes read ARGB and lossy ones read YUV, so the import builds whichever the config
  // will use.
  picture.use_argb = config.lossless != 0 ? 1 : 0;
  picture.width = static_cast<int>(originWidth);
  picture.height = static_cast<int>(originHeight);
  // The import allocates the picture's planes from width and height and reads rowBytes from each
  // row, a range the size check above covers.
  if (!import(&picture, pixels, static_cast<int>(stride))) throw WebPEncoderError(WebPEncoderError::versionMismatched);

  // Rescaling happens only when both target sizes are positive; otherwise the picture keeps its
  // original size. A failed rescale is reported as outOfMemory.
  if (resizeWidth > 0 && resizeHeight > 0) {
    if (!WebPPictureRescale(&picture, static_cast<int>(resizeWidth), static_cast<int>(resizeHeight)))
      throw WebPEncodeStatusCode(WebPEncodeStatusCode::outOfMemory);
  }

  // guard frees the picture after encodeImported returns or throws.
  return encodeImported(picture, wconfig, stop);
}

// ---- pictures converted in stripes ----------------------------------------------------------

struct WebPLossyPicture::Planes {
  // Zero until begin; convertRows and encodePicture treat a width below 1 as a picture never
  // begun.
  int width = 0;
  int height = 0;
  // Chroma width rounded up: width 5 gives 3.
  int uvWidth = 0;
  // Kept between pictures; never cleared: every row is written by its stripe before an encode.
  std::unique_ptr<uint8_t[]> y, u, v, a;
  // Sizes of the current allocations in bytes; they only grow, so a smaller picture reuses the
  // larger buffers.
  std::size_t lumaCapacity = 0;
  std::size_t chromaCapacity = 0;
  std::vector<uint8_t> rowHasAlpha;  // per row: its stripe was not opaque, so its alpha is stored
  // Counted atomically because stripes may be converted on several threads at once; each stripe
  // writes only its own rows of the planes.
  std::atomic<long long> rowsConverted = 0;
};

namespace {

// libwebp fills its conversion tables on the first import, without a lock. One import on one
// thread first keeps the imports of stripes that run at the same time from racing on them.
void warmUpImport() {
  // call_once runs the warm-up once per process and makes other callers wait until it finishes.
  static std::once_flag once;
  std::call_once(once, [] {
    // A 4 × 2 RGBA image with stride 16; its pixel values do not matter, as the picture is freed
    // unused.
    uint8_t px[4 * 2 * 4];
    std::fill(std::begin(px), std::end(px), uint8_t{0x80});
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return;
    // use_argb 0 takes the same YUV import path the stripes take.
    picture.use_argb = 0;
    picture.width = 4;
    picture.height = 2;
    (void)WebPPictureImportRGBA(&picture, px, 4 * 4);
    WebPPictureFree(&picture);
  });
}

}  // namespace

// Each picture owns one Planes record, reused by every begin.
WebPLossyPicture::WebPLossyPicture() : planes_(std::make_unique<Planes>()) {}
WebPLossyPicture::~WebPLossyPicture() = default;

// Both read 0 before the first begin.
long long WebPLossyPicture::width() const { return planes_->width; }
long long WebPLossyPicture::height() const { return planes_->height; }

// Must precede convertRows for each new picture: it sets the size, grows the buffers if needed and
// resets the alpha flags and the converted-row count.
void WebPLossyPicture::begin(long long width, long long height) {
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension)
    throw WebPEncoderError(WebPEncoderError::invalidParameter);
  warmUpImport();
  Planes& p = *planes_;
  p.width = static_cast<int>(width);
  p.height = static_cast<int>(height);
  // Example: 5 × 3 gives uvWidth 3, luma 15 bytes and chroma 3 × 2 = 6 bytes.
  p.uvWidth = (p.width + 1) / 2;
  const std::size_t luma = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  const std::size_t chroma = static_cast<std::size_t>(p.uvWidth) * static_cast<std::size_t>((p.height + 1) / 2);
  if (luma > p.lumaCapacity) {
    // Not value-initialised: the alpha plane of an opaque picture is never touched.
    p.y.reset(new uint8_t[luma]);
    p.a.reset(new uint8_t[luma]);
    p.lumaCapacity = luma;
  }
  if (chroma > p.chromaCapacity) {
    p.u.reset(new uint8_t[chroma]);
    p.v.reset(new uint8_t[chroma]);
    p.chromaCapacity = chroma;
  }
  // Every row starts as opaque; convertRows sets the flags of stripes that carry alpha.
  p.rowHasAlpha.assign(static_cast<std::size_t>(p.height), 0);
  // Resetting the count lets encodePicture tell whether every row of this picture, not of an
  // earlier one, has been converted.
  p.rowsConverted = 0;
}

void WebPLossyPicture::convertRows(const uint8_t* pixels, std::size_t size, WebPEncodePixelFormat format,
                                   long long stride, int firstRow, int endRow) {
  Planes& p = *planes_;
  // Stripes start on an even row and end on an even row or at the last row, so every stripe owns
  // whole chroma rows, as a 4:2:0 chroma row covers two luma rows. A width below 1 means begin was
  // never called.
  if (pixels == nullptr || p.width < 1 || firstRow < 0 || firstRow % 2 != 0 || endRow <= firstRow ||
      endRow > p.height || (endRow % 2 != 0 && endRow != p.height))
    throw WebPEncoderError(WebPEncoderError::invalidParameter);
  const long long rowBytes = static_cast<long long>(p.width) * bytesPerPixel(format);
  if (!fits32(stride) || stride < rowBytes) throw WebPEncoderError(WebPEncoderError::invalidParameter);
  // pixels points at the start of the whole image; first is the byte offset of the stripe's first
  // row.
  const std::size_t first = static_cast<std::size_t>(stride) * static_cast<std::size_t>(firstRow);
  // Same bound as in encodeRawPixels, measured up to the stripe's last row.
  const std::size_t required =
      static_cast<std::size_t>(stride) * static_cast<std::size_t>(endRow - 1) + static_cast<std::size_t>(rowBytes);
  if (size < required) throw WebPEncoderError(WebPEncoderError::invalidParameter);

  // The stripe is imported as a picture of its own; its planes are then copied into place.
  const int rows = endRow - firstRow;
  WebPPicture stripe;
  if (!WebPPictureInit(&stripe)) throw WebPEncoderError(WebPEncoderError::invalidParameter);
  PictureGuard guard{&stripe};
  // Imported as YUV at the whole picture's width, so its planes line up with the shared ones row
  // for row.
  stripe.use_argb = 0;
  stripe.width = p.width;
  stripe.height = rows;
  // An import failure is reported as outOfMemory.
  if (!importFunction(format)(&stripe, pixels + first, static_cast<int>(stride)))
    throw WebPEncodeStatusCode(WebPEncodeStatusCode::outOfMemory);

  // Packs rows from libwebp's strides into the shared planes, whose stride equals the copied
  // width.
  const auto copyRows = [](uint8_t* to, const uint8_t* from, int fromStride, int width, int count) {
    for (int r = 0; r < count; ++r)
      std::memcpy(to + static_cast<std::size_t>(r) * static_cast<std::size_t>(width),
                  from + static_cast<std::ptrdiff_t>(r) * fromStride, static_cast<std::size_t>(width));
  };
  const std::size_t lumaAt = static_cast<std::size_t>(firstRow) * static_cast<std::size_t>(p.width);
  // An even firstRow makes firstRow / 2 the exact chroma row. Example, height 5 split as 0–2, 2–4,
  // 4–5: the last stripe has rows 1, chromaRows 1 and starts at chroma row 2.
  const std::size_t chromaAt = static_cast<std::size_t>(firstRow / 2) * static_cast<std::size_t>(p.uvWidth);
  const int chromaRows = (rows + 1) / 2;
  copyRows(p.y.get() + lumaAt, stripe.y, stripe.y_stride, p.width, rows);
  copyRows(p.u.get() + chromaAt, stripe.u, stripe.uv_stride, p.uvWidth, chromaRows);
  copyRows(p.v.get() + chromaAt, stripe.v, stripe.uv_stride, p.uvWidth, chromaRows);
  // The import sets the alpha bit and an alpha plane only when the stripe has a pixel that is not
  // opaque; an opaque stripe leaves its rows of the shared alpha plane as they were.
  const bool alpha = stripe.a != nullptr && (stripe.colorspace & WEBP_CSP_ALPHA_BIT) != 0;
  if (alpha) copyRows(p.a.get() + lumaAt, stripe.a, stripe.a_stride, p.width, rows);
  std::fill(p.rowHasAlpha.begin() + firstRow, p.rowHasAlpha.begin() + endRow, alpha ? 1 : 0);
  // The count is a sum, so it equals the height only when the converted stripes add up to as many
  // rows as the picture has.
  p.rowsConverted += rows;
}

WebPData WebPEncoder::encodePicture(WebPLossyPicture& source, const WebPEncoderConfig& config,
                                    std::stop_token stop) {
  WebPConfig wconfig{};
  // The planes are YUV 4:2:0 only, so a lossless config is refused along with one that does not
  // map or validate.
  if (!toLibWebP(config, wconfig) || !WebPValidateConfig(&wconfig) || wconfig.lossless != 0)
    throw WebPEncoderError(WebPEncoderError::invalidParameter);
  // Reads the source's planes directly and writes into its alpha plane, which is why source is not
  // const.
  WebPLossyPicture::Planes& p = *source.planes_;
  // Every row once: a stripe left out (or converted twice) would encode stale pixels.
  if (p.width < 1 || p.rowsConverted != p.height) throw WebPEncoderError(WebPEncoderError::invalidParameter);

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) throw WebPEncoderError(WebPEncoderError::invalidParameter);
  PictureGuard guard{&picture};  // the planes are ours: libwebp frees none of them
  // The picture borrows the shared planes, with strides equal to their widths, instead of
  // importing pixels.
  picture.use_argb = 0;
  picture.width = p.width;
  picture.height = p.height;
  picture.y = p.y.get();
  picture.u = p.u.get();
  picture.v = p.v.get();
  picture.y_stride = p.width;
  picture.uv_stride = p.uvWidth;
  // As a whole-picture import: an alpha plane once any pixel is not opaque, 0xFF in the rows of
  // opaque stripes.
  const bool alpha = std::find(p.rowHasAlpha.begin(), p.rowHasAlpha.end(), 1) != p.rowHasAlpha.end();
  picture.colorspace = alpha ? WEBP_YUV420A : WEBP_YUV420;
  // Rows of opaque stripes were never written in the alpha plane, so they are set to 0xFF before
  // it is attached; with rows 0–1 opaque and rows 2–3 not, rows 0–1 are filled and rows 2–3 keep
  // their copied alpha.
  if (alpha) {
    for (int r = 0; r < p.height; ++r)
      if (p.rowHasAlpha[static_cast<std::size_t>(r)] == 0)
        std::memset(p.a.get() + static_cast<std::size_t>(r) * static_cast<std::size_t>(p.width), 0xFF,
                    static_cast<std::size_t>(p.width));
    picture.a = p.a.get();
    picture.a_stride = p.width;
  }
  // This stop token, the by-value parameter, is what the progress hook points at during the
  // encode.
  return encodeImported(picture, wconfig, stop);
}

}  // namespace kestrune::webp

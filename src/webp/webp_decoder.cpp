/*
 * Carries the value-type decoding records of webp.h over to libwebp's C structures and runs
 * decoding through them. Option and feature records are copied field by field into the library
 * structures, with wide integers clamped to 32 bits, and copied back after libwebp fills them in.
 * The convenience decode calls go through outputLayout, which inspects the bitstream and applies
 * cropping and then scaling to size the output. They then use the external-buffer decode, which
 * builds a decoder configuration and hands it to decodeRaw, the one place that calls WebPDecode.
 * Pointer, buffer and format problems throw WebPError, and libwebp status codes throw
 * WebPDecodingError.
 */
#include <webp/decode.h>
#include <webp/encode.h>

#include <climits>

#include "foundation/numbers.h"
#include "webp/webp.h"

namespace kestrune::webp {
namespace {

// Gives the readable names used in WebPDecodingError's description. The switch names every code,
// so the final return is reached only for a value outside the enumeration.
const char* decodingName(WebPDecodingError::Code code) {
  switch (code) {
    case WebPDecodingError::ok: return "ok";
    case WebPDecodingError::outOfMemory: return "out of memory";
    case WebPDecodingError::invalidParam: return "invalid parameter";
    case WebPDecodingError::bitstreamError: return "bitstream error";
    case WebPDecodingError::unsupportedFeature: return "unsupported feature";
    case WebPDecodingError::suspended: return "suspended";
    case WebPDecodingError::userAbort: return "user abort";
    case WebPDecodingError::notEnoughData: return "not enough data";
    case WebPDecodingError::unknownError: return "unknown error";
  }
  return "unknown error";
}

// Saturates instead of wrapping: 5000000000 becomes 2147483647 and -5000000000 becomes INT_MIN. An
// oversized request therefore stays out of range rather than turning into a small or negative
// number.
int clamp32(long long v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v); }

::WebPDecoderOptions toLib(const WebPDecoderOptions& o) {
  ::WebPDecoderOptions w{};
  w.bypass_filtering = clamp32(o.bypassFiltering);
  w.no_fancy_upsampling = clamp32(o.noFancyUpsampling);
  w.use_cropping = o.useCropping ? 1 : 0;
  w.crop_left = clamp32(o.cropLeft);
  w.crop_top = clamp32(o.cropTop);
  w.crop_width = clamp32(o.cropWidth);
  w.crop_height = clamp32(o.cropHeight);
  w.use_scaling = o.useScaling ? 1 : 0;
  w.scaled_width = clamp32(o.scaledWidth);
  w.scaled_height = clamp32(o.scaledHeight);
  w.use_threads = o.useThreads ? 1 : 0;
  w.dithering_strength = clamp32(o.ditheringStrength);
  w.flip = clamp32(o.flip);
  w.alpha_dithering_strength = clamp32(o.alphaDitheringStrength);
  // The padding is copied in both directions so that a record survives the round trip through
  // libwebp unchanged.
  for (int i = 0; i < 5; ++i) w.pad[i] = o.pad[static_cast<std::size_t>(i)];
  return w;
}

WebPDecoderOptions fromLib(const ::WebPDecoderOptions& w) {
  WebPDecoderOptions o;
  o.bypassFiltering = w.bypass_filtering;
  o.noFancyUpsampling = w.no_fancy_upsampling;
  o.useCropping = w.use_cropping != 0;
  o.cropLeft = w.crop_left;
  o.cropTop = w.crop_top;
  o.cropWidth = w.crop_width;
  o.cropHeight = w.crop_height;
  o.useScaling = w.use_scaling != 0;
  o.scaledWidth = w.scaled_width;
  o.scaledHeight = w.scaled_height;
  o.useThreads = w.use_threads != 0;
  o.ditheringStrength = w.dithering_strength;
  o.flip = w.flip;
  o.alphaDitheringStrength = w.alpha_dithering_strength;
  for (int i = 0; i < 5; ++i) o.pad[static_cast<std::size_t>(i)] = w.pad[i];
  return o;
}

WebPBitstreamFeatures fromLib(const ::WebPBitstreamFeatures& f) {
  WebPBitstreamFeatures out;
  out.width = f.width;
  out.height = f.height;
  out.hasAlpha = f.has_alpha != 0;
  out.hasAnimation = f.has_animation != 0;
  // Format values outside 0..2 map to undefined, so the record never holds an enumerator without a
  // name.
  out.format = (f.format >= 0 && f.format <= 2) ? static_cast<WebPBitstreamFeatures::Format>(f.format)
                                                : WebPBitstreamFeatures::Format::undefined;
  for (int i = 0; i < 5; ++i) out.pad[static_cast<std::size_t>(i)] = f.pad[i];
  return out;
}

::WebPBitstreamFeatures toLib(const std::optional<WebPBitstreamFeatures>& f) {
  ::WebPBitstreamFeatures w{};
  // An absent input record gives the all-zero library structure.
  if (!f) return w;
  w.width = clamp32(f->width);
  w.height = clamp32(f->height);
  w.has_alpha = f->hasAlpha ? 1 : 0;
  w.has_animation = f->hasAnimation ? 1 : 0;
  w.format = static_cast<int>(f->format);
  for (int i = 0; i < 5; ++i) w.pad[i] = f->pad[static_cast<std::size_t>(i)];
  return w;
}

// Checked multiplication; the decoding geometry comes from caller options and must not wrap.
bool mul(long long a, long long b, long long& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

WebPDecodingError::WebPDecodingError(Code code)
    : code_(code),
      description_(std::string("WebP decoding failed: ") + decodingName(code) + " (" +
                   numbers::integerText(static_cast<long long>(code)) + ")") {}

std::optional<WebPDecodingError> WebPDecodingError::fromRawValue(long long raw) {
  // Only the nine named codes are accepted; 8 and 10..9998 give nullopt.
  if ((raw >= 0 && raw <= 7) || raw == 9999) return WebPDecodingError(static_cast<Code>(raw));
  return std::nullopt;
}

std::optional<ColorspaceMode> colorspaceModeFromRawValue(long long raw) {
  if (raw < 0 || raw > 13) return std::nullopt;
  return static_cast<ColorspaceMode>(raw);
}

bool isPremultipliedMode(ColorspaceMode mode) {
  const int r = static_cast<int>(mode);
  // The premultiplied modes are the contiguous range from rgbA (7) to rgbA4444 (10).
  return r >= 7 && r <= 10;
}

bool isAlphaMode(ColorspaceMode mode) {
  switch (mode) {
    case ColorspaceMode::RGBA:
    case ColorspaceMode::BGRA:
    case ColorspaceMode::ARGB:
    case ColorspaceMode::RGBA4444:
    case ColorspaceMode::YUVA: return true;
    // The premultiplied modes count as alpha modes too. RGB, BGR, RGB565 and YUV return false.
    default: return isPremultipliedMode(mode);
  }
}

int bytesPerPixel(WebPDecodePixelFormat format) {
  switch (format) {
    case WebPDecodePixelFormat::rgb:
    case WebPDecodePixelFormat::bgr: return 3;
    case WebPDecodePixelFormat::rgba4444:
    case WebPDecodePixelFormat::rgb565:
    case WebPDecodePixelFormat::rgbA4444: return 2;
    // Every other format, yuv and yuva included, counts as 4 bytes per pixel.
    default: return 4;
  }
}

WebPDecoderConfig WebPDecoderConfig::make() {
  ::WebPDecoderConfig w{};
  // libwebp refuses by returning zero, and that refusal becomes decoderConfigInitializationFailed.
  if (!WebPInitDecoderConfig(&w)) throw WebPError(WebPError::Kind::decoderConfigInitializationFailed);
  WebPDecoderConfig c;
  c.input = fromLib(w.input);
  c.options = fromLib(w.options);
  // A colorspace number outside 0..13 falls back to RGB.
  c.output.colorspace = colorspaceModeFromRawValue(w.output.colorspace).value_or(ColorspaceMode::RGB);
  c.output.width = w.output.width;
  c.output.height = w.output.height;
  // Any is_external_memory value other than 0 or 1 is read as the slow external mode.
  c.output.externalMemoryMode = w.output.is_external_memory == 0   ? WebPDecBuffer::ExternalMemoryMode::internalMemory
                                : w.output.is_external_memory == 1 ? WebPDecBuffer::ExternalMemoryMode::externalMemory
                                                                   : WebPDecBuffer::ExternalMemoryMode::externalMemorySlow;
  // The RGBA alternative is chosen with null pointers; libwebp's own buffer union is not copied.
  c.output.u = WebPRGBABufferDescription{};
  return c;
}

WebPBitstreamFeatures WebPImageInspector::inspect(const uint8_t* data, std::size_t size) {
  // Null data is rejected here as a pointer error. A non-null pointer with size 0 still goes to
  // WebPGetFeatures.
  if (data == nullptr) throw WebPError(WebPError::Kind::unexpectedPointerError);
  ::WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(data, size, &features);
  // A failure throws unexpectedError carrying the numeric status, not a WebPDecodingError.
  if (status != VP8_STATUS_OK)
    throw WebPError::unexpectedError("Error VP8StatusCode=" + numbers::integerText(static_cast<long long>(status)));
  return fromLib(features);
}

WebPOutputLayout WebPDecoder::outputLayout(const uint8_t* data, std::size_t size, const WebPDecoderOptions& options,
                                           WebPDecodePixelFormat format) {
  const WebPBitstreamFeatures features = WebPImageInspector::inspect(data, size);
  WebPOutputLayout layout;
  layout.width = features.width;
  layout.height = features.height;
  // Scaling is applied after cropping, so it wins when both are set; fields of 0 or less keep the
  // earlier value. Example: a 1000×800 image cropped to 400×300 and scaled to 200×0 gives 200×300.
  // In rgba that is a stride of 800 and a size of 240000.
  if (options.useCropping) {
    if (options.cropWidth > 0) layout.width = options.cropWidth;
    if (options.cropHeight > 0) layout.height = options.cropHeight;
  }
  if (options.useScaling) {
    if (options.scaledWidth > 0) layout.width = options.scaledWidth;
    if (options.scaledHeight > 0) layout.height = options.scaledHeight;
  }
  layout.bytesPerPixel = bytesPerPixel(format);
  // Overflow in either product throws invalidParam. So does a stride above INT_MAX, because the
  // stride is later stored in the buffer description's int32_t field.
  if (!mul(layout.width, layout.bytesPerPixel, layout.stride) || !mul(layout.stride, layout.height, layout.size) ||
      layout.stride > INT_MAX)
    throw WebPDecodingError(WebPDecodingError::invalidParam);
  return layout;
}

std::size_t WebPDecoder::outputBufferSize(const uint8_t* data, std::size_t size, const WebPDecoderOptions& options,
                                          WebPDecodePixelFormat format) {
  return static_cast<std::size_t>(outputLayout(data, size, options, format).size);
}

void WebPDecoder::decode(const uint8_t* data, std::size_t size, const WebPDecoderOptions& options,
                         WebPDecodePixelFormat format, uint8_t* out, std::size_t outSize) {
  // The YUV formats would need planes, but this path only builds an RGBA buffer description.
  if (format == WebPDecodePixelFormat::yuv || format == WebPDecodePixelFormat::yuva)
    throw WebPError(WebPError::Kind::unsupportedDecodeFormat);
  const WebPOutputLayout layout = outputLayout(data, size, options, format);
  const auto required = static_cast<std::size_t>(layout.size);
  // A null buffer is also reported as too small, together with the size the caller passed.
  if (outSize < required || out == nullptr) throw WebPError::outputBufferTooSmall(required, outSize);
  WebPDecoderConfig config = WebPDecoderConfig::make();
  config.options = options;
  // Depends on WebPDecodePixelFormat's values 0..12 lining up one to one with ColorspaceMode's.
  config.output.colorspace = static_cast<ColorspaceMode>(static_cast<int>(format));
  config.output.width = layout.width;
  config.output.height = layout.height;
  // External memory makes libwebp write into `out` at the computed stride instead of allocating
  // its own buffer.
  config.output.externalMemoryMode = WebPDecBuffer::ExternalMemoryMode::externalMemory;
  config.output.u = WebPRGBABufferDescription{out, static_cast<int32_t>(layout.stride), required};
  decodeRaw(data, size, config);
}

std::vector<uint8_t> WebPDecoder::decode(const uint8_t* data, std::size_t size, const WebPDecoderOptions& options,
                                         WebPDecodePixelFormat format) {
  if (format == WebPDecodePixelFormat::yuv || format == WebPDecodePixelFormat::yuva)
    throw WebPError(WebPError::Kind::unsupportedDecodeFormat);
  // Allocates exactly the layout size. The buffer overload then inspects the data again and checks
  // the size again.
  std::vector<uint8_t> out(outputBufferSize(data, size, options, format));
  decode(data, size, options, format, out.data(), out.size());
  return out;
}

void WebPDecoder::decode(const uint8_t* data, std::size_t size, const WebPDecoderOptions& options,
                         WebPDecodePixelFormat format, std::vector<uint8_t>& out) {
  // An empty vector passes null, so the call throws outputBufferTooSmall instead of handing
  // libwebp a pointer with no storage behind it.
  decode(data, size, options, format, out.empty() ? nullptr : out.data(), out.size());
}

void WebPDecoder::decodeRaw(const uint8_t* data, std::size_t size, WebPDecoderConfig& config) {
  ::WebPDecoderConfig w{};
  w.input = toLib(config.input);
  w.options = toLib(config.options);
  // The colorspace is passed by its numeric value, which mirrors libwebp's mode numbering.
  w.output.colorspace = static_cast<WEBP_CSP_MODE>(static_cast<int>(config.output.colorspace));
  w.output.width = clamp32(config.output.width);
  w.output.height = clamp32(config.output.height);
  w.output.is_external_memory = static_cast<int>(config.output.externalMemoryMode);
  for (int i = 0; i < 4; ++i) w.output.pad[i] = config.output.pad[static_cast<std::size_t>(i)];
  w.output.private_memory = config.output.privateMemory;
  // The variant's alternative decides which member of libwebp's buffer union is filled before
  // decoding and read back afterwards.
  const bool yuva = std::holds_alternative<WebPYUVABufferDescription>(config.output.u);
  if (yuva) {
    const auto& b = std::get<WebPYUVABufferDescription>(config.output.u);
    w.output.u.YUVA = {b.y, b.u, b.v, b.a, b.yStride, b.uStride, b.vStride, b.aStride, b.ySize, b.uSize, b.vSize, b.aSize};
  } else {
    const auto& b = std::get<WebPRGBABufferDescription>(config.output.u);
    w.output.u.RGBA = {b.rgba, b.stride, b.size};
  }
  // This null check runs only after the structure has been built, and it throws unknownError,
  // unlike inspect's unexpectedPointerError.
  if (data == nullptr) throw WebPDecodingError(WebPDecodingError::unknownError);
  const VP8StatusCode status = WebPDecode(data, size, &w);
  if (status != VP8_STATUS_OK) {
    // A status outside the named codes becomes unknownError.
    throw WebPDecodingError::fromRawValue(static_cast<long long>(status))
        .value_or(WebPDecodingError(WebPDecodingError::unknownError));
  }
  // Writes the buffer description back, so the caller sees the pointers, strides and sizes as
  // libwebp left them.
  if (yuva) {
    const auto& b = w.output.u.YUVA;
    config.output.u = WebPYUVABufferDescription{b.y, b.u, b.v, b.a, b.y_stride, b.u_stride, b.v_stride, b.a_stride,
                                                b.y_size, b.u_size, b.v_size, b.a_size};
  } else {
    const auto& b = w.output.u.RGBA;
    config.output.u = WebPRGBABufferDescription{b.rgba, b.stride, b.size};
  }
}

std::string WebPVersion::text() const {
  return numbers::integerText(static_cast<long long>(major)) + "." + numbers::integerText(static_cast<long long>(minor)) +
         "." + numbers::integerText(static_cast<long long>(patch));
}

WebPVersion WebPVersion::fromPacked(int packed) {
  // The version is packed one byte per component, so 0x010203 gives 1.2.3.
  return WebPVersion{(packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF};
}

WebPVersion WebPVersion::encoderVersion() { return fromPacked(WebPGetEncoderVersion()); }
WebPVersion WebPVersion::decoderVersion() { return fromPacked(WebPGetDecoderVersion()); }

}  // namespace kestrune::webp

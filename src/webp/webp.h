#pragma once

// WebP encoding and decoding over libwebp, with value-type configuration records, readable
// enumerations and typed errors. libwebp's own headers stay out of this interface: several of
// its C structure names are the names of the records here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace kestrune::webp {

// ---- errors ---------------------------------------------------------------------------------

// libwebp's encoder status; thrown when WebPEncode fails.
class WebPEncodeStatusCode : public std::exception {
 public:
  enum Code : int {
    ok = 0,
    outOfMemory = 1,
    bitstreamOutOfMemory = 2,
    nullParameter = 3,
    invalidConfiguration = 4,
    badDimension = 5,
    partition0Overflow = 6,
    partitionOverflow = 7,
    badWrite = 8,
    fileTooBig = 9,
    userAbort = 10,
    last = 11,
  };
  explicit WebPEncodeStatusCode(Code code);
  static std::optional<WebPEncodeStatusCode> fromRawValue(long long raw);
  Code code() const { return code_; }
  int rawValue() const { return static_cast<int>(code_); }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Code code_;
  std::string description_;
};

class WebPEncoderError : public std::exception {
 public:
  enum Kind { invalidParameter = 0, versionMismatched = 1 };
  explicit WebPEncoderError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  int errorCode() const { return static_cast<int>(kind_); }
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

class WebPError : public std::exception {
 public:
  enum class Kind {
    unexpectedError,
    outputBufferTooSmall,
    unexpectedPointerError,
    decoderConfigInitializationFailed,
    unsupportedColorspaceMode,
    invalidWebPConfig,
    unsupportedDecodeFormat,
  };
  static WebPError unexpectedError(std::string message);
  static WebPError outputBufferTooSmall(std::size_t required, std::size_t actual);
  explicit WebPError(Kind kind);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }  // unexpectedError only
  std::size_t required() const { return required_; }       // outputBufferTooSmall only
  std::size_t actual() const { return actual_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Kind kind_;
  std::string message_;
  std::size_t required_ = 0;
  std::size_t actual_ = 0;
  std::string description_;
};

class WebPDecodingError : public std::exception {
 public:
  enum Code : uint32_t {
    ok = 0,
    outOfMemory = 1,
    invalidParam = 2,
    bitstreamError = 3,
    unsupportedFeature = 4,
    suspended = 5,
    userAbort = 6,
    notEnoughData = 7,
    unknownError = 9999,
  };
  explicit WebPDecodingError(Code code);
  static std::optional<WebPDecodingError> fromRawValue(long long raw);
  Code code() const { return code_; }
  uint32_t rawValue() const { return static_cast<uint32_t>(code_); }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Code code_;
  std::string description_;
};

// ---- encoding -------------------------------------------------------------------------------

struct WebPEncoderConfig {
  enum class Preset { default_ = 0, picture = 1, photo = 2, drawing = 3, icon = 4, text = 5 };
  enum class WebPImageHint : uint32_t { default_ = 0, picture = 1, photo = 2, graph = 3, last = 4 };
  static std::optional<WebPImageHint> imageHintFromRawValue(uint32_t raw);

  int64_t lossless = 0;
  float quality = 0;
  int64_t method = 0;
  WebPImageHint imageHint = WebPImageHint::default_;
  int64_t targetSize = 0;
  float targetPSNR = 0;
  int64_t segments = 0;
  int64_t snsStrength = 0;
  int64_t filterStrength = 0;
  int64_t filterSharpness = 0;
  int64_t filterType = 0;
  int64_t autofilter = 0;
  int64_t alphaCompression = 0;
  int64_t alphaFiltering = 0;
  int64_t alphaQuality = 0;
  int64_t pass = 0;
  bool showCompressed = false;
  int64_t preprocessing = 0;
  int64_t partitions = 0;
  int64_t partitionLimit = 0;
  bool emulateJpegSize = false;
  int64_t threadLevel = 0;
  bool lowMemory = false;
  int64_t nearLossless = 0;
  int64_t exact = 0;
  int64_t qmin = 0;
  int64_t qmax = 0;
  bool useDeltaPalette = false;
  bool useSharpYUV = false;

  bool operator==(const WebPEncoderConfig&) const = default;

  // libwebp's preset initialisation; its success flag is ignored, so a quality outside 0..100
  // still gives a record (the encoder's validation rejects it later).
  static WebPEncoderConfig preset(Preset preset, float quality);
  // Default preset at quality 75 with libwebp's lossless preset of the level (0..9).
  static WebPEncoderConfig losslessPreset(long long level);
  // libwebp's validation of the record (false also when a field lies outside 32 bits).
  bool isValid() const;
};

enum class WebPEncodePixelFormat { rgb = 0, rgba = 1, rgbx = 2, bgr = 3, bgra = 4, bgrx = 5 };
int bytesPerPixel(WebPEncodePixelFormat format);

// Encoded bytes, owned: the encoder's buffer handed over without a copy.
class WebPData {
 public:
  WebPData() = default;
  WebPData(uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  const uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::vector<uint8_t> toVector() const { return std::vector<uint8_t>(data(), data() + size_); }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes_;
  std::size_t size_ = 0;
};

// A picture in the encoder's lossy form (YUV 4:2:0 planes, and an alpha plane when some pixel is
// not opaque), made by libwebp's own import of the pixels, as encodeRawPixels makes it for a
// lossy configuration. The import is done in horizontal stripes: it converts each pair of rows
// on its own, so stripes that start on an even row give the very planes of a whole-picture
// import, and stripes that do not overlap may be converted at the same time on several threads.
// The planes are kept from one picture to the next of the same size.
class WebPLossyPicture {
 public:
  WebPLossyPicture();
  ~WebPLossyPicture();
  WebPLossyPicture(const WebPLossyPicture&) = delete;
  WebPLossyPicture& operator=(const WebPLossyPicture&) = delete;

  // Starts a picture of width × height (1..16383 each); its rows are then converted with
  // convertRows, every row exactly once, before the picture is encoded.
  void begin(long long width, long long height);

  // Converts rows [firstRow, endRow) of `pixels`, whose row r starts at pixels + r × stride
  // (`size` bytes are readable there). firstRow is even; endRow is even or the picture's
  // height. Throws WebPEncoderError(invalidParameter) for rows or a buffer that don't fit.
  void convertRows(const uint8_t* pixels, std::size_t size, WebPEncodePixelFormat format, long long stride,
                   int firstRow, int endRow);

  long long width() const;
  long long height() const;

 private:
  friend struct WebPEncoder;
  struct Planes;
  std::unique_ptr<Planes> planes_;
};

struct WebPEncoder {
  // Encodes pixels laid out as `format`, rows `stride` bytes apart. `size` is the number of bytes
  // available at `pixels`; it is checked, so a short buffer is an error rather than a read past
  // its end. resizeWidth/resizeHeight of 0 keep the size.
  static WebPData encodeRawPixels(const uint8_t* pixels, std::size_t size, WebPEncodePixelFormat format,
                                  const WebPEncoderConfig& config, long long originWidth,
                                  long long originHeight, long long stride, long long resizeWidth = 0,
                                  long long resizeHeight = 0, std::stop_token stop = {});
  // With `stop`: the encoder looks at the token as it goes and gives up once stop is requested,
  // throwing WebPEncodeStatusCode(userAbort).

  // Encodes a converted picture with a lossy configuration (a lossless one is an invalid
  // parameter): the bytes encodeRawPixels gives for the same pixels and configuration. `stop` as
  // above. The encoder may change the planes (the colour under transparent pixels), so the
  // picture is converted again before it is encoded again.
  static WebPData encodePicture(WebPLossyPicture& picture, const WebPEncoderConfig& config,
                                std::stop_token stop = {});
};

// ---- decoding and inspection ---------------------------------------------------------------

struct WebPBitstreamFeatures {
  enum class Format { undefined = 0, lossy = 1, lossless = 2 };
  long long width = 0;
  long long height = 0;
  bool hasAlpha = false;
  bool hasAnimation = false;
  Format format = Format::undefined;
  std::array<uint32_t, 5> pad{};
};

struct WebPDecoderOptions {
  long long bypassFiltering = 0;
  long long noFancyUpsampling = 0;
  bool useCropping = false;
  long long cropLeft = 0;
  long long cropTop = 0;
  long long cropWidth = 0;
  long long cropHeight = 0;
  bool useScaling = false;
  long long scaledWidth = 0;
  long long scaledHeight = 0;
  bool useThreads = false;
  long long ditheringStrength = 0;
  long long flip = 0;
  long long alphaDitheringStrength = 0;
  std::array<uint32_t, 5> pad{};
};

enum class ColorspaceMode {
  RGB = 0, RGBA = 1, BGR = 2, BGRA = 3, ARGB = 4, RGBA4444 = 5, RGB565 = 6,
  rgbA = 7, bgrA = 8, Argb = 9, rgbA4444 = 10, YUV = 11, YUVA = 12, LAST = 13,
};
std::optional<ColorspaceMode> colorspaceModeFromRawValue(long long raw);
bool isPremultipliedMode(ColorspaceMode mode);
bool isAlphaMode(ColorspaceMode mode);

enum class WebPDecodePixelFormat {
  rgb = 0, rgba = 1, bgr = 2, bgra = 3, argb = 4, rgba4444 = 5, rgb565 = 6,
  rgbA = 7, bgrA = 8, Argb = 9, rgbA4444 = 10, yuv = 11, yuva = 12,
};
int bytesPerPixel(WebPDecodePixelFormat format);

struct WebPRGBABufferDescription {
  uint8_t* rgba = nullptr;
  int32_t stride = 0;
  std::size_t size = 0;
};
struct WebPYUVABufferDescription {
  uint8_t *y = nullptr, *u = nullptr, *v = nullptr, *a = nullptr;
  int32_t yStride = 0, uStride = 0, vStride = 0, aStride = 0;
  std::size_t ySize = 0, uSize = 0, vSize = 0, aSize = 0;
};

struct WebPDecBuffer {
  enum class ExternalMemoryMode { internalMemory = 0, externalMemory = 1, externalMemorySlow = 2 };
  ColorspaceMode colorspace = ColorspaceMode::RGB;
  long long width = 0;
  long long height = 0;
  ExternalMemoryMode externalMemoryMode = ExternalMemoryMode::internalMemory;
  std::variant<WebPRGBABufferDescription, WebPYUVABufferDescription> u;
  std::array<uint32_t, 4> pad{};
  uint8_t* privateMemory = nullptr;
};

struct WebPDecoderConfig {
  std::optional<WebPBitstreamFeatures> input;
  WebPDecBuffer output;
  WebPDecoderOptions options;
  // Initialised by libwebp; throws WebPError(decoderConfigInitializationFailed) on refusal.
  static WebPDecoderConfig make();
};

struct WebPOutputLayout {
  long long width = 0;
  long long height = 0;
  long long bytesPerPixel = 0;
  long long stride = 0;
  long long size = 0;
};

struct WebPImageInspector {
  static WebPBitstreamFeatures inspect(const uint8_t* data, std::size_t size);
  static WebPBitstreamFeatures inspect(const std::vector<uint8_t>& data) { return inspect(data.data(), data.size()); }
};

struct WebPDecoder {
  static WebPOutputLayout outputLayout(const uint8_t* data, std::size_t size, const WebPDecoderOptions& options,
                                       WebPDecodePixelFormat format);
  static std::size_t outputBufferSize(const uint8_t* data, std::size_t size, const WebPDecoderOptions& options,
                                      WebPDecodePixelFormat format);
  static std::vector<uint8_t> decode(const uint8_t* data, std::size_t size, const WebPDecoderOptions& options,
                                     WebPDecodePixelFormat format);
  static void decode(const uint8_t* data, std::size_t size, const WebPDecoderOptions& options,
                     WebPDecodePixelFormat format, uint8_t* out, std::size_t outSize);
  static void decode(const uint8_t* data, std::size_t size, const WebPDecoderOptions& options,
                     WebPDecodePixelFormat format, std::vector<uint8_t>& out);
  static void decodeRaw(const uint8_t* data, std::size_t size, WebPDecoderConfig& config);
};

struct WebPVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text() const;
  bool operator==(const WebPVersion&) const = default;
  static WebPVersion fromPacked(int packed);
  static WebPVersion encoderVersion();
  static WebPVersion decoderVersion();
};

}  // namespace kestrune::webp

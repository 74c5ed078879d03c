#include "host/Images.h"
#include "host/RegularFile.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace host {

namespace {

// Pictures larger than this are refused before anything is allocated.
constexpr std::uint32_t kMaxSide = 32768;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

bool SizeAcceptable(std::uint64_t width, std::uint64_t height, std::string& error) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      width * height > kMaxPixels) {
    error = "unsupported picture size " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  return true;
}

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

template <typename T>
T Quantise(float v, float white) {
  return static_cast<T>(std::lround(Clamp01(v) * white));
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// ------------------------------------------------------------------ PNG

// libpng reports errors by long jump; its message is kept for the caller.
struct PngErrors {
  char message[256] = "";
};

void PngError(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

bool ReadPng(std::FILE* file, RgbaImage& image, std::string& error) {
  PngErrors errors;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "cannot set up the PNG reader";
    return false;
  }
  // Everything with a destructor lives outside the jump's reach.
  std::vector<unsigned char> samples;
  std::vector<png_bytep> rows;
  bool sixteen = false;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = std::string("damaged PNG: ") + errors.message;
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!SizeAcceptable(width, height, error)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  sixteen = png_get_bit_depth(png, info) == 16;
  // Whatever the file holds becomes red, green, blue, alpha at 8 or 16 bits.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  if (sixteen) png_set_swap(png);
  png_read_update_info(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  if (row_bytes != std::size_t{width} * 4 * (sixteen ? 2 : 1)) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = "unexpected PNG layout";
    return false;
  }
  samples.resize(row_bytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = samples.data() + row_bytes * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);

  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgba.resize(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < image.rgba.size(); ++i) {
    if (sixteen) {
      std::uint16_t v;
      std::memcpy(&v, samples.data() + 2 * i, 2);
      image.rgba[i] = static_cast<float>(v) / 65535.0f;
    } else {
      image.rgba[i] = static_cast<float>(samples[i]) / 255.0f;
    }
  }
  return true;
}

bool WritePng(std::FILE* file, const RgbaImage& image, bool sixteen, std::string& error) {
  const std::size_t count = image.rgba.size();
  std::vector<unsigned char> samples(count * (sixteen ? 2 : 1));
  for (std::size_t i = 0; i < count; ++i) {
    if (sixteen) {
      const auto v = Quantise<std::uint16_t>(image.rgba[i], 65535.0f);
      std::memcpy(samples.data() + 2 * i, &v, 2);
    } else {
      samples[i] = Quantise<std::uint8_t>(image.rgba[i], 255.0f);
    }
  }
  const std::size_t row_bytes = std::size_t(image.width) * 4 * (sixteen ? 2 : 1);
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = samples.data() + row_bytes * y;

  PngErrors errors;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    error = "cannot set up the PNG writer";
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    error = std::string("cannot write the PNG: ") + errors.message;
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               sixteen ? 16 : 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (sixteen) png_set_swap(png);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ----------------------------------------------------------------- TIFF

thread_local std::string tiff_error;

void TiffError(const char* module, const char* format, va_list arguments) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, arguments);
  tiff_error = std::string(module != nullptr ? module : "TIFF") + ": " + text;
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

void QuietTiff() {
  TIFFSetErrorHandler(TiffError);
  TIFFSetWarningHandler(nullptr);
}

float TiffSample(const unsigned char* row, std::uint32_t index, std::uint16_t bits, std::uint16_t format) {
  if (bits == 8) return static_cast<float>(row[index]) / 255.0f;
  if (bits == 16) {
    std::uint16_t v;
    std::memcpy(&v, row + 2 * index, 2);
    return static_cast<float>(v) / 65535.0f;
  }
  (void)format;
  float v;
  std::memcpy(&v, row + 4 * index, 4);
  return v;
}

bool ReadTiff(const std::filesystem::path& path, RgbaImage& image, std::string& error) {
  QuietTiff();
  tiff_error.clear();
  Tiff tiff(TIFFOpen(path.string().c_str(), "r"));
  if (!tiff) {
    error = "cannot read the TIFF: " + tiff_error;
    return false;
  }
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 0, bits = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
  const bool supported = (samples == 3 || samples == 4) && planar == PLANARCONFIG_CONTIG &&
                         ((format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) ||
                          (format == SAMPLEFORMAT_IEEEFP && bits == 32));
  if (!supported) {
    error = "unsupported TIFF: " + std::to_string(samples) + " samples of " + std::to_string(bits) +
            " bits (RGB or RGBA, 8/16-bit integers or 32-bit floats, interleaved)";
    return false;
  }
  if (!SizeAcceptable(width, height, error)) return false;
  const tmsize_t line_size = TIFFScanlineSize(tiff.get());
  if (line_size < static_cast<tmsize_t>(std::uint64_t{width} * samples * (bits / 8))) {
    error = "damaged TIFF: short scanlines";
    return false;
  }
  std::vector<unsigned char> line(static_cast<std::size_t>(line_size));
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgba.assign(std::size_t{width} * height * 4, 1.0f);
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tiff.get(), line.data(), y, 0) < 0) {
      error = "damaged TIFF: " + tiff_error;
      return false;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      float* pixel = &image.rgba[(std::size_t{y} * width + x) * 4];
      for (std::uint16_t c = 0; c < samples; ++c) {
        pixel[c] = TiffSample(line.data(), x * samples + c, bits, format);
      }
    }
  }
  return true;
}

bool WriteTiff(const std::filesystem::path& path, const RgbaImage& image, std::string& error) {
  QuietTiff();
  tiff_error.clear();
  Tiff tiff(TIFFOpen(path.string().c_str(), "w"));
  if (!tiff) {
    error = "cannot write the TIFF: " + tiff_error;
    return false;
  }
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tiff.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, 1);
  std::vector<float> line(static_cast<std::size_t>(image.width) * 4);
  for (int y = 0; y < image.height; ++y) {
    std::copy_n(&image.rgba[static_cast<std::size_t>(y) * line.size()], line.size(), line.begin());
    if (TIFFWriteScanline(tiff.get(), line.data(), static_cast<std::uint32_t>(y), 0) < 0) {
      error = "cannot write the TIFF: " + tiff_error;
      return false;
    }
  }
  return true;
}

bool IsTiffSignature(const unsigned char* head) {
  return std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0;
}

template <typename Pixel>
Pixel* PixelAt(const PF_EffectWorld& world, A_long x, A_long y) {
  return reinterpret_cast<Pixel*>(static_cast<unsigned char*>(world.data) +
                                  static_cast<std::ptrdiff_t>(y) * world.rowbytes) + x;
}

}  // namespace

bool ReadImageFile(const std::filesystem::path& path, RgbaImage& image, std::string& error) {
  if (!IsRegularFile(path, error)) return false;
  File file(std::fopen(path.string().c_str(), "rb"));
  unsigned char head[8] = {};
  if (!file || std::fread(head, 1, sizeof head, file.get()) != sizeof head) {
    error = "cannot read " + path.string();
    return false;
  }
  bool read = false;
  if (png_sig_cmp(head, 0, sizeof head) == 0) {
    std::rewind(file.get());
    read = ReadPng(file.get(), image, error);
  } else if (IsTiffSignature(head)) {
    file.reset();
    read = ReadTiff(path, image, error);
  } else {
    error = "not a PNG or TIFF file";
  }
  if (!read) error = path.string() + ": " + error;
  return read;
}

bool WriteImageFile(const std::filesystem::path& path, const RgbaImage& image, int bits,
                    std::string& error) {
  bool written = false;
  if (bits == 32) {
    written = WriteTiff(path, image, error);
  } else {
    File file(std::fopen(path.string().c_str(), "wb"));
    if (!file) {
      error = "cannot create the file";
    } else {
      written = WritePng(file.get(), image, bits == 16, error);
      if (written && std::fflush(file.get()) != 0) {
        error = "cannot write the file";
        written = false;
      }
    }
  }
  if (!written) error = path.string() + ": " + error;
  return written;
}

PF_PixelFormat PixelFormatForBits(int bits, bool premiere) {
  if (bits == 16) return premiere ? PF_PixelFormat{PrPixelFormat_BGRA_4444_16u} : PF_PixelFormat{PF_PixelFormat_ARGB64};
  if (bits == 32) return premiere ? PF_PixelFormat{PrPixelFormat_BGRA_4444_32f} : PF_PixelFormat{PF_PixelFormat_ARGB128};
  return PF_PixelFormat_ARGB32;
}

int BytesPerPixel(PF_PixelFormat format) {
  switch (format) {
    case PF_PixelFormat_ARGB64:
    case PrPixelFormat_BGRA_4444_16u:
      return 8;
    case PF_PixelFormat_ARGB128:
    case PrPixelFormat_BGRA_4444_32f:
      return 16;
    default:
      return 4;
  }
}

OwnedWorld::OwnedWorld(A_long width, A_long height, PF_PixelFormat format, A_long row_padding)
    : format_(format) {
  world_.width = width;
  world_.height = height;
  world_.rowbytes = width * BytesPerPixel(format) + row_padding;
  pixels_.assign(static_cast<std::size_t>(world_.rowbytes) * static_cast<std::size_t>(height), 0);
  world_.data = pixels_.data();
  world_.extent_hint = PF_Rect{0, 0, width, height};
  world_.pix_aspect_ratio = PF_RationalScale{1, 1};
  world_.world_flags = PF_WorldFlag_WRITEABLE | (BytesPerPixel(format) == 8 ? PF_WorldFlag_DEEP : 0);
}

OwnedWorld WorldFromImage(const RgbaImage& image, PF_PixelFormat format) {
  OwnedWorld owned(image.width, image.height, format);
  const PF_EffectWorld& world = owned.World();
  const int depth = BytesPerPixel(format);
  for (A_long y = 0; y < image.height; ++y) {
    for (A_long x = 0; x < image.width; ++x) {
      const float* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      if (depth == 4) {
        *PixelAt<PF_Pixel8>(world, x, y) = {Quantise<A_u_char>(p[3], 255.0f), Quantise<A_u_char>(p[0], 255.0f),
                                            Quantise<A_u_char>(p[1], 255.0f), Quantise<A_u_char>(p[2], 255.0f)};
      } else if (depth == 8) {
        *PixelAt<PF_Pixel16>(world, x, y) = {
            Quantise<A_u_short>(p[3], 32768.0f), Quantise<A_u_short>(p[0], 32768.0f),
            Quantise<A_u_short>(p[1], 32768.0f), Quantise<A_u_short>(p[2], 32768.0f)};
      } else {
        *PixelAt<PF_PixelFloat>(world, x, y) = {p[3], p[0], p[1], p[2]};
      }
    }
  }
  return owned;
}

RgbaImage ImageFromWorld(const PF_EffectWorld& world, PF_PixelFormat format) {
  RgbaImage image;
  image.width = world.width;
  image.height = world.height;
  image.rgba.resize(static_cast<std::size_t>(world.width) * world.height * 4);
  const int depth = BytesPerPixel(format);
  for (A_long y = 0; y < world.height; ++y) {
    for (A_long x = 0; x < world.width; ++x) {
      float* p = &image.rgba[(static_cast<std::size_t>(y) * world.width + x) * 4];
      if (depth == 4) {
        const PF_Pixel8& q = *PixelAt<PF_Pixel8>(world, x, y);
        const float s = 1.0f / 255.0f;
        p[0] = q.red * s, p[1] = q.green * s, p[2] = q.blue * s, p[3] = q.alpha * s;
      } else if (depth == 8) {
        const PF_Pixel16& q = *PixelAt<PF_Pixel16>(world, x, y);
        const float s = 1.0f / 32768.0f;
        p[0] = q.red * s, p[1] = q.green * s, p[2] = q.blue * s, p[3] = q.alpha * s;
      } else {
        const PF_PixelFloat& q = *PixelAt<PF_PixelFloat>(world, x, y);
        p[0] = q.red, p[1] = q.green, p[2] = q.blue, p[3] = q.alpha;
      }
    }
  }
  return image;
}

}  // namespace host

#include "host/Images.h"
#include "host/MemoryBudget.h"
#include "host/RegularFile.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/OutputFile.h"

namespace host {

namespace {

// Pictures larger than this are refused before anything is allocated.
constexpr std::uint32_t kMaxSide = 32768;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
constexpr int kMaxChannels = 64;

// What a header declares that no read is tried for: sizes and channel
// counts past the documented limits, volumes, and DPX elements whose
// descriptor the format does not define (their samples cannot be laid out).
bool HeaderAcceptable(const OIIO::ImageSpec& spec, std::string& refusal) {
  const std::int64_t width = spec.width, height = spec.height;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPixels) {
    refusal = "unsupported picture size " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  if (spec.depth > 1) {
    refusal = "a volume of " + std::to_string(spec.depth) + " slices, not a picture";
    return false;
  }
  if (spec.nchannels < 1 || spec.nchannels > kMaxChannels) {
    refusal = "unsupported number of channels " + std::to_string(spec.nchannels);
    return false;
  }
  if (spec.get_string_attribute("dpx:ImageDescriptor") == "Undefined") {
    refusal = "damaged DPX picture: its image element descriptor is undefined";
    return false;
  }
  return true;
}

// Samples decoded at a time: strips of rows this large, small beside any
// picture they build.
constexpr std::size_t kStripSamples = std::size_t{1} << 20;

// Rows per strip: whole rows of tiles for tiled files (the library reads
// those by tiles), at least one row.
int RowsPerStrip(const OIIO::ImageSpec& spec, int channels) {
  const std::size_t row_samples = static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(channels);
  int rows = static_cast<int>(std::clamp<std::size_t>(kStripSamples / row_samples, 1, static_cast<std::size_t>(spec.height)));
  if (spec.tile_width > 0 && spec.tile_height > 0) rows = std::max(1, rows / spec.tile_height) * spec.tile_height;
  return rows;
}

// Rows [row, row_end) of the first `channels` channels as floats. A read
// the library reports as done can still have met damage (a JPEG cut short
// is finished in grey): its error state decides, with its text as the
// reason.
bool ReadRows(OIIO::ImageInput& input, const OIIO::ImageSpec& spec, int row, int row_end, int channels,
              float* strip, std::string& error) {
  const int y = spec.y + row, y_end = spec.y + row_end;
  const bool done =
      spec.tile_width > 0
          ? input.read_tiles(0, 0, spec.x, spec.x + spec.width, y, y_end, spec.z, spec.z + 1, 0, channels,
                             OIIO::TypeDesc::FLOAT, strip)
          : input.read_scanlines(0, 0, y, y_end, spec.z, 0, channels, OIIO::TypeDesc::FLOAT, strip);
  std::string library = input.has_error() ? input.geterror() : std::string();
  if (library.empty() && OIIO::has_error()) library = OIIO::geterror();
  if (done && library.empty()) return true;
  error = library.empty() ? "the image library could not read rows " + std::to_string(row) + " to " +
                                std::to_string(row_end - 1)
                          : library;
  // The library's first line: the cause (a PNG failure comes in three
  // lines, a TIFF one repeats for every strip after the damage).
  error = error.substr(0, error.find('\n'));
  return false;
}

std::string FormatName(const OIIO::ImageInput& input) {
  std::string format = input.format_name();
  for (char& c : format) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return format;
}

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

template <typename T>
T Quantise(float v, float white) {
  return static_cast<T>(std::lround(Clamp01(v) * white));
}

// The image library keeps its last error per thread (or per file object);
// taking it also clears it, so nothing is left pending.
std::string LibraryError(const std::string& own) { return own.empty() ? OIIO::geterror() : own; }

// Which of a file's channels are red, green, blue and alpha (-1: none).
struct ChannelMap {
  int rgb[3] = {0, 0, 0};
  int alpha = -1;
};

ChannelMap MapChannels(const OIIO::ImageSpec& spec) {
  ChannelMap map;
  const int n = spec.nchannels;
  if (n >= 3) {
    map.rgb[1] = 1;
    map.rgb[2] = 2;
    map.alpha = spec.alpha_channel >= 3 ? spec.alpha_channel : (n >= 4 ? 3 : -1);
  } else {
    map.alpha = n == 2 ? 1 : -1;  // grey, or grey and alpha
  }
  return map;
}

// The sample type a depth is written in: 8 and 16-bit integers, 32-bit float.
OIIO::TypeDesc SampleType(int bits) {
  return bits == 8    ? OIIO::TypeDesc::UINT8
         : bits == 16 ? OIIO::TypeDesc::UINT16
                      : OIIO::TypeDesc::FLOAT;
}

// The picture's samples in the depth's type, rounded to the nearest level
// (integers) or as they are (floats), with `channels` per pixel.
std::vector<unsigned char> Samples(const RgbaImage& image, int bits, int channels) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  const std::size_t size = bits == 8    ? 1
                           : bits == 16 ? 2
                                        : 4;
  std::vector<unsigned char> samples(pixels * static_cast<std::size_t>(channels) * size);
  for (std::size_t p = 0; p < pixels; ++p) {
    for (int c = 0; c < channels; ++c) {
      const float v = image.rgba[p * 4 + static_cast<std::size_t>(c)];
      unsigned char* at = &samples[(p * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * size];
      if (bits == 8) {
        *at = Quantise<std::uint8_t>(v, 255.0f);
      } else if (bits == 16) {
        const auto level = Quantise<std::uint16_t>(v, 65535.0f);
        std::memcpy(at, &level, 2);
      } else {
        std::memcpy(at, &v, 4);
      }
    }
  }
  return samples;
}

template <typename Pixel>
Pixel* PixelAt(const PF_EffectWorld& world, A_long x, A_long y) {
  unsigned char* row = static_cast<unsigned char*>(world.data) + static_cast<std::ptrdiff_t>(y) * world.rowbytes;
  return reinterpret_cast<Pixel*>(row) + x;
}

// Whether a comma-separated list ("tif,tiff") holds the word exactly.
bool ListHasWord(std::string_view list, std::string_view word) {
  while (true) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == word) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// A DPX file holds its samples uncompressed after its header, at least
// `bits` a sample: a file shorter than that is cut short, whatever its
// packing and padding. The library reads the missing rows of a file whose
// header declares far more than it holds as black without an error.
bool DpxHoldsItsSamples(const OIIO::ImageInput& input, const std::filesystem::path& path, std::string& refusal) {
  if (std::string_view(input.format_name()) != "dpx") return true;
  const OIIO::ImageSpec& spec = input.spec();
  const auto bits = static_cast<std::uint64_t>(
      std::max(1, spec.get_int_attribute("oiio:BitsPerSample", static_cast<int>(spec.format.size() * 8))));
  const std::uint64_t declared = static_cast<std::uint64_t>(spec.width) * static_cast<std::uint64_t>(spec.height) *
                                 static_cast<std::uint64_t>(spec.nchannels) * bits / 8;
  std::error_code failed;
  const std::uintmax_t size = std::filesystem::file_size(path, failed);
  if (failed || size >= declared) return true;
  refusal = "damaged DPX picture: the file holds " + std::to_string(size) + " bytes, fewer than the " +
            std::to_string(declared) + " its " + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
            " samples take";
  return false;
}

// The memory the library takes to give any one row: a TIFF's rows are
// decoded a whole strip at a time, and a file may declare one strip for
// all its rows (a 16384x16384 float picture in one strip: 3.2 GB).
bool LibraryReadFitsTheBudget(const OIIO::ImageSpec& spec, const std::string& name, std::string& error) {
  const int strip_rows = std::clamp(spec.get_int_attribute("tiff:RowsPerStrip", 1), 1, spec.height);
  const std::uint64_t bytes = spec.tile_width > 0 ? spec.tile_bytes(true)
                                                  : static_cast<std::uint64_t>(strip_rows) * spec.scanline_bytes(true);
  return WithinMemoryBudget(bytes, "reading " + name + ", whose strips of " + std::to_string(strip_rows) + " rows the image library decodes whole,",
                            error);
}

// The picture open at its header, refused (null, with the reason) when it
// is no regular file, the library cannot open it, the header declares
// what HeaderAcceptable refuses, the file is shorter than its samples or
// the library's own reads would take more memory than the run may.
std::unique_ptr<OIIO::ImageInput> OpenPicture(const std::filesystem::path& path, std::string& error) {
  if (!IsRegularFile(path, error)) return nullptr;
  const std::string name = path.string();
  // Samples as the file holds them: never multiplied by alpha on the way in.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  std::unique_ptr<OIIO::ImageInput> input = OIIO::ImageInput::open(name, &config);
  if (!input) {
    error = name + ": cannot read the picture (" + LibraryError("") + ")";
    return nullptr;
  }
  std::string refusal;
  if (!HeaderAcceptable(input->spec(), refusal) || !DpxHoldsItsSamples(*input, path, refusal)) {
    error = name + ": " + refusal;
    return nullptr;
  }
  if (!LibraryReadFitsTheBudget(input->spec(), name, error)) return nullptr;
  return input;
}

}  // namespace

bool ReadPictureSize(const std::filesystem::path& path, int& width, int& height, std::string& error) {
  const std::unique_ptr<OIIO::ImageInput> input = OpenPicture(path, error);
  if (!input) return false;
  width = input->spec().width;
  height = input->spec().height;
  return true;
}

struct PictureRows::Reader {
  std::string name;
  std::unique_ptr<OIIO::ImageInput> input;
  OIIO::ImageSpec spec;
  ChannelMap map;
  int channels = 0;
  int rows_per_strip = 0;
  std::vector<float> strip;  // the file's rows [strip_first, strip_end), `channels` samples a pixel
  int strip_first = 0, strip_end = 0;
  int next_row = 0;  // the first row the next band starts at

  // Reads the strip after the one held.
  bool ReadStrip(std::string& error) {
    const int row = strip_end, row_end = std::min(spec.height, row + rows_per_strip);
    if (strip.empty()) {
      strip.resize(static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(rows_per_strip) *
                   static_cast<std::size_t>(channels));
    }
    if (!ReadRows(*input, spec, row, row_end, channels, strip.data(), error)) {
      error = name + ": damaged " + FormatName(*input) + " picture: " + error;
      return false;
    }
    strip_first = row;
    strip_end = row_end;
    return true;
  }

  // Row `row` of the held strip into RGBA floats.
  void CopyRow(int row, float* out) const {
    const std::size_t width = static_cast<std::size_t>(spec.width);
    const float* in = &strip[static_cast<std::size_t>(row - strip_first) * width * static_cast<std::size_t>(channels)];
    for (std::size_t x = 0; x < width; ++x, in += channels, out += 4) {
      for (int c = 0; c < 3; ++c) out[c] = in[map.rgb[c]];
      out[3] = map.alpha >= 0 ? in[map.alpha] : 1.0f;
    }
  }
};

PictureRows::PictureRows() = default;
PictureRows::~PictureRows() = default;

bool PictureRows::Open(const std::filesystem::path& path, std::string& error) {
  reader_ = std::make_unique<Reader>();
  reader_->name = path.string();
  reader_->input = OpenPicture(path, error);
  if (!reader_->input) {
    reader_.reset();
    return false;
  }
  Reader& reader = *reader_;
  reader.spec = reader.input->spec();
  reader.map = MapChannels(reader.spec);
  reader.channels = std::max({reader.map.rgb[0], reader.map.rgb[1], reader.map.rgb[2], reader.map.alpha}) + 1;
  reader.rows_per_strip = RowsPerStrip(reader.spec, reader.channels);
  return true;
}

int PictureRows::Width() const { return reader_ ? reader_->spec.width : 0; }
int PictureRows::Height() const { return reader_ ? reader_->spec.height : 0; }

bool PictureRows::Next(int count, RgbaImage& band, std::string& error) {
  if (!reader_) return false;
  Reader& reader = *reader_;
  const int first = reader.next_row, end = std::min(reader.spec.height, first + std::max(count, 1));
  // A band of the last call's size keeps its memory: bands one after
  // another do not allocate (and touch) new pages each.
  const bool reused = !band.rgba.empty() && band.width == reader.spec.width && band.height == end - first;
  if (!reused) band = RgbaImage{};
  for (int row = first; row < end; ++row) {
    if (row >= reader.strip_end && !reader.ReadStrip(error)) {
      band = RgbaImage{};
      return false;
    }
    if (band.rgba.empty()) {
      band.width = reader.spec.width;
      band.height = end - first;
      band.rgba.resize(static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.height) * 4);
    }
    reader.CopyRow(row, &band.rgba[static_cast<std::size_t>(row - first) * static_cast<std::size_t>(band.width) * 4]);
  }
  reader.next_row = end;
  return true;
}

bool ReadImageFile(const std::filesystem::path& path, RgbaImage& image, std::string& error) {
  PictureRows rows;
  if (!rows.Open(path, error)) return false;
  const std::size_t pixels = static_cast<std::size_t>(rows.Width()) * static_cast<std::size_t>(rows.Height());
  if (!WithinMemoryBudget(pixels * sizeof(float) * 4, "the picture " + path.string(), error)) return false;
  return rows.Next(rows.Height(), image, error);
}

bool ReadImageFileShrunk(const std::filesystem::path& path, int factor, RgbaImage& image, std::string& error) {
  PictureRows rows;
  if (!rows.Open(path, error)) return false;
  factor = std::max(factor, 1);
  const int width = rows.Width(), height = rows.Height();
  const int small_width = (width + factor - 1) / factor, small_height = (height + factor - 1) / factor;
  const std::uint64_t bytes = (std::uint64_t(small_width) * std::uint64_t(small_height) +
                               std::uint64_t(width) * std::uint64_t(factor)) *
                              sizeof(float) * 4;
  if (!WithinMemoryBudget(bytes, "the picture " + path.string() + " shrunk", error)) return false;
  image = RgbaImage{};
  RgbaImage band;
  std::vector<float> sums(static_cast<std::size_t>(small_width) * 4);
  for (int y = 0; y < small_height; ++y) {
    if (!rows.Next(factor, band, error)) {
      image = RgbaImage{};
      return false;
    }
    if (image.rgba.empty()) image = {small_width, small_height, std::vector<float>(std::size_t(small_width) * small_height * 4)};
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (int row = 0; row < band.height; ++row) {
      const float* in = &band.rgba[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) * 4];
      for (int x = 0; x < width; ++x) {
        float* sum = &sums[static_cast<std::size_t>(x / factor) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += in[x * 4 + c];
      }
    }
    float* out = &image.rgba[static_cast<std::size_t>(y) * static_cast<std::size_t>(small_width) * 4];
    for (int x = 0; x < small_width; ++x) {
      const int covered = (std::min(width, (x + 1) * factor) - x * factor) * band.height;
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = sums[static_cast<std::size_t>(x) * 4 + c] / static_cast<float>(covered);
    }
  }
  return true;
}

namespace {

// The image library's writes go to an output file, which checks each one
// and keeps the first failure for Commit: the library does not report every
// failed write itself (a PNG on a full disk came back as written).
class OutputFileProxy final : public OIIO::Filesystem::IOProxy {
 public:
  explicit OutputFileProxy(platform::OutputFile& file) : IOProxy(file.TemporaryPath().string(), Write), file_(file) {}
  const char* proxytype() const override { return "tintora-output"; }
  size_t write(const void* data, size_t size) override {
    const size_t written = pwrite(data, size, m_pos);
    m_pos += static_cast<int64_t>(written);
    return written;
  }
  size_t pwrite(const void* data, size_t size, int64_t offset) override {
    if (offset < 0 || !file_.WriteAt(data, size, static_cast<std::uint64_t>(offset))) return 0;
    end_ = std::max(end_, static_cast<size_t>(offset) + size);
    return size;
  }
  size_t size() const override { return end_; }

 private:
  platform::OutputFile& file_;
  size_t end_ = 0;
};

}  // namespace

struct PictureWriter::Writer {
  std::filesystem::path path;
  int bits = 8;
  int channels = 4;
  int next_row = 0;
  OIIO::ImageSpec spec;
  std::unique_ptr<OIIO::ImageOutput> output;
  platform::OutputFile file;
  std::unique_ptr<OutputFileProxy> proxy;

  // A failed write of the file says more than the library's own words.
  bool Failed(std::string& error) {
    error = file.ErrorNumber() != 0 ? platform::WriteFailureText(file.ErrorNumber(), path)
                                    : path.string() + ": cannot write the picture: " + LibraryError(output->geterror());
    output.reset();  // closes while the proxy is still there
    return false;
  }
  ~Writer() { output.reset(); }
};

PictureWriter::PictureWriter() = default;
PictureWriter::~PictureWriter() = default;

bool PictureWriter::Open(const std::filesystem::path& path, int width, int height, int bits, std::string& error) {
  writer_ = std::make_unique<Writer>();
  Writer& writer = *writer_;
  writer.path = path;
  writer.bits = bits;
  writer.output = OIIO::ImageOutput::create(path.string());
  if (!writer.output) {
    error = path.string() + ": no picture format is known for the extension \"" + path.extension().string() +
            "\" (" + LibraryError("") + ")";
    writer_.reset();
    return false;
  }
  // Formats without alpha (JPEG) get red, green and blue only.
  writer.channels = writer.output->supports("alpha") ? 4 : 3;
  writer.spec = OIIO::ImageSpec(width, height, writer.channels, SampleType(bits));
  if (writer.channels == 4) writer.spec.alpha_channel = 3;
  // The samples are written as they are, not divided by alpha.
  writer.spec.attribute("oiio:UnassociatedAlpha", 1);
  if (!writer.file.Open(path, error)) {
    writer_.reset();
    return false;
  }
  writer.proxy = std::make_unique<OutputFileProxy>(writer.file);
  if (!writer.output->set_ioproxy(writer.proxy.get()) ||
      !writer.output->open(writer.file.TemporaryPath().string(), writer.spec)) {
    return writer.Failed(error);
  }
  return true;
}

bool PictureWriter::Write(const RgbaImage& band, std::string& error) {
  if (!writer_ || !writer_->output) return false;
  Writer& writer = *writer_;
  const std::vector<unsigned char> samples = Samples(band, writer.bits, writer.channels);
  const int y = writer.spec.y + writer.next_row;
  if (!writer.output->write_scanlines(y, y + band.height, 0, SampleType(writer.bits), samples.data())) {
    return writer.Failed(error);
  }
  writer.next_row += band.height;
  return true;
}

bool PictureWriter::Commit(std::string& error) {
  if (!writer_ || !writer_->output) return false;
  Writer& writer = *writer_;
  if (writer.next_row != writer.spec.height) {
    error = writer.path.string() + ": " + std::to_string(writer.next_row) + " of " +
            std::to_string(writer.spec.height) + " rows were written";
    return false;
  }
  if (!writer.output->close()) return writer.Failed(error);
  writer.output.reset();
  return writer.file.Commit(error);
}

bool WriteImageFile(const std::filesystem::path& path, const RgbaImage& image, int bits, std::string& error) {
  PictureWriter writer;
  return writer.Open(path, image.width, image.height, bits, error) && writer.Write(image, error) &&
         writer.Commit(error);
}

bool IsPictureFileName(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (extension.size() < 2) return false;
  extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "tiff:tif,tiff;png:png;..." : every format with its extensions. Movies
  // (read by the library through FFmpeg) are clips, not pictures.
  static const std::string known(OIIO::get_string_attribute("extension_list"));
  std::size_t format_start = 0;
  while (format_start < known.size()) {
    std::size_t format_end = known.find(';', format_start);
    if (format_end == std::string::npos) format_end = known.size();
    const std::string entry = known.substr(format_start, format_end - format_start);
    const std::size_t colon = entry.find(':');
    const std::string format = entry.substr(0, colon);
    if (colon != std::string::npos && format != "ffmpeg" && format != "null" && format != "term" &&
        ListHasWord(std::string_view(entry).substr(colon + 1), extension)) {
      return true;
    }
    format_start = format_end + 1;
  }
  return false;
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

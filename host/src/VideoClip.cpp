#include "host/VideoClip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "host/MemoryBudget.h"
#include "host/RegularFile.h"
#include "platform/OutputFile.h"

namespace host {

namespace {

// Frames larger than pictures may be are refused before decoding.
constexpr int kMaxSide = 32768;
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;
// Encoders count time in ticks whose rate some formats bound (MPEG-4 part
// 2 to 16 bits); a source counting finer is written at its average rate
// by those (H.264 and H.265 take any).
constexpr int kMostTicksPerSecond = 65535;
// Clips with no stated rate are taken at this one.
constexpr AVRational kFallbackRate{25, 1};
// Pixel conversions from the codecs' YUV: chroma interpolated to every
// pixel, with exact rounding. The fast path is off by 4.7 levels RMS on a
// test pattern against a 16-bit conversion (0.6 with exact rounding), and
// about a level darker on photographs, which the match then learns as part
// of the look. Exact rounding costs about 17 ms more per 1080p frame on one
// core, a fraction of the encoder's time.
constexpr int kDecodedScalerFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
// To the encoder's YUV, with exact rounding (its fast path gains little).
constexpr int kEncodedScalerFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The library's last error line: the reason a decoder gives for a damaged
// frame, which its result codes do not carry. Decoders log from threads of
// their own, so the line is kept for the process, not per thread.
std::mutex library_error_mutex;
std::string last_library_error;
// The containers' own error lines (a reader that loses its way in damaged
// data ends as if the clip were complete), kept apart from the decoders'.
std::string last_container_error;

bool IsContainer(void* object) {
  return object != nullptr && *static_cast<const AVClass* const*>(object) == avformat_get_class();
}

void KeepLibraryErrors(void* object, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int print_prefix = 1;
  av_log_format_line2(object, level, format, arguments, line, sizeof line, &print_prefix);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return;
  const std::lock_guard lock(library_error_mutex);
  last_library_error = text;
  if (IsContainer(object)) last_container_error = text;
}

// FFmpeg's own chatter (encoder statistics, warnings) stays off the
// console; failures come back as results and are reported with the file,
// with the library's own last error line where it gave one.
void QuietLibraries() {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(KeepLibraryErrors);
    return true;
  }();
  (void)quiet;
}

// ": <the line kept>", or nothing; taking it clears it.
std::string TakeReason(std::string& kept) {
  const std::lock_guard lock(library_error_mutex);
  std::string reason;
  if (!kept.empty()) reason = ": " + kept;
  kept.clear();
  return reason;
}

// The library's last error line, as a reason.
std::string LibraryReason() { return TakeReason(last_library_error); }

// The container's last error line, as a reason.
std::string ContainerReason() { return TakeReason(last_container_error); }

void ForgetLibraryError() {
  const std::lock_guard lock(library_error_mutex);
  last_library_error.clear();
}

// Codecs hold whole frames (the encoder's look-ahead, B-frames and
// references, each frame thread's own), so their memory grows with the frame
// size times the frames held. Frames larger than 2K are coded with settings
// that hold few.
constexpr std::int64_t kLargeFramePixels = std::int64_t{2048} * 1152;

bool IsLargeFrame(int width, int height) { return std::int64_t{width} * height > kLargeFramePixels; }

// The encoder's look-ahead holds its frames in memory (40 by default: about
// a gigabyte at 2160p); 10 keeps the rate control's use of it. Large frames
// are encoded by one thread per slice of the frame (frame threads hold a
// frame each) with a look-ahead of one frame, one reference frame and no
// B-frames: libx264 then takes about 190 MB at 2160p instead of 850 MB; at
// the same CRF the picture is as good, the file some 10 % larger.
void HoldFewFrames(AVCodecContext& codec, bool large) {
  av_opt_set(codec.priv_data, "rc-lookahead", large ? "1" : "10", 0);
  if (!large) return;
  codec.thread_type = FF_THREAD_SLICE;
  codec.refs = 1;
  codec.max_b_frames = 0;
}

bool AcceptableSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         std::int64_t{width} * height <= kMaxPixels;
}

// YUV sources say which matrix they use; those that do not get the usual
// one of their size.
int MatrixOf(AVColorSpace space, int height) {
  if (space != AVCOL_SPC_UNSPECIFIED && space != AVCOL_SPC_RGB) return space;
  return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
}

struct FormatInputCloser {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using FormatInput = std::unique_ptr<AVFormatContext, FormatInputCloser>;

struct CodecFreer {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;

struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFreer>;

struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

struct ScalerFreer {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

bool OpenInput(const std::filesystem::path& path, FormatInput& input, std::string& error) {
  QuietLibraries();
  if (!IsRegularFile(path, error)) return false;
  AVFormatContext* format = nullptr;
  int result = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (result < 0) {
    error = path.string() + ": cannot read the clip (" + AvError(result) + ")";
    return false;
  }
  input.reset(format);
  result = avformat_find_stream_info(format, nullptr);
  if (result < 0) {
    error = path.string() + ": damaged clip (" + AvError(result) + ")";
    return false;
  }
  ContainerReason();  // what opening said is not about the clip's end
  return true;
}

}  // namespace

bool IsClipFileName(const std::filesystem::path& path) {
  if (path.extension().string().size() < 2 || IsPictureFileName(path)) return false;
  const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
  return format != nullptr && format->video_codec != AV_CODEC_ID_NONE &&
         std::strcmp(format->name, "image2") != 0 && (format->flags & AVFMT_NOFILE) == 0;
}

// ------------------------------------------------------------------ reader

struct ClipReader::State {
  std::filesystem::path path;
  FormatInput format;
  Codec codec;
  int stream = -1;
  bool has_audio = false;
  bool draining = false;
  Frame frame{av_frame_alloc()};
  Packet packet{av_packet_alloc()};
  Scaler scaler;
  // The last frame's converted samples (ConvertToSamples): `deep` for
  // sources of more than 8 bits, else `shallow`.
  std::vector<std::uint16_t> deep;
  std::vector<std::uint8_t> shallow;
  bool held_deep = false;
  int held_width = 0, held_height = 0;
  std::int64_t frames_read = 0;
  std::int64_t last_time = -1;  // the last frame's presentation time (stream ticks from the start)
  bool decoded_whole = false;   // a frame decoded without damage
  std::int64_t leading_skipped = 0;
  std::int64_t first_time = -1;  // the first frame's presentation time, as last_time
  std::string broken_end;        // the library's reason when the container's data broke off

  const AVStream* Stream() const { return format->streams[stream]; }
  bool Decode(std::string& error);
  bool IsCorrupt() const;
  bool SkipsLeading();
  bool EndOfClip(std::string& error) const;
  bool NothingDecoded(std::string& error) const;
  bool CheckDecoded(std::string& error);
  bool CheckSize(std::string& error) const;
  bool IsDeep() const;
  SwsContext* ScalerTo(AVPixelFormat target, std::string& error);
  bool ConvertToSamples(std::string& error);
  bool Convert(RgbaImage& image, std::string& error);
  bool Convert(OwnedWorld& world, PF_PixelFormat format, std::string& error);
};

ClipReader::ClipReader() : state_(std::make_unique<State>()) {}
ClipReader::~ClipReader() = default;

bool ClipReader::Open(const std::filesystem::path& path, std::string& error) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.path = path;
  if (!OpenInput(path, s.format, error)) return false;
  const AVCodec* decoder = nullptr;
  s.stream = av_find_best_stream(s.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (s.stream < 0 || decoder == nullptr) {
    error = path.string() + ": the clip has no video this host can decode";
    return false;
  }
  const AVCodecParameters* parameters = s.Stream()->codecpar;
  if (!AcceptableSize(parameters->width, parameters->height)) {
    error = path.string() + ": unsupported frame size " + std::to_string(parameters->width) + "x" +
            std::to_string(parameters->height);
    return false;
  }
  // A frame as a float picture is the most a frame is held as; the
  // container's stated size is checked before the decoder allocates.
  const std::uint64_t frame_bytes = static_cast<std::uint64_t>(parameters->width) *
                                    static_cast<std::uint64_t>(parameters->height) * sizeof(float) * 4;
  if (!WithinMemoryBudget(frame_bytes, "a frame of " + path.string(), error)) return false;
  s.has_audio = av_find_best_stream(s.format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
  s.codec.reset(avcodec_alloc_context3(decoder));
  int result = s.codec ? avcodec_parameters_to_context(s.codec.get(), parameters) : AVERROR(ENOMEM);
  if (result >= 0) {
    s.codec->thread_count = 0;  // as many threads as the process may use cores
    // Frame threads hold a frame and its references each; large frames are
    // decoded by slices instead (in parallel where the clip has several).
    if (IsLargeFrame(parameters->width, parameters->height)) s.codec->thread_type = FF_THREAD_SLICE;
    // Damaged frames come out marked, to be refused, instead of being
    // dropped without a word.
    s.codec->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
  }
  if (result >= 0) result = avcodec_open2(s.codec.get(), decoder, nullptr);
  if (result < 0) {
    error = path.string() + ": cannot decode the clip's video (" + AvError(result) + ")";
    return false;
  }
  return true;
}

bool ClipReader::ReadFrame(RgbaImage& image, std::string& error) {
  return state_->Decode(error) && state_->Convert(image, error);
}

bool ClipReader::ReadFrame(OwnedWorld& world, std::string& error, PF_PixelFormat format) {
  return state_->Decode(error) && state_->Convert(world, format, error);
}

// Leaves the next decoded frame in `frame`.
bool ClipReader::State::Decode(std::string& error) {
  error.clear();
  if (!codec) {
    error = "no clip is open";
    return false;
  }
  for (;;) {
    int result = avcodec_receive_frame(codec.get(), frame.get());
    if (result == 0 && SkipsLeading()) continue;
    if (result == 0) return CheckDecoded(error) && CheckSize(error);
    if (result == AVERROR_EOF) return EndOfClip(error);
    if (result != AVERROR(EAGAIN)) {
      error = path.string() + ": damaged video at frame " + std::to_string(frames_read) + " (" +
              AvError(result) + ")" + LibraryReason();
      return false;
    }
    result = av_read_frame(format.get(), packet.get());
    if (result == AVERROR_EOF) {
      // A container whose data breaks off (overwritten or cut in the middle)
      // ends as if it were complete; its error line on the way is the sign.
      broken_end = ContainerReason();
      avcodec_send_packet(codec.get(), nullptr);  // the decoder gives what it holds
      continue;
    }
    if (result < 0) {
      error = path.string() + ": damaged clip after frame " + std::to_string(frames_read) + " (" +
              AvError(result) + ")" + LibraryReason();
      return false;
    }
    if (packet->stream_index == stream) result = avcodec_send_packet(codec.get(), packet.get());
    av_packet_unref(packet.get());
    if (result < 0 && result != AVERROR(EAGAIN)) {
      error = path.string() + ": damaged video at frame " + std::to_string(frames_read) + " (" +
              AvError(result) + ")" + LibraryReason();
      return false;
    }
  }
}

bool ClipReader::State::IsCorrupt() const {
  return (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0;
}

// A clip cut between key frames (a stream copy from the middle of a group
// of pictures) starts with frames that refer to frames before its start:
// until the first frame that decodes whole, such frames are left out and
// counted, rather than the clip refused.
bool ClipReader::State::SkipsLeading() {
  if (decoded_whole || !IsCorrupt()) return false;
  ++leading_skipped;
  av_frame_unref(frame.get());
  return true;
}

// The end of a clip whose data broke off is a damaged clip, not a shorter
// one: graded, it would lose the rest without a word.
bool ClipReader::State::EndOfClip(std::string& error) const {
  if (broken_end.empty()) return NothingDecoded(error);
  error = path.string() + ": damaged clip after frame " + std::to_string(frames_read) +
          " (its data breaks off before the end)" + broken_end;
  return false;
}

// The end of a clip none of whose frames decoded whole is a damaged clip,
// not an empty one.
bool ClipReader::State::NothingDecoded(std::string& error) const {
  if (decoded_whole || leading_skipped == 0) return false;
  error = path.string() + ": damaged video: none of its " + std::to_string(leading_skipped) +
          " frame(s) decodes" + LibraryReason();
  return false;
}

// A frame the decoder made from damaged data (concealed, partly grey or
// blocky) is refused rather than graded as if it were the clip.
bool ClipReader::State::CheckDecoded(std::string& error) {
  if (!IsCorrupt()) {
    decoded_whole = true;
    ForgetLibraryError();
    const std::int64_t stamp = frame->best_effort_timestamp;
    const std::int64_t start = Stream()->start_time != AV_NOPTS_VALUE ? Stream()->start_time : 0;
    last_time = stamp != AV_NOPTS_VALUE ? std::max<std::int64_t>(stamp - start, 0) : -1;
    if (frames_read == 0) first_time = last_time;
    return true;
  }
  std::string reason = LibraryReason();
  if (reason.empty()) {
    reason = (frame->decode_error_flags & FF_DECODE_ERROR_MISSING_REFERENCE) != 0   ? ": a frame it refers to is missing"
             : (frame->decode_error_flags & FF_DECODE_ERROR_INVALID_BITSTREAM) != 0 ? ": invalid data"
                                                                                    : ": the decoder marked it corrupt";
  }
  error = path.string() + ": damaged video at frame " + std::to_string(frames_read) + reason;
  av_frame_unref(frame.get());
  return false;
}

bool ClipReader::State::CheckSize(std::string& error) const {
  if (frame->width == Stream()->codecpar->width && frame->height == Stream()->codecpar->height) return true;
  error = path.string() + ": the clip changes its frame size at frame " + std::to_string(frames_read);
  return false;
}

bool ClipReader::State::IsDeep() const {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  return descriptor != nullptr && descriptor->comp[0].depth > 8;
}

// The decoded frame's converter to `target`, in the source's matrix and
// range.
SwsContext* ClipReader::State::ScalerTo(AVPixelFormat target, std::string& error) {
  const int width = frame->width, height = frame->height;
  scaler.reset(sws_getCachedContext(scaler.release(), width, height,
                                    static_cast<AVPixelFormat>(frame->format), width, height, target,
                                    kDecodedScalerFlags, nullptr, nullptr, nullptr));
  if (!scaler) {
    error = path.string() + ": cannot convert the clip's pixels";
    return nullptr;
  }
  const int* matrix = sws_getCoefficients(MatrixOf(frame->colorspace, height));
  sws_setColorspaceDetails(scaler.get(), matrix, frame->color_range == AVCOL_RANGE_JPEG, matrix, 1,
                           0, 1 << 16, 1 << 16);
  return scaler.get();
}

// The decoded frame converted into the samples the reader holds: 8-bit
// alpha, red, green, blue for 8-bit sources, 16-bit red, green, blue, alpha
// for deeper ones.
bool ClipReader::State::ConvertToSamples(std::string& error) {
  const int width = frame->width, height = frame->height;
  const bool is_deep = IsDeep();
  // 8-bit sources convert to the same alpha, red, green, blue bytes as an
  // 8-bit world gets (ReadFrame into a world), so both hold one picture.
  SwsContext* converter = ScalerTo(is_deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_ARGB, error);
  if (converter == nullptr) return false;
  const std::size_t samples = std::size_t(width) * std::size_t(height) * 4;
  std::uint8_t* planes[4] = {};
  int strides[4] = {width * 4 * (is_deep ? 2 : 1), 0, 0, 0};
  held_deep = is_deep;
  if (is_deep) {
    deep.resize(samples);
    planes[0] = reinterpret_cast<std::uint8_t*>(deep.data());
  } else {
    shallow.resize(samples);
    planes[0] = shallow.data();
  }
  sws_scale(converter, frame->data, frame->linesize, 0, height, planes, strides);
  held_width = width;
  held_height = height;
  av_frame_unref(frame.get());
  ++frames_read;
  return true;
}

bool ClipReader::State::Convert(RgbaImage& image, std::string& error) {
  if (!ConvertToSamples(error)) return false;
  const std::size_t samples = std::size_t(held_width) * std::size_t(held_height) * 4;
  image.width = held_width;
  image.height = held_height;
  image.rgba.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    // ARGB bytes to RGBA samples: red, green and blue come one byte later.
    image.rgba[i] = held_deep ? static_cast<float>(deep[i]) / 65535.0f
                              : static_cast<float>(shallow[i % 4 == 3 ? i - 3 : i + 1]) / 255.0f;
  }
  return true;
}

namespace {

// Samples of the converter's output (8-bit alpha, red, green, blue or
// 16-bit red, green, blue, alpha) as a world's pixel: the levels a float
// picture of them (level / 255 or / 65535) gives the world.
template <typename Sample>
void WorldPixelFrom(const Sample* samples, int depth, std::uint8_t* pixel) {
  const bool deep = sizeof(Sample) == 2;
  const float white = deep ? 65535.0f : 255.0f;
  const float red = static_cast<float>(samples[deep ? 0 : 1]) / white;
  const float green = static_cast<float>(samples[deep ? 1 : 2]) / white;
  const float blue = static_cast<float>(samples[deep ? 2 : 3]) / white;
  const float alpha = static_cast<float>(samples[deep ? 3 : 0]) / white;
  if (depth == 8) {
    const auto level = [](float v) { return static_cast<A_u_short>(std::lround(std::clamp(v, 0.0f, 1.0f) * 32768.0f)); };
    const PF_Pixel16 value{level(alpha), level(red), level(green), level(blue)};
    std::memcpy(pixel, &value, sizeof value);
  } else {
    const PF_PixelFloat value{alpha, red, green, blue};
    std::memcpy(pixel, &value, sizeof value);
  }
}

// A row whose converter samples fill its start becomes a row of 16-bit or
// float pixels in place: from the last pixel back, each written where no
// sample still to be read lies.
template <typename Sample>
void WidenRow(std::uint8_t* row, int width, int depth) {
  for (int x = width - 1; x >= 0; --x) {
    Sample samples[4];
    std::memcpy(samples, row + static_cast<std::size_t>(x) * sizeof samples, sizeof samples);
    WorldPixelFrom(samples, depth, row + static_cast<std::size_t>(x) * depth);
  }
}

}  // namespace

bool ClipReader::State::Convert(OwnedWorld& world, PF_PixelFormat format, std::string& error) {
  const int depth = BytesPerPixel(format);
  const bool is_deep = IsDeep();
  if (is_deep && depth == 4) {  // rounded to 8 bits exactly as the picture would be
    RgbaImage image;
    if (!Convert(image, error)) return false;
    world = WorldFromImage(image, format);
    return true;
  }
  const int width = frame->width, height = frame->height;
  SwsContext* converter = ScalerTo(is_deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_ARGB, error);
  if (converter == nullptr) return false;
  const PF_EffectWorld& held = world.World();
  const bool fits = held.data != nullptr && world.Format() == format && held.width == width &&
                    held.height == height && held.rowbytes >= width * depth;
  if (!fits) world = OwnedWorld(width, height, format);  // else every pixel is written anew
  // The converter writes the start of each of the world's rows; deeper
  // worlds then widen its samples in place.
  auto* pixels = reinterpret_cast<std::uint8_t*>(world.World().data);
  const int stride = static_cast<int>(world.World().rowbytes);
  std::uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
  const int strides[4] = {stride, 0, 0, 0};
  sws_scale(converter, frame->data, frame->linesize, 0, height, planes, strides);
  av_frame_unref(frame.get());
  if (depth != 4) {
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      if (is_deep) {
        WidenRow<std::uint16_t>(row, width, depth);
      } else {
        WidenRow<std::uint8_t>(row, width, depth);
      }
    }
  }
  ++frames_read;
  return true;
}

bool ClipReader::ReadFrameSamples(std::string& error) {
  return state_->Decode(error) && state_->ConvertToSamples(error);
}

bool ClipReader::FrameRows(int top, int rows, PF_PixelFormat format, OwnedWorld& band, std::string& error) const {
  const State& s = *state_;
  const int width = s.held_width;
  if (top < 0 || rows <= 0 || top + rows > s.held_height) {
    error = s.path.string() + ": rows " + std::to_string(top) + " to " + std::to_string(top + rows) +
            " asked of a frame of " + std::to_string(s.held_height) + " rows";
    return false;
  }
  const std::size_t first = std::size_t(top) * std::size_t(width) * 4;
  const std::size_t samples = std::size_t(rows) * std::size_t(width) * 4;
  const int depth = BytesPerPixel(format);
  if (s.held_deep && depth == 4) {  // rounded to 8 bits exactly as the picture would be
    RgbaImage part;
    part.width = width;
    part.height = rows;
    part.rgba.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) part.rgba[i] = static_cast<float>(s.deep[first + i]) / 65535.0f;
    band = WorldFromImage(part, format);
    return true;
  }
  const PF_EffectWorld& held = band.World();
  const bool fits = held.data != nullptr && band.Format() == format && held.width == width && held.height == rows &&
                    held.rowbytes >= width * depth;
  if (!fits) band = OwnedWorld(width, rows, format);  // else every pixel is written anew
  // Each row's samples go to the start of the band's row; deeper worlds
  // then widen them in place, as a whole frame's rows are.
  const std::size_t row_bytes = std::size_t(width) * 4 * (s.held_deep ? 2 : 1);
  const auto* source =
      s.held_deep ? reinterpret_cast<const std::uint8_t*>(s.deep.data() + first) : s.shallow.data() + first;
  auto* pixels = reinterpret_cast<std::uint8_t*>(band.World().data);
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * band.World().rowbytes;
    std::memcpy(row, source + std::size_t(y) * row_bytes, row_bytes);
    if (depth == 4) continue;
    if (s.held_deep) {
      WidenRow<std::uint16_t>(row, width, depth);
    } else {
      WidenRow<std::uint8_t>(row, width, depth);
    }
  }
  return true;
}

std::string ClipReader::LeadingNote() const {
  const State& s = *state_;
  if (s.leading_skipped == 0) return {};
  std::string note = "the first " + std::to_string(s.leading_skipped) + " frame(s) of " + s.path.string() +
                     " refer to frames before its start (a clip cut between key frames) and cannot be decoded; they "
                     "were left out";
  if (s.first_time >= 0 && s.format) {
    char start[32];
    std::snprintf(start, sizeof start, "%.2f", static_cast<double>(s.first_time) * av_q2d(s.Stream()->time_base));
    note += ": the graded frames start with the first whole frame, ";
    note += start;
    note += " s into the clip";
  }
  return note;
}

const std::filesystem::path& ClipReader::Path() const { return state_->path; }
std::int64_t ClipReader::LastFrameTime() const { return state_->last_time; }
int ClipReader::Width() const { return state_->codec ? state_->Stream()->codecpar->width : 0; }
int ClipReader::Height() const { return state_->codec ? state_->Stream()->codecpar->height : 0; }
bool ClipReader::HasAudio() const { return state_->has_audio; }

ClipRate ClipReader::FrameRate() const {
  if (!state_->codec) return {};
  AVRational rate = state_->Stream()->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = state_->Stream()->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = kFallbackRate;
  return {rate.num, rate.den};
}

std::int64_t ClipReader::FrameCountEstimate() const {
  if (!state_->codec) return 0;
  if (FrameCountIsStated()) return state_->Stream()->nb_frames;
  return static_cast<std::int64_t>(std::llround(DurationSeconds() * FrameRate().PerSecond()));
}

bool ClipReader::FrameCountIsStated() const { return state_->codec && state_->Stream()->nb_frames > 0; }

double ClipReader::DurationSeconds() const {
  if (!state_->codec) return 0.0;
  const AVStream* stream = state_->Stream();
  return stream->duration != AV_NOPTS_VALUE ? stream->duration * av_q2d(stream->time_base)
         : state_->format->duration != AV_NOPTS_VALUE
             ? static_cast<double>(state_->format->duration) / AV_TIME_BASE
             : 0.0;
}

// ------------------------------------------------------------------ writer

struct ClipWriter::State {
  std::filesystem::path path;
  // The clip is written under the output's temporary name and takes the
  // clip's name only when Finish has written all of it.
  platform::OutputFile file;
  AVFormatContext* format = nullptr;
  Codec codec;
  AVStream* video = nullptr;
  Frame frame{av_frame_alloc()};
  Packet packet{av_packet_alloc()};
  Scaler scaler;                       // from 16-bit RGBA samples
  Scaler world_scaler;                 // from 8-bit worlds (alpha, red, green, blue)
  std::vector<std::uint16_t> samples;  // a picture's, for the encoder
  int next_row = 0;                    // the row of the frame the next rows given start at
  PF_PixelFormat rows_format = 0;      // of the rows given of the frame so far
  // Rows on their way to the converter, packed one after another in its
  // input format (ConvertRows).
  std::vector<std::uint16_t> strip;
  std::size_t strip_row_samples = 0;  // 16-bit units a row takes in the strip
  int strip_top = 0;                  // the frame row of the strip's first row
  int strip_rows = 0;                 // rows in the strip
  std::int64_t next_pts = 0;
  std::int64_t frame_ticks = 1;  // one frame at the average rate, in the encoder's ticks
  AVRational source_time_base{0, 1};
  bool header_written = false;
  bool finished = false;
  // The source's audio, read from a demuxer of its own and written as the
  // video reaches its time.
  FormatInput audio_source;
  int audio_in = -1;
  AVStream* audio_out = nullptr;
  Packet audio_packet{av_packet_alloc()};
  bool audio_pending = false;
  std::int64_t audio_offset = 0;  // the source video's start, in the audio's time base
  std::string audio_note;
  int width = 0, height = 0;  // the source's frames; the encoder's may be a pixel larger
  std::string size_note;

  // A clip not finished is dropped: the temporary goes with `file`.
  ~State() {
    if (format != nullptr) {
      if ((format->oformat->flags & AVFMT_NOFILE) == 0) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
  // What a failed step says: a failed write in the user's words ("no space
  // left on the disk writing <clip>"), anything else with FFmpeg's reason.
  std::string Failure(const std::string& what, int code) const {
    if (code < 0 && AVUNERROR(code) > 0 && AVUNERROR(code) < 4096) {
      const int error_number = AVUNERROR(code);
      if (error_number == ENOSPC || error_number == EFBIG || error_number == EIO || error_number == EDQUOT) {
        return platform::WriteFailureText(error_number, path);
      }
    }
    // The muxer's own line says what was wrong with what it was given
    // (a damaged source's audio timestamps, say).
    return path.string() + ": " + what + (code < 0 ? " (" + AvError(code) + ")" : "") + LibraryReason();
  }
  bool SetUpAudio(const ClipReader& source, std::string& error);
  bool CheckFrame(int frame_width, int frame_height, std::string& error);
  bool CheckRows(const PF_EffectWorld& rows, std::string& error);
  void PadEdges();
  void ConvertRows(const PF_EffectWorld& rows, PF_PixelFormat format);
  void ConvertStrip(SwsContext* converter, int rows);
  bool EncodeFrom(SwsContext* converter, const std::uint8_t* pixels, int stride, std::int64_t source_time,
                  std::string& error);
  bool EncodeFrame(std::int64_t source_time, std::string& error);
  bool Encode(const AVFrame* frame, std::string& error);
  bool CopyAudioUntil(double seconds, std::string& error);
};

ClipWriter::ClipWriter() : state_(std::make_unique<State>()) {}
ClipWriter::~ClipWriter() = default;

bool ClipWriter::State::SetUpAudio(const ClipReader& source, std::string& error) {
  if (!source.HasAudio()) return true;
  if (!OpenInput(source.Path(), audio_source, error)) return false;
  audio_in = av_find_best_stream(audio_source.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const int video_in =
      av_find_best_stream(audio_source.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (audio_in < 0) return true;
  const AVStream* in = audio_source->streams[audio_in];
  if (avformat_query_codec(format->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
    audio_note = std::string("the audio (") + avcodec_get_name(in->codecpar->codec_id) +
                 ") cannot go into a " + format->oformat->name + " file, so it was left out";
    audio_source.reset();
    audio_in = -1;
    return true;
  }
  audio_out = avformat_new_stream(format, nullptr);
  if (audio_out == nullptr || avcodec_parameters_copy(audio_out->codecpar, in->codecpar) < 0) {
    error = "cannot add the audio to " + path.string();
    return false;
  }
  audio_out->codecpar->codec_tag = 0;
  audio_out->time_base = in->time_base;
  if (video_in >= 0 && audio_source->streams[video_in]->start_time != AV_NOPTS_VALUE) {
    const AVStream* video_stream = audio_source->streams[video_in];
    audio_offset = av_rescale_q(video_stream->start_time, video_stream->time_base, in->time_base);
  }
  return true;
}

bool ClipWriter::Open(const std::filesystem::path& path, const ClipReader& source,
                      std::string& error) {
  QuietLibraries();
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.path = path;
  const auto fail = [&](const std::string& what, int code) {
    error = s.Failure(what, code);
    return false;
  };
  int result = avformat_alloc_output_context2(&s.format, nullptr, nullptr, path.c_str());
  if (result < 0 || s.format == nullptr)
    return fail("no clip format is known for this extension", result);
  const AVCodec* encoder = avcodec_find_encoder(s.format->oformat->video_codec);
  if (encoder == nullptr) return fail("no video encoder for this container", -1);
  s.video = avformat_new_stream(s.format, nullptr);
  s.codec.reset(avcodec_alloc_context3(encoder));
  if (s.video == nullptr || !s.codec) return fail("cannot set up the encoder", AVERROR(ENOMEM));

  const ClipRate rate = source.FrameRate();
  AVCodecContext& codec = *s.codec;
  codec.width = source.Width();
  codec.height = source.Height();
  codec.framerate = AVRational{rate.numerator, rate.denominator};
  // Frames keep the source's own times (a clip whose rate changes keeps
  // them, and its audio stays in sync): the encoder counts in the source
  // stream's ticks where its format allows that.
  s.source_time_base = source.state_->format ? source.state_->Stream()->time_base : AVRational{0, 1};
  const bool any_ticks = encoder->id == AV_CODEC_ID_H264 || encoder->id == AV_CODEC_ID_HEVC;
  const bool source_ticks = s.source_time_base.num > 0 && s.source_time_base.den > 0 &&
                            (any_ticks || s.source_time_base.den <= kMostTicksPerSecond);
  codec.time_base = source_ticks ? s.source_time_base : av_inv_q(codec.framerate);
  s.frame_ticks = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(codec.framerate), codec.time_base));
  // 4:2:0 where the encoder has it (what players expect), else its best.
  codec.pix_fmt = encoder->pix_fmts != nullptr ? encoder->pix_fmts[0] : AV_PIX_FMT_YUV420P;
  for (const AVPixelFormat* format = encoder->pix_fmts;
       format != nullptr && *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == AV_PIX_FMT_YUV420P) codec.pix_fmt = AV_PIX_FMT_YUV420P;
  }
  // Formats with chroma at half resolution (4:2:0, 4:2:2) take only even
  // sizes: an odd source gets one repeated column or row.
  s.width = codec.width;
  s.height = codec.height;
  if (const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(codec.pix_fmt); layout != nullptr) {
    const int across = 1 << layout->log2_chroma_w, down = 1 << layout->log2_chroma_h;
    codec.width = (codec.width + across - 1) / across * across;
    codec.height = (codec.height + down - 1) / down * down;
  }
  if (codec.width != s.width || codec.height != s.height) {
    s.size_note = "the " + std::to_string(s.width) + "x" + std::to_string(s.height) + " frames were written as " +
                  std::to_string(codec.width) + "x" + std::to_string(codec.height) + " (the last column or row repeated): the " +
                  encoder->name + " encoder takes only even sizes in " + av_get_pix_fmt_name(codec.pix_fmt);
  }
  codec.colorspace = AVCOL_SPC_BT709;
  codec.color_primaries = AVCOL_PRI_BT709;
  codec.color_trc = AVCOL_TRC_BT709;
  codec.color_range = AVCOL_RANGE_MPEG;
  av_opt_set(codec.priv_data, "crf", "18", 0);  // visually lossless for H.264 and H.265
  codec.thread_count = 0;                       // the encoder's own choice for the cores the process may use
  HoldFewFrames(codec, IsLargeFrame(codec.width, codec.height));
  if ((s.format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
    codec.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  result = avcodec_open2(&codec, encoder, nullptr);
  if (result < 0) return fail(std::string("cannot open the ") + encoder->name + " encoder", result);
  result = avcodec_parameters_from_context(s.video->codecpar, &codec);
  if (result < 0) return fail("cannot set up the video stream", result);
  s.video->time_base = codec.time_base;
  s.video->avg_frame_rate = codec.framerate;

  if (!s.SetUpAudio(source, error)) return false;
  if ((s.format->oformat->flags & AVFMT_NOFILE) == 0) {
    if (!s.file.Open(path, error)) return false;
    result = avio_open(&s.format->pb, s.file.TemporaryPath().c_str(), AVIO_FLAG_WRITE);
    if (result < 0) return fail("cannot create the file", result);
  }
  result = avformat_write_header(s.format, nullptr);
  if (result < 0) return fail("cannot start the clip", result);
  s.header_written = true;

  s.frame->format = codec.pix_fmt;
  s.frame->width = codec.width;
  s.frame->height = codec.height;
  result = av_frame_get_buffer(s.frame.get(), 0);
  if (result < 0) return fail("cannot allocate a frame", result);
  const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
  for (const auto& [converter, source] : {std::make_pair(&s.scaler, AV_PIX_FMT_RGBA64LE),
                                          std::make_pair(&s.world_scaler, AV_PIX_FMT_ARGB)}) {
    converter->reset(sws_getContext(s.width, s.height, source, s.width, s.height, codec.pix_fmt,
                                    kEncodedScalerFlags, nullptr, nullptr, nullptr));
    if (!*converter) return fail("cannot convert pixels for the encoder", -1);
    sws_setColorspaceDetails(converter->get(), matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);
  }
  return true;
}

bool ClipWriter::State::CheckFrame(int frame_width, int frame_height, std::string& error) {
  if (!header_written || finished) {
    error = "the clip is not open for writing";
    return false;
  }
  if (frame_width != width || frame_height != height) {
    error = path.string() + ": a frame of another size";
    return false;
  }
  if (next_row != 0) {
    error = path.string() + ": a whole frame given while only " + std::to_string(next_row) + " rows of the one before were";
    return false;
  }
  return true;
}

// Rows go on from where the rows given before ended, as wide as the clip
// and no further than its last row.
bool ClipWriter::State::CheckRows(const PF_EffectWorld& rows, std::string& error) {
  if (!header_written || finished) {
    error = "the clip is not open for writing";
    return false;
  }
  if (rows.width != width || rows.height <= 0 || rows.height > height - next_row) {
    error = path.string() + ": " + std::to_string(rows.width) + "x" + std::to_string(rows.height) + " rows given at row " +
            std::to_string(next_row) + " of a " + std::to_string(width) + "x" + std::to_string(height) + " frame";
    return false;
  }
  return true;
}

// An encoder frame a pixel wider or higher than the source's repeats the
// source's last column or row there (its chroma already covers it: the
// scaler rounds chroma sizes up).
void ClipWriter::State::PadEdges() {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(codec->pix_fmt);
  const int sample = descriptor != nullptr ? std::max(1, static_cast<int>(descriptor->comp[0].step)) : 1;
  std::uint8_t* luma = frame->data[0];
  const int stride = frame->linesize[0];
  if (codec->width > width) {
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = luma + static_cast<std::ptrdiff_t>(y) * stride;
      std::memcpy(row + width * sample, row + (width - 1) * sample, static_cast<std::size_t>(sample));
    }
  }
  if (codec->height > height) {
    std::memcpy(luma + static_cast<std::ptrdiff_t>(height) * stride, luma + static_cast<std::ptrdiff_t>(height - 1) * stride,
                static_cast<std::size_t>(codec->width) * static_cast<std::size_t>(sample));
  }
}

namespace {

// The encoder's 16-bit level of a sample in 0 .. 1.
std::uint16_t EncoderLevel(float v) {
  return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
}

// Rows go to the converter through its input format this many at a time
// (under a megabyte at 2160p), not a whole frame of them.
constexpr int kStripRows = 32;

// A 16-bit or float world's pixel as the encoder's 16-bit red, green, blue,
// alpha samples, with the levels its float picture would give.
void SamplesOfPixel(const std::uint8_t* pixel, bool is_float, std::uint16_t* out) {
  float alpha, red, green, blue;
  if (is_float) {
    PF_PixelFloat value;
    std::memcpy(&value, pixel, sizeof value);
    alpha = value.alpha, red = value.red, green = value.green, blue = value.blue;
  } else {
    PF_Pixel16 value;
    std::memcpy(&value, pixel, sizeof value);
    const float scale = 1.0f / 32768.0f;
    alpha = value.alpha * scale, red = value.red * scale, green = value.green * scale, blue = value.blue * scale;
  }
  out[0] = EncoderLevel(red), out[1] = EncoderLevel(green), out[2] = EncoderLevel(blue), out[3] = EncoderLevel(alpha);
}

}  // namespace

bool ClipWriter::WriteFrame(const RgbaImage& image, std::string& error, std::int64_t source_time) {
  State& s = *state_;
  if (!s.CheckFrame(image.width, image.height, error)) return false;
  // The converter reads a pixel past the last row of an odd width (see
  // ConvertRows): that row's own last pixel.
  s.samples.resize(image.rgba.size() + 4);
  for (std::size_t i = 0; i < image.rgba.size(); ++i) s.samples[i] = EncoderLevel(image.rgba[i]);
  std::copy_n(s.samples.end() - 8, 4, s.samples.end() - 4);
  return s.EncodeFrom(s.scaler.get(), reinterpret_cast<const std::uint8_t*>(s.samples.data()),
                      image.width * 8, source_time, error);
}

bool ClipWriter::WriteFrame(const PF_EffectWorld& world, PF_PixelFormat format, std::string& error,
                            std::int64_t source_time) {
  return state_->CheckFrame(world.width, world.height, error) && WriteRows(world, format, error, source_time);
}

bool ClipWriter::WriteRows(const PF_EffectWorld& rows, PF_PixelFormat format, std::string& error,
                           std::int64_t source_time) {
  State& s = *state_;
  if (!s.CheckRows(rows, error)) return false;
  if (s.next_row == 0) {
    const int result = av_frame_make_writable(s.frame.get());
    if (result < 0) {
      error = s.path.string() + ": " + AvError(result);
      return false;
    }
    s.rows_format = format;
  } else if (format != s.rows_format) {
    error = s.path.string() + ": rows of another pixel format within a frame";
    return false;
  }
  s.ConvertRows(rows, format);
  s.next_row += rows.height;
  if (s.next_row < s.height) return true;
  s.next_row = 0;
  return s.EncodeFrame(source_time, error);
}

// Rows of a world into the encoder's frame, after the rows given before.
// The converter takes a frame's rows in order in slices of any height and
// makes of them the frame it makes of the whole, with one catch: at an odd
// width it reads a pixel past the end of each row (into the last column of
// chroma), which in a frame's packed rows is the first pixel of the row
// below. So rows go through `strip`, packed in the converter's input
// format (a deeper world's pixels as 16-bit samples), each row's
// conversion waiting until the row below it is there (the last row given
// is held back until the next rows come); the frame's last row is
// followed by its own last pixel. 8-bit worlds of an even width go
// straight from their pixels.
void ClipWriter::State::ConvertRows(const PF_EffectWorld& rows, PF_PixelFormat format) {
  const bool deep = BytesPerPixel(format) != 4;
  if (!deep && width % 2 == 0) {
    const std::uint8_t* planes[4] = {static_cast<const std::uint8_t*>(rows.data), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(rows.rowbytes), 0, 0, 0};
    sws_scale(world_scaler.get(), planes, strides, next_row, rows.height, frame->data, frame->linesize);
    return;
  }
  SwsContext* converter = deep ? scaler.get() : world_scaler.get();
  const std::size_t pixel_samples = deep ? 4 : 2, row_samples = static_cast<std::size_t>(width) * pixel_samples;
  if (next_row == 0) {
    strip.resize((kStripRows + 1) * row_samples + pixel_samples);
    strip_row_samples = row_samples;
    strip_top = 0;
    strip_rows = 0;
  }
  const bool is_float = BytesPerPixel(format) == 16;
  for (A_long y = 0; y < rows.height; ++y) {
    if (strip_rows == kStripRows + 1) ConvertStrip(converter, kStripRows);
    const auto* row = static_cast<const std::uint8_t*>(rows.data) + static_cast<std::ptrdiff_t>(y) * rows.rowbytes;
    std::uint16_t* packed = strip.data() + static_cast<std::size_t>(strip_rows) * row_samples;
    if (deep) {
      for (int x = 0; x < width; ++x) SamplesOfPixel(row + static_cast<std::size_t>(x) * BytesPerPixel(format), is_float, packed + 4 * x);
    } else {
      std::memcpy(packed, row, row_samples * sizeof *packed);
    }
    ++strip_rows;
  }
  if (next_row + rows.height < height) return;
  std::uint16_t* after = strip.data() + static_cast<std::size_t>(strip_rows) * row_samples;
  std::copy_n(after - pixel_samples, pixel_samples, after);
  ConvertStrip(converter, strip_rows);
}

// Converts the strip's first `count` rows; the rest move to its start.
void ClipWriter::State::ConvertStrip(SwsContext* converter, int count) {
  const std::size_t row_samples = strip_row_samples;
  const std::uint8_t* planes[4] = {reinterpret_cast<const std::uint8_t*>(strip.data()), nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(row_samples * sizeof(std::uint16_t)), 0, 0, 0};
  sws_scale(converter, planes, strides, strip_top, count, frame->data, frame->linesize);
  std::copy(strip.begin() + static_cast<std::ptrdiff_t>(count * row_samples),
            strip.begin() + static_cast<std::ptrdiff_t>(strip_rows * row_samples), strip.begin());
  strip_top += count;
  strip_rows -= count;
}

bool ClipWriter::State::EncodeFrom(SwsContext* converter, const std::uint8_t* pixels, int stride,
                                   std::int64_t source_time, std::string& error) {
  const int result = av_frame_make_writable(frame.get());
  if (result < 0) {
    error = path.string() + ": " + AvError(result);
    return false;
  }
  const std::uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
  const int strides[4] = {stride, 0, 0, 0};
  sws_scale(converter, planes, strides, 0, height, frame->data, frame->linesize);
  return EncodeFrame(source_time, error);
}

// The encoder's frame, complete, goes to the encoder.
bool ClipWriter::State::EncodeFrame(std::int64_t source_time, std::string& error) {
  PadEdges();
  // The source's time where it is known, else one frame after the last;
  // always later than the frame before, as the encoder requires.
  std::int64_t pts = source_time >= 0 && source_time_base.num > 0
                         ? av_rescale_q(source_time, source_time_base, codec->time_base)
                         : next_pts;
  if (pts < next_pts) pts = next_pts;
  frame->pts = pts;
  next_pts = pts + 1;
  if (source_time < 0) next_pts = pts + frame_ticks;
  return Encode(frame.get(), error);
}

bool ClipWriter::State::Encode(const AVFrame* input, std::string& error) {
  int result = avcodec_send_frame(codec.get(), input);
  if (result < 0) {
    error = path.string() + ": the encoder refused a frame (" + AvError(result) + ")";
    return false;
  }
  for (;;) {
    result = avcodec_receive_packet(codec.get(), packet.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) {
      error = path.string() + ": encoding failed (" + AvError(result) + ")";
      return false;
    }
    const double seconds =
        packet->dts != AV_NOPTS_VALUE ? packet->dts * av_q2d(codec->time_base) : 0.0;
    if (!CopyAudioUntil(seconds, error)) return false;
    av_packet_rescale_ts(packet.get(), codec->time_base, video->time_base);
    packet->stream_index = video->index;
    result = av_interleaved_write_frame(format, packet.get());
    if (result < 0) {
      error = Failure("cannot write the clip", result);
      return false;
    }
  }
}

bool ClipWriter::State::CopyAudioUntil(double seconds, std::string& error) {
  if (!audio_source) return true;
  const AVStream* in = audio_source->streams[audio_in];
  for (;;) {
    if (!audio_pending) {
      const int result = av_read_frame(audio_source.get(), audio_packet.get());
      if (result < 0) {  // the end of the source (a damaged tail ends the audio too)
        audio_source.reset();
        return true;
      }
      if (audio_packet->stream_index != audio_in) {
        av_packet_unref(audio_packet.get());
        continue;
      }
      for (std::int64_t* stamp : {&audio_packet->pts, &audio_packet->dts}) {
        if (*stamp != AV_NOPTS_VALUE) *stamp -= audio_offset;
      }
      audio_pending = true;
    }
    const std::int64_t stamp =
        audio_packet->dts != AV_NOPTS_VALUE ? audio_packet->dts : audio_packet->pts;
    if (stamp != AV_NOPTS_VALUE && stamp * av_q2d(in->time_base) > seconds) return true;
    av_packet_rescale_ts(audio_packet.get(), in->time_base, audio_out->time_base);
    audio_packet->stream_index = audio_out->index;
    audio_packet->pos = -1;
    audio_pending = false;
    const int result = av_interleaved_write_frame(format, audio_packet.get());
    if (result < 0) {
      error = Failure("cannot write the audio", result);
      return false;
    }
  }
}

bool ClipWriter::Finish(std::string& error) {
  State& s = *state_;
  if (!s.header_written || s.finished) {
    error = "the clip is not open for writing";
    return false;
  }
  if (s.next_row != 0) {
    error = s.path.string() + ": the last frame ends after " + std::to_string(s.next_row) + " of its " +
            std::to_string(s.height) + " rows";
    return false;
  }
  if (!s.Encode(nullptr, error) ||
      !s.CopyAudioUntil(std::numeric_limits<double>::infinity(), error))
    return false;
  s.finished = true;
  int result = av_write_trailer(s.format);
  if (result >= 0 && (s.format->oformat->flags & AVFMT_NOFILE) == 0) {
    avio_flush(s.format->pb);
    result = s.format->pb->error;
    const int closed = avio_closep(&s.format->pb);
    if (result >= 0) result = closed;
  }
  if (result < 0) {
    error = s.Failure("cannot finish the clip", result);
    return false;
  }
  return !s.file.IsOpen() || s.file.Commit(error);
}

const std::string& ClipWriter::AudioNote() const { return state_->audio_note; }
const std::string& ClipWriter::SizeNote() const { return state_->size_note; }

}  // namespace host

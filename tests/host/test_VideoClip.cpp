// Video clips of the stand-in host: frames decoded from clips FFmpeg made,
// graded clips written with the source's size, rate and audio, read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "host/VideoClip.h"

namespace {

namespace fs = std::filesystem;

class VideoClip : public ::testing::Test {
 protected:
  VideoClip()
      : folder_(fs::temp_directory_path() / ("tintora-clips-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_);
  }
  ~VideoClip() override { fs::remove_all(folder_); }

  // A clip made by the ffmpeg program: a moving test pattern of an even,
  // non-square size at 12 frames per second, with a tone when asked.
  fs::path MakeClip(const std::string& name, int frames, bool audio,
                    const std::string& codec = "libx264", const std::string& size = "96x54") {
    const fs::path clip = folder_ / name;
    std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size + ":rate=12 ";
    if (audio) command += "-f lavfi -i sine=frequency=440:sample_rate=48000 -c:a aac -shortest ";
    command += "-frames:v " + std::to_string(frames) + " -c:v " + codec + " -pix_fmt yuv420p " +
               clip.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return clip;
  }

  static std::vector<host::RgbaImage> ReadAll(host::ClipReader& clip) {
    std::vector<host::RgbaImage> frames;
    std::string error;
    for (host::RgbaImage frame; clip.ReadFrame(frame, error);) frames.push_back(frame);
    EXPECT_EQ(error, "");
    return frames;
  }

  static double MeanDifference(const host::RgbaImage& a, const host::RgbaImage& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(a.rgba[i] - b.rgba[i]);
    return sum / static_cast<double>(a.rgba.size());
  }

  fs::path folder_;
};

TEST_F(VideoClip, ReadsEveryFrameAtTheClipsSizeAndRate) {
  host::ClipReader clip;
  std::string error;
  ASSERT_TRUE(clip.Open(MakeClip("in.mp4", 7, true), error)) << error;
  EXPECT_EQ(clip.Width(), 96);
  EXPECT_EQ(clip.Height(), 54);
  EXPECT_DOUBLE_EQ(clip.FrameRate().PerSecond(), 12.0);
  EXPECT_EQ(clip.FrameCountEstimate(), 7);
  EXPECT_TRUE(clip.HasAudio());
  const std::vector<host::RgbaImage> frames = ReadAll(clip);
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[0].rgba.size(), 96u * 54u * 4u);
  EXPECT_GT(MeanDifference(frames[0], frames[6]), 0.002);  // the pattern moves
  for (std::size_t i = 3; i < frames[0].rgba.size(); i += 4) ASSERT_EQ(frames[0].rgba[i], 1.0f);
}

// Written and read again: the same count, size and rate, frames close to
// what was written (the codec loses a little), the audio carried over.
// Frames go in as pictures or as rendered 8-bit worlds (the match's own
// path); frames past 2K are coded with the settings that hold few frames.
TEST_F(VideoClip, WritesTheSourcesSizeRateAndAudio) {
  const struct {
    const char* out_name;
    bool from_worlds;
    int width, height;
  } cases[] = {{"graded.mp4", false, 96, 54},
               {"graded.mkv", false, 96, 54},
               {"graded.mov", false, 96, 54},
               {"worlds.mp4", true, 96, 54},
               {"large.mp4", true, 2560, 1440}};
  for (const auto& [out_name, from_worlds, width, height] : cases) {
    host::ClipReader source;
    std::string error;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    ASSERT_TRUE(source.Open(MakeClip("in.mp4", 5, true, "libx264", size), error)) << error;
    const std::vector<host::RgbaImage> frames = ReadAll(source);
    ASSERT_EQ(frames.size(), 5u);
    host::ClipWriter writer;
    ASSERT_TRUE(writer.Open(folder_ / out_name, source, error)) << error;
    for (const host::RgbaImage& frame : frames) {
      const host::OwnedWorld world = host::WorldFromImage(frame, PF_PixelFormat_ARGB32);
      ASSERT_TRUE(from_worlds ? writer.WriteFrame(world.World(), world.Format(), error)
                              : writer.WriteFrame(frame, error))
          << error;
    }
    ASSERT_TRUE(writer.Finish(error)) << error;
    EXPECT_EQ(writer.AudioNote(), "");

    host::ClipReader back;
    ASSERT_TRUE(back.Open(folder_ / out_name, error)) << error;
    EXPECT_EQ(back.Width(), width);
    EXPECT_EQ(back.Height(), height);
    EXPECT_DOUBLE_EQ(back.FrameRate().PerSecond(), 12.0) << out_name;
    EXPECT_TRUE(back.HasAudio()) << out_name;
    const std::vector<host::RgbaImage> written = ReadAll(back);
    ASSERT_EQ(written.size(), frames.size()) << out_name;
    for (std::size_t i = 0; i < frames.size(); ++i)
      EXPECT_LT(MeanDifference(frames[i], written[i]), 0.03) << out_name << i;
  }
}

// Decoded straight into worlds of every depth (After Effects' and Premiere
// Pro's formats), frames hold exactly the levels the float pictures give a
// world, for 8-bit sources (converted directly) and deeper ones alike; so
// do bands of rows taken from a frame decoded into the reader's samples
// (7 rows at a time: the last band of 54 is short).
TEST_F(VideoClip, DecodesIntoWorldsWithThePicturesLevels) {
  const struct {
    const char* name;
    const char* codec;
    const char* pixels;
  } cases[] = {
      {"h264.mp4", "libx264", "yuv420p"},
      {"ten-bit.mkv", "ffv1", "yuv422p10le"},
      {"rgb.mkv", "ffv1", "bgr0"},
  };
  const PF_PixelFormat formats[] = {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128,
                                    PrPixelFormat_BGRA_4444_16u, PrPixelFormat_BGRA_4444_32f};
  for (const auto& c : cases) {
    const fs::path clip = folder_ / c.name;
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=94x54:rate=12 "
        "-frames:v 3 -c:v " +
        std::string(c.codec) + " -pix_fmt " + c.pixels + " " +
        clip.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const PF_PixelFormat format : formats) {
      const int row_bytes = 94 * host::BytesPerPixel(format);
      host::ClipReader as_pictures, as_worlds, as_bands;
      std::string error;
      ASSERT_TRUE(as_pictures.Open(clip, error) && as_worlds.Open(clip, error) && as_bands.Open(clip, error)) << error;
      host::OwnedWorld band;
      std::size_t frames = 0;
      host::RgbaImage picture;
      host::OwnedWorld world;
      for (; as_pictures.ReadFrame(picture, error); ++frames) {
        ASSERT_TRUE(as_worlds.ReadFrame(world, error, format)) << c.name << error;
        ASSERT_EQ(world.Format(), format);
        const host::OwnedWorld expected = host::WorldFromImage(picture, format);
        ASSERT_EQ(world.World().width, 94);
        ASSERT_EQ(world.World().height, 54);
        std::size_t different = 0;
        for (int y = 0; y < 54; ++y) {
          const auto* got = reinterpret_cast<const unsigned char*>(world.World().data) + y * world.World().rowbytes;
          const auto* want =
              reinterpret_cast<const unsigned char*>(expected.World().data) + y * expected.World().rowbytes;
          different += std::memcmp(got, want, static_cast<std::size_t>(row_bytes)) != 0;
        }
        EXPECT_EQ(different, 0u) << c.name << " format " << format << " frame " << frames << ": rows differ";
        ASSERT_TRUE(as_bands.ReadFrameSamples(error)) << c.name << error;
        for (int top = 0; top < 54; top += 7) {
          const int rows = std::min(7, 54 - top);
          ASSERT_TRUE(as_bands.FrameRows(top, rows, format, band, error)) << c.name << error;
          ASSERT_EQ(band.Format(), format);
          ASSERT_EQ(band.World().width, 94);
          ASSERT_EQ(band.World().height, rows);
          for (int y = 0; y < rows; ++y) {
            const auto* got = reinterpret_cast<const unsigned char*>(band.World().data) + y * band.World().rowbytes;
            const auto* want =
                reinterpret_cast<const unsigned char*>(expected.World().data) + (top + y) * expected.World().rowbytes;
            different += std::memcmp(got, want, static_cast<std::size_t>(row_bytes)) != 0;
          }
        }
        EXPECT_EQ(different, 0u) << c.name << " format " << format << " frame " << frames << ": bands differ";
      }
      for (const auto& [top, rows] : {std::pair{50, 7}, std::pair{-1, 3}, std::pair{0, 0}}) {
        EXPECT_FALSE(as_bands.FrameRows(top, rows, format, band, error)) << top << " " << rows;
        EXPECT_NE(error.find("asked of a frame of 54 rows"), std::string::npos) << error;
      }
      error.clear();
      EXPECT_FALSE(as_bands.ReadFrameSamples(error)) << c.name;
      EXPECT_EQ(error, "");
      EXPECT_EQ(error, "");
      EXPECT_EQ(frames, 3u) << c.name;
      EXPECT_FALSE(as_worlds.ReadFrame(world, error, format)) << c.name;
    }
  }
}

// A 16-bit or float world is encoded with the levels of its float picture:
// the clip written from worlds decodes to the same frames as the one
// written from the pictures.
TEST_F(VideoClip, EncodesDeepWorldsAsTheirPictures) {
  host::ClipReader source;
  std::string error;
  ASSERT_TRUE(source.Open(MakeClip("in.mp4", 3, false, "libx264", "94x54"), error)) << error;
  const std::vector<host::RgbaImage> frames = ReadAll(source);
  ASSERT_EQ(frames.size(), 3u);
  for (const PF_PixelFormat format : {PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128}) {
    const fs::path from_worlds = folder_ / "worlds.mkv", from_pictures = folder_ / "pictures.mkv";
    host::ClipWriter worlds, pictures;
    ASSERT_TRUE(worlds.Open(from_worlds, source, error) && pictures.Open(from_pictures, source, error)) << error;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // Levels past white and below black (a grade's float results), and
      // 16-bit levels between 8-bit ones, on top of the clip's picture.
      host::OwnedWorld world = host::WorldFromImage(frames[i], format);
      if (format == PF_PixelFormat_ARGB128) {
        auto* pixel = reinterpret_cast<PF_PixelFloat*>(world.World().data);
        pixel[0].red = 1.7f, pixel[1].green = -0.4f, pixel[2].blue = 0.50001f;
      } else {
        auto* pixel = reinterpret_cast<PF_Pixel16*>(world.World().data);
        pixel[0].red = 32768, pixel[1].green = 12345 + static_cast<A_u_short>(i), pixel[2].blue = 1;
      }
      ASSERT_TRUE(worlds.WriteFrame(world.World(), format, error)) << error;
      ASSERT_TRUE(pictures.WriteFrame(host::ImageFromWorld(world.World(), format), error)) << error;
    }
    ASSERT_TRUE(worlds.Finish(error) && pictures.Finish(error)) << error;
    host::ClipReader worlds_back, pictures_back;
    ASSERT_TRUE(worlds_back.Open(from_worlds, error) && pictures_back.Open(from_pictures, error)) << error;
    const std::vector<host::RgbaImage> got = ReadAll(worlds_back), want = ReadAll(pictures_back);
    ASSERT_EQ(got.size(), frames.size()) << format;
    ASSERT_EQ(want.size(), frames.size()) << format;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].rgba, want[i].rgba) << format << " frame " << i;
  }
}

// A frame given in bands of rows is encoded as the whole frame is, to the
// byte: at every depth, an odd size (the encoder's frame padded to even
// sides), bands of one row, of several with a short last one, and of the
// whole frame, over padded rows.
TEST_F(VideoClip, EncodesAFrameGivenInBandsAsTheWholeFrame) {
  std::string error;
  constexpr int kWidth = 95, kHeight = 53;
  host::ClipReader odd;
  const fs::path odd_clip = folder_ / "odd.mkv";
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=95x53:rate=12 "
      "-frames:v 2 -c:v ffv1 " +
      odd_clip.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(odd.Open(odd_clip, error)) << error;
  const auto file_bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const PF_PixelFormat format : {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128}) {
    // Two frames of levels that differ from pixel to pixel and channel to
    // channel, past white and below black in float.
    std::vector<host::OwnedWorld> frames;
    for (int f = 0; f < 2; ++f) {
      host::RgbaImage picture{kWidth, kHeight, {}};
      for (int i = 0; i < kWidth * kHeight; ++i) {
        for (int c = 0; c < 4; ++c) picture.rgba.push_back(static_cast<float>((i * (c + 3) + f * 17) % 301) / 280.0f - 0.05f);
      }
      frames.push_back(host::WorldFromImage(picture, format));
    }
    std::string whole;
    for (const A_long band_rows : {kHeight, 1, 7}) {
      SCOPED_TRACE("format " + std::to_string(format) + ", bands of " + std::to_string(band_rows) + " rows");
      const fs::path out = folder_ / ("bands-" + std::to_string(band_rows) + ".mp4");
      host::ClipWriter writer;
      ASSERT_TRUE(writer.Open(out, odd, error)) << error;
      for (const host::OwnedWorld& frame : frames) {
        if (band_rows == kHeight) {
          ASSERT_TRUE(writer.WriteFrame(frame.World(), format, error)) << error;
          continue;
        }
        for (A_long top = 0; top < kHeight; top += band_rows) {
          // The band in a world of its own, its rows padded.
          PF_EffectWorld rows = frame.World();
          rows.height = std::min(band_rows, kHeight - top);
          host::OwnedWorld band(kWidth, rows.height, format, 48);
          for (A_long y = 0; y < rows.height; ++y) {
            std::memcpy(static_cast<char*>(band.World().data) + y * band.World().rowbytes,
                        static_cast<const char*>(rows.data) + (top + y) * rows.rowbytes,
                        static_cast<std::size_t>(kWidth * host::BytesPerPixel(format)));
          }
          ASSERT_TRUE(writer.WriteRows(band.World(), format, error)) << error;
        }
      }
      ASSERT_TRUE(writer.Finish(error)) << error;
      EXPECT_NE(writer.SizeNote(), "");
      if (band_rows == kHeight) {
        whole = file_bytes(out);
        EXPECT_GT(whole.size(), 500u);
      } else {
        EXPECT_TRUE(file_bytes(out) == whole) << "the clip differs from the one written a whole frame at a time";
      }
    }
  }
}

// Rows that do not go on from the rows given before, and a whole frame or
// the end while a frame is half given, are refused; the clip then takes
// no name.
TEST_F(VideoClip, RefusesRowsThatDoNotContinueTheFrame) {
  host::ClipReader source;
  std::string error;
  ASSERT_TRUE(source.Open(MakeClip("in.mp4", 1, false, "libx264", "96x54"), error)) << error;
  const host::OwnedWorld frame(96, 54, PF_PixelFormat_ARGB32), narrow(95, 10, PF_PixelFormat_ARGB32),
      top(96, 40, PF_PixelFormat_ARGB32), rest(96, 14, PF_PixelFormat_ARGB32), past(96, 15, PF_PixelFormat_ARGB32);
  const struct {
    const char* name;
    std::function<bool(host::ClipWriter&)> misuse;
    const char* message;
  } cases[] = {
      {"narrower rows", [&](host::ClipWriter& w) { return w.WriteRows(narrow.World(), narrow.Format(), error); },
       "95x10 rows given at row 0 of a 96x54 frame"},
      {"rows past the last", [&](host::ClipWriter& w) {
         return w.WriteRows(top.World(), top.Format(), error) && w.WriteRows(past.World(), past.Format(), error);
       },
       "96x15 rows given at row 40"},
      {"a whole frame after some rows", [&](host::ClipWriter& w) {
         return w.WriteRows(top.World(), top.Format(), error) && w.WriteFrame(frame.World(), frame.Format(), error);
       },
       "while only 40 rows of the one before were"},
      {"the end after some rows", [&](host::ClipWriter& w) {
         return w.WriteRows(top.World(), top.Format(), error) && w.Finish(error);
       },
       "the last frame ends after 40 of its 54 rows"},
  };
  for (const auto& c : cases) {
    const fs::path out = folder_ / "graded.mp4";
    {
      host::ClipWriter writer;
      ASSERT_TRUE(writer.Open(out, source, error)) << error;
      EXPECT_FALSE(c.misuse(writer)) << c.name;
      EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  host::ClipWriter writer;
  ASSERT_TRUE(writer.Open(folder_ / "graded.mp4", source, error)) << error;
  ASSERT_TRUE(writer.WriteRows(top.World(), top.Format(), error) && writer.WriteRows(rest.World(), rest.Format(), error) &&
              writer.Finish(error))
      << error;
  EXPECT_TRUE(fs::exists(folder_ / "graded.mp4"));
}

TEST_F(VideoClip, RefusesWhatIsNotAClip) {
  std::ofstream(folder_ / "text.mp4") << "not a clip at all";
  std::ofstream(folder_ / "cut.mp4", std::ios::binary)
      << std::ifstream(MakeClip("whole.mp4", 3, false), std::ios::binary).rdbuf();
  fs::resize_file(folder_ / "cut.mp4", 600);
  struct Case {
    fs::path path;
    const char* message;
  } const cases[] = {{folder_ / "text.mp4", "cannot read the clip"},
                     {folder_ / "cut.mp4", "clip"},
                     {folder_ / "missing.mp4", "does not exist"},
                     {"/dev/zero", "is a device"}};
  for (const Case& c : cases) {
    host::ClipReader clip;
    std::string error;
    host::RgbaImage frame;
    const bool read = clip.Open(c.path, error) && clip.ReadFrame(frame, error);
    EXPECT_FALSE(read) << c.path;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
  }
  EXPECT_TRUE(host::IsClipFileName("a.MP4"));
  EXPECT_TRUE(host::IsClipFileName("a.mkv"));
  EXPECT_FALSE(host::IsClipFileName("a.png"));
  EXPECT_FALSE(host::IsClipFileName("a.exr"));
  EXPECT_FALSE(host::IsClipFileName("folder"));
}

}  // namespace

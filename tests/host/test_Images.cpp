// Pictures of the stand-in host: PNG and TIFF files, host-owned worlds and
// the conversions between them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <zlib.h>

#include "host/Images.h"
#include "host/MemoryBudget.h"

namespace {

class Images : public ::testing::Test {
 protected:
  Images() : folder_(std::filesystem::temp_directory_path() / ("tintora-images-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
  }
  ~Images() override { std::filesystem::remove_all(folder_); }

  // Odd sizes, every channel different, alpha varying; values on `levels`.
  static host::RgbaImage Picture(int width, int height, float levels) {
    host::RgbaImage image{width, height, {}};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 4; ++c) {
          const int level = (x * 7 + y * 13 + c * 29) % static_cast<int>(levels + 1);
          image.rgba.push_back(static_cast<float>(level) / levels);
        }
      }
    }
    return image;
  }

  std::filesystem::path folder_;
};

// Each format at the depths it holds: every integer level and every float
// (negative and above 1 too) comes back as written, alpha included.
TEST_F(Images, FilesKeepEveryValueOfTheirDepth) {
  struct Case {
    const char* name;
    int bits;
    float levels;
  };
  const Case cases[] = {
      {"a.png", 8, 255.0f},
      {"b.png", 16, 65535.0f},
      {"c.tif", 32, 1000.0f},
      {"d.tif", 16, 65535.0f},
      {"e.tif", 8, 255.0f},
      {"f.exr", 32, 1000.0f},
      {"g.dpx", 16, 65535.0f},
      {"h.dpx", 8, 255.0f},
  };
  for (const Case& c : cases) {
    host::RgbaImage picture = Picture(7, 5, c.levels);
    if (c.bits == 32) {  // floats keep any value
      picture.rgba[3] = -0.25f;
      picture.rgba[6] = 3.5f;
    }
    std::string error;
    ASSERT_TRUE(host::WriteImageFile(folder_ / c.name, picture, c.bits, error)) << error;
    host::RgbaImage read;
    ASSERT_TRUE(host::ReadImageFile(folder_ / c.name, read, error)) << error;
    EXPECT_EQ(read.width, 7);
    EXPECT_EQ(read.height, 5);
    ASSERT_EQ(read.rgba.size(), picture.rgba.size());
    for (std::size_t i = 0; i < read.rgba.size(); ++i) {
      EXPECT_NEAR(read.rgba[i], picture.rgba[i], c.bits == 32 ? 0.0f : 0.25f / c.levels) << c.name << " " << i;
    }
  }
}

// JPEG holds 8-bit red, green and blue with loss: the picture comes back
// close, opaque.
TEST_F(Images, JpegKeepsTheColoursWithoutAlpha) {
  host::RgbaImage picture{16, 8, {}};
  for (int i = 0; i < 16 * 8; ++i) picture.rgba.insert(picture.rgba.end(), {0.8f, 0.4f, 0.1f, 0.5f});
  std::string error;
  ASSERT_TRUE(host::WriteImageFile(folder_ / "flat.jpg", picture, 8, error)) << error;
  host::RgbaImage read;
  ASSERT_TRUE(host::ReadImageFile(folder_ / "flat.jpg", read, error)) << error;
  ASSERT_EQ(read.rgba.size(), picture.rgba.size());
  for (std::size_t i = 0; i < read.rgba.size(); i += 4) {
    EXPECT_NEAR(read.rgba[i], 0.8f, 0.02f);
    EXPECT_NEAR(read.rgba[i + 1], 0.4f, 0.02f);
    EXPECT_NEAR(read.rgba[i + 2], 0.1f, 0.02f);
    EXPECT_EQ(read.rgba[i + 3], 1.0f);
  }
}

// Half-float OpenEXR (the usual kind) and grey pictures, written by the
// image library itself: halves widen exactly, grey fills red, green, blue.
TEST_F(Images, ReadsHalfFloatExrAndGreyPictures) {
  const float halves[] = {-0.5f, 0.0f, 0.25f, 1.0f, 7.5f, 0.125f};  // exact in half
  {
    OIIO::ImageSpec spec(3, 1, 2, OIIO::TypeDesc::HALF);
    spec.channelnames = {"Y", "A"};
    spec.alpha_channel = 1;
    auto out = OIIO::ImageOutput::create((folder_ / "grey.exr").string());
    ASSERT_TRUE(out && out->open((folder_ / "grey.exr").string(), spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, halves));
    ASSERT_TRUE(out->close());
  }
  host::RgbaImage read;
  std::string error;
  ASSERT_TRUE(host::ReadImageFile(folder_ / "grey.exr", read, error)) << error;
  ASSERT_EQ(read.rgba.size(), 12u);
  for (int x = 0; x < 3; ++x) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(read.rgba[x * 4 + c], halves[x * 2]) << x;
    EXPECT_EQ(read.rgba[x * 4 + 3], halves[x * 2 + 1]) << x;
  }
}

// Files read in strips: tiled and scanline files larger than one strip,
// with the data window off the origin and channels past alpha, come back
// as RGBA, every pixel in its place.
TEST_F(Images, ReadsTiledOffsetAndManyChannelFilesPixelForPixel) {
  struct Case {
    const char* name;
    int width, height, channels, tile;
  };
  const Case cases[] = {
      {"tiled.exr", 301, 67, 6, 32},
      {"scanlines.exr", 1100, 1000, 9, 0},  // more than one strip of rows
      {"tiled.tif", 53, 41, 4, 16},
  };
  for (const Case& c : cases) {
    OIIO::ImageSpec spec(c.width, c.height, c.channels, OIIO::TypeDesc::FLOAT);
    spec.x = 5;
    spec.y = 3;
    spec.alpha_channel = 3;
    if (c.tile > 0) spec.tile_width = spec.tile_height = c.tile;
    std::vector<float> samples(static_cast<std::size_t>(c.width) * c.height * c.channels);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 251) / 250.0f;
    const std::string file = (folder_ / c.name).string();
    auto out = OIIO::ImageOutput::create(file);
    ASSERT_TRUE(out && out->open(file, spec)) << c.name;
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, samples.data())) << c.name;
    ASSERT_TRUE(out->close()) << c.name;
    host::RgbaImage read;
    std::string error;
    ASSERT_TRUE(host::ReadImageFile(file, read, error)) << c.name << ": " << error;
    ASSERT_EQ(read.width, c.width);
    ASSERT_EQ(read.height, c.height);
    std::size_t wrong = 0;
    for (std::size_t p = 0; p < static_cast<std::size_t>(c.width) * c.height; ++p) {
      for (int k = 0; k < 4; ++k) wrong += read.rgba[p * 4 + k] != samples[p * c.channels + k];
    }
    EXPECT_EQ(wrong, 0u) << c.name;

    // In bands of 7 rows (aligned with none of the file's strips or tiles)
    // the same rows come, and no more.
    host::PictureRows rows;
    ASSERT_TRUE(rows.Open(file, error)) << c.name << ": " << error;
    std::vector<float> banded;
    host::RgbaImage band;
    while (banded.size() < read.rgba.size()) {
      ASSERT_TRUE(rows.Next(7, band, error)) << c.name << ": " << error;
      ASSERT_GT(band.height, 0) << c.name;
      banded.insert(banded.end(), band.rgba.begin(), band.rgba.end());
    }
    EXPECT_EQ(banded, read.rgba) << c.name;
    ASSERT_TRUE(rows.Next(7, band, error));
    EXPECT_EQ(band.height, 0) << c.name;

    // Shrunk by 3 while read: each pixel the mean of the (up to) 3 x 3 it
    // covers, the last column and row of boxes cut by the picture's edges.
    host::RgbaImage shrunk;
    ASSERT_TRUE(host::ReadImageFileShrunk(file, 3, shrunk, error)) << c.name << ": " << error;
    ASSERT_EQ(shrunk.width, (c.width + 2) / 3) << c.name;
    ASSERT_EQ(shrunk.height, (c.height + 2) / 3) << c.name;
    std::size_t off = 0;
    for (int y = 0; y < shrunk.height; ++y) {
      for (int x = 0; x < shrunk.width; ++x) {
        for (int k = 0; k < 4; ++k) {
          double sum = 0;
          int count = 0;
          for (int sy = 3 * y; sy < std::min(c.height, 3 * y + 3); ++sy) {
            for (int sx = 3 * x; sx < std::min(c.width, 3 * x + 3); ++sx, ++count) {
              sum += read.rgba[(static_cast<std::size_t>(sy) * c.width + sx) * 4 + k];
            }
          }
          off += std::abs(shrunk.rgba[(static_cast<std::size_t>(y) * shrunk.width + x) * 4 + k] - sum / count) > 1e-5;
        }
      }
    }
    EXPECT_EQ(off, 0u) << c.name;
  }
}

TEST_F(Images, WorldsHoldAlphaRedGreenBlueAtEachDepth) {
  const host::RgbaImage picture = Picture(3, 2, 255.0f);
  for (const int bits : {8, 16, 32}) {
    const host::OwnedWorld world = host::WorldFromImage(picture, host::PixelFormatForBits(bits, false));
    ASSERT_EQ(world.World().rowbytes, 3 * host::BytesPerPixel(world.Format()));
    // Pixel (2, 1): its red, green, blue, alpha in the picture.
    const float* expected = &picture.rgba[(1 * 3 + 2) * 4];
    const auto* row = static_cast<const unsigned char*>(world.World().data) + world.World().rowbytes;
    if (bits == 8) {
      const PF_Pixel8& p = reinterpret_cast<const PF_Pixel8*>(row)[2];
      EXPECT_EQ(p.alpha, std::lround(expected[3] * 255));
      EXPECT_EQ(p.red, std::lround(expected[0] * 255));
      EXPECT_EQ(p.blue, std::lround(expected[2] * 255));
    } else if (bits == 16) {
      const PF_Pixel16& p = reinterpret_cast<const PF_Pixel16*>(row)[2];
      EXPECT_EQ(p.alpha, std::lround(expected[3] * 32768));
      EXPECT_EQ(p.green, std::lround(expected[1] * 32768));
    } else {
      const PF_PixelFloat& p = reinterpret_cast<const PF_PixelFloat*>(row)[2];
      EXPECT_EQ(p.alpha, expected[3]);
      EXPECT_EQ(p.blue, expected[2]);
    }
    const host::RgbaImage back = host::ImageFromWorld(world.World(), world.Format());
    for (std::size_t i = 0; i < back.rgba.size(); ++i) {
      EXPECT_NEAR(back.rgba[i], picture.rgba[i], bits == 8 ? 1e-6 : 1.0 / 65536) << bits << " " << i;
    }
  }
  // Rows may be longer than their pixels.
  const host::OwnedWorld padded(3, 2, PF_PixelFormat_ARGB64, 16);
  EXPECT_EQ(padded.World().rowbytes, 3 * 8 + 16);
}

// A PNG whose header (with a good checksum) claims 36864 x 36864 pixels.
std::string HugePngHeader(std::string png) {
  png.replace(16, 8, std::string("\0\0\x90\0\0\0\x90\0", 8));
  const std::uint32_t crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));  // "IHDR" and its 13 bytes
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

TEST_F(Images, DamagedOrForeignFilesAreRefused) {
  const host::RgbaImage picture = Picture(9, 9, 255.0f);
  std::string error;
  ASSERT_TRUE(host::WriteImageFile(folder_ / "good.png", picture, 8, error)) << error;
  std::ifstream good(folder_ / "good.png", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(good)), {});
  // A JPEG cut short: the library finishes it in grey and only its error
  // state tells. A DPX element whose descriptor byte (offset 800) is none
  // the format defines.
  const host::RgbaImage large = Picture(97, 61, 255.0f);
  ASSERT_TRUE(host::WriteImageFile(folder_ / "good.jpg", large, 8, error)) << error;
  ASSERT_TRUE(host::WriteImageFile(folder_ / "good.dpx", large, 8, error)) << error;
  std::ifstream good_jpeg(folder_ / "good.jpg", std::ios::binary);
  const std::string jpeg((std::istreambuf_iterator<char>(good_jpeg)), {});
  std::ifstream good_dpx(folder_ / "good.dpx", std::ios::binary);
  std::string dpx((std::istreambuf_iterator<char>(good_dpx)), {});
  dpx[800] = static_cast<char>(200);
  // The same DPX declaring 1000x1000 pixels (the element's size at bytes
  // 772 and 776, in the file's byte order): far more than it holds.
  std::string short_dpx((std::istreambuf_iterator<char>(std::ifstream(folder_ / "good.dpx", std::ios::binary).rdbuf())), {});
  for (const int at : {772, 776}) {
    for (int i = 0; i < 4; ++i) {
      const int shift = short_dpx[0] == 'S' ? 24 - 8 * i : 8 * i;  // "SDPX": big-endian
      short_dpx[static_cast<std::size_t>(at + i)] = static_cast<char>((1000 >> shift) & 0xff);
    }
  }
  struct Case {
    const char* name;
    std::string content;
    const char* message;
  };
  const Case cases[] = {
      {"cut.png", bytes.substr(0, bytes.size() - 20), "damaged PNG picture"},
      {"headless.png", bytes.substr(0, 40), "cannot read the picture"},
      {"text.png", "just some text here", "cannot read the picture"},
      {"short.png", "\x89PNG", "cannot read the picture"},
      {"cut.tif", std::string("II*\0\x08\0\0\0", 8), "cannot read the picture"},
      {"huge.png", HugePngHeader(bytes), "unsupported picture size 36864x36864"},
      {"cut.jpg", jpeg.substr(0, jpeg.size() * 6 / 10), "damaged JPEG picture: JPEG error: Premature end of JPEG file"},
      {"undefined.dpx", dpx, "damaged DPX picture: its image element descriptor is undefined"},
      {"short.dpx", short_dpx, "bytes, fewer than the 4000000 its 1000x1000 samples take"},
  };
  for (const Case& c : cases) {
    std::ofstream(folder_ / c.name, std::ios::binary) << c.content;
    host::RgbaImage read;
    EXPECT_FALSE(host::ReadImageFile(folder_ / c.name, read, error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  host::RgbaImage read;
  EXPECT_FALSE(host::ReadImageFile(folder_ / "missing.png", read, error));
}

// The library decodes a TIFF a whole strip at a time: a file declaring one
// strip for all its rows is refused from its header when that strip alone is
// past the memory budget, before the library allocates it.
TEST_F(Images, AStripPastTheMemoryBudgetIsRefusedBeforeTheLibraryReadsIt) {
  const host::RgbaImage picture = Picture(301, 203, 255.0f);
  for (const int strip_rows : {203, 16}) {
    const std::filesystem::path path = folder_ / ("strips-" + std::to_string(strip_rows) + ".tif");
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(picture.width, picture.height, 4, OIIO::TypeDesc::FLOAT);
    spec.attribute("compression", "zip");
    spec.attribute("tiff:RowsPerStrip", strip_rows);
    ASSERT_TRUE(out->open(path.string(), spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, picture.rgba.data()));
    ASSERT_TRUE(out->close());
  }
  // 0.5 MB: a strip of 203 rows of 301 float RGBA pixels is 0.98 MB, one of
  // 16 rows 77 KB.
  ::setenv(host::kMemoryBudgetVariable, "0.0005", 1);
  host::PictureRows one_strip, strips;
  std::string error;
  EXPECT_FALSE(one_strip.Open(folder_ / "strips-203.tif", error));
  EXPECT_NE(error.find("whose strips of 203 rows the image library decodes whole, needs"), std::string::npos) << error;
  EXPECT_TRUE(strips.Open(folder_ / "strips-16.tif", error)) << error;
  host::RgbaImage band;
  EXPECT_TRUE(strips.Next(20, band, error)) << error;
  ::unsetenv(host::kMemoryBudgetVariable);
  EXPECT_EQ(std::vector<float>(band.rgba.begin(), band.rgba.end()),
            std::vector<float>(picture.rgba.begin(), picture.rgba.begin() + 301 * 20 * 4));
}

}  // namespace

// Pictures of the stand-in host: PNG and TIFF files, host-owned worlds and
// the conversions between them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/Images.h"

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

TEST_F(Images, FilesKeepEveryValueOfTheirDepth) {
  struct Case {
    const char* name;
    int bits;
    float levels;
  };
  for (const Case& c : {Case{"a.png", 8, 255.0f}, Case{"b.png", 16, 65535.0f}, Case{"c.tif", 32, 1000.0f}}) {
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

TEST_F(Images, DamagedOrForeignFilesAreRefused) {
  const host::RgbaImage picture = Picture(9, 9, 255.0f);
  std::string error;
  ASSERT_TRUE(host::WriteImageFile(folder_ / "good.png", picture, 8, error)) << error;
  std::ifstream good(folder_ / "good.png", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(good)), {});
  struct Case {
    const char* name;
    std::string content;
    const char* message;
  };
  const Case cases[] = {
      {"cut.png", bytes.substr(0, bytes.size() / 2), "damaged PNG"},
      {"text.png", "just some text here", "not a PNG or TIFF file"},
      {"short.png", "\x89PNG", "cannot read"},
      {"cut.tif", std::string("II*\0\x08\0\0\0", 8), "TIFF"},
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

}  // namespace

/*
 * Tests that copying between a host world and a three-channel QLN::Image follows fixed rules for
 * each depth. CopyWorldToImage drops alpha and keeps 8-bit bytes as they are, divides 16-bit words
 * by 32768 into unclamped floats, and copies floats bit for bit. CopyImageToWorld writes every
 * pixel opaque, truncates and saturates floats back into 16 bits, and copies only where image and
 * world overlap. An empty region or a row pitch shorter than a row comes back as
 * PF_Err_INTERNAL_STRUCT_DAMAGED with a message on stderr. An image whose depth, channel count or
 * sample kind does not fit the world throws std::invalid_argument.
 */
#include "render/ImageCopy.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "AE_EffectSuites.h"
#include "WorldFixture.h"

namespace {

using render::CopyImageToWorld;
using render::CopyWorldToImage;
using render_test::TestWorld;

TEST(CopyWorldToImage, DropsAlphaAndKeepsEightBitColour) {
  // TestWorld pads each row by three pixels, so the copy has to step through the world by rowbytes
  // and not by width.
  TestWorld<PF_Pixel8> world(3, 2);
  // PF_Pixel8 is alpha, red, green, blue: alpha 10 here must not reach the image.
  world.at(0, 0) = {10, 1, 2, 3};
  world.at(2, 1) = {20, 250, 128, 7};
  // The image is built as 3 by 2 pixels with three channels of 8 bits; its samples run red, green,
  // blue for each pixel.
  QLN::Image image(3, 2, 3, 8);
  ASSERT_EQ(CopyWorldToImage(world.world, image, PF_PixelFormat_ARGB32), PF_Err_NONE);
  const auto& s = image.byte_samples();
  EXPECT_EQ(std::vector<std::uint8_t>(s.begin(), s.begin() + 3), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::vector<std::uint8_t>(s.end() - 3, s.end()), (std::vector<std::uint8_t>{250, 128, 7}));
}

TEST(CopyWorldToImage, DividesSixteenBitsBy32768WithoutClamping) {
  TestWorld<PF_Pixel16> world(2, 1);
  // 32768 is 1.0 and 16384 is 0.5; 40000 and 65535 map to about 1.22 and 2.0 and must stay above
  // 1.
  world.at(0, 0) = {5, 32768, 16384, 0};
  world.at(1, 0) = {5, 40000, 1, 65535};
  QLN::Image image(2, 1, 3, 16);
  ASSERT_EQ(CopyWorldToImage(world.world, image, PF_PixelFormat_ARGB64), PF_Err_NONE);
  EXPECT_EQ(image.float_samples(),
            (std::vector<float>{1.0f, 0.5f, 0.0f, 40000 / 32768.0f, 1 / 32768.0f, 65535 / 32768.0f}));
}

TEST(CopyWorldToImage, CopiesFloatsBitForBit) {
  TestWorld<PF_PixelFloat> world(1, 1);
  // Negative zero and the smallest denormal are values that arithmetic could change; memcmp
  // compares bits, so even the sign of the zero has to survive.
  const float odd[3] = {-0.0f, 3.5f, std::numeric_limits<float>::denorm_min()};
  world.at(0, 0) = {0.25f, odd[0], odd[1], odd[2]};
  QLN::Image image(1, 1, 3, 32);
  // This format is laid out here as PF_PixelFloat, and the test expects it to take the float path
  // like the ARGB one.
  ASSERT_EQ(CopyWorldToImage(world.world, image, PrPixelFormat_BGRA_4444_32f), PF_Err_NONE);
  EXPECT_EQ(std::memcmp(image.float_samples().data(), odd, sizeof odd), 0);
}

TEST(CopyWorldToImage, ResizesTheSamplesToTheImageSize) {
  TestWorld<PF_Pixel8> world(4, 3);
  QLN::Image image(4, 3, 3, 8);
  // Five samples on purpose: the copy must resize them to 4 * 3 * 3 = 36, not write into the
  // wrong-sized buffer.
  image.set_pixels(QLN::Image::ByteSamples(5));
  ASSERT_EQ(CopyWorldToImage(world.world, image, PF_PixelFormat_ARGB32), PF_Err_NONE);
  EXPECT_EQ(image.byte_samples().size(), 36u);
}

TEST(CopyImageToWorld, MakesEveryPixelOpaque) {
  QLN::Image bytes(1, 1, 3, 8);
  bytes.byte_samples() = {9, 8, 7};
  TestWorld<PF_Pixel8> world8(1, 1);
  // Alpha 3 in the world is overwritten: the copy has no alpha of its own to give, so it writes
  // full opacity.
  world8.at(0, 0) = {3, 0, 0, 0};
  ASSERT_EQ(CopyImageToWorld(bytes, world8.world, PF_PixelFormat_ARGB32), PF_Err_NONE);
  EXPECT_EQ(world8.at(0, 0).alpha, 255);
  EXPECT_EQ(world8.at(0, 0).red, 9);
  EXPECT_EQ(world8.at(0, 0).blue, 7);

  QLN::Image floats(1, 1, 3, 32);
  floats.float_samples() = {0.1f, -2.0f, 7.5f};
  TestWorld<PF_PixelFloat> worldF(1, 1);
  ASSERT_EQ(CopyImageToWorld(floats, worldF.world, PF_PixelFormat_ARGB128), PF_Err_NONE);
  // For floats, opaque is 1.0 rather than 255.
  EXPECT_EQ(worldF.at(0, 0).alpha, 1.0f);
  EXPECT_EQ(worldF.at(0, 0).red, 0.1f);
  EXPECT_EQ(worldF.at(0, 0).green, -2.0f);
  EXPECT_EQ(worldF.at(0, 0).blue, 7.5f);
}

TEST(CopyImageToWorld, TruncatesSixteenBitsAndRoundTripsWhite) {
  TestWorld<PF_Pixel16> world(2, 1);
  // The source alpha is 0, yet the result below is 32768: alpha is dropped on the way in and
  // written as 16-bit opaque on the way out.
  world.at(0, 0) = {0, 32768, 40000, 12345};
  world.at(1, 0) = {0, 1, 0, 32767};
  QLN::Image image(2, 1, 3, 16);
  ASSERT_EQ(CopyWorldToImage(world.world, image, PF_PixelFormat_ARGB64), PF_Err_NONE);
  EXPECT_GT(image.float_samples()[1], 1.0f);
  TestWorld<PF_Pixel16> back(2, 1);
  ASSERT_EQ(CopyImageToWorld(image, back.world, PF_PixelFormat_ARGB64), PF_Err_NONE);
  EXPECT_EQ(back.at(0, 0).alpha, 32768);
  // Any 16-bit value divided by 32768 is exact in a float, so 40000 and 12345 come back unchanged.
  EXPECT_EQ(back.at(0, 0).red, 32768);
  EXPECT_EQ(back.at(0, 0).green, 40000);
  EXPECT_EQ(back.at(0, 0).blue, 12345);
  EXPECT_EQ(back.at(1, 0).blue, 32767);

  // Two pixels' worth of samples. 0.99999 * 32768 is about 32767.7, which becomes 32767; 1.9999999
  // * 32768 is about 65535.99, which becomes 65535; -0.5 and NaN become 0; 3.0 gives 98304, which
  // saturates to 65535.
  image.float_samples() = {0.99999f, 0.5f, 1.9999999f, -0.5f, std::nanf(""), 3.0f};
  // The other 16-bit format is expected to share the ARGB64 layout and rules.
  ASSERT_EQ(CopyImageToWorld(image, back.world, PrPixelFormat_BGRA_4444_16u), PF_Err_NONE);
  EXPECT_EQ(back.at(0, 0).red, 32767);  // truncated, not rounded
  EXPECT_EQ(back.at(0, 0).green, 16384);
  EXPECT_EQ(back.at(0, 0).blue, 65535);
  // What 16 bits cannot hold saturates.
  EXPECT_EQ(back.at(1, 0).red, 0);
  EXPECT_EQ(back.at(1, 0).green, 0);
  EXPECT_EQ(back.at(1, 0).blue, 65535);
}

TEST(ImageCopy, RefusesAnEmptyRegionAsDamaged) {
  TestWorld<PF_Pixel8> world(2, 2);
  QLN::Image empty(0, 2, 3, 8);
  // Each refused call prints one line on stderr, so two calls give two lines.
  testing::internal::CaptureStderr();
  EXPECT_EQ(CopyWorldToImage(world.world, empty, PF_PixelFormat_ARGB32),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(CopyImageToWorld(empty, world.world, PF_PixelFormat_ARGB32),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "iterateParallelRaw: Invalid parameters\niterateParallelRaw: Invalid parameters\n");

  QLN::Image image(2, 2, 3, 8);
  // Seven bytes is less than two 4-byte pixels, so the pitch is too short.
  world.world.rowbytes = 7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(CopyWorldToImage(world.world, image, PF_PixelFormat_ARGB32),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid pitch"), std::string::npos);
}

TEST(ImageCopy, ThrowsForAnImageThatDoesNotFitTheWorld) {
  TestWorld<PF_Pixel16> world16(2, 2);
  TestWorld<PF_Pixel8> world8(2, 2);
  // Each image mismatches the world in one way: 8 bits against a 16-bit world, 16 against 8, four
  // channels, and 8-bit labelling over float samples (12 = 2 * 2 * 3).
  QLN::Image bytes(2, 2, 3, 8), floats(2, 2, 3, 16), fourChannels(2, 2, 4, 8), mislabelled(2, 2, 3, 8);
  mislabelled.set_pixels(QLN::Image::FloatSamples(12));
  QLN::Image shortSamples(2, 2, 3, 8);
  // One sample short of the 12 a 2-by-2 image needs.
  shortSamples.byte_samples().resize(11);
  EXPECT_THROW(CopyWorldToImage(world16.world, bytes, PF_PixelFormat_ARGB64), std::invalid_argument);
  EXPECT_THROW(CopyWorldToImage(world8.world, floats, PF_PixelFormat_ARGB32), std::invalid_argument);
  EXPECT_THROW(CopyWorldToImage(world8.world, fourChannels, PF_PixelFormat_ARGB32),
               std::invalid_argument);
  EXPECT_THROW(CopyWorldToImage(world8.world, mislabelled, PF_PixelFormat_ARGB32),
               std::invalid_argument);
  EXPECT_THROW(CopyImageToWorld(shortSamples, world8.world, PF_PixelFormat_ARGB32),
               std::invalid_argument);
}

TEST(ImageCopy, CopiesOnlyWhereImageAndWorldOverlap) {
  // No padding, so the pixel vector holds exactly the 2 by 2 world, and the larger 3-by-3 image
  // must be cut to it with no write past the vector.
  TestWorld<PF_Pixel8> small(2, 2, 0);
  QLN::Image image(3, 3, 3, 8);
  std::fill(image.byte_samples().begin(), image.byte_samples().end(), 200);
  ASSERT_EQ(CopyImageToWorld(image, small.world, PF_PixelFormat_ARGB32), PF_Err_NONE);
  for (const auto& pixel : small.pixels) EXPECT_EQ(pixel.red, 200);
}

}  // namespace

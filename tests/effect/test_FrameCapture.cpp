// Frame capture: bilinear sampling at each depth, the conversion to 0 .. 1,
// the preview crops and diagonal, the black-frame test and the capture
// through the stand-in host.
#include "FrameCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "../support/LogFolder.h"
#include "PreviewPicture.h"
#include "WorkflowTestSupport.h"

namespace {

using testing_support::LogFolder;
using workflow_test::TestWorld;

// Captured images are 256 × 256 pixels of three floats each, which is 196608 floats.
constexpr std::size_t kImageFloats = 256 * 256 * 3;

// Indexes a row-major, 256-wide RGB float image without any bounds check, so x and y must lie in 0
// .. 255.
const float* SampleOf(const float* image, int x, int y) { return image + 3 * (256 * y + x); }

// A small 8-bit world whose channels differ per pixel: red 10 + 20x + 60y,
// green 200 - 30x, blue 5y. Its row padding holds 250s that must never be
// read.
TestWorld<PF_Pixel8> Gradient4x3() {
  TestWorld<PF_Pixel8> world(4, 3);
  // The whole buffer is filled first, row padding included, so the 250s stay wherever the loop
  // below writes nothing.
  std::fill(world.pixels.begin(), world.pixels.end(), PF_Pixel8{250, 250, 250, 250});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The first field is alpha, held at 255. The largest red is 10 + 60 + 120 = 190 and the
      // smallest green is 200 − 90 = 110, so every channel fits a byte before the cast.
      world.at(x, y) = PF_Pixel8{255, static_cast<A_u_char>(10 + 20 * x + 60 * y),
                                 static_cast<A_u_char>(200 - 30 * x), static_cast<A_u_char>(5 * y)};
    }
  }
  return world;
}

TEST(SampleBilinear, InterpolatesBetweenFourPixelsAndTruncates) {
  TestWorld<PF_Pixel8> world = Gradient4x3();
  // The fractions here are fx = 0.25 and fy = 0.75. For red, the top row gives 30 → 50 at 0.25,
  // which is 35. The next row gives 90 → 110, which is 95. Then 35 + 0.75 × (95 − 35) = 80.
  const PF_Pixel8 sample = SampleBilinear<PF_Pixel8>(1.25f, 0.75f, world.world);
  EXPECT_EQ(sample.alpha, 255);
  EXPECT_EQ(sample.red, 80);     // 10 + 25 + 45
  EXPECT_EQ(sample.green, 162);  // 162.5, truncated
  EXPECT_EQ(sample.blue, 3);     // 3.75, truncated
}

TEST(SampleBilinear, LastColumnAndRowUseThePixelItselfAsNeighbour) {
  TestWorld<PF_Pixel8> world = Gradient4x3();
  struct Case {
    float x, y;
    int red;
  };
  const Case cases[] = {
      {3.0f, 0.5f, 100},   // last column: halfway between (3,0)=70 and (3,1)=130
      {7.0f, 0.5f, 100},   // beyond the last column: clamped onto it
      {1.5f, 2.0f, 160},   // last row: halfway between (1,2)=150 and (2,2)=170
      {3.0f, 2.0f, 190},   // bottom-right corner
      {-4.0f, -1.0f, 10},  // before the first pixel: clamped to (0,0)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    // Only red is compared, because red is the channel that varies along both axes.
    EXPECT_EQ(SampleBilinear<PF_Pixel8>(c.x, c.y, world.world).red, c.red);
  }
}

TEST(SampleBilinear, NeverReadsPastTheLastColumnOrRow) {
  // NaNs just outside the picture (row padding, a row below) would poison
  // any sample that read them, even with a weight of zero.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TestWorld<PF_PixelFloat> world(3, 3, 1);
  // NaN goes everywhere in the buffer, padding and the third row included, before the visible
  // pixels are written.
  std::fill(world.pixels.begin(), world.pixels.end(), PF_PixelFloat{nan, nan, nan, nan});
  // Shrinking the height to 2 leaves the allocated third row just below the picture, so it is
  // still NaN but lies outside the image.
  world.world.height = 2;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) world.at(x, y) = PF_PixelFloat{1.0f, 0.1f * x, 0.2f, 0.3f};
  }
  // These points sit on the last column, on the last row, on the corner, and far beyond both,
  // which are the places where a neighbour index could step out of the picture.
  for (const auto& [x, y] : {std::pair{2.0f, 0.5f}, {1.5f, 1.0f}, {2.0f, 1.0f}, {9.0f, 9.0f}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    const PF_PixelFloat sample = SampleBilinear<PF_PixelFloat>(x, y, world.world);
    // NaN times a zero weight is still NaN, so one read outside the picture would show up here
    // even if its weight were zero.
    EXPECT_FALSE(std::isnan(sample.alpha) || std::isnan(sample.red) || std::isnan(sample.blue));
  }
}

TEST(SampleBilinear, FloatWorldsAreNotTruncated) {
  TestWorld<PF_PixelFloat> world(2, 1);
  world.at(0, 0) = PF_PixelFloat{1.0f, 0.0f, 0.25f, -1.0f};
  world.at(1, 0) = PF_PixelFloat{1.0f, 1.0f, 0.75f, 3.0f};
  // At x = 0.25, red is 0 + 0.25 × 1 = 0.25, green is 0.25 + 0.25 × 0.5 = 0.375, and blue is −1 +
  // 0.25 × 4 = 0. The fractional result shows that float samples are neither truncated nor clamped
  // by the sampler.
  const PF_PixelFloat sample = SampleBilinear<PF_PixelFloat>(0.25f, 0.0f, world.world);
  EXPECT_FLOAT_EQ(sample.red, 0.25f);
  EXPECT_FLOAT_EQ(sample.green, 0.375f);
  EXPECT_FLOAT_EQ(sample.blue, 0.0f);
}

TEST(ProcessRefAndStyle, ConvertsEachDepthToUnitRange) {
  auto state = workflow_test::NewRecord();
  {
    TestWorld<PF_Pixel16> ref(256, 256);
    TestWorld<PF_Pixel16> style(256, 256);
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) {
        // The expectations below show that 32768 maps to 1.0, 16384 maps to 0.5, and 0 maps to 0.
        // Style's red 40000 clamps to 1.0, 65535 clamps to 1.0, and 8192 gives 0.25. Alpha plays
        // no part in the result.
        ref.at(x, y) = PF_Pixel16{32768, 32768, 16384, 0};
        style.at(x, y) = PF_Pixel16{0, 40000, 65535, 8192};  // above white counts as white
      }
    }
    // The stored channel order is red, green, blue.
    ProcessRefAndStyle(render::Depth16, ref.world, style.world, *state);
    EXPECT_EQ(SampleOf(state->reference_image, 17, 200)[0], 1.0f);
    EXPECT_EQ(SampleOf(state->reference_image, 17, 200)[1], 0.5f);
    EXPECT_EQ(SampleOf(state->reference_image, 17, 200)[2], 0.0f);
    EXPECT_EQ(SampleOf(state->style_image, 255, 255)[0], 1.0f);
    EXPECT_EQ(SampleOf(state->style_image, 255, 255)[1], 1.0f);
    EXPECT_EQ(SampleOf(state->style_image, 255, 255)[2], 0.25f);
  }
  {
    TestWorld<PF_PixelFloat> ref(37, 21);
    // Red 1.7 clamps to 1.0 and green −0.2 clamps to 0.0, while blue 0.5 passes through unchanged.
    // The 37 × 21 frame is uniform, so the first, a middle and the last sample of the resized
    // image must all agree.
    for (PF_PixelFloat& pixel : ref.pixels) pixel = PF_PixelFloat{1.0f, 1.7f, -0.2f, 0.5f};
    // The same world serves as both reference and style.
    ProcessRefAndStyle(render::DepthFloat, ref.world, ref.world, *state);
    for (int i : {0, 1000, 65535}) {
      EXPECT_EQ(state->reference_image[3 * i + 0], 1.0f);
      EXPECT_EQ(state->reference_image[3 * i + 1], 0.0f);
      EXPECT_EQ(state->reference_image[3 * i + 2], 0.5f);
    }
  }
  {
    TestWorld<PF_Pixel8> ref(256, 256);
    // In 8-bit, 255 gives 1.0 and 51 gives 51 / 255 = 0.2. Alpha is 0 and is ignored.
    workflow_test::Fill(ref, PF_Pixel8{0, 255, 51, 0});
    ProcessRefAndStyle(render::Depth8, ref.world, ref.world, *state);
    EXPECT_EQ(SampleOf(state->style_image, 3, 9)[0], 1.0f);
    EXPECT_EQ(SampleOf(state->style_image, 3, 9)[1], 0.2f);
    EXPECT_EQ(SampleOf(state->style_image, 3, 9)[2], 0.0f);
  }
}

TEST(ProcessRefAndStyle, WideFramesAreSampledBetweenPixelsAndNarrowOnesUpSampled) {
  auto state = workflow_test::NewRecord();
  // 384 wide: the step is 1.5 pixels; red holds x % 200.
  TestWorld<PF_Pixel8> wide(384, 2);
  for (int y = 0; y < 2; ++y) {
    // The values wrap at 200, so every red stays a valid byte and each pixel differs from its
    // neighbour by 1 except at the wrap.
    for (int x = 0; x < 384; ++x) wide.at(x, y) = PF_Pixel8{0, static_cast<A_u_char>(x % 200), 0, 0};
  }
  // 2 wide: the step is 1/128 pixel; red runs from 0 to 255 across it.
  TestWorld<PF_Pixel8> narrow(2, 2);
  for (int y = 0; y < 2; ++y) {
    narrow.at(0, y) = PF_Pixel8{0, 0, 0, 0};
    narrow.at(1, y) = PF_Pixel8{0, 255, 0, 0};
  }
  // Sample i is read at i × width / 256 with no half-pixel offset: i × 1.5 for the wide frame and
  // i / 128 for the narrow one. The 8-bit sampler truncates, so 1.5 → 1 and 382.5 → 182.
  ProcessRefAndStyle(render::Depth8, wide.world, narrow.world, *state);
  // Each captured value is byte / 255, so multiplying by 255 and rounding recovers the byte.
  const auto ref_red = [&](int x) { return std::lround(SampleOf(state->reference_image, x, 0)[0] * 255.0f); };
  const auto style_red = [&](int x) { return std::lround(SampleOf(state->style_image, x, 0)[0] * 255.0f); };
  EXPECT_EQ(ref_red(1), 1);      // at 1.5: between 1 and 2
  EXPECT_EQ(ref_red(3), 4);      // at 4.5: between 4 and 5
  EXPECT_EQ(ref_red(255), 182);  // at 382.5 (255/256 of the width), not the last pixel (183)
  EXPECT_EQ(style_red(0), 0);
  // At 64 / 128 = 0.5, the value is 127.5, which truncates to 127.
  EXPECT_EQ(style_red(64), 127);   // at 0.5
  // At 65 / 128 ≈ 0.508, the value is about 129.5, which truncates to 129.
  EXPECT_EQ(style_red(65), 129);   // its neighbour interpolates between the same two pixels
  EXPECT_EQ(style_red(200), 255);  // past the last pixel: clamped
}

TEST(CaptureDepth, ClassifiesTheCaptureTableAndDefaultsUnknownCodesTo8Bit) {
  LogFolder log;
  EXPECT_EQ(CaptureDepth(PF_PixelFormatCode('a', 'r', 'g', 'b')), render::Depth8);
  EXPECT_EQ(CaptureDepth(PF_PixelFormatCode('y', 'u', 'y', '2')), render::Depth8);
  EXPECT_EQ(CaptureDepth(PF_PixelFormatCode('a', 'e', '1', '6')), render::Depth16);
  EXPECT_EQ(CaptureDepth(PF_PixelFormatCode('V', 'u', 'y', 'a')), render::Depth16);
  EXPECT_EQ(CaptureDepth(PF_PixelFormatCode('a', 'e', '3', '2')), render::DepthFloat);
  EXPECT_EQ(CaptureDepth(PF_PixelFormatCode('B', 'G', 'x', 'L')), render::DepthFloat);
  // All six listed codes must be classified without writing anything to the log. Only the unknown
  // code below adds a message.
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_EQ(CaptureDepth(0x12345678), render::Depth8);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"Unknown pixel format, defaulting to 8bpc"});
}

// ------------------------------------------------------------ preview

// A captured image whose red holds the sample's row and green its column
// (as bytes once drawn), so that each preview pixel tells where it came from.
std::vector<float> PositionImage() {
  std::vector<float> image(kImageFloats);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      float* sample = image.data() + 3 * (256 * y + x);
      // The half-step offset puts y × 255 / 255 + 0.5 safely inside byte y, so a truncating
      // conversion to bytes gives back the row and column.
      sample[0] = (static_cast<float>(y) + 0.5f) / 255.0f;
      sample[1] = (static_cast<float>(x) + 0.5f) / 255.0f;
      sample[2] = 0.0f;
    }
  }
  return image;
}

struct SourcePosition {
  int row, column;
  bool operator==(const SourcePosition&) const = default;
};

SourcePosition SourceOf(const std::vector<std::uint8_t>& picture, int r, int c) {
  // The preview is 300 × 130 pixels of three bytes each, stored blue, green, red. Red holds the
  // source row and green holds the source column.
  const std::uint8_t* pixel = picture.data() + 3 * (300 * r + c);
  EXPECT_EQ(pixel[0], 0);  // blue first
  return {pixel[2], pixel[1]};
}

TEST(DrawThumbnail, CropsAboutTheCentreToFillThePanel) {
  const std::vector<float> image = PositionImage();
  struct Case {
    const char* name;
    float aspect;
    SourcePosition top_left, bottom_right;
  };
  // The panel's aspect is 300 / 130 ≈ 2.3077. For 16:9, rs = 1.7778 / 2.3077 and ro ≈ (1 − 0.7704)
  // × 128 ≈ 29.4. For 4:1, the same arithmetic on columns gives (1 − 2.3077 / 4) × 128 ≈ 54.2.
  const Case cases[] = {
      // 16:9 is narrower than the panel: rows cut, rs = 0.7704, ro = 29.
      {"16:9", 1920.0f / 1080.0f, {29, 0}, {224, 255}},
      // Exactly the panel's shape: nothing cut.
      {"panel", 2.3076923f, {0, 0}, {254, 255}},
      // 4:1 is wider: columns cut, co = 54.
      {"4:1", 4.0f, {0, 54}, {254, 201}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every byte starts at 30, a value no pixel of this image turns into, so an unwritten corner
    // would fail the checks below.
    std::vector<std::uint8_t> picture(300 * 130 * 3, 30);
    DrawThumbnail(picture.data(), image.data(), c.aspect);
    EXPECT_EQ(SourceOf(picture, 0, 0), c.top_left);
    EXPECT_EQ(SourceOf(picture, 129, 299), c.bottom_right);
  }
}

TEST(DrawPreview, StyleFillsTheUpperRightTriangleWithItsDiagonal) {
  auto state = workflow_test::NewRecord();
  for (int i = 0; i < 256 * 256; ++i) {
    // Reference is pure red and style is pure blue, so each preview pixel shows which image it
    // came from.
    state->reference_image[3 * i] = 1.0f;  // red
    state->style_image[3 * i + 2] = 1.0f;  // blue
  }
  // Only the widths and heights are set on these worlds, giving aspects of 16:9 and 4:3. They hold
  // no pixels.
  PF_EffectWorld ref_world{};
  ref_world.width = 1920;
  ref_world.height = 1080;
  PF_EffectWorld style_world{};
  style_world.width = 640;
  style_world.height = 480;
  DrawPreview(*state, ref_world, style_world);
  int style_pixels = 0;
  for (int r = 0; r < 130; ++r) {
    for (int c = 0; c < 300; ++c) {
      const std::uint8_t* pixel = state->preview + 3 * (300 * r + c);
      // A pixel belongs to the style when r / 130 ≤ c / 300, kept in integers. For example, at row
      // 1 column 3 gives 300 ≤ 390, which is style, while column 2 gives 300 > 260, which is
      // reference.
      const bool style = r * 300 <= c * 130;
      style_pixels += style;
      ASSERT_EQ(pixel[0], style ? 255 : 0) << r << "," << c;  // blue byte first
      ASSERT_EQ(pixel[2], style ? 0 : 255) << r << "," << c;
    }
  }
  EXPECT_EQ(state->preview[0], 255);                    // (0, 0): style
  EXPECT_EQ(state->preview[3 * (300 * 129) + 2], 255);  // column 0, row 129: reference
  // More than half of the pixels are style because the pixels lying exactly on the diagonal count
  // as style.
  EXPECT_GT(style_pixels, 300 * 130 / 2);               // the diagonal belongs to the style
}

// ----------------------------------------------------- through the host

class CaptureThroughHost : public ::testing::Test {
 protected:
  CaptureThroughHost() : host_(host::HostConfig{PF_APPL_ID_PREMIERE}) {
    workflow_test::DeclareParams(host_.DefaultInstance());
    // The fields are alpha, red, green, blue. The reference's red of 200 and the style's blue of
    // 30 are the values traced through the captures below.
    workflow_test::Fill(ref_, PF_Pixel8{255, 200, 100, 50});
    workflow_test::Fill(style_, PF_Pixel8{255, 10, 20, 30});
    host_.DefaultInstance().layer_worlds[PARAM_INPUT] = ref_.world;
    host_.DefaultInstance().layer_worlds[PARAM_STYLE_LAYER] = style_.world;
    in_data_ = host_.NewInData();
  }

  // Every check-out the capture makes has to be matched by a check-in, leaving this list empty.
  bool NothingCheckedOut() { return host_.DefaultInstance().checked_out.empty(); }

  LogFolder log_;
  host::Host host_;
  TestWorld<PF_Pixel8> ref_{64, 36};
  TestWorld<PF_Pixel8> style_{40, 40};
  PF_InData in_data_{};
  PF_OutData out_data_{};
};

TEST_F(CaptureThroughHost, CaptureFillsBothImagesAndThePreview) {
  auto state = workflow_test::NewRecord();
  EXPECT_EQ(CaptureFramesNow(&in_data_, &out_data_, *state), PF_Err_NONE);
  EXPECT_EQ(state->preview_ready, 1);
  // A completed capture asks the host to render again.
  EXPECT_TRUE(out_data_.out_flags & PF_OutFlag_FORCE_RERENDER);
  EXPECT_EQ(SampleOf(state->reference_image, 100, 100)[0], 200.0f / 255.0f);
  EXPECT_EQ(SampleOf(state->style_image, 100, 100)[2], 30.0f / 255.0f);
  // Pixel (0, 0) of the preview comes from the style, and its first byte is blue.
  EXPECT_EQ(state->preview[0], 30);                     // style pixel, blue byte
  EXPECT_EQ(state->preview[3 * (300 * 129) + 2], 200);  // reference pixel, red byte
  EXPECT_TRUE(NothingCheckedOut());
}

TEST_F(CaptureThroughHost, FailingCheckOutsWriteNothingAndCheckInWhatWasCheckedOut) {
  const auto before = workflow_test::NewRecord();
  {
    // The reference's check-out fails.
    auto state = workflow_test::NewRecord();
    host_.Faults().FailCall("checkout_param", PF_Err_OUT_OF_MEMORY, 1);
    PF_OutData out{};
    EXPECT_EQ(CaptureFramesNow(&in_data_, &out, *state), PF_Err_OUT_OF_MEMORY);
    // The whole record is compared byte for byte with a fresh one, so a failed capture must leave
    // the images, the preview and preview_ready untouched.
    EXPECT_EQ(std::memcmp(state.get(), before.get(), sizeof(StoredStateRecord)), 0);
    EXPECT_FALSE(out.out_flags & PF_OutFlag_FORCE_RERENDER);
    EXPECT_TRUE(NothingCheckedOut());
  }
  {
    // The style's check-out fails (the host knows no parameter 4); the
    // reference, already checked out, is checked in again.
    auto state = workflow_test::NewRecord();
    // After the resize, only the indices below PARAM_STYLE_LAYER still exist.
    host_.DefaultInstance().params.resize(PARAM_STYLE_LAYER);
    PF_OutData out{};
    EXPECT_EQ(CaptureFramesNow(&in_data_, &out, *state), PF_Err_INVALID_INDEX);
    EXPECT_EQ(std::memcmp(state.get(), before.get(), sizeof(StoredStateRecord)), 0);
    EXPECT_TRUE(NothingCheckedOut());
  }
}

TEST_F(CaptureThroughHost, ACheckInFailureIsReturnedAfterTheCapture) {
  auto state = workflow_test::NewRecord();
  host_.Faults().FailCall("checkin_param", PF_Err_INVALID_CALLBACK, 1);
  // The frames are still captured and the preview is still drawn, and the check-in error is both
  // returned and logged.
  EXPECT_EQ(CaptureFramesNow(&in_data_, &out_data_, *state), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(state->preview_ready, 1);
  EXPECT_NE(std::find(log_.Messages().begin(), log_.Messages().end(), "Error: PF_Err_INVALID_CALLBACK (515)"),
            log_.Messages().end());
}

TEST_F(CaptureThroughHost, LayersWithoutPixelsAreNotCaptured) {
  auto state = workflow_test::NewRecord();
  // With no style pixels, nothing is written, not even the reference image, whose pixels were
  // available. Both layers are required before anything is captured.
  host_.DefaultInstance().layer_worlds[PARAM_STYLE_LAYER] = PF_EffectWorld{};
  EXPECT_EQ(CaptureFramesNow(&in_data_, &out_data_, *state), PF_Err_NONE);
  EXPECT_EQ(state->preview_ready, 0);
  EXPECT_EQ(state->reference_image[0], 0.0f);
  EXPECT_TRUE(NothingCheckedOut());
}

TEST_F(CaptureThroughHost, IsWorldNotBlackLooksAtColourOnly) {
  struct Case {
    const char* name;
    PF_Pixel8 fill;
    bool first_pixel_red;
    bool not_black;
  };
  // The fields are alpha, red, green, blue. An alpha of 255 alone counts as black, while a single
  // colour value of 1 at one pixel is enough to count as not black.
  const Case cases[] = {
      {"alpha only", PF_Pixel8{255, 0, 0, 0}, false, false},
      {"all zero", PF_Pixel8{0, 0, 0, 0}, false, false},
      {"first pixel red 1", PF_Pixel8{0, 0, 0, 0}, true, true},
      {"blue everywhere", PF_Pixel8{0, 0, 0, 9}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workflow_test::Fill(style_, c.fill);
    if (c.first_pixel_red) style_.at(0, 0).red = 1;
    // The flag is seeded with the opposite of the expected answer, so a function that never wrote
    // to it would fail.
    bool not_black = !c.not_black;
    EXPECT_EQ(IsWorldNotBlack(&in_data_, &out_data_, PARAM_STYLE_LAYER, not_black), PF_Err_NONE);
    EXPECT_EQ(not_black, c.not_black);
    EXPECT_TRUE(NothingCheckedOut());
  }
}

TEST_F(CaptureThroughHost, IsWorldNotBlackTreatsMissingPixelsAsBlackAndReturnsHostFailures) {
  bool not_black = true;
  host_.DefaultInstance().layer_worlds[PARAM_STYLE_LAYER] = PF_EffectWorld{};
  EXPECT_EQ(IsWorldNotBlack(&in_data_, &out_data_, PARAM_STYLE_LAYER, not_black), PF_Err_NONE);
  EXPECT_FALSE(not_black);

  not_black = true;
  host_.Faults().FailCall("checkout_param", PF_Err_OUT_OF_MEMORY, 1);
  EXPECT_EQ(IsWorldNotBlack(&in_data_, &out_data_, PARAM_INPUT, not_black), PF_Err_OUT_OF_MEMORY);
  // The flag is cleared even when the check-out fails.
  EXPECT_FALSE(not_black);
  EXPECT_TRUE(NothingCheckedOut());
}

// After Effects reports the project's depth; a test project suite stands
// in for the host's.
struct TestProject {
  // These fields are static and shared by every test in the binary, so each test that changes them
  // puts them back afterwards.
  static inline AEGP_ProjBitDepth depth = AEGP_ProjBitDepth_8;
  static inline A_Err failure = A_Err_NONE;
  static A_Err GetNumProjects(A_long* count) {
    *count = 1;
    return A_Err_NONE;
  }
  static A_Err GetProjectByIndex(A_long index, AEGP_ProjectH* project) {
    *project = index == 0 ? reinterpret_cast<AEGP_ProjectH>(&depth) : nullptr;
    return failure;
  }
  static A_Err GetProjectBitDepth(AEGP_ProjectH, AEGP_ProjBitDepth* bit_depth) {
    *bit_depth = depth;
    return A_Err_NONE;
  }
  // Only the first three function pointers of the suite are filled, in declaration order.
  static inline const AEGP_ProjSuite9 suite{GetNumProjects, GetProjectByIndex, GetProjectBitDepth};
};

TEST(GetWorldPixelFormat, AfterEffectsMapsTheProjectDepth) {
  LogFolder log;
  host::Host host;
  host.Suites().Register(kAEGPProjSuite, kAEGPProjSuiteVersion9, &TestProject::suite);
  PF_InData in_data = host.NewInData();
  PF_OutData out_data{};
  PF_EffectWorld world{};
  struct Case {
    AEGP_ProjBitDepth depth;
    A_Err failure;
    PF_Err result;
    PF_PixelFormat code;
  };
  const Case cases[] = {
      {AEGP_ProjBitDepth_8, A_Err_NONE, PF_Err_NONE, PF_PixelFormat_ARGB32},
      {AEGP_ProjBitDepth_16, A_Err_NONE, PF_Err_NONE, PF_PixelFormat_ARGB64},
      {AEGP_ProjBitDepth_32, A_Err_NONE, PF_Err_NONE, PF_PixelFormat_ARGB128},
      {7, A_Err_NONE, PF_Err_NONE, 0},
      {AEGP_ProjBitDepth_32, A_Err_GENERIC, A_Err_GENERIC, PF_PixelFormat_ARGB32},
  };
  for (const Case& c : cases) {
    TestProject::depth = c.depth;
    TestProject::failure = c.failure;
    const auto [err, code] = GetWorldPixelFormat(&in_data, &out_data, &world);
    EXPECT_EQ(err, c.result);
    EXPECT_EQ(code, c.code);
  }
  TestProject::failure = A_Err_NONE;
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"Error: A_Err_GENERIC (1)"});
}

TEST(GetWorldPixelFormat, PremiereAsksThePixelFormatSuite) {
  host::Host host(host::HostConfig{PF_APPL_ID_PREMIERE});
  PF_InData in_data = host.NewInData();
  PF_OutData out_data{};
  TestWorld<PF_Pixel16> world(2, 2);
  // In Premiere, the format comes from the world itself through the pixel format suite.
  host.SetWorldFormat(&world.world, PrPixelFormat_BGRA_4444_16u);
  EXPECT_EQ(GetWorldPixelFormat(&in_data, &out_data, &world.world).second, PrPixelFormat_BGRA_4444_16u);

  host.Faults().MakeSuiteUnavailable(kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1);
  // Without that suite, the call throws an A_long instead of returning an error, after writing a
  // message for the host.
  EXPECT_THROW(GetWorldPixelFormat(&in_data, &out_data, &world.world), A_long);
  EXPECT_STREQ(out_data.return_msg, "Not able to acquire AEFX Suite.");
}

TEST(IsWorldNotBlack, AFloatNaNCountsAsColourInA32BitProject) {
  host::Host host;
  host.Suites().Register(kAEGPProjSuite, kAEGPProjSuiteVersion9, &TestProject::suite);
  TestProject::depth = AEGP_ProjBitDepth_32;
  workflow_test::DeclareParams(host.DefaultInstance());
  TestWorld<PF_PixelFloat> frame(8, 8);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The fields are alpha, red, green, blue, so only green is NaN. Red and blue are 0.
  for (PF_PixelFloat& pixel : frame.pixels) pixel = PF_PixelFloat{1.0f, 0.0f, nan, 0.0f};
  host.DefaultInstance().layer_worlds[PARAM_INPUT] = frame.world;
  PF_InData in_data = host.NewInData();
  PF_OutData out_data{};
  bool not_black = false;
  EXPECT_EQ(IsWorldNotBlack(&in_data, &out_data, PARAM_INPUT, not_black), PF_Err_NONE);
  EXPECT_TRUE(not_black);
  // The shared depth is restored so that later tests see an 8-bit project.
  TestProject::depth = AEGP_ProjBitDepth_8;
}

}  // namespace

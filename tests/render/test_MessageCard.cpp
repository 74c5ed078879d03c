/*
 * Checks the geometry and drawing of a message card: MessageCardLayout's integer sizes and
 * positions for several frames and scales, DrawMessageCard's darkened band, coloured disc and
 * title text, and the primitives DrawTextLine, FillDisc and DarkenRows. Each image is filled with
 * one known byte, so any pixel still holding it was left untouched and any other value can be
 * traced to a blend. Text checks render the same glyph directly with stb_truetype from the
 * embedded font and recompute the expected blend per pixel, so they follow the coverage exactly
 * rather than testing a rough ink area.
 */
#include "render/MessageCard.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "resources/EmbeddedFont.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"

namespace {

using render::CardLayout;
using render::MessageCardLayout;

// Builds an 8-bit image with the given channel count and every sample set to value, so drawn
// pixels stand out from the background.
QLN::Image ByteImage(int width, int height, std::uint8_t value, int channels = 3) {
  QLN::Image image(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                   static_cast<std::uint16_t>(channels), 8);
  std::fill(image.byte_samples().begin(), image.byte_samples().end(), value);
  return image;
}

// Rows are read as tightly packed: offset = (y * width + x) * channels, e.g. pixel (1900, 429) of
// a 1920-wide 3-channel image starts at (429 * 1920 + 1900) * 3 = 2476740.
const std::uint8_t* PixelAt(const QLN::Image& image, int x, int y) {
  return image.byte_samples().data() +
         (static_cast<std::size_t>(y) * image.width + x) * image.channels;
}

// Each case lists the expected CardLayout fields in declaration order, which the two flattened
// arrays below repeat.
TEST(MessageCardLayout, FullHdAtFullResolutionAndSmallFrameAtHalf) {
  struct Case {
    int width, height;
    float scale;
    CardLayout expected;
  } cases[] = {
      // sizes, gap, half gap, total, top, line tops, band, disc, text x
      {1920, 1080, 1.0f, {74, 42, 34, 18, 9, 186, 447, 530, 581, 429, 651, 42, 483, 24, 84}},
      {640, 360, 0.5f, {30, 17, 14, 10, 5, 81, 139, 174, 196, 129, 230, 20, 154, 10, 40}},
      // Too narrow for 16 pixels: the minimum sizes; too short: the block
      // starts above the frame and the band is clipped to it.
      {50, 20, 1.0f, {16, 12, 10, 10, 5, 58, -19, 2, 19, 0, 20, 15, -11, 5, 30}},
  };
  for (const Case& c : cases) {
    const CardLayout got = MessageCardLayout(c.width, c.height, c.scale);
    const CardLayout& want = c.expected;
    // Flattening both layouts into arrays lets one loop compare every field and report a mismatch
    // by its index.
    const int gotFields[] = {got.titleSize, got.secondSize, got.thirdSize, got.gap, got.halfGap,
                             got.total, got.top, got.secondY, got.thirdY, got.bandBegin,
                             got.bandEnd, got.discX, got.discY, got.discRadius, got.textX};
    const int wantFields[] = {want.titleSize, want.secondSize, want.thirdSize, want.gap,
                              want.halfGap, want.total, want.top, want.secondY, want.thirdY,
                              want.bandBegin, want.bandEnd, want.discX, want.discY,
                              want.discRadius, want.textX};
    for (std::size_t i = 0; i < std::size(gotFields); ++i) {
      EXPECT_EQ(gotFields[i], wantFields[i]) << c.width << "x" << c.height << " field " << i;
    }
  }
  // A negative scale still yields the 16-pixel title minimum, the same floor the 50x20 case hits.
  EXPECT_EQ(MessageCardLayout(1920, 1080, -1.0f).titleSize, 16);  // no root of a negative
}

TEST(DrawMessageCard, DrawsBandDiscAndTitleOnAFullHdFrame) {
  QLN::Image image = ByteImage(1920, 1080, 100);
  render::DrawMessageCard(image, "Select a layer", "", "", true, 1.0f);

  // The band: rows 429 .. 650 at 40 %, the rows around it untouched.
  EXPECT_EQ(PixelAt(image, 1900, 428)[0], 100);
  // The first band row is darkened from 100 to 40, i.e. 100 x 0.4; the row above and the row after
  // the band's end stay at 100, so the band end is exclusive.
  EXPECT_EQ(PixelAt(image, 1900, 429)[0], 40);
  EXPECT_EQ(PixelAt(image, 1900, 650)[2], 40);
  EXPECT_EQ(PixelAt(image, 1900, 651)[1], 100);

  // The disc: centre (42, 483), radius 24, in 42, 193, 241.
  for (auto [x, y] : {std::pair{42, 483}, {66, 483}, {42, 459}, {18, 483}}) {
    const std::uint8_t* p = PixelAt(image, x, y);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{42, 193, 241})) << x << "," << y;
  }
  // (67, 483) is 25 pixels from the centre, one past the radius of 24, so only the band's
  // darkening shows there.
  EXPECT_EQ(PixelAt(image, 67, 483)[0], 40);
  // The offset (18, -17) gives 324 + 289 = 613 > 576 = 24 squared, so the disc is tested as a
  // circle and not as its bounding square.
  EXPECT_EQ(PixelAt(image, 60, 466)[0], 40);  // outside the circle, inside its square

  // The title's ink starts just right of x = 84, within rows 447 .. 447 + 74.
  int left = 1920, top = 1080, bottom = -1;
  // The scan starts at x = 70, right of the disc's last column 66, so only the title can differ
  // from the band level 40; it records the ink's bounding rows and leftmost column.
  for (int y = 429; y < 651; ++y) {
    for (int x = 70; x < 1920; ++x) {
      if (PixelAt(image, x, y)[0] != 40) {
        left = std::min(left, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  EXPECT_GE(left, 84);
  // The glyph's side bearing may shift the first ink a few pixels right of the text x, hence the
  // 10-pixel allowance.
  EXPECT_LE(left, 84 + 10);
  EXPECT_GE(top, 447);
  EXPECT_LT(bottom, 447 + 74);
  EXPECT_LT(bottom, 530);  // empty second and third lines draw nothing
}

TEST(DrawMessageCard, ClipsEverythingOnAShortFrame) {
  // The card is 186 rows high: the band covers the whole frame, the block
  // starts above it and its text is drawn where it falls inside.
  QLN::Image band = ByteImage(1920, 100, 100);
  // With all three lines empty only the band is drawn, so the assertion below shows it covers all
  // 100 rows.
  render::DrawMessageCard(band, "", "", "", true, 1.0f);
  QLN::Image card = ByteImage(1920, 100, 100);
  render::DrawMessageCard(card, "Can't connect", "Please start or restart it.",
                          "Then, click the Reconnect button from this plugin.", true, 1.0f);
  int text = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 100; x < 1920; ++x) {
      ASSERT_EQ(PixelAt(band, x, y)[0], 40) << x << "," << y;
      // The text colour is brighter than the band's 40, so any such pixel on the card image is
      // text that fell inside the frame.
      text += PixelAt(card, x, y)[0] > 40;
    }
  }
  EXPECT_GT(text, 0);
}

TEST(DrawMessageCard, LeavesTheImageAloneBelowOneTenthResolution) {
  QLN::Image image = ByteImage(64, 48, 100);
  // 0.09 is below the one-tenth threshold, so the call must leave every sample at 100; at 0.1 it
  // draws.
  image.downsample = 0.09f;
  render::DrawMessageCard(image, "Title", "Second", "Third", true, 1.0f);
  EXPECT_TRUE(std::all_of(image.byte_samples().begin(), image.byte_samples().end(),
                          [](std::uint8_t v) { return v == 100; }));
  image.downsample = 0.1f;
  render::DrawMessageCard(image, "Title", "Second", "Third", true, 1.0f);
  EXPECT_FALSE(std::all_of(image.byte_samples().begin(), image.byte_samples().end(),
                           [](std::uint8_t v) { return v == 100; }));
}

// The coverage of one glyph as stb_truetype renders it, placed the way a line
// starting at (x, y) places its first character.
struct Glyph {
  // Row-major coverage bytes, width x height of them, one per pixel as stb_truetype returned them.
  std::vector<unsigned char> coverage;
  // left and top are the glyph bitmap's position in image coordinates.
  int width, height, left, top;
};

// The bitmap's top is the line's y plus the font ascent at this scale, truncated to an integer,
// plus the glyph's offset from the baseline; the tests expect DrawTextLine to place glyphs at
// exactly these pixels.
Glyph RenderGlyph(char c, int x, int y, float pixelHeight) {
  const auto font = resources::RobotoMonoBold();
  stbtt_fontinfo info;
  // stbtt_InitFont returns 0 when the bytes cannot be read as a font.
  EXPECT_NE(stbtt_InitFont(&info, font.data(), 0), 0);
  const float scale = stbtt_ScaleForPixelHeight(&info, pixelHeight);
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  Glyph glyph{};
  int xoff = 0, yoff = 0;
  unsigned char* bitmap =
      stbtt_GetCodepointBitmap(&info, scale, scale, c, &glyph.width, &glyph.height, &xoff, &yoff);
  // The coverage is copied before the stb-owned bitmap is freed, so the Glyph owns its data.
  glyph.coverage.assign(bitmap, bitmap + glyph.width * glyph.height);
  stbtt_FreeBitmap(bitmap, nullptr);
  glyph.left = x + xoff;
  glyph.top = y + static_cast<int>(static_cast<float>(ascent) * scale) + yoff;
  return glyph;
}

TEST(DrawTextLine, BlendsGlyphCoverageOverBytes) {
  bool sawHalfCoverage = false;
  // Several dense characters are tried so that at least one pixel has coverage exactly 128, which
  // sawHalfCoverage requires.
  for (char c : std::string("@#&%8")) {
    QLN::Image image = ByteImage(120, 120, 100);
    ASSERT_TRUE(render::DrawTextLine(image, resources::RobotoMonoBold().data(),
                                     resources::RobotoMonoBold().size(), std::string(1, c), 10, 5,
                                     74.0f, render::kTextColour, render::AlignLeft));
    const Glyph glyph = RenderGlyph(c, 10, 5, 74.0f);
    for (int row = 0; row < glyph.height; ++row) {
      for (int col = 0; col < glyph.width; ++col) {
        const int coverage = glyph.coverage[row * glyph.width + col];
        const float alpha = static_cast<float>(coverage) / 255.0f;
        // The blend is truncated, e.g. coverage 128 gives alpha 0.50196, 255 x 0.50196 + 100 x
        // 0.49804 = 177.8, stored as 177.
        const int expected = static_cast<int>(255.0f * alpha + 100.0f * (1.0f - alpha));
        ASSERT_EQ(PixelAt(image, glyph.left + col, glyph.top + row)[1], expected);
        if (coverage == 128) {
          EXPECT_EQ(expected, 177);
          sawHalfCoverage = true;
        }
        if (coverage == 255) {
          // Full coverage replaces the background completely, so channel 2 reaches the text
          // colour's 255.
          EXPECT_EQ(PixelAt(image, glyph.left + col, glyph.top + row)[2], 255);
        }
      }
    }
  }
  EXPECT_TRUE(sawHalfCoverage);
}

TEST(DrawTextLine, BlendsFloatsAndRaisesAlphaOnFourChannels) {
  // A 32-bit depth gives float samples, read through float_samples.
  QLN::Image image(60, 60, 4, 32);
  auto& samples = image.float_samples();
  for (std::size_t i = 0; i < samples.size(); i += 4) {
    samples[i] = 0.25f;
    samples[i + 1] = 0.5f;
    samples[i + 2] = 0.75f;
    samples[i + 3] = 0.2f;
  }
  const render::CardColour colour{1.0f, 0.0f, 0.5f, 0.8f};
  ASSERT_TRUE(render::DrawTextLine(image, resources::RobotoMonoBold().data(),
                                   resources::RobotoMonoBold().size(), "W", 3, 2, 40.0f, colour,
                                   render::AlignLeft));
  const Glyph glyph = RenderGlyph('W', 3, 2, 40.0f);
  for (int row = 0; row < glyph.height; ++row) {
    for (int col = 0; col < glyph.width; ++col) {
      const float a = static_cast<float>(glyph.coverage[row * glyph.width + col]) / 255.0f;
      const float* p =
          &samples[(static_cast<std::size_t>(glyph.top + row) * 60 + glyph.left + col) * 4];
      // Exact float equality holds only if DrawTextLine computes colour x a + old x (1 - a) in the
      // same order.
      ASSERT_EQ(p[0], 1.0f * a + 0.25f * (1.0f - a));
      ASSERT_EQ(p[1], 0.0f * a + 0.5f * (1.0f - a));
      ASSERT_EQ(p[2], 0.5f * a + 0.75f * (1.0f - a));
      // The alpha channel takes the larger of its old value and the colour's alpha times coverage:
      // uncovered pixels keep 0.2, fully covered ones become 0.8, and it is never lowered.
      ASSERT_EQ(p[3], std::max(0.2f, 0.8f * a));
    }
  }
}

// Empty text, a null font, bytes stb_truetype rejects and a zero-width image each return false and
// leave the pixels unchanged.
TEST(DrawTextLine, DrawsNothingWithoutTextFontOrPixels) {
  QLN::Image image = ByteImage(40, 40, 100);
  const auto font = resources::RobotoMonoBold();
  const unsigned char notAFont[64] = {1, 2, 3};
  EXPECT_FALSE(render::DrawTextLine(image, font.data(), font.size(), "", 0, 0, 20.0f,
                                    render::kTextColour, render::AlignLeft));
  EXPECT_FALSE(render::DrawTextLine(image, nullptr, 0, "A", 0, 0, 20.0f, render::kTextColour,
                                    render::AlignLeft));
  EXPECT_FALSE(render::DrawTextLine(image, notAFont, sizeof notAFont, "A", 0, 0, 20.0f,
                                    render::kTextColour, render::AlignLeft));
  QLN::Image empty(0, 10, 3, 8);
  EXPECT_FALSE(render::DrawTextLine(empty, font.data(), font.size(), "A", 0, 0, 20.0f,
                                    render::kTextColour, render::AlignLeft));
  EXPECT_TRUE(std::all_of(image.byte_samples().begin(), image.byte_samples().end(),
                          [](std::uint8_t v) { return v == 100; }));
  // Off the edges: skipped pixel by pixel, no failure.
  EXPECT_TRUE(render::DrawTextLine(image, font.data(), font.size(), "Wide text", -15, -12, 30.0f,
                                   render::kTextColour, render::AlignLeft));
}

TEST(DrawTextLine, AlignsOnTheMeasuredWidth) {
  const auto font = resources::RobotoMonoBold();
  const auto inkColumns = [&](int alignment) {
    // A black background makes any non-zero channel 0 value ink.
    QLN::Image image = ByteImage(400, 40, 0);
    render::DrawTextLine(image, font.data(), font.size(), "Mono", 200, 2, 30.0f,
                         render::kTextColour, alignment);
    int left = 400, right = -1;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 400; ++x) {
        if (PixelAt(image, x, y)[0] != 0) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    return std::pair{left, right};
  };
  const auto [leftL, rightL] = inkColumns(render::AlignLeft);
  const auto [leftC, rightC] = inkColumns(render::AlignCentred);
  const auto [leftR, rightR] = inkColumns(render::AlignRight);
  EXPECT_GE(leftL, 200);
  EXPECT_LE(rightR, 200);
  EXPECT_LT(leftC, 200);
  EXPECT_GT(rightC, 200);
  // Equal ink widths within one pixel show that left and right alignment shift the same measured
  // line width.
  EXPECT_NEAR(rightL - leftL, rightR - leftR, 1);
}

TEST(FillDisc, ColoursFourChannelAlphaAndClipsAtTheEdges) {
  QLN::Image image = ByteImage(10, 10, 0, 4);
  // Centred on the corner, only a quarter of the disc lies in the image; the rest is clipped.
  render::FillDisc(image, 0, 0, 3, render::CardColour{1.0f, 0.5f, 0.0f, 0.5f});
  const std::uint8_t* p = PixelAt(image, 0, 0);
  // The colour is written directly rather than blended over the black background: 1.0 becomes 255,
  // 0.5 becomes 127, and alpha 0.5 is stored as 127.
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 127, 0, 127}));
  EXPECT_EQ(PixelAt(image, 3, 0)[0], 255);
  EXPECT_EQ(PixelAt(image, 2, 2)[0], 255);  // 8 <= 9
  EXPECT_EQ(PixelAt(image, 3, 1)[0], 0);    // 10 > 9
  EXPECT_EQ(PixelAt(image, 4, 0)[0], 0);
}

TEST(DarkenRows, KeepsAlphaAndClipsTheRange) {
  QLN::Image image = ByteImage(3, 4, 201, 4);
  // The range -5 .. 2 is clipped to rows 0 and 1; row 2 is the exclusive end and keeps 201.
  render::DarkenRows(image, -5, 2);
  EXPECT_EQ(PixelAt(image, 2, 1)[0], 80);  // trunc(201 x 0.4)
  // Only colour channels are darkened; channel 3 keeps 201.
  EXPECT_EQ(PixelAt(image, 2, 1)[3], 201);
  EXPECT_EQ(PixelAt(image, 0, 2)[0], 201);
  // An end far past the last row is clipped to the image, so only row 3 changes.
  render::DarkenRows(image, 3, 99);
  EXPECT_EQ(PixelAt(image, 1, 3)[2], 80);
}

}  // namespace

/*
 * Draws a message card onto an image: a layout derived from the image width and a scale, an
 * optional darkened band of rows, a filled disc, and three left-aligned text lines rasterised with
 * stb_truetype from an embedded font. DrawMessageCard computes the layout first, then darkens,
 * fills the disc and draws the lines in that order, so text lands over the band. Every drawing
 * routine reaches the samples through OnCanvas, which passes a byte or float Canvas to a generic
 * lambda and skips images whose samples do not cover their size. Colours are scaled by 255 and
 * truncated for bytes and written unchanged for floats.
 */
#include "render/MessageCard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <variant>

#include "UnitClamp.h"
#include "resources/EmbeddedFont.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"

namespace render {
namespace {

// The image's samples seen as width x height pixels of `channels` samples.
template <class Sample>
struct Canvas {
  Sample* samples;
  int width, height, channels;

  // Images of one or two channels get only that many colour samples; index 3 is treated as alpha
  // only when there are at least four channels.
  int ColourSamples() const { return std::min(channels, 3); }
  bool HasAlpha() const { return channels >= 4; }
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  Sample* At(int x, int y) const {
    // The offset is computed in size_t so y times width cannot overflow int on large images.
    return samples + (static_cast<std::size_t>(y) * width + x) * channels;
  }
};

// Calls draw with a Canvas of bytes (bit_depth 8) or floats. An image whose
// samples do not cover its size, or are of the other form, is left alone:
// the card never fails its caller.
template <class Draw>
void OnCanvas(QLN::Image& image, Draw&& draw) {
  const std::size_t needed = image.sample_count();
  // An image with no samples draws nothing.
  if (needed == 0) return;
  const auto visit = [&](auto& samples) {
    if (samples.size() >= needed) {
      // The Canvas sample type comes from the vector's element type, so one lambda serves both
      // byte and float images.
      draw(Canvas<typename std::decay_t<decltype(samples)>::value_type>{
          samples.data(), image.width, image.height, image.channels});
    }
  };
  if (image.bit_depth == 8) {
    if (auto* bytes = std::get_if<QLN::Image::ByteSamples>(&image.pixels)) visit(*bytes);
  } else if (auto* floats = std::get_if<QLN::Image::FloatSamples>(&image.pixels)) {
    visit(*floats);
  }
}

// A colour component in the scale of the samples: trunc(c x 255) for bytes.
template <class Sample>
float InScale(float component) {
  if constexpr (std::is_same_v<Sample, std::uint8_t>) {
    // For example 0.5 becomes 127.5 and then 127; components outside 0 .. 1 are clamped first,
    // while float samples keep any value.
    return std::trunc(Clamp01(component) * 255.0f);
  } else {
    return component;
  }
}

template <class Sample>
Sample Store(float value) {
  if constexpr (std::is_same_v<Sample, std::uint8_t>) {
    return static_cast<std::uint8_t>(value);  // truncated; callers keep 0 .. 255
  } else {
    return value;
  }
}

// Pixel height -> pixels per font unit, the way stb_truetype scales.
struct GlyphRun {
  stbtt_fontinfo font;
  float scale;
  int baseline;
};

// Moves the pen past character i of the text: its advance, then the kerning
// towards the next character if there is one (two additions, in that order).
void Advance(const GlyphRun& run, std::string_view text, std::size_t i, float& pen) {
  // Each byte of the text is one codepoint, so a character encoded in several bytes is drawn as
  // several glyphs.
  const int codepoint = static_cast<unsigned char>(text[i]);
  int advance = 0, bearing = 0;
  stbtt_GetCodepointHMetrics(&run.font, codepoint, &advance, &bearing);
  pen += static_cast<float>(advance) * run.scale;
  if (i + 1 < text.size()) {
    const int next = static_cast<unsigned char>(text[i + 1]);
    pen += static_cast<float>(stbtt_GetCodepointKernAdvance(&run.font, codepoint, next)) * run.scale;
  }
}

float LineWidth(const GlyphRun& run, std::string_view text) {
  float width = 0.0f;
  for (std::size_t i = 0; i < text.size(); ++i) Advance(run, text, i, width);
  return width;
}

// Blends one glyph's coverage bitmap, top-left at (left, top), over the canvas.
template <class Sample>
void BlendCoverage(const Canvas<Sample>& canvas, const unsigned char* coverage, int w, int h,
                   int left, int top, const CardColour& colour) {
  const float colourSamples[3] = {InScale<Sample>(colour.r), InScale<Sample>(colour.g),
                                  InScale<Sample>(colour.b)};
  const float colourAlpha = InScale<Sample>(colour.a);
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      const int x = left + col, y = top + row;
      if (!canvas.Contains(x, y)) continue;
      // Coverage 0 .. 255 becomes a weight 0 .. 1; mixing two values that are both within 0 .. 255
      // keeps byte results in range.
      const float alpha = static_cast<float>(coverage[row * w + col]) / 255.0f;
      Sample* pixel = canvas.At(x, y);
      for (int c = 0; c < canvas.ColourSamples(); ++c) {
        pixel[c] = Store<Sample>(colourSamples[c] * alpha +
                                 static_cast<float>(pixel[c]) * (1.0f - alpha));
      }
      if (canvas.HasAlpha()) {
        // The colour's alpha only feeds the alpha sample, which keeps the larger of its old and
        // new value instead of blending.
        pixel[3] = std::max(pixel[3], Store<Sample>(colourAlpha * alpha));
      }
    }
  }
}

}  // namespace

CardLayout MessageCardLayout(int width, int height, float scale) {
  CardLayout card{};
  // Worked case, width 1920, height 1080, scale 1: a is 1, title 74, second 42, third 34, gap 18,
  // halfGap 9, total 186, top 447, secondY 530, thirdY 581, band 429 .. 651, disc radius 24 at
  // (42, 483), textX 84.
  const float a = static_cast<float>(width) * scale / 1920.0f;
  const float title = std::sqrt(a) * 74.0f;
  // At least 16 pixels (also for a nonsensical scale, whose root is NaN); at
  // most far more than any frame is tall.
  card.titleSize = title > 16.0f ? static_cast<int>(std::min(title, 1.0e6f)) : 16;
  const float e = static_cast<float>(card.titleSize);
  card.secondSize = std::max(12, static_cast<int>(e * 0.58f));
  card.thirdSize = std::max(10, static_cast<int>(e * 0.47f));
  card.gap = std::max(10, card.titleSize / 4);
  card.halfGap = card.gap / 2;
  card.total = card.gap + 2 * card.halfGap + card.thirdSize + card.secondSize + card.titleSize;
  // A card taller than the frame gets a negative top; the band bounds below are clamped to the
  // frame, the text positions are not.
  card.top = (height - card.total) / 2;
  card.secondY = card.top + card.titleSize + card.halfGap;
  card.thirdY = card.secondY + card.secondSize + card.halfGap;
  card.bandBegin = std::max(0, card.top - card.gap);
  card.bandEnd = std::min(height, card.gap + card.top + card.total);
  card.discRadius = card.titleSize / 3;
  card.discX = card.discRadius + card.gap;
  card.discY = static_cast<int>(static_cast<double>(card.discRadius) * 1.5 + card.top);
  card.textX = 2 * card.discX;
  return card;
}

void DrawMessageCard(QLN::Image& image, std::string_view title, std::string_view second,
                     std::string_view third, bool darkenBand, float scale) {
  // Images with a downsample below 0.1 get no card at all.
  if (image.downsample < 0.1f) return;
  const CardLayout card = MessageCardLayout(image.width, image.height, scale);
  if (darkenBand) DarkenRows(image, card.bandBegin, card.bandEnd);
  FillDisc(image, card.discX, card.discY, card.discRadius, kDiscColour);
  const auto font = resources::RobotoMonoBold();
  const struct {
    std::string_view text;
    int y, size;
  } lines[] = {{title, card.top, card.titleSize},
               {second, card.secondY, card.secondSize},
               {third, card.thirdY, card.thirdSize}};
  for (const auto& line : lines) {
    DrawTextLine(image, font.data(), font.size(), line.text, card.textX, line.y,
                 static_cast<float>(line.size), kTextColour, AlignLeft);
  }
}

void DarkenRows(QLN::Image& image, int y0, int y1) {
  OnCanvas(image, [&](auto canvas) {
    using Sample = std::remove_pointer_t<decltype(canvas.samples)>;
    // Rows are clamped to the canvas, and an empty or reversed range darkens nothing; only colour
    // samples are scaled by 0.4, alpha is untouched.
    for (int y = std::max(0, y0); y < std::min(y1, canvas.height); ++y) {
      for (int x = 0; x < canvas.width; ++x) {
        Sample* pixel = canvas.At(x, y);
        for (int c = 0; c < canvas.ColourSamples(); ++c) {
          pixel[c] = Store<Sample>(static_cast<float>(pixel[c]) * 0.4f);
        }
      }
    }
  });
}

void FillDisc(QLN::Image& image, int cx, int cy, int radius, const CardColour& colour) {
  OnCanvas(image, [&](auto canvas) {
    using Sample = std::remove_pointer_t<decltype(canvas.samples)>;
    const Sample rgb[3] = {Store<Sample>(InScale<Sample>(colour.r)),
                           Store<Sample>(InScale<Sample>(colour.g)),
                           Store<Sample>(InScale<Sample>(colour.b))};
    const Sample alpha = Store<Sample>(InScale<Sample>(colour.a));
    // Offsets, squares and positions use 64-bit integers so a large radius or centre cannot
    // overflow; a negative radius draws nothing.
    const std::int64_t r = radius;
    for (std::int64_t dy = -r; dy <= r; ++dy) {
      for (std::int64_t dx = -r; dx <= r; ++dx) {
        // Points exactly on the radius are inside; each covered pixel is overwritten with the
        // colour, not blended.
        if (dx * dx + dy * dy > r * r) continue;
        const std::int64_t x = cx + dx, y = cy + dy;
        if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) continue;
        Sample* pixel = canvas.At(static_cast<int>(x), static_cast<int>(y));
        for (int c = 0; c < canvas.ColourSamples(); ++c) pixel[c] = rgb[c];
        if (canvas.HasAlpha()) pixel[3] = alpha;
      }
    }
  });
}

bool DrawTextLine(QLN::Image& image, const unsigned char* font, std::size_t fontLength,
                  std::string_view text, int x, int y, float pixelHeight,
                  const CardColour& colour, int alignment) {
  // Returns false, drawing nothing, for empty text, a missing font or an empty image.
  if (text.empty() || font == nullptr || fontLength == 0 || image.width == 0 ||
      image.height == 0) {
    return false;
  }
  GlyphRun run{};
  // Only the font at offset 0 of the data is used.
  if (stbtt_InitFont(&run.font, font, 0) == 0) return false;
  run.scale = stbtt_ScaleForPixelHeight(&run.font, pixelHeight);
  int ascent = 0, descent = 0, lineGap = 0;
  stbtt_GetFontVMetrics(&run.font, &ascent, &descent, &lineGap);
  // y is the top of the line; the baseline lies the scaled ascent below it.
  run.baseline = y + static_cast<int>(static_cast<float>(ascent) * run.scale);

  // Centred and right alignment shift x left by the truncated half or full line width; any other
  // alignment value draws from x as given.
  if (alignment == AlignCentred) {
    x -= static_cast<int>(LineWidth(run, text) / 2.0f);
  } else if (alignment == AlignRight) {
    x -= static_cast<int>(LineWidth(run, text));
  }

  float pen = static_cast<float>(x);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int codepoint = static_cast<unsigned char>(text[i]);
    int w = 0, h = 0, xoff = 0, yoff = 0;
    unsigned char* coverage =
        stbtt_GetCodepointBitmap(&run.font, run.scale, run.scale, codepoint, &w, &h, &xoff, &yoff);
    if (coverage != nullptr) {
      // The pen keeps its fractional position across glyphs and is truncated only when placing
      // each bitmap.
      const int left = static_cast<int>(pen) + xoff;
      const int top = run.baseline + yoff;
      // Each glyph's bitmap is blended and freed before the next one is rasterised.
      OnCanvas(image, [&](auto canvas) { BlendCoverage(canvas, coverage, w, h, left, top, colour); });
      stbtt_FreeBitmap(coverage, nullptr);
    }
    // The pen advances even when a glyph has no bitmap, such as a space.
    Advance(run, text, i, pen);
  }
  return true;
}

}  // namespace render

// The message card drawn into a frame when there is no look to show: a
// darkened band, a light-blue disc, a title and two smaller lines of text.
#pragma once

#include <cstddef>
#include <string_view>

#include "qln/Image.h"

namespace render {

// Red, green, blue, alpha, each 0 .. 1. On byte images a component is used as
// trunc(component x 255).
struct CardColour {
  float r, g, b, a;
};
inline constexpr CardColour kDiscColour{0.16470588f, 0.75686276f, 0.94509804f, 1.0f};
inline constexpr CardColour kTextColour{1.0f, 1.0f, 1.0f, 1.0f};

enum TextAlignment {
  AlignLeft = 0,
  AlignCentred = 1,
  AlignRight = 2
};

// Where the card's parts go on a width x height image at a given scale.
struct CardLayout {
  int titleSize, secondSize, thirdSize;  // pixel heights of the three lines
  int gap, halfGap, total;               // spacing and the block's height
  int top, secondY, thirdY;              // tops of the three lines (top may be < 0)
  int bandBegin, bandEnd;                // darkened rows [bandBegin, bandEnd)
  int discX, discY, discRadius;
  int textX;  // left edge of every line
};
CardLayout MessageCardLayout(int width, int height, float scale);

// Draws the card into the image in place (image samples are bytes when its
// bit_depth is 8, floats otherwise; the first three of a pixel are colour, a
// fourth is alpha). scale is the frame's horizontal downsample factor. Any
// text may be empty. Nothing is drawn when the image's downsample is below 0.1.
void DrawMessageCard(QLN::Image& image, std::string_view title, std::string_view second,
                     std::string_view third, bool darkenBand, float scale);

// Darkens the colour of rows [y0, y1) to 40 %, clipped to the image.
void DarkenRows(QLN::Image& image, int y0, int y1);

// Sets every pixel within `radius` of (cx, cy) that lies inside the image to
// the colour (no anti-aliasing).
void FillDisc(QLN::Image& image, int cx, int cy, int radius, const CardColour& colour);

// Draws one line of text with its left edge (AlignLeft), centre or right edge
// at x and the top of its ascent at y, blending the glyphs' coverage over the
// image. Returns false, drawing nothing, when the text is empty, the font data
// is missing or unreadable, or the image is empty.
bool DrawTextLine(QLN::Image& image, const unsigned char* font, std::size_t fontLength,
                  std::string_view text, int x, int y, float pixelHeight,
                  const CardColour& colour, int alignment);

}  // namespace render

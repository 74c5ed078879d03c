/*
 * Draws compare.png and shots.png with cairo, and makes the small averaged copies of pictures and
 * frames that they show. LayoutOf and WritePictureRows first place a box for each picture from its
 * shape; then Labelled paints each picture into its box, shrinking a larger one to the box's exact
 * size, and writes its label above it. Shrinking keeps one running sum per small pixel as source
 * rows arrive from the top, in bands of any size, and Take turns the sums into averages.
 * FrameThumbnail feeds a rendered frame to it band by band, or simply joins the bands when the
 * frame already fits.
 */
#include "ComparisonSheet.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "host/SurfacePng.h"

namespace cli {

namespace {

constexpr int kMargin = 16;
// This is the room above each row for its labels, whose baseline Label puts 6 pixels above the
// box.
constexpr int kLabelHeight = 22;
constexpr double kLabelSize = 14;

// A picture many times wider than high (a panorama, a strip of one row)
// is drawn at most this wide, and lower to keep its shape.
constexpr int kMaxBoxWidth = 4 * kSheetRowHeight;

// This is the width at `height` that keeps the picture's shape, and it is at least 1: a 1920x1080
// picture at 240 high gives lround(426.67) = 427, and a source of height 0 gives 1.
int ScaledWidth(int width, int source_height, int height) {
  return source_height > 0
             ? std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * height / source_height)))
             : 1;
}

// The box a picture is drawn in at (x, y): `height` high, or lower when
// it would be wider than kMaxBoxWidth.
SheetBox BoxFor(const host::RgbaImage& picture, int x, int y, int height) {
  const int width = ScaledWidth(picture.width, picture.height, height);
  if (width <= kMaxBoxWidth) return {x, y, width, height};
  // The box is too wide here: a 4000x500 picture at 240 high would be 1920 wide, so the box
  // becomes 960 wide and lround(240 * 960 / 1920) = 120 high, with its top still at y.
  const int lower = std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * kMaxBoxWidth / width)));
  return {x, y, kMaxBoxWidth, lower};
}

struct SurfaceFreer {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFreer>;

struct ContextFreer {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using Context = std::unique_ptr<cairo_t, ContextFreer>;

std::uint8_t Byte(float v) {
  // The value is clamped to 0..1 before scaling, so out-of-range float values saturate; 0.5 gives
  // lround(127.5) = 128.
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// An opaque cairo surface of the picture (alpha is shown as it looks over
// black, as in the host's viewer).
Surface SurfaceOf(const host::RgbaImage& picture) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height));
  // A surface cairo could not make has no pixels; drawing it puts the
  // sheet in error, which its writing reports.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return surface;
  // cairo requires a flush before its pixels are written directly and a mark_dirty afterwards,
  // which follows the loop.
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < picture.height; ++y) {
    // Rows are addressed by cairo's stride, which may be more than width * 4.
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < picture.width; ++x) {
      const float* p = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
      const float a = std::clamp(p[3], 0.0f, 1.0f);
      // Each channel is multiplied by alpha, which shows the picture over black: half-transparent
      // white becomes 128 in every channel. The top byte, which RGB24 does not use, is set to
      // 0xFF.
      row[x] = 0xFF000000u | std::uint32_t{Byte(p[0] * a)} << 16 |
               std::uint32_t{Byte(p[1] * a)} << 8 | Byte(p[2] * a);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

Surface SurfaceOf(const host::PanelDrawing& panel) {
  host::RgbaImage picture{panel.width, panel.height, {}};
  // Each panel pixel's three bytes become four floats with alpha 1, so the panel goes through the
  // same conversion as a picture.
  picture.rgba.reserve(panel.rgb.size() / 3 * 4);
  for (std::size_t i = 0; i < panel.rgb.size(); i += 3) {
    picture.rgba.insert(picture.rgba.end(), {panel.rgb[i] / 255.0f, panel.rgb[i + 1] / 255.0f,
                                             panel.rgb[i + 2] / 255.0f, 1.0f});
  }
  return SurfaceOf(picture);
}

void Paint(cairo_t* cr, cairo_surface_t* picture, int width, int height, const SheetBox& box) {
  cairo_save(cr);
  cairo_translate(cr, box.x, box.y);
  // The transform maps the surface's own size onto the box; cairo_save and cairo_restore keep it
  // from carrying over to the next picture or label.
  cairo_scale(cr, static_cast<double>(box.width) / width, static_cast<double>(box.height) / height);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

void Label(cairo_t* cr, const std::string& text, const SheetBox& box) {
  cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
  cairo_move_to(cr, box.x, box.y - 6);
  cairo_show_text(cr, text.c_str());
}

host::RgbaImage Thumbnail(const host::RgbaImage& picture, int width, int height);

// A picture larger than its box is shrunk to it first: cairo draws no
// surface past 32767 pixels a side, and a full-size copy would only be
// scaled down.
void Labelled(cairo_t* cr, const LabelledPicture& labelled, const SheetBox& box) {
  const host::RgbaImage& picture = labelled.picture;
  const bool larger = picture.width > box.width || picture.height > box.height;
  // A larger picture is shrunk to exactly the box, so Paint then scales it by 1. A picture that
  // fits is enlarged in Paint instead, as a 100x50 picture is to a 480x240 box.
  const host::RgbaImage shrunk = larger ? Thumbnail(picture, box.width, box.height) : host::RgbaImage{};
  const host::RgbaImage& shown = larger ? shrunk : picture;
  const Surface surface = SurfaceOf(shown);
  Paint(cr, surface.get(), shown.width, shown.height, box);
  Label(cr, labelled.label, box);
}

}  // namespace

SheetLayout LayoutOf(const ComparisonSheet& sheet) {
  SheetLayout layout;
  int x = kMargin;
  const int top = kMargin + kLabelHeight;
  // Pairs of pointers let one loop body fill the three top boxes from left to right, with a margin
  // after each.
  for (auto [picture, box] :
       {std::pair{&sheet.reference, &layout.reference}, std::pair{&sheet.style, &layout.style},
        std::pair{&sheet.graded, &layout.graded}}) {
    *box = BoxFor(picture->picture, x, top, kSheetRowHeight);
    x += box->width + kMargin;
  }
  // With three 1920x1080 pictures, x ends at 16 + 3 * (427 + 16) = 1345, which is the width so
  // far.
  layout.width = x;
  // The second row's top is 38 + 240 + 16 + 22 = 316.
  const int second = top + kSheetRowHeight + kMargin + kLabelHeight;
  layout.panel = {kMargin, second, sheet.panel.width, sheet.panel.height};
  x = kMargin + sheet.panel.width + kMargin;
  for (const LabelledPicture& frame : sheet.strip) {
    layout.strip.push_back(BoxFor(frame.picture, x, second, kSheetStripHeight));
    x += layout.strip.back().width + kMargin / 2;
  }
  // x already includes half a margin after the last frame, so adding another half ends the strip
  // with a full margin.
  layout.width = std::max(layout.width, x + kMargin / 2);
  layout.height =
      second + std::max(sheet.panel.height, sheet.strip.empty() ? 0 : kSheetStripHeight) + kMargin;
  return layout;
}

Shrinking::Shrinking(int width, int height, int small_width, int small_height)
    : width_(width), height_(height), small_{small_width, small_height, {}} {
  small_.rgba.assign(static_cast<std::size_t>(small_width) * static_cast<std::size_t>(small_height) * 4, 0.0f);
}

namespace {

// The source pixels small pixel `i` of `small` covers along a side of
// `source`: from Start to End (at least one).
int Start(int i, int source, int small) { return i * source / small; }
// Integer division splits the side: a source of 10 split into 4 gives the boxes 0-2, 2-5, 5-7 and
// 7-10. When there are more small pixels than source pixels, the minimum of one makes neighbouring
// boxes share a source pixel.
int End(int i, int source, int small) { return std::max(Start(i, source, small) + 1, (i + 1) * source / small); }

}  // namespace

// Each small pixel sums the pixels its box covers, row by row from the top
// and each row from the left, whether the rows come at once or in bands:
// the sums, and so the averages, are the same to the bit.
template <typename AddPixel>
void Shrinking::AddRow(const AddPixel& add) {
  // next_row_ carries over from one call to the next, which is what lets bands of any size give
  // the same sums as the whole picture.
  const int y = next_row_++;
  while (first_ < small_.height && End(first_, height_, small_.height) <= y) ++first_;
  // A source row can fall in more than one small row's box when the picture is enlarged, so every
  // row from first_ whose box has begun takes it.
  for (int row = first_; row < small_.height && Start(row, height_, small_.height) <= y; ++row) {
    for (int x = 0; x < small_.width; ++x) {
      float* sums = &small_.rgba[(static_cast<std::size_t>(row) * small_.width + x) * 4];
      for (int sx = Start(x, width_, small_.width); sx < End(x, width_, small_.width); ++sx) add(sx, sums);
    }
  }
}

namespace {

// A world's pixel in the picture's scale, as ImageFromWorld reads it.
template <typename Pixel>
void AddWorldPixel(const std::uint8_t* row, int x, float scale, float* sums) {
  Pixel p;
  std::memcpy(&p, row + static_cast<std::size_t>(x) * sizeof p, sizeof p);
  sums[0] += static_cast<float>(p.red) * scale;
  sums[1] += static_cast<float>(p.green) * scale;
  sums[2] += static_cast<float>(p.blue) * scale;
  sums[3] += static_cast<float>(p.alpha) * scale;
}

}  // namespace

void Shrinking::AddRows(const PF_EffectWorld& rows, PF_PixelFormat format) {
  for (A_long y = 0; y < rows.height; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(rows.data) + static_cast<std::ptrdiff_t>(y) * rows.rowbytes;
    switch (host::BytesPerPixel(format)) {
      case 4:
        AddRow([&](int x, float* sums) { AddWorldPixel<PF_Pixel8>(row, x, 1.0f / 255.0f, sums); });
        break;
      case 8:
        // 16-bit channels run from 0 to 32768, so this scale gives 0..1 as the 8-bit scale does.
        AddRow([&](int x, float* sums) { AddWorldPixel<PF_Pixel16>(row, x, 1.0f / 32768.0f, sums); });
        break;
      default:
        AddRow([&](int x, float* sums) { AddWorldPixel<PF_PixelFloat>(row, x, 1.0f, sums); });
    }
  }
}

void Shrinking::AddRows(const host::RgbaImage& picture) {
  for (int y = 0; y < picture.height; ++y) {
    AddRow([&](int x, float* sums) {
      const float* in = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
      for (int c = 0; c < 4; ++c) sums[c] += in[c];
    });
  }
}

host::RgbaImage Shrinking::Take() {
  for (int y = 0; y < small_.height; ++y) {
    // Each sum is divided by its box's pixel count: in the 10-into-4 example, small pixel (1, 1)
    // covers 3 x 3 = 9 source pixels.
    const int rows = End(y, height_, small_.height) - Start(y, height_, small_.height);
    for (int x = 0; x < small_.width; ++x) {
      float* out = &small_.rgba[(static_cast<std::size_t>(y) * small_.width + x) * 4];
      const float count = static_cast<float>(rows * (End(x, width_, small_.width) - Start(x, width_, small_.width)));
      for (int c = 0; c < 4; ++c) out[c] /= count;
    }
  }
  return std::move(small_);
}

namespace {

host::RgbaImage Thumbnail(const host::RgbaImage& picture, int width, int height) {
  Shrinking shrinking(picture.width, picture.height, width, height);
  shrinking.AddRows(picture);
  return shrinking.Take();
}

}  // namespace

// The size comes from BoxFor, so a panorama gets the lower, 960-wide box it has on the sheet.
host::RgbaImage Thumbnail(const host::RgbaImage& picture, int height) {
  const SheetBox box = BoxFor(picture, 0, 0, height);
  return Thumbnail(picture, box.width, box.height);
}

namespace {

Shrinking ShrinkingTo(int width, int frame_height, int height) {
  // BoxFor reads only the width and height, so an image with no pixels can carry the frame's size.
  const SheetBox box = BoxFor(host::RgbaImage{width, frame_height, {}}, 0, 0, height);
  return Shrinking(width, frame_height, box.width, box.height);
}

}  // namespace

FrameThumbnail::FrameThumbnail(int width, int frame_height, int height, bool larger_only)
    : shrinking_(ShrinkingTo(width, frame_height, height)), whole_(larger_only && frame_height <= height) {
  if (whole_) copy_ = host::RgbaImage{width, 0, {}};
}

void FrameThumbnail::Add(const PF_EffectWorld& rows, PF_PixelFormat format) {
  if (!whole_) {
    shrinking_.AddRows(rows, format);
    return;
  }
  const host::RgbaImage band = host::ImageFromWorld(rows, format);
  // Bands share the frame's width, so appending their pixels builds the frame row by row from the
  // top.
  copy_.rgba.insert(copy_.rgba.end(), band.rgba.begin(), band.rgba.end());
  copy_.height += band.height;
}

host::RgbaImage FrameThumbnail::Take() { return whole_ ? std::move(copy_) : shrinking_.Take(); }

namespace {

// A sheet of the given size, painted in the background colour, its
// labels' font chosen.
struct Sheet {
  Surface surface;
  Context context;
};

Sheet NewSheet(int width, int height) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  Context context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  cairo_set_source_rgb(cr, 0.16, 0.16, 0.16);
  cairo_paint(cr);
  host::ReleaseFontsAtExit();
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, kLabelSize);
  return {std::move(surface), std::move(context)};
}

bool WriteSheet(const Sheet& sheet, const std::filesystem::path& path, std::string& error) {
  cairo_surface_flush(sheet.surface.get());
  // cairo keeps the first error on the context, so one check after all the drawing reports any
  // step that failed, including a surface it could not make.
  const cairo_status_t drawn = cairo_status(sheet.context.get());
  if (drawn != CAIRO_STATUS_SUCCESS) {
    error = "cannot draw " + path.string() + ": " + cairo_status_to_string(drawn);
    return false;
  }
  return host::WriteSurfacePng(sheet.surface.get(), path, error);
}

}  // namespace

bool WriteComparisonSheet(const std::filesystem::path& path, const ComparisonSheet& sheet,
                          std::string& error) {
  const SheetLayout layout = LayoutOf(sheet);
  const Sheet drawn = NewSheet(layout.width, layout.height);
  cairo_t* cr = drawn.context.get();
  Labelled(cr, sheet.reference, layout.reference);
  Labelled(cr, sheet.style, layout.style);
  Labelled(cr, sheet.graded, layout.graded);
  // A panel of width 0 is not drawn, though LayoutOf still placed its box.
  if (sheet.panel.width > 0) {
    const Surface panel = SurfaceOf(sheet.panel);
    Paint(cr, panel.get(), sheet.panel.width, sheet.panel.height, layout.panel);
    Label(cr, "Effect panel", layout.panel);
  }
  for (std::size_t i = 0; i < sheet.strip.size(); ++i)
    Labelled(cr, sheet.strip[i], layout.strip[i]);
  return WriteSheet(drawn, path, error);
}

bool WritePictureRows(const std::filesystem::path& path,
                      const std::vector<std::vector<LabelledPicture>>& rows, int row_height,
                      std::string& error) {
  std::vector<std::vector<SheetBox>> boxes;
  int width = kMargin, y = kMargin + kLabelHeight;
  for (const std::vector<LabelledPicture>& row : rows) {
    boxes.emplace_back();
    int x = kMargin;
    for (const LabelledPicture& picture : row) {
      boxes.back().push_back(BoxFor(picture.picture, x, y, row_height));
      x += boxes.back().back().width + kMargin;
    }
    width = std::max(width, x);
    // Each row takes its own height, a margin, and the label room of the next row.
    y += row_height + kMargin + kLabelHeight;
  }
  // Dropping the label room added after the last row leaves a bottom margin: one row 240 high ends
  // y at 316 and gives a sheet 294 high.
  const Sheet drawn = NewSheet(width, y - kLabelHeight);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < rows[r].size(); ++i) Labelled(drawn.context.get(), rows[r][i], boxes[r][i]);
  }
  return WriteSheet(drawn, path, error);
}

}  // namespace cli

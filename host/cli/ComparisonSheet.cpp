#include "ComparisonSheet.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "host/SurfacePng.h"

namespace cli {

namespace {

constexpr int kMargin = 16;
constexpr int kLabelHeight = 22;
constexpr double kLabelSize = 14;

// A picture many times wider than high (a panorama, a strip of one row)
// is drawn at most this wide, and lower to keep its shape.
constexpr int kMaxBoxWidth = 4 * kSheetRowHeight;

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
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// An opaque cairo surface of the picture (alpha is shown as it looks over
// black, as in the host's viewer).
Surface SurfaceOf(const host::RgbaImage& picture) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height));
  // A surface cairo could not make has no pixels; drawing it puts the
  // sheet in error, which its writing reports.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < picture.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < picture.width; ++x) {
      const float* p = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
      const float a = std::clamp(p[3], 0.0f, 1.0f);
      row[x] = 0xFF000000u | std::uint32_t{Byte(p[0] * a)} << 16 |
               std::uint32_t{Byte(p[1] * a)} << 8 | Byte(p[2] * a);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

Surface SurfaceOf(const host::PanelDrawing& panel) {
  host::RgbaImage picture{panel.width, panel.height, {}};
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
  for (auto [picture, box] :
       {std::pair{&sheet.reference, &layout.reference}, std::pair{&sheet.style, &layout.style},
        std::pair{&sheet.graded, &layout.graded}}) {
    *box = BoxFor(picture->picture, x, top, kSheetRowHeight);
    x += box->width + kMargin;
  }
  layout.width = x;
  const int second = top + kSheetRowHeight + kMargin + kLabelHeight;
  layout.panel = {kMargin, second, sheet.panel.width, sheet.panel.height};
  x = kMargin + sheet.panel.width + kMargin;
  for (const LabelledPicture& frame : sheet.strip) {
    layout.strip.push_back(BoxFor(frame.picture, x, second, kSheetStripHeight));
    x += layout.strip.back().width + kMargin / 2;
  }
  layout.width = std::max(layout.width, x + kMargin / 2);
  layout.height =
      second + std::max(sheet.panel.height, sheet.strip.empty() ? 0 : kSheetStripHeight) + kMargin;
  return layout;
}

namespace {

// A small_width x height copy of a width x source_height picture whose
// pixels `add(x, y, sums)` adds to red, green, blue and alpha sums.
template <typename AddPixel>
host::RgbaImage Shrunk(int width, int source_height, int small_width, int height, const AddPixel& add) {
  host::RgbaImage small{small_width, height, {}};
  small.rgba.assign(static_cast<std::size_t>(small.width) * small.height * 4, 0.0f);
  for (int y = 0; y < small.height; ++y) {
    const int y0 = y * source_height / small.height,
              y1 = std::max(y0 + 1, (y + 1) * source_height / small.height);
    for (int x = 0; x < small.width; ++x) {
      const int x0 = x * width / small.width, x1 = std::max(x0 + 1, (x + 1) * width / small.width);
      float* out = &small.rgba[(static_cast<std::size_t>(y) * small.width + x) * 4];
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) add(sx, sy, out);
      }
      const float count = static_cast<float>((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 4; ++c) out[c] /= count;
    }
  }
  return small;
}

// A world's pixel in the picture's scale, as ImageFromWorld reads it.
template <typename Pixel>
void AddWorldPixel(const PF_EffectWorld& world, int x, int y, float scale, float* sums) {
  const Pixel& p = reinterpret_cast<const Pixel*>(reinterpret_cast<const char*>(world.data) +
                                                  static_cast<std::ptrdiff_t>(y) * world.rowbytes)[x];
  sums[0] += static_cast<float>(p.red) * scale;
  sums[1] += static_cast<float>(p.green) * scale;
  sums[2] += static_cast<float>(p.blue) * scale;
  sums[3] += static_cast<float>(p.alpha) * scale;
}

host::RgbaImage Thumbnail(const host::RgbaImage& picture, int width, int height) {
  return Shrunk(picture.width, picture.height, width, height, [&](int x, int y, float* sums) {
    const float* in = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
    for (int c = 0; c < 4; ++c) sums[c] += in[c];
  });
}

}  // namespace

host::RgbaImage Thumbnail(const host::RgbaImage& picture, int height) {
  const SheetBox box = BoxFor(picture, 0, 0, height);
  return Thumbnail(picture, box.width, box.height);
}

host::RgbaImage Thumbnail(const host::OwnedWorld& frame, int height) {
  const PF_EffectWorld& world = frame.World();
  const SheetBox box = BoxFor(host::RgbaImage{world.width, world.height, {}}, 0, 0, height);
  switch (host::BytesPerPixel(frame.Format())) {
    case 4:
      return Shrunk(world.width, world.height, box.width, box.height, [&](int x, int y, float* sums) {
        AddWorldPixel<PF_Pixel8>(world, x, y, 1.0f / 255.0f, sums);
      });
    case 8:
      return Shrunk(world.width, world.height, box.width, box.height, [&](int x, int y, float* sums) {
        AddWorldPixel<PF_Pixel16>(world, x, y, 1.0f / 32768.0f, sums);
      });
    default:
      return Shrunk(world.width, world.height, box.width, box.height, [&](int x, int y, float* sums) {
        AddWorldPixel<PF_PixelFloat>(world, x, y, 1.0f, sums);
      });
  }
}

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
    y += row_height + kMargin + kLabelHeight;
  }
  const Sheet drawn = NewSheet(width, y - kLabelHeight);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < rows[r].size(); ++i) Labelled(drawn.context.get(), rows[r][i], boxes[r][i]);
  }
  return WriteSheet(drawn, path, error);
}

}  // namespace cli

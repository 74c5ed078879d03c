// Drawbot on cairo. A drawing reference names a canvas (a cairo context on
// an image surface); its supplier and surface are the same canvas. Brushes,
// fonts, images and paths are host objects the effect releases with
// ReleaseObject; paths record their segments and are replayed on cairo
// when filled or stroked. Every call can be made to fail through the fault
// injector by its SDK name.

#include "DrawbotCairo.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AE_EffectSuites.h"
#include "AE_EffectUI.h"
#include "DrawbotSuites.h"
#include "host/Host.h"
#include "host/PanelDrawing.h"
#include "host/SurfacePng.h"

namespace host {

namespace {

// Fault lookups go to the host that is active when the call is made.
Host& H() { return *Host::Active(); }

// The surface owns the pixels and cr draws on them; DrawEffectPanel creates and destroys both
// around a single draw event.
struct Canvas {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
};

// v holds up to six numbers whose meaning depends on kind: x and y for Move and Line, three points
// for Curve, left, top, width and height for Rect, centre, radius and start and end angles in
// radians for Arc, and nothing for Close.
struct PathStep {
  enum Kind {
    Move,
    Line,
    Curve,
    Rect,
    Arc,
    Close
  };
  Kind kind;
  float v[6];
};

// One struct serves every Drawbot object; kind says which one it is, and only that kind's fields
// are used.
struct Object {
  enum Kind {
    Pen,
    Brush,
    Font,
    Image,
    Path
  };
  Kind kind;
  DRAWBOT_ColorRGBA colour{};
  float size = 0;                    // pen width or font size
  cairo_surface_t* image = nullptr;  // images
  std::vector<PathStep> steps;       // paths
  // Only images own a cairo resource, so destroying the object also frees its image surface.
  ~Object() {
    if (image != nullptr) cairo_surface_destroy(image);
  }
};

// g_live_objects holds every object handed out and not yet released; membership in it is the test
// for whether a reference is valid, and this mutex guards every read and change of it.
std::mutex g_objects_lock;
std::set<Object*> g_live_objects;

template <typename Ref>
Object* ObjectOf(Ref ref, Object::Kind kind) {
  // The pointer is dereferenced only after the set confirms it is live; a live object of another
  // kind, such as a pen passed as a brush, also gives null.
  auto* object = reinterpret_cast<Object*>(ref);
  std::lock_guard<std::mutex> guard(g_objects_lock);
  return g_live_objects.count(object) != 0 && object->kind == kind ? object : nullptr;
}

// Draw, supplier and surface references are all the same Canvas pointer, so one cast serves each
// of them.
template <typename Ref>
Canvas* CanvasOf(Ref ref) { return reinterpret_cast<Canvas*>(ref); }

SPErr NewObject(std::unique_ptr<Object> object, DRAWBOT_ObjectRef* out) {
  // When the output is null, the object is freed as the unique_ptr goes out of scope.
  if (out == nullptr) return kSPBadParameterError;
  std::lock_guard<std::mutex> guard(g_objects_lock);
  *out = reinterpret_cast<DRAWBOT_ObjectRef>(object.get());
  // Ownership passes from the unique_ptr to the set; ReleaseObject or ReclaimObjectsSince deletes
  // the object later.
  g_live_objects.insert(object.release());
  return kSPNoError;
}

// Returns the queued fault, if there is one, from the enclosing function before it does anything
// else.
#define TINTORA_FAULT(name) \
  if (const A_long fault = H().Faults().Consume(name)) return fault

void SetColour(cairo_t* cr, const DRAWBOT_ColorRGBA& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// ------------------------------------------------------------ Draw 1

SPErr GetSupplier(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* supplier) {
  TINTORA_FAULT("GetSupplier");
  if (draw == nullptr || supplier == nullptr) return kSPBadParameterError;
  *supplier = reinterpret_cast<DRAWBOT_SupplierRef>(draw);
  return kSPNoError;
}

SPErr GetSurface(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* surface) {
  TINTORA_FAULT("GetSurface");
  if (draw == nullptr || surface == nullptr) return kSPBadParameterError;
  *surface = reinterpret_cast<DRAWBOT_SurfaceRef>(draw);
  return kSPNoError;
}

// --------------------------------------------------------- Supplier 1

SPErr NewPen(DRAWBOT_SupplierRef, const DRAWBOT_ColorRGBA* colour, float size, DRAWBOT_PenRef* pen) {
  TINTORA_FAULT("NewPen");
  if (colour == nullptr) return kSPBadParameterError;
  auto object = std::make_unique<Object>();
  object->kind = Object::Pen;
  object->colour = *colour;
  // The size is used later as the stroke width.
  object->size = size;
  return NewObject(std::move(object), pen);
}

SPErr NewBrush(DRAWBOT_SupplierRef, const DRAWBOT_ColorRGBA* colour, DRAWBOT_BrushRef* brush) {
  TINTORA_FAULT("NewBrush");
  if (colour == nullptr) return kSPBadParameterError;
  auto object = std::make_unique<Object>();
  object->kind = Object::Brush;
  object->colour = *colour;
  return NewObject(std::move(object), brush);
}

SPErr SupportsText(DRAWBOT_SupplierRef, A_Boolean* supports) {
  TINTORA_FAULT("SupportsText");
  if (supports == nullptr) return kSPBadParameterError;
  *supports = 1;
  return kSPNoError;
}

constexpr float kDefaultFontSize = 11.0f;

SPErr GetDefaultFontSize(DRAWBOT_SupplierRef, float* size) {
  TINTORA_FAULT("GetDefaultFontSize");
  if (size == nullptr) return kSPBadParameterError;
  *size = kDefaultFontSize;
  return kSPNoError;
}

SPErr NewDefaultFont(DRAWBOT_SupplierRef, float size, DRAWBOT_FontRef* font) {
  TINTORA_FAULT("NewDefaultFont");
  auto object = std::make_unique<Object>();
  object->kind = Object::Font;
  // Only the size is kept here; the face is chosen when the string is drawn.
  object->size = size;
  return NewObject(std::move(object), font);
}

// Copies the buffer into a cairo picture; 24-bit layouts have no alpha.
cairo_surface_t* PictureFromBuffer(int width, int height, int row_bytes, DRAWBOT_PixelLayout layout,
                                   const std::uint8_t* data) {
  // Only the two straight-alpha layouts carry alpha; the other layouts become an opaque RGB24
  // picture.
  const bool has_alpha = layout == kDRAWBOT_PixelLayout_32ARGB_Straight || layout == kDRAWBOT_PixelLayout_32BGRA_Straight;
  cairo_surface_t* picture = cairo_image_surface_create(has_alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
  // cairo requires a flush before its pixel data is written directly.
  cairo_surface_flush(picture);
  unsigned char* pixels = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  // Layouts ordered at or before 24BGR take three bytes per pixel, and the rest take four.
  const int bytes_per_pixel = layout <= kDRAWBOT_PixelLayout_24BGR ? 3 : 4;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * row_bytes;
    // Input rows step by the caller's row_bytes and output rows by cairo's stride, and the two can
    // differ.
    auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = row + x * bytes_per_pixel;
      std::uint32_t a = 255, r = 0, g = 0, b = 0;
      // One layout a line, its channels in byte order.
      // clang-format off
      switch (layout) {
        case kDRAWBOT_PixelLayout_24RGB: case kDRAWBOT_PixelLayout_32RGB: r = p[0]; g = p[1]; b = p[2]; break;
        case kDRAWBOT_PixelLayout_24BGR: case kDRAWBOT_PixelLayout_32BGR: b = p[0]; g = p[1]; r = p[2]; break;
        case kDRAWBOT_PixelLayout_32ARGB_Straight: a = p[0]; r = p[1]; g = p[2]; b = p[3]; break;
        // The default case reads B, G, R and A in byte order.
        default: b = p[0]; g = p[1]; r = p[2]; a = p[3]; break;
      }
      if (has_alpha) {  // cairo keeps premultiplied colours
        // For example, a red of 200 with alpha 128 is stored as 200 × 128 / 255 = 100.
        r = r * a / 255; g = g * a / 255; b = b * a / 255;
      }
      // clang-format on
      out[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  // This tells cairo the pixels changed outside its own drawing, so later drawing from this
  // picture uses them.
  cairo_surface_mark_dirty(picture);
  return picture;
}

SPErr NewImageFromBuffer(DRAWBOT_SupplierRef, int width, int height, int row_bytes, DRAWBOT_PixelLayout layout,
                         const void* data, DRAWBOT_ImageRef* image) {
  TINTORA_FAULT("NewImageFromBuffer");
  // Sizes below 1 and layouts outside the known range are refused before anything is allocated.
  if (data == nullptr || width < 1 || height < 1 || layout < kDRAWBOT_PixelLayout_24RGB ||
      layout > kDRAWBOT_PixelLayout_32BGRA_Straight) {
    return kSPBadParameterError;
  }
  const int bytes_per_pixel = layout <= kDRAWBOT_PixelLayout_24BGR ? 3 : 4;
  // Each row must hold a full line of pixels: a width of 10 in a 24-bit layout needs at least 30
  // bytes.
  if (row_bytes < width * bytes_per_pixel) return kSPBadParameterError;
  auto object = std::make_unique<Object>();
  object->kind = Object::Image;
  object->image = PictureFromBuffer(width, height, row_bytes, layout, static_cast<const std::uint8_t*>(data));
  return NewObject(std::move(object), image);
}

SPErr NewPath(DRAWBOT_SupplierRef, DRAWBOT_PathRef* path) {
  TINTORA_FAULT("NewPath");
  auto object = std::make_unique<Object>();
  object->kind = Object::Path;
  return NewObject(std::move(object), path);
}

SPErr SupportsPixelLayoutBGRA(DRAWBOT_SupplierRef, A_Boolean* supports) {
  TINTORA_FAULT("SupportsPixelLayoutBGRA");
  if (supports == nullptr) return kSPBadParameterError;
  *supports = 1;
  return kSPNoError;
}

// Releasing an unknown or already released reference is refused, and nothing is freed.
SPErr ReleaseObject(DRAWBOT_ObjectRef ref) {
  TINTORA_FAULT("ReleaseObject");
  auto* object = reinterpret_cast<Object*>(ref);
  {
    std::lock_guard<std::mutex> guard(g_objects_lock);
    // The entry leaves the set under the lock, and the object is deleted once the lock is
    // released, so its destructor runs unlocked.
    if (g_live_objects.erase(object) == 0) return kSPBadParameterError;
  }
  delete object;
  return kSPNoError;
}

// ---------------------------------------------------------- Surface 2

void Replay(cairo_t* cr, const Object& path) {
  // A fresh cairo path is started, so nothing left from an earlier call is filled or stroked along
  // with this one.
  cairo_new_path(cr);
  for (const PathStep& s : path.steps) {
    switch (s.kind) {
      case PathStep::Move: cairo_move_to(cr, s.v[0], s.v[1]); break;
      case PathStep::Line: cairo_line_to(cr, s.v[0], s.v[1]); break;
      case PathStep::Curve: cairo_curve_to(cr, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4], s.v[5]); break;
      case PathStep::Rect: cairo_rectangle(cr, s.v[0], s.v[1], s.v[2], s.v[3]); break;
      case PathStep::Arc: cairo_arc(cr, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4]); break;
      case PathStep::Close: cairo_close_path(cr); break;
    }
  }
}

// Push and Pop map to cairo's save and restore, which cover the colour, line width, fill rule and
// clip.
SPErr PushStateStack(DRAWBOT_SurfaceRef surface) {
  TINTORA_FAULT("PushStateStack");
  cairo_save(CanvasOf(surface)->cr);
  return kSPNoError;
}

SPErr PopStateStack(DRAWBOT_SurfaceRef surface) {
  TINTORA_FAULT("PopStateStack");
  cairo_restore(CanvasOf(surface)->cr);
  return kSPNoError;
}

SPErr PaintRect(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* colour, const DRAWBOT_RectF32* rect) {
  TINTORA_FAULT("PaintRect");
  if (colour == nullptr || rect == nullptr) return kSPBadParameterError;
  // PaintRect needs no brush, because the colour is set on the context directly.
  cairo_t* cr = CanvasOf(surface)->cr;
  SetColour(cr, *colour);
  cairo_new_path(cr);
  cairo_rectangle(cr, rect->left, rect->top, rect->width, rect->height);
  cairo_fill(cr);
  return kSPNoError;
}

SPErr FillPath(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush_ref, DRAWBOT_PathRef path_ref,
               DRAWBOT_FillType fill) {
  TINTORA_FAULT("FillPath");
  const Object* brush = ObjectOf(brush_ref, Object::Brush);
  const Object* path = ObjectOf(path_ref, Object::Path);
  if (brush == nullptr || path == nullptr) return kSPBadParameterError;
  cairo_t* cr = CanvasOf(surface)->cr;
  Replay(cr, *path);
  // Even-odd fill is honoured, and any other fill type is drawn as winding.
  cairo_set_fill_rule(cr, fill == kDRAWBOT_FillType_EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  SetColour(cr, brush->colour);
  cairo_fill(cr);
  return kSPNoError;
}

SPErr StrokePath(DRAWBOT_SurfaceRef surface, DRAWBOT_PenRef pen_ref, DRAWBOT_PathRef path_ref) {
  TINTORA_FAULT("StrokePath");
  const Object* pen = ObjectOf(pen_ref, Object::Pen);
  const Object* path = ObjectOf(path_ref, Object::Path);
  if (pen == nullptr || path == nullptr) return kSPBadParameterError;
  cairo_t* cr = CanvasOf(surface)->cr;
  Replay(cr, *path);
  SetColour(cr, pen->colour);
  // The pen's size becomes the stroke width.
  cairo_set_line_width(cr, pen->size);
  cairo_stroke(cr);
  return kSPNoError;
}

// The supplier is ignored; the clip narrows the current clip, and only PopStateStack widens it
// again.
SPErr Clip(DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef, const DRAWBOT_Rect32* rect) {
  TINTORA_FAULT("Clip");
  if (rect == nullptr) return kSPBadParameterError;
  cairo_t* cr = CanvasOf(surface)->cr;
  cairo_new_path(cr);
  cairo_rectangle(cr, rect->left, rect->top, rect->width, rect->height);
  cairo_clip(cr);
  return kSPNoError;
}

// UTF-16 (with surrogate pairs) to UTF-8 for cairo's text.
std::string Utf8Of(const DRAWBOT_UTF16Char* text) {
  std::string out;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one becomes a single code point: the pair 0xD800, 0xDC00
    // gives 0x10000, which is written below as four bytes.
    if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    // The code point is then written as one to four UTF-8 bytes, chosen by its range.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Truncation and the trailing width are ignored, and text is drawn in a sans-serif face at the
// font's size.
SPErr DrawString(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush_ref, DRAWBOT_FontRef font_ref,
                 const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin, DRAWBOT_TextAlignment alignment,
                 DRAWBOT_TextTruncation, float) {
  TINTORA_FAULT("DrawString");
  const Object* brush = ObjectOf(brush_ref, Object::Brush);
  const Object* font = ObjectOf(font_ref, Object::Font);
  if (brush == nullptr || font == nullptr || text == nullptr || origin == nullptr) return kSPBadParameterError;
  cairo_t* cr = CanvasOf(surface)->cr;
  // The first string drawn arranges for the font caches to be given back at exit.
  ReleaseFontsAtExit();
  const std::string utf8 = Utf8Of(text);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font->size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, utf8.c_str(), &extents);
  double x = origin->x;
  // The alignment shifts the start by the text's advance: an advance of 40 centred on x = 100
  // starts at 80.
  if (alignment == kDRAWBOT_TextAlignment_Center) x -= extents.x_advance / 2;
  if (alignment == kDRAWBOT_TextAlignment_Right) x -= extents.x_advance;
  SetColour(cr, brush->colour);
  // The origin's y is taken as the baseline, since cairo_show_text starts its glyphs at the
  // current point.
  cairo_move_to(cr, x, origin->y);
  cairo_show_text(cr, utf8.c_str());
  return kSPNoError;
}

SPErr DrawImage(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef image_ref, const DRAWBOT_PointF32* origin, float alpha) {
  TINTORA_FAULT("DrawImage");
  const Object* image = ObjectOf(image_ref, Object::Image);
  if (image == nullptr || origin == nullptr) return kSPBadParameterError;
  cairo_t* cr = CanvasOf(surface)->cr;
  // The image's top-left corner goes to the origin, and alpha scales its opacity.
  cairo_set_source_surface(cr, image->image, origin->x, origin->y);
  cairo_paint_with_alpha(cr, alpha);
  return kSPNoError;
}

SPErr Flush(DRAWBOT_SurfaceRef surface) {
  TINTORA_FAULT("Flush");
  cairo_surface_flush(CanvasOf(surface)->surface);
  return kSPNoError;
}

// ------------------------------------------------------------- Path 1

SPErr AddStep(DRAWBOT_PathRef path_ref, PathStep step) {
  // The fault check lives in each public caller; this shared step only checks the path and appends
  // the step.
  Object* path = ObjectOf(path_ref, Object::Path);
  if (path == nullptr) return kSPBadParameterError;
  path->steps.push_back(step);
  return kSPNoError;
}

SPErr MoveTo(DRAWBOT_PathRef path, float x, float y) {
  TINTORA_FAULT("MoveTo");
  return AddStep(path, {PathStep::Move, {x, y}});
}
SPErr LineTo(DRAWBOT_PathRef path, float x, float y) {
  TINTORA_FAULT("LineTo");
  return AddStep(path, {PathStep::Line, {x, y}});
}
SPErr BezierTo(DRAWBOT_PathRef path, const DRAWBOT_PointF32* a, const DRAWBOT_PointF32* b, const DRAWBOT_PointF32* c) {
  TINTORA_FAULT("BezierTo");
  if (a == nullptr || b == nullptr || c == nullptr) return kSPBadParameterError;
  return AddStep(path, {PathStep::Curve, {a->x, a->y, b->x, b->y, c->x, c->y}});
}
SPErr AddRect(DRAWBOT_PathRef path, const DRAWBOT_RectF32* rect, DRAWBOT_PathDirection) {
  TINTORA_FAULT("AddRect");
  if (rect == nullptr) return kSPBadParameterError;
  return AddStep(path, {PathStep::Rect, {rect->left, rect->top, rect->width, rect->height}});
}
SPErr AddArc(DRAWBOT_PathRef path, const DRAWBOT_PointF32* centre, float radius, float start, float sweep) {
  TINTORA_FAULT("AddArc");
  if (centre == nullptr) return kSPBadParameterError;
  constexpr float kRadians = 3.14159265f / 180.0f;  // Drawbot angles are in degrees
  // The arc ends at start plus sweep, so a start of 0 and a sweep of 90 run from 0 to π/2.
  return AddStep(path, {PathStep::Arc, {centre->x, centre->y, radius, start * kRadians, (start + sweep) * kRadians}});
}
SPErr ClosePath(DRAWBOT_PathRef path) {
  // The fault for this call is named Close, not ClosePath.
  TINTORA_FAULT("Close");
  return AddStep(path, {PathStep::Close, {}});
}

// ----------------------------------------------------- Custom UI 1

// The event's context carries the canvas in host_data.
PF_Err GetDrawingReference(const PF_ContextH context, DRAWBOT_DrawRef* reference) {
  TINTORA_FAULT("PF_GetDrawingReference");
  // The context is a handle, so both it and the context it points to must be non-null.
  if (context == nullptr || *context == nullptr || reference == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *reference = static_cast<DRAWBOT_DrawRef>((*context)->host_data);
  return PF_Err_NONE;
}

DRAWBOT_DrawbotSuite1 kDrawSuite{GetSupplier, GetSurface};
DRAWBOT_SupplierSuite1 kSupplierSuite{NewPen, NewBrush, SupportsText, GetDefaultFontSize,
                                      NewDefaultFont, NewImageFromBuffer, NewPath, SupportsPixelLayoutBGRA,
                                      ReleaseObject};
DRAWBOT_SurfaceSuite2 kSurfaceSuite{PushStateStack, PopStateStack, PaintRect, FillPath, StrokePath,
                                    Clip, DrawString, DrawImage, Flush};
DRAWBOT_PathSuite1 kPathSuite{MoveTo, LineTo, BezierTo, AddRect, AddArc, ClosePath};
const PF_EffectCustomUISuite1 kCustomUiSuite{GetDrawingReference};

// This returns a copy, so the caller can compare against it after the lock is released.
std::set<Object*> LiveObjects() {
  std::lock_guard<std::mutex> guard(g_objects_lock);
  return g_live_objects;
}

// Frees the objects made since `before` that the effect left unreleased (the
// misuse is reported; the host itself does not leak them), and counts them.
std::size_t ReclaimObjectsSince(const std::set<Object*>& before) {
  std::vector<Object*> left;
  {
    std::lock_guard<std::mutex> guard(g_objects_lock);
    // Any object live now but absent from before was made during the interval and not released.
    for (Object* object : g_live_objects) {
      if (before.count(object) == 0) left.push_back(object);
    }
    for (Object* object : left) g_live_objects.erase(object);
  }
  // The objects are deleted after the lock is dropped, as ReleaseObject does.
  for (Object* object : left) delete object;
  return left.size();
}

}  // namespace

// Text goes through fontconfig, whose caches live until the process ends; a
// leak checker would report them. At exit they are given back, unless
// Drawbot objects are still alive (cairo's caches may be in use then).
void ReleaseFontsAtExit() {
  // The atexit handler is registered only once, however many strings are drawn.
  static std::once_flag registered;
  std::call_once(registered, [] {
    std::atexit([] {
      std::lock_guard<std::mutex> guard(g_objects_lock);
      // If any Drawbot object is still live, the caches are left alone.
      if (!g_live_objects.empty()) return;
      cairo_debug_reset_static_data();
      FcFini();
    });
  });
}

void RegisterDrawbotSuites(SuiteRegistry& registry) {
  registry.Register(kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1, &kDrawSuite);
  registry.Register(kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1, &kSupplierSuite);
  registry.Register(kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2, &kSurfaceSuite);
  registry.Register(kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1, &kPathSuite);
  registry.Register(kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1, &kCustomUiSuite);
}

// Draws one parameter's control as the effect panel would, through a single PF_Cmd_EVENT, and
// returns the pixels as packed RGB along with the command's outcome.
PanelDrawing DrawEffectPanel(Host& host, EffectInstance& instance, PF_ParamIndex index, int width, int height) {
  PanelDrawing drawing;
  drawing.width = width;
  drawing.height = height;
  Canvas canvas;
  // The surface is 24-bit, so the control draws onto an opaque background.
  canvas.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  canvas.cr = cairo_create(canvas.surface);
  // The panel's own background behind the control.
  cairo_set_source_rgb(canvas.cr, 0.16, 0.16, 0.16);
  cairo_paint(canvas.cr);

  PF_Context context{};
  context.w_type = PF_Window_EFFECT;
  context.host_data = &canvas;
  // contextH is a handle, so it takes the address of a pointer to the context; GetDrawingReference
  // reads host_data back through it.
  PF_Context* context_pointer = &context;
  PF_EventExtra event{};
  event.contextH = &context_pointer;
  event.e_type = PF_Event_DRAW;
  event.effect_win.index = index;
  event.effect_win.area = PF_EA_CONTROL;
  // The control's frame and the area to redraw both cover the whole canvas.
  event.effect_win.current_frame = PF_Rect{0, 0, width, height};
  event.u.draw.update_rect = event.effect_win.current_frame;

  // The snapshot is taken just before the event, so only objects made during the event are
  // reclaimed.
  const std::set<Object*> live_before = LiveObjects();
  CommandArgs args;
  args.instance = &instance;
  args.extra = &event;
  drawing.outcome = host.Run(PF_Cmd_EVENT, args);
  // The event counts as handled only when the effect sets PF_EO_HANDLED_EVENT in its output flags.
  drawing.handled = (event.evt_out_flags & PF_EO_HANDLED_EVENT) != 0;
  // Unreleased objects are freed here and reported as a single misuse that gives their count.
  if (const std::size_t left = ReclaimObjectsSince(live_before); left != 0) {
    drawing.outcome.misuses.push_back(std::to_string(left) + " Drawbot object(s) not released after the draw event");
  }

  // The surface is flushed so that all drawing is in the pixel data before it is read.
  cairo_surface_flush(canvas.surface);
  const unsigned char* pixels = cairo_image_surface_get_data(canvas.surface);
  const int stride = cairo_image_surface_get_stride(canvas.surface);
  // Each pixel takes three bytes, so a 200 by 100 canvas gives 60000 bytes.
  drawing.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      std::uint8_t* out = &drawing.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      // Each RGB24 pixel is a native 32-bit word with red in bits 16 to 23, green in bits 8 to 15
      // and blue in bits 0 to 7.
      out[0] = static_cast<std::uint8_t>(row[x] >> 16);
      out[1] = static_cast<std::uint8_t>(row[x] >> 8);
      out[2] = static_cast<std::uint8_t>(row[x]);
    }
  }
  cairo_destroy(canvas.cr);
  cairo_surface_destroy(canvas.surface);
  return drawing;
}

// Rebuilds a cairo surface from the RGB bytes, writes it through WriteSurfacePng, and destroys the
// surface whether or not the write succeeded.
bool PanelDrawing::WritePng(const std::filesystem::path& path, std::string& error) const {
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(picture);
  unsigned char* pixels = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = At(x, y);
      // The top byte is set to 0xFF, though RGB24 ignores it.
      row[x] = 0xFF000000u | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    }
  }
  cairo_surface_mark_dirty(picture);
  const bool written = WriteSurfacePng(picture, path, error);
  cairo_surface_destroy(picture);
  return written;
}

}  // namespace host

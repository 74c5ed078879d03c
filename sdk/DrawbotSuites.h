// Stand-in for the host's Drawbot drawing interface: the suites the effect
// panel draws with (draw, supplier, surface, path) and their value types.
// Every object a supplier makes is released with ReleaseObject.
#pragma once

#include "AE_EffectTypes.h"
#include "SPBasic.h"

// These structs are only declared, never defined, so code can hold and pass the pointers but never
// look inside them.
struct _DRAWBOT_DrawRef;
typedef _DRAWBOT_DrawRef* DRAWBOT_DrawRef;
struct _DRAWBOT_SupplierRef;
typedef _DRAWBOT_SupplierRef* DRAWBOT_SupplierRef;
struct _DRAWBOT_SurfaceRef;
typedef _DRAWBOT_SurfaceRef* DRAWBOT_SurfaceRef;
struct _DRAWBOT_ObjectRef;
typedef _DRAWBOT_ObjectRef* DRAWBOT_ObjectRef;
// Brushes, pens, fonts, images and paths are all objects.
typedef DRAWBOT_ObjectRef DRAWBOT_BrushRef;
// These are plain typedefs of one pointer type, so the compiler accepts a pen where a brush or
// path is expected. Only the parameter names keep them apart, and any of them can be handed to
// ReleaseObject.
typedef DRAWBOT_ObjectRef DRAWBOT_PenRef;
typedef DRAWBOT_ObjectRef DRAWBOT_FontRef;
typedef DRAWBOT_ObjectRef DRAWBOT_ImageRef;
typedef DRAWBOT_ObjectRef DRAWBOT_PathRef;

// Character type of the zero-terminated strings that DrawString takes.
typedef A_UTF16Char DRAWBOT_UTF16Char;

struct DRAWBOT_ColorRGBA {
  float red, green, blue, alpha;  // 0 ... 1
};

struct DRAWBOT_PointF32 {
  float x, y;
};

// Holds a size, not a far corner: left 10 with width 20 spans x from 10 to 30.
struct DRAWBOT_RectF32 {
  float left, top, width, height;
};

// Integer counterpart of DRAWBOT_RectF32, with the same left, top, width, height order; Clip takes
// this one.
struct DRAWBOT_Rect32 {
  int left, top, width, height;
};

// Passed as NewImageFromBuffer's in_pl to say how the bytes at in_dataP are laid out.
typedef A_long DRAWBOT_PixelLayout;
enum {
  kDRAWBOT_PixelLayout_24RGB = 0,
  kDRAWBOT_PixelLayout_24BGR = 1,
  kDRAWBOT_PixelLayout_32RGB = 2,
  kDRAWBOT_PixelLayout_32BGR = 3,
  kDRAWBOT_PixelLayout_32ARGB_Straight = 4,
  kDRAWBOT_PixelLayout_32BGRA_Straight = 5,
};

// Chooses FillPath's rule for which points lie inside; the two rules give different results only
// where subpaths overlap or nest.
typedef A_long DRAWBOT_FillType;
enum {
  kDRAWBOT_FillType_EvenOdd = 0,
  kDRAWBOT_FillType_Winding = 1,
};

typedef A_long DRAWBOT_TextAlignment;
enum {
  kDRAWBOT_TextAlignment_Left = 0,
  kDRAWBOT_TextAlignment_Center = 1,
  kDRAWBOT_TextAlignment_Right = 2,
};

// Used by DrawString together with its in_truncation_width argument.
typedef A_long DRAWBOT_TextTruncation;
enum {
  kDRAWBOT_TextTruncation_None = 0,
  kDRAWBOT_TextTruncation_EndEllipsis = 1,
};

// The direction AddRect winds the rectangle, which matters when a winding-rule fill combines it
// with other subpaths of the same path.
typedef A_long DRAWBOT_PathDirection;
enum {
  kDRAWBOT_PathDirection_Clockwise = 0,
  kDRAWBOT_PathDirection_CounterClockwise = 1,
};

// Each suite here has a name and a version. The pair is passed to AcquireSuite and again to
// ReleaseSuite.
#define kDRAWBOT_DrawSuite "DRAWBOT Draw Suite"
#define kDRAWBOT_DrawSuite_Version1 1

// Both calls start from the DrawRef. The supplier makes pens, brushes, fonts, images and paths,
// and the surface draws with them.
struct DRAWBOT_DrawbotSuite1 {
  SPErr (*GetSupplier)(DRAWBOT_DrawRef in_drawbot_ref, DRAWBOT_SupplierRef* out_supplierP);
  SPErr (*GetSurface)(DRAWBOT_DrawRef in_drawbot_ref, DRAWBOT_SurfaceRef* out_surfaceP);
};

#define kDRAWBOT_SupplierSuite "DRAWBOT Supplier Suite"
#define kDRAWBOT_SupplierSuite_Version1 1

struct DRAWBOT_SupplierSuite1 {
  SPErr (*NewPen)(DRAWBOT_SupplierRef in_supplier_ref, const DRAWBOT_ColorRGBA* in_colorP,
                  float in_size, DRAWBOT_PenRef* out_penP);
  SPErr (*NewBrush)(DRAWBOT_SupplierRef in_supplier_ref, const DRAWBOT_ColorRGBA* in_colorP,
                    DRAWBOT_BrushRef* out_brushP);
  SPErr (*SupportsText)(DRAWBOT_SupplierRef in_supplier_ref, A_Boolean* out_supports_textB);
  SPErr (*GetDefaultFontSize)(DRAWBOT_SupplierRef in_supplier_ref, float* out_font_sizeF);
  SPErr (*NewDefaultFont)(DRAWBOT_SupplierRef in_supplier_ref, float in_font_sizeF,
                          DRAWBOT_FontRef* out_fontP);
  // An image over `in_dataP` (in_row_bytes per row) in the given layout.
  SPErr (*NewImageFromBuffer)(DRAWBOT_SupplierRef in_supplier_ref, int in_width, int in_height,
                              int in_row_bytes, DRAWBOT_PixelLayout in_pl, const void* in_dataP,
                              DRAWBOT_ImageRef* out_imageP);
  SPErr (*NewPath)(DRAWBOT_SupplierRef in_supplier_ref, DRAWBOT_PathRef* out_pathP);
  SPErr (*SupportsPixelLayoutBGRA)(DRAWBOT_SupplierRef in_supplier_ref,
                                   A_Boolean* out_supports_bgraPB);
  SPErr (*ReleaseObject)(DRAWBOT_ObjectRef in_obj_ref);
};

#define kDRAWBOT_SurfaceSuite "DRAWBOT Surface Suite"
#define kDRAWBOT_SurfaceSuite_Version2 2

// Every call takes the surface first; the pens, brushes, fonts, paths and images it uses come from
// the supplier suite.
struct DRAWBOT_SurfaceSuite2 {
  // Pushes and pops come in pairs, so the stack is back at the depth it had before the pass once
  // drawing ends.
  SPErr (*PushStateStack)(DRAWBOT_SurfaceRef in_surface_ref);
  SPErr (*PopStateStack)(DRAWBOT_SurfaceRef in_surface_ref);
  SPErr (*PaintRect)(DRAWBOT_SurfaceRef in_surface_ref, const DRAWBOT_ColorRGBA* in_colorP,
                     const DRAWBOT_RectF32* in_rectPR);
  SPErr (*FillPath)(DRAWBOT_SurfaceRef in_surface_ref, DRAWBOT_BrushRef in_brush_ref,
                    DRAWBOT_PathRef in_path_ref, DRAWBOT_FillType in_fill_type);
  SPErr (*StrokePath)(DRAWBOT_SurfaceRef in_surface_ref, DRAWBOT_PenRef in_pen_ref,
                      DRAWBOT_PathRef in_path_ref);
  SPErr (*Clip)(DRAWBOT_SurfaceRef in_surface_ref, DRAWBOT_SupplierRef in_supplier_ref,
                const DRAWBOT_Rect32* in_rectPR);
  // Draws `in_stringP` (zero-terminated UTF-16) with its baseline at
  // `in_originP`, aligned as asked.
  SPErr (*DrawString)(DRAWBOT_SurfaceRef in_surface_ref, DRAWBOT_BrushRef in_brush_ref,
                      DRAWBOT_FontRef in_font_ref, const DRAWBOT_UTF16Char* in_stringP,
                      const DRAWBOT_PointF32* in_originP, DRAWBOT_TextAlignment in_alignment_style,
                      DRAWBOT_TextTruncation in_truncation_style, float in_truncation_width);
  SPErr (*DrawImage)(DRAWBOT_SurfaceRef in_surface_ref, DRAWBOT_ImageRef in_image_ref,
                     const DRAWBOT_PointF32* in_originP, float in_alpha);
  SPErr (*Flush)(DRAWBOT_SurfaceRef in_surface_ref);
};

#define kDRAWBOT_PathSuite "DRAWBOT Path Suite"
#define kDRAWBOT_PathSuite_Version1 1

// A path is built in place through in_path_ref. MoveTo starts a subpath, LineTo and BezierTo
// extend it from the current point, and Close joins it back to its start.
struct DRAWBOT_PathSuite1 {
  SPErr (*MoveTo)(DRAWBOT_PathRef in_path_ref, float in_x, float in_y);
  SPErr (*LineTo)(DRAWBOT_PathRef in_path_ref, float in_x, float in_y);
  // Adds a cubic segment: in_pt1P and in_pt2P are the control points and in_pt3P is its end point.
  SPErr (*BezierTo)(DRAWBOT_PathRef in_path_ref, const DRAWBOT_PointF32* in_pt1P,
                    const DRAWBOT_PointF32* in_pt2P, const DRAWBOT_PointF32* in_pt3P);
  SPErr (*AddRect)(DRAWBOT_PathRef in_path_ref, const DRAWBOT_RectF32* in_rectPR,
                   DRAWBOT_PathDirection in_dir);
  SPErr (*AddArc)(DRAWBOT_PathRef in_path_ref, const DRAWBOT_PointF32* in_centerP,
                  float in_radius, float in_start_angle, float in_sweep);
  SPErr (*Close)(DRAWBOT_PathRef in_path_ref);
};

// The four Drawbot suites, acquired together for a drawing pass.
struct DRAWBOT_Suites {
  // Each pointer comes from AcquireSuite and stays valid only until the matching ReleaseSuite, so
  // a filled struct is usable only inside that span.
  DRAWBOT_DrawbotSuite1* drawbot_suiteP;
  DRAWBOT_SupplierSuite1* supplier_suiteP;
  DRAWBOT_SurfaceSuite2* surface_suiteP;
  DRAWBOT_PathSuite1* path_suiteP;
};

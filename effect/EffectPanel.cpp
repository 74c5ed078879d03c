/*
 * Draws the effect's custom panel on a draw event. The stored state record is locked, the Drawbot
 * suites and the window's drawing reference are acquired, and from that reference a supplier and a
 * surface form the PanelCanvas that every drawing step uses. The preview buffer is drawn first.
 * Then, when BannerFor picks a message, a dimming layer, the striped banner and centred text are
 * drawn over it. One HostCallChain is passed down so each step is skipped once a call has failed,
 * and DrawbotObject releases every brush, font, image and path at the end of its scope, even on
 * the failure path.
 */
#include "EffectPanel.h"

#include <cstdint>

#include "HostCallChain.h"
#include "ProductIdentity.h"
#include "StoredState.h"
#include "Suites.h"
#include "Log.h"

namespace {

// Equal to the preview's width, so the dimming and the banner span exactly the picture.
constexpr float kPanelWidth = kPreviewWidth;
constexpr float kBannerTop = 50.0f;  // 65 - 15: a 30-pixel band around the middle
constexpr float kBannerHeight = 30.0f;
// Each stripe takes this much width, so DrawBanner fits width / 20 stripes, truncated.
constexpr float kStripeWidth = 20.0f;
constexpr float kTextSize = 14.0f;
// An offset from the panel origin; DrawBannerAndMessage adds it to that origin.
constexpr DRAWBOT_PointF32 kTextCentre{150.0f, 69.666664f};

// Black at 40 percent opacity, laid over a ready preview to darken it under the banner.
constexpr DRAWBOT_ColorRGBA kDimming{0.0f, 0.0f, 0.0f, 0.4f};
constexpr DRAWBOT_ColorRGBA kStripeColour{1.0f, 1.0f, 1.0f, 0.1f};
constexpr DRAWBOT_ColorRGBA kTextColour{1.0f, 1.0f, 1.0f, 1.0f};

struct Banner {
  const char* message;
  DRAWBOT_ColorRGBA colour;
};
constexpr Banner kSelectStyle{"Select a color style layer", {0.31f, 0.66f, 1.0f, 1.0f}};
constexpr Banner kMovePlayhead{"Move the playhead to a representative frame", {0.94f, 0.62f, 0.20f, 1.0f}};
constexpr Banner kClickMatchHere{"Click Match Here", {0.85f, 0.67f, 0.02f, 1.0f}};

// A Drawbot object (brush, font, image, path) owned for a scope.
class DrawbotObject {
 public:
  explicit DrawbotObject(const DRAWBOT_Suites& suites) : supplier_(suites.supplier_suiteP) {}
  ~DrawbotObject() {
    // Only objects that were actually created are released. The release result can only be logged,
    // since a destructor returns nothing.
    if (object_ != nullptr) LogHostError(supplier_->ReleaseObject(object_));
  }
  DrawbotObject(const DrawbotObject&) = delete;
  DrawbotObject& operator=(const DrawbotObject&) = delete;

  // The slot into which a supplier's New* call writes the object it creates.
  DRAWBOT_ObjectRef* receive() { return &object_; }
  DRAWBOT_ObjectRef get() const { return object_; }

 private:
  const DRAWBOT_SupplierSuite1* supplier_;
  DRAWBOT_ObjectRef object_ = nullptr;
};

// A brush of one colour.
struct PanelBrush : DrawbotObject {
  PanelBrush(const PanelCanvas& canvas, const DRAWBOT_ColorRGBA& colour, HostCallChain& calls)
      : DrawbotObject(canvas.suites) {
    // Skipped once the chain has failed. The object then stays null and nothing is released.
    if (calls.ok()) calls.Check(canvas.suites.supplier_suiteP->NewBrush(canvas.supplier, &colour, receive()));
  }
};

// The host's default font at a size, with a brush of a colour.
struct TextStyle {
  TextStyle(const PanelCanvas& canvas, float size, const DRAWBOT_ColorRGBA& colour, HostCallChain& calls)
      : brush(canvas, colour, calls), font(canvas.suites) {
    // The brush is made while the members are built, before the body asks for the font, so a
    // failing brush skips the font call.
    if (calls.ok()) calls.Check(canvas.suites.supplier_suiteP->NewDefaultFont(canvas.supplier, size, font.receive()));
  }
  PanelBrush brush;
  DrawbotObject font;
};

// The banner for a record's state, or none once the workflow is complete.
const Banner* BannerFor(const StoredStateRecord& state, const PF_InData* in_data) {
  // A valid LUT is required only in Premiere. Example: a selected style, a ready preview, no black
  // frame but an invalid LUT gives kClickMatchHere in Premiere; the same state elsewhere draws no
  // banner.
  const bool complete = !state.black_frame && state.preview_ready && state.style_selected &&
                        (state.lut_valid || !IsPremiere(in_data));
  if (complete) return nullptr;
  // A black frame outranks a missing style, and every other incomplete state asks for the click.
  if (state.black_frame) return &kMovePlayhead;
  if (!state.style_selected) return &kSelectStyle;
  return &kClickMatchHere;
}

void DrawPreviewImage(const PanelCanvas& canvas, const StoredStateRecord& state, DRAWBOT_PointF32 origin,
                      HostCallChain& calls) {
  DrawbotObject image(canvas.suites);
  // The buffer is read as tightly packed 24-bit BGR rows, three bytes per pixel, kPreviewWidth by
  // kPreviewHeight.
  calls.Check(canvas.suites.supplier_suiteP->NewImageFromBuffer(canvas.supplier, kPreviewWidth, kPreviewHeight,
                                                                kPreviewWidth * 3, kDRAWBOT_PixelLayout_24BGR,
                                                                state.preview, image.receive()));
  if (calls.ok()) calls.Check(canvas.suites.surface_suiteP->DrawImage(canvas.surface, image.get(), &origin, 1.0f));
}

void DrawBannerAndMessage(const PanelCanvas& canvas, const StoredStateRecord& state, const Banner& banner,
                          DRAWBOT_PointF32 origin, HostCallChain& calls) {
  // The whole picture area, dimmed only when there is a preview to dim.
  const DRAWBOT_RectF32 picture{origin.x, origin.y, kPanelWidth, static_cast<float>(kPreviewHeight)};
  if (state.preview_ready) {
    PanelBrush dimming(canvas, kDimming, calls);
    if (calls.ok()) calls.Keep(FillRectangle(canvas, dimming.get(), picture));
  }
  PanelBrush fill(canvas, banner.colour, calls);
  PanelBrush stripes(canvas, kStripeColour, calls);
  if (calls.ok()) {
    calls.Keep(DrawBanner(canvas, fill.get(), stripes.get(),
                          DRAWBOT_RectF32{origin.x, origin.y + kBannerTop, kPanelWidth, kBannerHeight}));
  }
  TextStyle text(canvas, kTextSize, kTextColour, calls);
  if (!calls.ok()) return;
  const std::vector<DRAWBOT_UTF16Char> message = ToUtf16(banner.message);
  const DRAWBOT_PointF32 centre{origin.x + kTextCentre.x, origin.y + kTextCentre.y};
  calls.Check(canvas.suites.surface_suiteP->DrawString(canvas.surface, text.brush.get(), text.font.get(),
                                                       message.data(), &centre, kDRAWBOT_TextAlignment_Center,
                                                       kDRAWBOT_TextTruncation_None, 0.0f));
}

// The drawing itself, once the suites and the drawing reference are there.
void DrawPanel(const DRAWBOT_Suites& suites, DRAWBOT_DrawRef drawing, const StoredStateRecord& state,
               const PF_InData* in_data, DRAWBOT_PointF32 origin, HostCallChain& calls) {
  DRAWBOT_SupplierRef supplier = nullptr;
  DRAWBOT_SurfaceRef surface = nullptr;
  // Both the supplier and the surface are needed. A failing supplier request skips the surface
  // request.
  calls.Check(suites.drawbot_suiteP->GetSupplier(drawing, &supplier));
  if (calls.ok()) calls.Check(suites.drawbot_suiteP->GetSurface(drawing, &surface));
  if (!calls.ok()) return;
  const PanelCanvas canvas{suites, supplier, surface};
  DrawPreviewImage(canvas, state, origin, calls);
  const Banner* banner = BannerFor(state, in_data);
  // Drawn after the image, so the banner lies on top of it.
  if (banner != nullptr && calls.ok()) DrawBannerAndMessage(canvas, state, *banner, origin, calls);
}

// The drawing reference of the event's window, through the custom UI suite.
DRAWBOT_DrawRef DrawingReference(PF_InData* in_data, PF_OutData* out_data, const PF_EventExtra& event,
                                 HostCallChain& calls) {
  const void* suite = nullptr;
  // When the suite cannot be acquired, nothing is released and no reference comes back.
  if (calls.Check(AcquireSuiteNoThrow(in_data, out_data, kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1,
                                      &suite)) != PF_Err_NONE) {
    return nullptr;
  }
  DRAWBOT_DrawRef drawing = nullptr;
  calls.Check(static_cast<const PF_EffectCustomUISuite1*>(suite)->PF_GetDrawingReference(event.contextH, &drawing));
  calls.Check(ReleaseSuiteNoThrow(in_data, out_data, kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1));
  return drawing;
}

// Code points above U+FFFF become a surrogate pair. Example: U+1F600 minus 0x10000 is 0xF600,
// which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(std::vector<DRAWBOT_UTF16Char>& out, std::uint32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<DRAWBOT_UTF16Char>(code_point));
    return;
  }
  code_point -= 0x10000;
  out.push_back(static_cast<DRAWBOT_UTF16Char>(0xD800 + (code_point >> 10)));
  out.push_back(static_cast<DRAWBOT_UTF16Char>(0xDC00 + (code_point & 0x3FF)));
}

}  // namespace

// Uses its own chain and returns its first failure. The path is released when the function ends,
// after the fill.
PF_Err FillRectangle(const PanelCanvas& canvas, DRAWBOT_BrushRef brush, const DRAWBOT_RectF32& rect) {
  HostCallChain calls;
  DrawbotObject path(canvas.suites);
  calls.Check(canvas.suites.supplier_suiteP->NewPath(canvas.supplier, path.receive()));
  if (calls.ok()) calls.Check(canvas.suites.path_suiteP->AddRect(path.get(), &rect, kDRAWBOT_PathDirection_Clockwise));
  if (calls.ok()) {
    calls.Check(canvas.suites.surface_suiteP->FillPath(canvas.surface, brush, path.get(), kDRAWBOT_FillType_Winding));
  }
  return calls.result();
}

PF_Err DrawBanner(const PanelCanvas& canvas, DRAWBOT_BrushRef fill, DRAWBOT_BrushRef stripes,
                  const DRAWBOT_RectF32& rect) {
  HostCallChain calls;
  calls.Keep(FillRectangle(canvas, fill, rect));
  DrawbotObject path(canvas.suites);
  if (calls.ok()) calls.Check(canvas.suites.supplier_suiteP->NewPath(canvas.supplier, path.receive()));
  const DRAWBOT_PathSuite1& paths = *canvas.suites.path_suiteP;
  // Example: a 300-wide rect holds 300 / 20 = 15 stripes, and a 310-wide one also holds 15.
  const int count = static_cast<int>(rect.width / kStripeWidth);
  const float top = rect.top;
  const float bottom = rect.top + rect.height;
  // Each stripe is a closed parallelogram sub-path. Its top runs from left + 10 to left + 20 and
  // its bottom from left to left + 10, so it leans right going up. One fill call covers them all.
  for (int i = 0; i < count && calls.ok(); ++i) {
    const float left = rect.left + kStripeWidth * static_cast<float>(i);
    calls.Check(paths.MoveTo(path.get(), left + 10.0f, top));
    if (calls.ok()) calls.Check(paths.LineTo(path.get(), left, bottom));
    if (calls.ok()) calls.Check(paths.LineTo(path.get(), left + 10.0f, bottom));
    if (calls.ok()) calls.Check(paths.LineTo(path.get(), left + 20.0f, top));
    if (calls.ok()) calls.Check(paths.Close(path.get()));
  }
  if (calls.ok()) {
    calls.Check(canvas.suites.surface_suiteP->FillPath(canvas.surface, stripes, path.get(), kDRAWBOT_FillType_Winding));
  }
  return calls.result();
}

std::vector<DRAWBOT_UTF16Char> ToUtf16(std::string_view text) {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  std::vector<DRAWBOT_UTF16Char> out;
  // No UTF-8 sequence yields more UTF-16 units than it has bytes, so the byte count plus one for
  // the terminator is enough.
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length: 0xxxxxxx gives one, 110xxxxx two,
    // 1110xxxx three and 11110xxx four. A continuation byte, or any byte from 0xF8 up, gives zero.
    const int length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
    std::uint32_t code_point = length == 1   ? lead
                               : length == 2 ? (lead & 0x1F)
                               : length == 3 ? (lead & 0x0F)
                                             : (lead & 0x07);
    bool valid = length != 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Example: 0xC3 0xA9 starts from 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code_point >= kSmallest[length] && code_point <= 0x10FFFF &&
            (code_point < 0xD800 || code_point > 0xDFFF);
    AppendUtf16(out, valid ? code_point : kReplacement);
    // An invalid sequence consumes only its lead byte, so the bytes after it are tried as leads.
    // Example: the overlong 0xC0 0x80 gives two U+FFFD.
    i += valid ? static_cast<std::size_t>(length) : 1;
  }
  out.push_back(0);
  return out;
}

PF_Err DrawEffectPanel(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                       PF_LayerDef* /*output*/, PF_EventExtra* extra) {
  // Events outside the control area succeed without being marked handled.
  if (extra == nullptr || extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
  SuiteCache suites(in_data->pica_basicP);
  LockedStoredState state(suites.Get<PF_HandleSuite2>(), StoredStateHandle(params));
  if (state.get() == nullptr) return PF_Err_NONE;  // nothing to show

  HostCallChain calls;
  DRAWBOT_Suites drawbot{};
  // When the Drawbot suites cannot be acquired, nothing is released.
  if (calls.Check(AEFX_AcquireDrawbotSuites(in_data, out_data, &drawbot)) != PF_Err_NONE) return calls.result();
  const DRAWBOT_DrawRef drawing = DrawingReference(in_data, out_data, *extra, calls);
  if (drawing != nullptr && calls.ok()) {
    // Every drawing position is an offset from the top-left corner of the current frame.
    const DRAWBOT_PointF32 origin{static_cast<float>(extra->effect_win.current_frame.left),
                                  static_cast<float>(extra->effect_win.current_frame.top)};
    DrawPanel(drawbot, drawing, *state.get(), in_data, origin, calls);
  }
  calls.Check(AEFX_ReleaseDrawbotSuites(in_data, out_data));
  // The event is marked handled only when every call succeeded, the suite release included.
  if (calls.ok()) extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
  return calls.result();
}

// The effect panel through a recording Drawbot: what is drawn for each state
// of the workflow, where, with which colours; the title area; failures and
// the release of every object made.
#include "EffectPanel.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "WorkflowTestSupport.h"

namespace {

using testing_support::LogFolder;
using workflow_test::Logged;

// Points and colours compare with exact float equality, so expected values must match the drawn
// ones bit for bit, as in the text origin check.
struct Point {
  float x, y;
  bool operator==(const Point&) const = default;
};

struct Colour {
  float r, g, b, a;
  bool operator==(const Colour&) const = default;
};

// What a recording host sees of one panel drawing.
struct Drawing {
  // One image made from a buffer; origin and alpha are filled in only when DrawImage runs.
  struct Image {
    int width, height, row_bytes;
    DRAWBOT_PixelLayout layout;
    const void* data;
    Point origin;
    float alpha;
  };
  // The brush colour and the path's rectangles and subpaths as they were when FillPath ran, with
  // the fill rule.
  struct Fill {
    Colour colour;
    std::vector<DRAWBOT_RectF32> rects;
    std::vector<std::vector<Point>> subpaths;  // each from a MoveTo, closed or not
    DRAWBOT_FillType rule;
  };
  // The copied string, with the brush colour and font size at the time DrawString ran.
  struct Text {
    std::u16string text;
    Colour colour;
    float size;
    Point origin;
    DRAWBOT_TextAlignment alignment;
    DRAWBOT_TextTruncation truncation;
  };
  std::vector<Image> images;
  std::vector<Fill> fills;
  std::vector<Text> texts;
  // Each object handed out counts in made and each ReleaseObject call counts in released;
  // Released() needs the two to be equal.
  int made = 0;
  int released = 0;
  std::string failing_call;  // this Drawbot call answers an error
};

// The recording Drawbot suites. Objects are records owned here, handed out
// by address.
struct RecordingDrawbot {
  // One record serves as brush, font, image or path; only the fields that kind uses are set.
  struct Object {
    Colour colour{};
    float size = 0;
    std::vector<DRAWBOT_RectF32> rects;
    std::vector<std::vector<Point>> subpaths;
  };
  // The Drawing the current test records into, set by the fixture constructor. The suite functions
  // are plain functions with no context, so they all reach it here.
  static inline Drawing* drawing = nullptr;
  // Owns every object made, keyed by the record's own address, which is also the ref handed out.
  // The fixture destructor clears it so an unreleased object does not outlive its test.
  static inline std::map<DRAWBOT_ObjectRef, std::unique_ptr<Object>> objects;

  // Returns the error for the one call named in failing_call and success for every other call.
  // Functions that check it before doing any work record nothing when they fail.
  static SPErr Fails(const char* call) { return drawing->failing_call == call ? kSPBadParameterError : kSPNoError; }
  static Object& Of(DRAWBOT_ObjectRef ref) { return *objects.at(ref); }
  // Moves the record into objects under its own address and counts it as made.
  static DRAWBOT_ObjectRef Make(Object object) {
    auto owned = std::make_unique<Object>(std::move(object));
    auto* ref = reinterpret_cast<DRAWBOT_ObjectRef>(owned.get());
    objects[ref] = std::move(owned);
    ++drawing->made;
    return ref;
  }

  // The supplier and surface refs are addresses of static members, not made objects, so they do
  // not count in made; the out value is set even when the call fails.
  static SPErr GetSupplier(DRAWBOT_DrawRef, DRAWBOT_SupplierRef* supplier) {
    *supplier = reinterpret_cast<DRAWBOT_SupplierRef>(&objects);
    return Fails("GetSupplier");
  }
  static SPErr GetSurface(DRAWBOT_DrawRef, DRAWBOT_SurfaceRef* surface) {
    *surface = reinterpret_cast<DRAWBOT_SurfaceRef>(&drawing);
    return Fails("GetSurface");
  }
  static SPErr NewBrush(DRAWBOT_SupplierRef, const DRAWBOT_ColorRGBA* colour, DRAWBOT_BrushRef* brush) {
    if (const SPErr err = Fails("NewBrush")) return err;
    *brush = Make(Object{Colour{colour->red, colour->green, colour->blue, colour->alpha}});
    return kSPNoError;
  }
  static SPErr NewDefaultFont(DRAWBOT_SupplierRef, float size, DRAWBOT_FontRef* font) {
    if (const SPErr err = Fails("NewDefaultFont")) return err;
    Object object;
    object.size = size;
    *font = Make(object);
    return kSPNoError;
  }
  static SPErr NewImageFromBuffer(DRAWBOT_SupplierRef, int width, int height, int row_bytes,
                                  DRAWBOT_PixelLayout layout, const void* data, DRAWBOT_ImageRef* image) {
    // The image entry is pushed here; DrawImage later fills in its origin and alpha.
    if (const SPErr err = Fails("NewImageFromBuffer")) return err;
    *image = Make(Object{});
    drawing->images.push_back(Drawing::Image{width, height, row_bytes, layout, data, {}, 0});
    return kSPNoError;
  }
  static SPErr NewPath(DRAWBOT_SupplierRef, DRAWBOT_PathRef* path) {
    if (const SPErr err = Fails("NewPath")) return err;
    *path = Make(Object{});
    return kSPNoError;
  }
  // Counts every call, and answers kSPBadParameterError when the ref was not made here or was
  // already released.
  static SPErr ReleaseObject(DRAWBOT_ObjectRef object) {
    ++drawing->released;
    return objects.erase(object) == 1 ? kSPNoError : kSPBadParameterError;
  }
  static SPErr FillPath(DRAWBOT_SurfaceRef, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path, DRAWBOT_FillType rule) {
    if (const SPErr err = Fails("FillPath")) return err;
    // Copies the path's contents at fill time, so later changes to the path object do not alter
    // what was recorded.
    drawing->fills.push_back(Drawing::Fill{Of(brush).colour, Of(path).rects, Of(path).subpaths, rule});
    return kSPNoError;
  }
  static SPErr DrawString(DRAWBOT_SurfaceRef, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                          const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin,
                          DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation, float) {
    if (const SPErr err = Fails("DrawString")) return err;
    std::u16string copied;
    // Copies units up to the terminating zero, which is not included.
    for (; *text != 0; ++text) copied += static_cast<char16_t>(*text);
    drawing->texts.push_back(Drawing::Text{copied, Of(brush).colour, Of(font).size, Point{origin->x, origin->y},
                                           alignment, truncation});
    return kSPNoError;
  }
  static SPErr DrawImage(DRAWBOT_SurfaceRef, DRAWBOT_ImageRef, const DRAWBOT_PointF32* origin, float alpha) {
    if (const SPErr err = Fails("DrawImage")) return err;
    // Origin and alpha are written onto the latest image made, whatever image ref was passed.
    drawing->images.back().origin = Point{origin->x, origin->y};
    drawing->images.back().alpha = alpha;
    return kSPNoError;
  }
  // Starts a new subpath and records its point even when failing_call names MoveTo, then answers
  // the error; LineTo appends to the latest subpath.
  static SPErr MoveTo(DRAWBOT_PathRef path, float x, float y) {
    Of(path).subpaths.push_back({Point{x, y}});
    return Fails("MoveTo");
  }
  static SPErr LineTo(DRAWBOT_PathRef path, float x, float y) {
    Of(path).subpaths.back().push_back(Point{x, y});
    return kSPNoError;
  }
  static SPErr AddRect(DRAWBOT_PathRef path, const DRAWBOT_RectF32* rect, DRAWBOT_PathDirection) {
    Of(path).rects.push_back(*rect);
    return kSPNoError;
  }
  static SPErr Close(DRAWBOT_PathRef) { return kSPNoError; }
  // The reference is the address of the static drawing pointer; the suite functions never read it.
  static PF_Err GetDrawingReference(const PF_ContextH, DRAWBOT_DrawRef* reference) {
    *reference = reinterpret_cast<DRAWBOT_DrawRef>(&drawing);
    return PF_Err_NONE;
  }

  // The suite tables list functions in field order; the nullptr entries are functions this
  // recording does not provide.
  static inline const DRAWBOT_DrawbotSuite1 draw_suite{GetSupplier, GetSurface};
  static inline const DRAWBOT_SupplierSuite1 supplier_suite{nullptr, NewBrush, nullptr, nullptr, NewDefaultFont,
                                                            NewImageFromBuffer, NewPath, nullptr, ReleaseObject};
  static inline const DRAWBOT_SurfaceSuite2 surface_suite{nullptr, nullptr, nullptr, FillPath, nullptr,
                                                          nullptr, DrawString, DrawImage, nullptr};
  static inline const DRAWBOT_PathSuite1 path_suite{MoveTo, LineTo, nullptr, AddRect, nullptr, Close};
  static inline const PF_EffectCustomUISuite1 custom_ui_suite{GetDrawingReference};
};

// Widens each byte to one UTF-16 unit, which gives the right text only for ASCII.
std::u16string U16(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

// Expected brush colours: one per banner state, the translucent black dimming over a shown
// capture, the faint white stripes and the white text.
const Colour kBlue{0.31f, 0.66f, 1.0f, 1.0f};
const Colour kOrange{0.94f, 0.62f, 0.20f, 1.0f};
const Colour kGold{0.85f, 0.67f, 0.02f, 1.0f};
const Colour kDimming{0.0f, 0.0f, 0.0f, 0.4f};
const Colour kStripes{1.0f, 1.0f, 1.0f, 0.1f};
const Colour kWhite{1.0f, 1.0f, 1.0f, 1.0f};

class EffectPanelTest : public ::testing::Test {
 protected:
  // Registers the recording Drawbot suites, declares the parameter list, creates a stored state
  // record and places its handle in the arbitrary-data parameter, then builds the parameter
  // pointer array. The window type is the effect panel so each draw counts as a panel draw.
  explicit EffectPanelTest(A_long appl_id = PF_APPL_ID_AFTER_EFFECTS) : host_(host::HostConfig{appl_id}) {
    RecordingDrawbot::drawing = &drawing_;
    host::SuiteRegistry& suites = host_.Suites();
    suites.Register(kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1, &RecordingDrawbot::draw_suite);
    suites.Register(kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1, &RecordingDrawbot::supplier_suite);
    suites.Register(kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2, &RecordingDrawbot::surface_suite);
    suites.Register(kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1, &RecordingDrawbot::path_suite);
    suites.Register(kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1, &RecordingDrawbot::custom_ui_suite);
    workflow_test::DeclareParams(host_.DefaultInstance());
    PF_InData in_data = host_.NewInData();
    EXPECT_EQ(NewStoredStateRecord(&in_data, &record_handle_), PF_Err_NONE);
    host_.DefaultInstance().params[PARAM_ARB_DATA].u.arb_d.value = record_handle_;
    for (PF_ParamDef& param : host_.DefaultInstance().params) params_.push_back(&param);
    context_.w_type = PF_Window_EFFECT;
  }
  // Clears objects so an object left unreleased does not carry into the next test.
  ~EffectPanelTest() override { RecordingDrawbot::objects.clear(); }

  // Locks only to reach the record and unlocks straight away, keeping the lock count at zero,
  // which Released() checks.
  StoredStateRecord& Record() {
    auto* record = static_cast<StoredStateRecord*>(host_.Handles().Lock(record_handle_));
    host_.Handles().Unlock(record_handle_);
    return *record;
  }

  PF_Err Draw(PF_EffectArea area = PF_EA_CONTROL) {
    // Clears what was recorded but keeps failing_call, then sends a draw event for area with a
    // controls frame from (12, 40) to (312, 170), so 300 by 130.
    drawing_ = Drawing{{}, {}, {}, 0, 0, drawing_.failing_call};
    PF_InData in_data = host_.NewInData();
    out_data_ = PF_OutData{};
    event_ = PF_EventExtra{};
    event_.contextH = &context_pointer_;
    event_.e_type = PF_Event_DRAW;
    event_.effect_win.area = area;
    event_.effect_win.current_frame = PF_Rect{12, 40, 312, 170};
    return DrawEffectPanel(&in_data, &out_data_, params_.data(), nullptr, &event_);
  }

  // The banner's message, or none.
  std::optional<std::u16string> Message() const {
    if (drawing_.texts.empty()) return std::nullopt;
    return drawing_.texts.front().text;
  }

  bool Released() {
    // True when every object made was released and the record handle is not left locked.
    return drawing_.made == drawing_.released && host_.Handles().LockCount(record_handle_) == 0;
  }

  LogFolder log_;
  host::Host host_;
  Drawing drawing_;
  PF_Handle record_handle_ = nullptr;
  std::vector<PF_ParamDef*> params_;
  PF_Context context_{};
  PF_Context* context_pointer_ = &context_;
  PF_EventExtra event_{};
  PF_OutData out_data_{};
};

class PremiereEffectPanelTest : public EffectPanelTest {
 protected:
  PremiereEffectPanelTest() : EffectPanelTest(PF_APPL_ID_PREMIERE) {}
};

// The four stored state bytes that pick what the panel shows.
struct Flags {
  std::uint8_t preview_ready, style_selected, lut_valid, black_frame;
};

// The flags set before a draw, the expected banner text and colour, and whether a dimming fill
// comes before the banner.
struct StateCase {
  const char* name;
  Flags flags;
  const char* message;  // null: no banner
  Colour colour;
  bool dimmed;
};

void SetFlags(StoredStateRecord& record, const Flags& flags) {
  record.preview_ready = flags.preview_ready;
  record.style_selected = flags.style_selected;
  record.lut_valid = flags.lut_valid;
  record.black_frame = flags.black_frame;
}

TEST_F(EffectPanelTest, AfterEffectsBannerFollowsTheWorkflow) {
  // In After Effects, a capture with a style chosen shows no banner whether or not the LUT is
  // stored; clearing the style over an old capture brings back the blue banner over a dimmed
  // picture.
  const StateCase cases[] = {
      {"new instance", {0, 0, 0, 0}, "Select a color style layer", kBlue, false},
      {"style chosen, nothing captured", {0, 1, 0, 0}, "Click Match Here", kGold, false},
      {"old capture, style cleared", {1, 0, 1, 0}, "Select a color style layer", kBlue, true},
      {"captured, LUT still coming", {1, 1, 0, 0}, nullptr, {}, false},
      {"captured and LUT stored", {1, 1, 1, 0}, nullptr, {}, false},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetFlags(Record(), c.flags);
    EXPECT_EQ(Draw(), PF_Err_NONE);
    ASSERT_EQ(drawing_.images.size(), 1u);
    // The preview image is made straight from the record's preview buffer.
    EXPECT_EQ(drawing_.images[0].data, Record().preview);
    if (c.message == nullptr) {
      EXPECT_FALSE(Message().has_value());
      EXPECT_TRUE(drawing_.fills.empty());
    } else {
      EXPECT_EQ(Message(), U16(c.message));
      // Dimming (when a capture shows), the banner, its stripes.
      ASSERT_EQ(drawing_.fills.size(), c.dimmed ? 3u : 2u);
      if (c.dimmed) {
        EXPECT_EQ(drawing_.fills[0].colour, kDimming);
      }
      // The banner is second to last in both layouts, after the optional dimming and before the
      // stripes.
      EXPECT_EQ(drawing_.fills[drawing_.fills.size() - 2].colour, c.colour);
      EXPECT_EQ(drawing_.fills.back().colour, kStripes);
    }
    // Each successful draw marks the event as handled.
    EXPECT_TRUE(event_.evt_out_flags & PF_EO_HANDLED_EVENT);
    EXPECT_TRUE(Released());
  }
}

TEST_F(PremiereEffectPanelTest, PremiereWaitsForTheLutAndWarnsAboutBlackFrames) {
  // Premiere differs: a capture without a LUT still asks for Match Here, and a set black_frame
  // shows the orange warning, dimmed when preview_ready is set.
  const StateCase cases[] = {
      {"captured, no LUT", {1, 1, 0, 0}, "Click Match Here", kGold, true},
      {"black frame", {0, 1, 0, 1}, "Move the playhead to a representative frame", kOrange, false},
      {"black frame over an old capture", {1, 1, 1, 1}, "Move the playhead to a representative frame", kOrange, true},
      {"complete", {1, 1, 1, 0}, nullptr, {}, false},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetFlags(Record(), c.flags);
    EXPECT_EQ(Draw(), PF_Err_NONE);
    if (c.message == nullptr) {
      EXPECT_FALSE(Message().has_value());
      continue;
    }
    EXPECT_EQ(Message(), U16(c.message));
    ASSERT_EQ(drawing_.fills.size(), c.dimmed ? 3u : 2u);
    EXPECT_EQ(drawing_.fills[drawing_.fills.size() - 2].colour, c.colour);
  }
}

TEST_F(EffectPanelTest, GeometryFollowsTheControlsFrame) {
  EXPECT_EQ(Draw(), PF_Err_NONE);  // a new record: the blue banner
  const Drawing::Image& image = drawing_.images.at(0);
  EXPECT_EQ(image.width, 300);
  EXPECT_EQ(image.height, 130);
  // 900 bytes per row is 300 pixels of 3 bytes each, as the 24-bit BGR layout needs.
  EXPECT_EQ(image.row_bytes, 900);
  EXPECT_EQ(image.layout, kDRAWBOT_PixelLayout_24BGR);
  EXPECT_EQ(image.origin, (Point{12, 40}));
  EXPECT_EQ(image.alpha, 1.0f);

  ASSERT_EQ(drawing_.fills.size(), 2u);
  const Drawing::Fill& banner = drawing_.fills[0];
  ASSERT_EQ(banner.rects.size(), 1u);
  EXPECT_EQ(banner.rects[0].left, 12.0f);
  // The banner spans y 90 to 120 across the full frame width.
  EXPECT_EQ(banner.rects[0].top, 90.0f);
  EXPECT_EQ(banner.rects[0].width, 300.0f);
  EXPECT_EQ(banner.rects[0].height, 30.0f);
  EXPECT_EQ(banner.rule, kDRAWBOT_FillType_Winding);

  const Drawing::Fill& stripes = drawing_.fills[1];
  // Each stripe's start steps 20 along x: the first begins at 22, and the fifteenth at 22 + 14 ×
  // 20 = 302, ending at the frame's right edge, 312.
  ASSERT_EQ(stripes.subpaths.size(), 15u);
  EXPECT_EQ(stripes.subpaths.front(), (std::vector<Point>{{22, 90}, {12, 120}, {22, 120}, {32, 90}}));
  EXPECT_EQ(stripes.subpaths.back(), (std::vector<Point>{{302, 90}, {292, 120}, {302, 120}, {312, 90}}));

  ASSERT_EQ(drawing_.texts.size(), 1u);
  const Drawing::Text& text = drawing_.texts[0];
  // x 162 is the frame's centre, 12 + 300 / 2; the y value is compared exactly as a float.
  EXPECT_EQ(text.origin, (Point{162.0f, 40.0f + 69.666664f}));
  EXPECT_EQ(text.alignment, kDRAWBOT_TextAlignment_Center);
  EXPECT_EQ(text.truncation, kDRAWBOT_TextTruncation_None);
  EXPECT_EQ(text.size, 14.0f);
  EXPECT_EQ(text.colour, kWhite);
}

// A draw in the title area makes nothing, sets no flags and leaves no suite acquired.
TEST_F(EffectPanelTest, TheTitleAreaIsNotDrawn) {
  EXPECT_EQ(Draw(PF_EA_PARAM_TITLE), PF_Err_NONE);
  EXPECT_TRUE(drawing_.images.empty());
  EXPECT_EQ(drawing_.made, 0);
  EXPECT_EQ(event_.evt_out_flags, 0);
  EXPECT_TRUE(host_.Suites().Unreleased().empty());
}

// For each failing call, Draw returns the error, the event is not marked handled, no text is
// drawn, and every object and suite is released; the log names the error.
TEST_F(EffectPanelTest, AFailingDrawingCallStopsTheDrawingAndReleasesEverything) {
  for (const char* call : {"GetSurface", "NewImageFromBuffer", "NewBrush", "NewPath", "MoveTo", "NewDefaultFont",
                           "DrawString"}) {
    SCOPED_TRACE(call);
    drawing_.failing_call = call;
    EXPECT_EQ(Draw(), kSPBadParameterError);
    EXPECT_EQ(event_.evt_out_flags & PF_EO_HANDLED_EVENT, 0);
    EXPECT_TRUE(drawing_.texts.empty());
    EXPECT_TRUE(Released());
    EXPECT_TRUE(host_.Suites().Unreleased().empty());
  }
  EXPECT_TRUE(Logged(log_, "Error: kSPBadParameterError ('Parm')"));
}

TEST_F(EffectPanelTest, AMissingDrawbotSuiteIsShownToTheUser) {
  host_.Faults().MakeSuiteUnavailable(kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1);
  // With the path suite withheld, Draw returns PF_Err_BAD_CALLBACK_PARAM, asks the host to show
  // return_msg, draws no image and releases the suites it did get.
  EXPECT_EQ(Draw(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(out_data_.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_STREQ(out_data_.return_msg, "Not able to acquire AEFX Suite.");
  EXPECT_TRUE(drawing_.images.empty());
  EXPECT_TRUE(host_.Suites().Unreleased().empty());
}

// A four-byte sequence becomes a surrogate pair, and each byte that cannot start or continue a
// valid sequence becomes one U+FFFD: two for a cut-short three-byte sequence, three for an encoded
// surrogate.
TEST(ToUtf16, DecodesUtf8AndReplacesMalformedBytes) {
  struct Case {
    std::string utf8;
    std::vector<DRAWBOT_UTF16Char> utf16;  // without the terminating zero
  };
  const Case cases[] = {
      {"Click", {'C', 'l', 'i', 'c', 'k'}},
      {"\xC3\xA9", {0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"a\xFF"
       "b",
       {'a', 0xFFFD, 'b'}},
      {"\xE2\x82", {0xFFFD, 0xFFFD}},              // cut short
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},              // overlong
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // a surrogate
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<DRAWBOT_UTF16Char> expected = c.utf16;
    // ToUtf16 includes the terminating zero in its result, so the zero is added to each expected
    // list.
    expected.push_back(0);
    EXPECT_EQ(ToUtf16(c.utf8), expected) << c.utf8;
  }
}

}  // namespace

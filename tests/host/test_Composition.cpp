// The composition the host shows through the AEGP Layer, Comp and Proj
// suites, and the Drawbot suites drawing on cairo, driven by small entry
// points that call them as the effect does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "AEGP_Suites.h"
#include "AE_EffectSuites.h"
#include "AE_EffectUI.h"
#include "DrawbotSuites.h"
#include "host/Host.h"
#include "host/PanelDrawing.h"

namespace {

// Each test stores here the body that ScriptedEntry runs. It lives outside the entry point because
// the entry must be a plain function for UseEntryPoint, and a capturing lambda cannot be one.
std::function<PF_Err(PF_InData*, void*)> g_behaviour;

// Ignores the command, out_data, params and output, and hands only in_data and extra to the test's
// body.
PF_Err ScriptedEntry(PF_Cmd, PF_InData* in_data, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void* extra) {
  return g_behaviour(in_data, extra);
}

// Drops the acquire's result code; the returned pointer starts as nullptr and is whatever the host
// wrote.
template <typename Suite>
const Suite* Acquire(PF_InData* in_data, const char* name, int version) {
  const void* suite = nullptr;
  in_data->pica_basicP->AcquireSuite(name, version, &suite);
  return static_cast<const Suite*>(suite);
}

// Each Acquire in a body is matched by one Release, so the host reports no suite misuse.
void Release(PF_InData* in_data, const char* name, int version) { in_data->pica_basicP->ReleaseSuite(name, version); }

// Converts an A_Time to seconds, e.g. {48, 24} gives 2.0.
double Seconds(const A_Time& time) { return static_cast<double>(time.value) / time.scale; }

class CompositionSuites : public ::testing::Test {
 protected:
  // The composition is set to 25 fps, 16-bit, at 48/24 = 2 s. Per the expectations below, layer
  // 3's tuple gives an in point of 0.5 s, a duration of 3 s and an offset of 1 s. The default
  // instance is bound to layer 3, so AEGP_GetEffectLayer finds it.
  void SetUp() override {
    host_.UseEntryPoint(ScriptedEntry);
    host::Composition& comp = host_.Comp();
    comp.fps = 25;
    comp.bit_depth = AEGP_ProjBitDepth_16;
    comp.current_time = {48, 24};  // 2 s
    comp.AddLayer({3, "A layer name longer than thirty-one characters", {12, 24}, {72, 24}, {24, 24}});
    comp.AddLayer({5, "Style", {0, 24}, {24, 24}, {0, 24}});
    comp.BindEffect(&host_.DefaultInstance(), 3);
  }
  host::Host host_;
};

TEST_F(CompositionSuites, LayerTimesInBothClocksNamesRateAndDepth) {
  struct Seen {
    A_Err effect_layer, unknown_id;
    A_long id;
    double current_layer, current_comp, in_layer, in_comp, duration, offset, converted, fps;
    AEGP_ProjBitDepth depth;
    char name[AEGP_MAX_LAYER_NAME_SIZE];
  } seen{};
  // The body fills seen by reference while host_.Run drives the entry point. Each acquired suite
  // is released at the end, which the empty misuse list confirms.
  g_behaviour = [&seen](PF_InData* in_data, void*) {
    auto* layers = Acquire<AEGP_LayerSuite11>(in_data, kAEGPLayerSuite, 11);
    auto* comps = Acquire<AEGP_CompSuite9>(in_data, kAEGPCompSuite, 9);
    auto* projects = Acquire<AEGP_ProjSuite9>(in_data, kAEGPProjSuite, 9);
    auto* pf = Acquire<AEGP_PFInterfaceSuite1>(in_data, kAEGPPFInterfaceSuite, 1);
    AEGP_LayerH layer = nullptr, style = nullptr;
    AEGP_CompH comp = nullptr;
    AEGP_ProjectH project = nullptr;
    A_Time t{};
    seen.effect_layer = pf->AEGP_GetEffectLayer(in_data->effect_ref, &layer);
    layers->AEGP_GetLayerID(layer, &seen.id);
    layers->AEGP_GetLayerName(layer, nullptr, seen.name);
    layers->AEGP_GetLayerCurrentTime(layer, AEGP_LTimeMode_LayerTime, &t);
    seen.current_layer = Seconds(t);
    layers->AEGP_GetLayerCurrentTime(layer, AEGP_LTimeMode_CompTime, &t);
    seen.current_comp = Seconds(t);
    layers->AEGP_GetLayerInPoint(layer, AEGP_LTimeMode_LayerTime, &t);
    seen.in_layer = Seconds(t);
    layers->AEGP_GetLayerInPoint(layer, AEGP_LTimeMode_CompTime, &t);
    seen.in_comp = Seconds(t);
    layers->AEGP_GetLayerDuration(layer, AEGP_LTimeMode_LayerTime, &t);
    seen.duration = Seconds(t);
    layers->AEGP_GetLayerOffset(layer, &t);
    seen.offset = Seconds(t);
    const A_Time half_second{12, 24};
    layers->AEGP_ConvertLayerToCompTime(layer, &half_second, &t);
    seen.converted = Seconds(t);
    layers->AEGP_GetLayerParentComp(layer, &comp);
    comps->AEGP_GetCompFramerate(comp, &seen.fps);
    // Only ids 3 and 5 were added, so id 4 must fail.
    seen.unknown_id = layers->AEGP_GetLayerFromLayerID(comp, 4, &style);
    projects->AEGP_GetProjectByIndex(0, &project);
    projects->AEGP_GetProjectBitDepth(project, &seen.depth);
    Release(in_data, kAEGPLayerSuite, 11);
    Release(in_data, kAEGPCompSuite, 9);
    Release(in_data, kAEGPProjSuite, 9);
    Release(in_data, kAEGPPFInterfaceSuite, 1);
    return PF_Err_NONE;
  };
  const host::CommandOutcome outcome = host_.Run(PF_Cmd_USER_CHANGED_PARAM);
  EXPECT_TRUE(outcome.misuses.empty());
  EXPECT_EQ(seen.effect_layer, A_Err_NONE);
  EXPECT_EQ(seen.id, 3);
  EXPECT_STREQ(seen.name, "A layer name longer than thirty");  // 31 characters and the zero
  EXPECT_DOUBLE_EQ(seen.current_layer, 1.0);                   // the composition's 2 s less the 1 s offset
  // Layer time is composition time less the offset: 2 − 1 = 1 s.
  EXPECT_DOUBLE_EQ(seen.current_comp, 2.0);
  EXPECT_DOUBLE_EQ(seen.in_layer, 0.5);
  // The in point in composition time is 0.5 s plus the 1 s offset, and the converted half second
  // gives the same 1.5 s.
  EXPECT_DOUBLE_EQ(seen.in_comp, 1.5);
  EXPECT_DOUBLE_EQ(seen.duration, 3.0);
  EXPECT_DOUBLE_EQ(seen.offset, 1.0);
  EXPECT_DOUBLE_EQ(seen.converted, 1.5);
  EXPECT_DOUBLE_EQ(seen.fps, 25.0);
  EXPECT_NE(seen.unknown_id, A_Err_NONE);
  EXPECT_EQ(seen.depth, AEGP_ProjBitDepth_16);
}

// Clearing effect_layers unbinds the instance, so AEGP_GetEffectLayer returns A_Err_GENERIC. The
// offset and frame rate calls return the planted codes 7 and 8, even though the offset call gets a
// made-up layer handle.
TEST_F(CompositionSuites, EveryCallFailsOnRequestAndUnboundEffectsHaveNoLayer) {
  host_.Comp().effect_layers.clear();
  host_.Faults().FailCall("AEGP_GetLayerOffset", 7);
  host_.Faults().FailCall("AEGP_GetCompFramerate", 8);
  A_Err effect_layer = 0, offset = 0, fps = 0;
  g_behaviour = [&](PF_InData* in_data, void*) {
    auto* layers = Acquire<AEGP_LayerSuite11>(in_data, kAEGPLayerSuite, 11);
    auto* comps = Acquire<AEGP_CompSuite9>(in_data, kAEGPCompSuite, 9);
    auto* pf = Acquire<AEGP_PFInterfaceSuite1>(in_data, kAEGPPFInterfaceSuite, 1);
    AEGP_LayerH layer = nullptr;
    A_Time t{};
    A_FpLong rate = 0;
    effect_layer = pf->AEGP_GetEffectLayer(in_data->effect_ref, &layer);
    offset = layers->AEGP_GetLayerOffset(reinterpret_cast<AEGP_LayerH>(std::intptr_t{5}), &t);
    // A composition handle here is the address of the host's Composition, reached through
    // Host::Active().
    fps = comps->AEGP_GetCompFramerate(reinterpret_cast<AEGP_CompH>(&host::Host::Active()->Comp()), &rate);
    Release(in_data, kAEGPLayerSuite, 11);
    Release(in_data, kAEGPCompSuite, 9);
    Release(in_data, kAEGPPFInterfaceSuite, 1);
    return PF_Err_NONE;
  };
  host_.Run(PF_Cmd_USER_CHANGED_PARAM);
  EXPECT_EQ(effect_layer, A_Err_GENERIC);
  EXPECT_EQ(offset, 7);
  EXPECT_EQ(fps, 8);
}

// Draws a blue rectangle over the left half and a 2 x 1 picture (red, green
// in BGR bytes) at (10, 20), through the suites and objects the panel uses.
PF_Err DrawScene(PF_InData* in_data, void* extra, bool release_brush) {
  auto* event = static_cast<PF_EventExtra*>(extra);
  auto* ui = Acquire<PF_EffectCustomUISuite1>(in_data, kPFEffectCustomUISuite, 1);
  auto* draw = Acquire<DRAWBOT_DrawbotSuite1>(in_data, kDRAWBOT_DrawSuite, 1);
  auto* supplier = Acquire<DRAWBOT_SupplierSuite1>(in_data, kDRAWBOT_SupplierSuite, 1);
  auto* surface = Acquire<DRAWBOT_SurfaceSuite2>(in_data, kDRAWBOT_SurfaceSuite, 2);
  auto* paths = Acquire<DRAWBOT_PathSuite1>(in_data, kDRAWBOT_PathSuite, 1);
  DRAWBOT_DrawRef reference = nullptr;
  DRAWBOT_SupplierRef supply = nullptr;
  DRAWBOT_SurfaceRef canvas = nullptr;
  ui->PF_GetDrawingReference(event->contextH, &reference);
  draw->GetSupplier(reference, &supply);
  draw->GetSurface(reference, &canvas);
  const DRAWBOT_ColorRGBA blue{0.0f, 0.0f, 1.0f, 1.0f};
  DRAWBOT_BrushRef brush = nullptr;
  DRAWBOT_PathRef path = nullptr;
  supplier->NewBrush(supply, &blue, &brush);
  supplier->NewPath(supply, &path);
  // 50 by 40 is the left half of the 100 by 40 panel drawn below.
  const DRAWBOT_RectF32 left_half{0, 0, 50, 40};
  paths->AddRect(path, &left_half, kDRAWBOT_PathDirection_Clockwise);
  surface->FillPath(canvas, brush, path, kDRAWBOT_FillType_Winding);
  const unsigned char bgr[6] = {0, 0, 255, 0, 255, 0};
  DRAWBOT_ImageRef image = nullptr;
  // Two pixels of three bytes each give a row of 6 bytes.
  supplier->NewImageFromBuffer(supply, 2, 1, 6, kDRAWBOT_PixelLayout_24BGR, bgr, &image);
  const DRAWBOT_PointF32 at{10, 20};
  surface->DrawImage(canvas, image, &at, 1.0f);
  supplier->ReleaseObject(image);
  supplier->ReleaseObject(path);
  if (release_brush) supplier->ReleaseObject(brush);
  const std::pair<const char*, int> suites[] = {
      {kPFEffectCustomUISuite, 1},
      {kDRAWBOT_DrawSuite, 1},
      {kDRAWBOT_SupplierSuite, 1},
      {kDRAWBOT_SurfaceSuite, 2},
      {kDRAWBOT_PathSuite, 1},
  };
  for (const auto& [name, version] : suites) {
    Release(in_data, name, version);
  }
  event->evt_out_flags = PF_EO_HANDLED_EVENT;
  return PF_Err_NONE;
}

// At(99, 39) is the panel's last pixel. The panel stores red, green and blue in bytes 0, 1 and 2,
// so inside[2] is the blue fill. The picture's first BGR pixel 0,0,255 reads as red at (10, 20),
// and its second as green at (11, 20).
TEST_F(CompositionSuites, DrawbotDrawsPathsAndPicturesOntoThePanelPicture) {
  g_behaviour = [](PF_InData* in_data, void* extra) { return DrawScene(in_data, extra, true); };
  const host::PanelDrawing panel = host::DrawEffectPanel(host_, host_.DefaultInstance(), 5, 100, 40);
  ASSERT_EQ(panel.outcome.result, PF_Err_NONE);
  EXPECT_TRUE(panel.outcome.misuses.empty());
  EXPECT_TRUE(panel.handled);
  const std::uint8_t* inside = panel.At(0, 0);
  EXPECT_EQ(inside[0], 0);
  EXPECT_EQ(inside[2], 255);            // blue
  EXPECT_NE(panel.At(99, 39)[2], 255);  // the right half keeps the background
  EXPECT_EQ(panel.At(10, 20)[0], 255);  // red, from the picture's BGR bytes
  EXPECT_EQ(panel.At(11, 20)[1], 255);  // green
  EXPECT_EQ(panel.At(11, 20)[0], 0);
}

// Leaving only the brush alive yields exactly one misuse, whose text counts the objects left.
TEST_F(CompositionSuites, DrawbotObjectsLeftUnreleasedAreAMisuse) {
  g_behaviour = [](PF_InData* in_data, void* extra) { return DrawScene(in_data, extra, false); };
  const host::PanelDrawing panel = host::DrawEffectPanel(host_, host_.DefaultInstance(), 5, 100, 40);
  ASSERT_EQ(panel.outcome.misuses.size(), 1u);
  EXPECT_EQ(panel.outcome.misuses[0], "1 Drawbot object(s) not released after the draw event");
}

}  // namespace

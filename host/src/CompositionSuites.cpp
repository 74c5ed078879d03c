// The AEGP suites that show the effect its composition: layers and their
// times (Layer 11), the frame rate (Comp 9) and the project's bit depth
// (Proj 9). Every call can be made to fail through the fault injector by
// its SDK name.

#include "CompositionSuites.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/Composition.h"
#include "host/Host.h"

namespace host {

namespace {

// Each call acts on the composition of whichever host is active at the time.
Host& H() { return *Host::Active(); }
Composition& Comp() { return H().Comp(); }

// A layer handle is the layer's id cast to a pointer, so no storage is kept for it; LayerOf
// reverses the cast, and a handle stays valid as long as the composition still finds that id.
AEGP_LayerH HandleOf(A_long id) { return reinterpret_cast<AEGP_LayerH>(static_cast<std::intptr_t>(id)); }
const CompositionLayer* LayerOf(AEGP_LayerH layer) {
  return Comp().Layer(static_cast<A_long>(reinterpret_cast<std::intptr_t>(layer)));
}
// Comp handles and project handles are both the composition's address, so each check below
// compares against that one value.
AEGP_CompH CompHandle() { return reinterpret_cast<AEGP_CompH>(&Comp()); }
AEGP_ProjectH ProjectHandle() { return reinterpret_cast<AEGP_ProjectH>(&Comp()); }

// a + b or a - b in the scale of a (the composition's times share one scale
// in practice; other scales are converted with rounding).
A_Time Shifted(A_Time time, A_Time by, int sign) {
  // The shift is converted to seconds and then into the scale of time: shifting {10, 24} by {1, 2}
  // with sign 1 adds 12 and gives {22, 24}.
  const double seconds = static_cast<double>(by.value) / by.scale;
  time.value += static_cast<A_long>(std::lround(sign * seconds * time.scale));
  return time;
}

// A layer's current time in its own clock, or the composition's clock.
A_Time CurrentTime(const CompositionLayer& layer, AEGP_LTimeMode mode) {
  // Layer time is composition time minus the layer's offset, so at composition time 5 s a layer
  // offset by 2 s is at 3 s.
  return mode == AEGP_LTimeMode_CompTime ? Comp().current_time : Shifted(Comp().current_time, layer.offset, -1);
}

// ----------------------------------------------------------------- Layer

A_Err GetLayerParentComp(AEGP_LayerH layer, AEGP_CompH* comp) {
  // A fault queued for this name is returned before any argument is checked.
  if (const A_long fault = H().Faults().Consume("AEGP_GetLayerParentComp")) return fault;
  if (comp == nullptr || LayerOf(layer) == nullptr) return A_Err_PARAMETER;
  *comp = CompHandle();
  return A_Err_NONE;
}

A_Err GetLayerName(AEGP_LayerH layer, A_char* source_name, A_char* layer_name) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetLayerName")) return fault;
  const CompositionLayer* found = LayerOf(layer);
  if (found == nullptr) return A_Err_PARAMETER;
  // Names are cut to the buffer's 32 bytes with their terminating zero.
  for (A_char* destination : {source_name, layer_name}) {
    if (destination == nullptr) continue;
    // Each non-null buffer gets the same name, and a null buffer is skipped.
    const std::size_t length = std::min<std::size_t>(found->name.size(), AEGP_MAX_LAYER_NAME_SIZE - 1);
    std::memcpy(destination, found->name.data(), length);
    // The copy always ends in a zero, so a 40-character name arrives as its first 31 characters
    // followed by a zero.
    destination[length] = '\0';
  }
  return A_Err_NONE;
}

A_Err GetLayerID(AEGP_LayerH layer, AEGP_LayerIDVal* id) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetLayerID")) return fault;
  const CompositionLayer* found = LayerOf(layer);
  if (found == nullptr || id == nullptr) return A_Err_PARAMETER;
  *id = found->id;
  return A_Err_NONE;
}

A_Err GetLayerFromLayerID(AEGP_CompH comp, AEGP_LayerIDVal id, AEGP_LayerH* layer) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetLayerFromLayerID")) return fault;
  // The comp handle must be this composition's, and the id must name one of its layers.
  if (comp != CompHandle() || layer == nullptr || Comp().Layer(id) == nullptr) return A_Err_PARAMETER;
  *layer = HandleOf(id);
  return A_Err_NONE;
}

A_Err GetLayerCurrentTime(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* time) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetLayerCurrentTime")) return fault;
  const CompositionLayer* found = LayerOf(layer);
  if (found == nullptr || time == nullptr) return A_Err_PARAMETER;
  *time = CurrentTime(*found, mode);
  return A_Err_NONE;
}

A_Err GetLayerInPoint(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* time) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetLayerInPoint")) return fault;
  const CompositionLayer* found = LayerOf(layer);
  if (found == nullptr || time == nullptr) return A_Err_PARAMETER;
  *time = mode == AEGP_LTimeMode_CompTime ? Shifted(found->in_point, found->offset, 1) : found->in_point;
  return A_Err_NONE;
}

A_Err GetLayerDuration(AEGP_LayerH layer, AEGP_LTimeMode /*mode*/, A_Time* time) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetLayerDuration")) return fault;
  const CompositionLayer* found = LayerOf(layer);
  if (found == nullptr || time == nullptr) return A_Err_PARAMETER;
  *time = found->duration;  // no time stretch: the same in either clock
  return A_Err_NONE;
}

A_Err GetLayerOffset(AEGP_LayerH layer, A_Time* offset) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetLayerOffset")) return fault;
  const CompositionLayer* found = LayerOf(layer);
  if (found == nullptr || offset == nullptr) return A_Err_PARAMETER;
  *offset = found->offset;
  return A_Err_NONE;
}

A_Err ConvertLayerToCompTime(AEGP_LayerH layer, const A_Time* layer_time, A_Time* comp_time) {
  if (const A_long fault = H().Faults().Consume("AEGP_ConvertLayerToCompTime")) return fault;
  const CompositionLayer* found = LayerOf(layer);
  if (found == nullptr || layer_time == nullptr || comp_time == nullptr) return A_Err_PARAMETER;
  *comp_time = Shifted(*layer_time, found->offset, 1);
  return A_Err_NONE;
}

// ------------------------------------------------------------------ Comp

A_Err GetCompFramerate(AEGP_CompH comp, A_FpLong* fps) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetCompFramerate")) return fault;
  if (comp != CompHandle() || fps == nullptr) return A_Err_PARAMETER;
  *fps = Comp().fps;
  return A_Err_NONE;
}

A_Err GetCompFrameDuration(AEGP_CompH comp, A_Time* time) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetCompFrameDuration")) return fault;
  if (comp != CompHandle() || time == nullptr || Comp().fps <= 0) return A_Err_PARAMETER;
  *time = A_Time{1000, static_cast<A_u_long>(std::lround(Comp().fps * 1000))};
  return A_Err_NONE;
}

A_Err GetCompNumLayers(AEGP_CompH comp, A_long* count) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetCompNumLayers")) return fault;
  if (comp != CompHandle() || count == nullptr) return A_Err_PARAMETER;
  *count = static_cast<A_long>(Comp().layers.size());
  return A_Err_NONE;
}

// ------------------------------------------------------------------ Proj

A_Err GetNumProjects(A_long* count) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetNumProjects")) return fault;
  if (count == nullptr) return A_Err_PARAMETER;
  *count = 1;
  return A_Err_NONE;
}

A_Err GetProjectByIndex(A_long index, AEGP_ProjectH* project) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetProjectByIndex")) return fault;
  if (index != 0 || project == nullptr) return A_Err_PARAMETER;
  *project = ProjectHandle();
  return A_Err_NONE;
}

A_Err GetProjectBitDepth(AEGP_ProjectH project, AEGP_ProjBitDepth* depth) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetProjectBitDepth")) return fault;
  if (project != ProjectHandle() || depth == nullptr) return A_Err_PARAMETER;
  *depth = Comp().bit_depth;
  return A_Err_NONE;
}

const AEGP_LayerSuite11 kLayerSuite{GetLayerParentComp, GetLayerName, GetLayerID,
                                    GetLayerFromLayerID, GetLayerCurrentTime, GetLayerInPoint,
                                    GetLayerDuration, GetLayerOffset, ConvertLayerToCompTime};
const AEGP_CompSuite9 kCompSuite{GetCompFramerate, GetCompFrameDuration, GetCompNumLayers};
const AEGP_ProjSuite9 kProjSuite{GetNumProjects, GetProjectByIndex, GetProjectBitDepth};

}  // namespace

A_Err EffectLayerOf(PF_ProgPtr effect_ref, AEGP_LayerH* layer) {
  if (layer == nullptr) return A_Err_PARAMETER;
  // Only a null output counts as a parameter error; the binding is looked up on every call, so
  // rebinding the instance changes the answer at once.
  const auto bound = Comp().effect_layers.find(Host::InstanceOf(effect_ref));
  if (bound == Comp().effect_layers.end()) return A_Err_GENERIC;
  *layer = HandleOf(bound->second);
  return A_Err_NONE;
}

void RegisterCompositionSuites(SuiteRegistry& registry) {
  registry.Register(kAEGPLayerSuite, kAEGPLayerSuiteVersion11, &kLayerSuite);
  registry.Register(kAEGPCompSuite, kAEGPCompSuiteVersion9, &kCompSuite);
  registry.Register(kAEGPProjSuite, kAEGPProjSuiteVersion9, &kProjSuite);
}

}  // namespace host

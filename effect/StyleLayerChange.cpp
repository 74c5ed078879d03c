#include "StyleLayerChange.h"

#include <cstring>

#include "HostCallChain.h"
#include "Params.h"
#include "PreviewPicture.h"
#include "ProductIdentity.h"
#include "StyleLayerStream.h"
#include "Suites.h"
#include "Log.h"

namespace {

// After Effects: the chosen layer's id, 0 for none (or when it cannot be
// read). The stream and its value are disposed of whenever they were made;
// a failing disposal counts in `calls`.
AEGP_LayerIDVal ChosenStyleLayer(PF_InData* in_data, const GlobalData& global, AEGP_EffectRefH effect,
                                 HostCallChain& calls) {
  SuiteCache suites(in_data->pica_basicP);
  StyleLayerStream style(*suites.Get<AEGP_StreamSuite7>(), global.plugin_id, effect, calls);
  const AEGP_LayerIDVal layer_id = style.layer_id();
  style.Release(calls);
  return layer_id;
}

// Premiere Pro: both layers checked out at the current time; a style is
// chosen when both have a size. Returns the first failing check-in.
PF_Err PremiereStyleSelected(PF_InData* in_data, bool& selected) {
  PF_ParamDef style{};
  PF_ParamDef own{};
  const auto check_out = [&](PF_ParamIndex index, PF_ParamDef& param) {
    return in_data->inter.checkout_param(in_data->effect_ref, index, in_data->current_time, in_data->time_step,
                                         in_data->time_scale, &param) == PF_Err_NONE;
  };
  const bool style_held = check_out(PARAM_STYLE_LAYER, style);
  const bool own_held = check_out(PARAM_INPUT, own);
  const PF_LayerDef& style_world = style.u.ld;
  const PF_LayerDef& own_world = own.u.ld;
  selected = (style_world.width != 0 || style_world.height != 0) && (own_world.width != 0 || own_world.height != 0);

  HostCallChain calls;
  if (style_held) calls.Check(in_data->inter.checkin_param(in_data->effect_ref, &style));
  if (own_held) calls.Check(in_data->inter.checkin_param(in_data->effect_ref, &own));
  LOG_SOURCE(LogLevel::debug) << "Style layer is selected: " << (selected ? 1 : 0) << ", size is "
                              << style_world.width << "x" << style_world.height << ", ref size is "
                              << own_world.width << "x" << own_world.height;
  return calls.result();
}

}  // namespace

PF_Err HandleStyleLayerChange(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[],
                              GlobalData* global, StoredStateRecord* state, AEGP_EffectRefH effect) {
  state->black_frame = 0;
  state->preview_ready = 0;
  std::memset(state->preview, kEmptyPreviewByte, sizeof state->preview);

  PF_Err result = PF_Err_NONE;
  if (IsPremiere(in_data)) {
    bool selected = false;
    result = PremiereStyleSelected(in_data, selected);
    state->style_selected = selected ? 1 : 0;
  } else {
    HostCallChain calls;
    const AEGP_LayerIDVal layer_id = ChosenStyleLayer(in_data, *global, effect, calls);
    state->style_selected = layer_id >= 1 ? 1 : 0;
    LOG_SOURCE(LogLevel::debug) << "Selected a new style layer: " << layer_id;
    result = calls.result();
  }
  out_data->out_flags |= PF_OutFlag_FORCE_RERENDER | PF_OutFlag_REFRESH_UI;
  return result;
}

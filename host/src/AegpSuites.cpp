// The AEGP suites of After Effects that reach an effect's own parameter
// streams: the PF Interface, Stream (7 and 10), Dynamic Stream (5) and
// Effect (2 and 4) suites. What the effect sets is recorded on its instance
// (EffectInstance stream_flags) for tests and the command-line tool.

#include "AegpSuites.h"
#include "CompositionSuites.h"

#include "AEGP_Suites.h"
#include "host/Host.h"

namespace host {

namespace {

// Each call reaches whichever host is active at the moment of the call.
Host& H() { return *Host::Active(); }

// The plug-in id the effect got from AEGP_RegisterWithAEGP; AEGP calls with
// any other id are refused as the host would.
bool KnownPluginId(AEGP_PluginID plugin_id) {
  // An id of 0 means the effect has not registered, and then every id is refused, 0 included.
  return H().AegpPluginId() != 0 && plugin_id == H().AegpPluginId();
}

// ------------------------------------------------------ PF Interface 1

A_Err GetEffectLayer(PF_ProgPtr effect_ref, AEGP_LayerH* layer) {
  // A fault queued for this SDK name is returned at once, before any argument is looked at; the
  // same step opens every function below.
  if (const A_long fault = H().Faults().Consume("AEGP_GetEffectLayer")) return fault;
  return EffectLayerOf(effect_ref, layer);  // the composition's binding (Host::Comp())
}

// Each call creates a new effect handle, even for the same effect, and each one must go back
// through DisposeEffect or Outstanding reports it.
A_Err GetNewEffectForEffect(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetNewEffectForEffect")) return fault;
  // This check runs before any handle is made, so a refused call leaves nothing to dispose of.
  if (effect == nullptr || effect_ref == nullptr || !KnownPluginId(plugin_id)) return A_Err_PARAMETER;
  *effect = H().Aegp().NewEffect(Host::InstanceOf(effect_ref));
  return A_Err_NONE;
}

A_Err ConvertEffectToCompTime(PF_ProgPtr /*effect_ref*/, A_long what_time, A_u_long time_scale,
                              A_Time* comp_time) {
  if (const A_long fault = H().Faults().Consume("AEGP_ConvertEffectToCompTime")) return fault;
  if (comp_time == nullptr) return A_Err_PARAMETER;
  *comp_time = A_Time{what_time, time_scale};  // layers start at the composition's start
  return A_Err_NONE;
}

// ------------------------------------------------------------ Stream 7/10

A_Err GetNewEffectStreamByIndex(AEGP_PluginID plugin_id, AEGP_EffectRefH effect, PF_ParamIndex index,
                                AEGP_StreamRefH* stream) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetNewEffectStreamByIndex")) return fault;
  AegpObjects::Target target;
  // The effect handle must be live and must have been made as an effect; a stream handle in its
  // place is logged as a misuse.
  if (stream == nullptr || !KnownPluginId(plugin_id) || !H().Aegp().EffectTarget(effect, target)) {
    return A_Err_PARAMETER;
  }
  // The index must name one of the instance's parameters: with three parameters, 0 to 2 are
  // accepted and 3 is refused.
  if (index < 0 || static_cast<std::size_t>(index) >= target.instance->params.size()) {
    return A_Err_PARAMETER;
  }
  *stream = H().Aegp().NewStream(target.instance, index);
  return A_Err_NONE;
}

// Disposing of a stream leaves the count of its values unchanged; those values are disposed of
// separately.
A_Err DisposeStream(AEGP_StreamRefH stream) {
  if (const A_long fault = H().Faults().Consume("AEGP_DisposeStream")) return fault;
  return H().Aegp().DisposeStream(stream) ? A_Err_NONE : A_Err_PARAMETER;
}

// The time mode, the time and the pre-expression flag are ignored, so the value is always the
// parameter's current one.
A_Err GetNewStreamValue(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, AEGP_LTimeMode /*mode*/,
                        const A_Time* /*time*/, A_Boolean /*pre_expression*/, AEGP_StreamValue2* value) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetNewStreamValue")) return fault;
  AegpObjects::Target target;
  if (value == nullptr || !KnownPluginId(plugin_id) || !H().Aegp().StreamTarget(stream, target)) {
    return A_Err_PARAMETER;
  }
  *value = AEGP_StreamValue2{};
  value->streamH = stream;
  const PF_ParamDef& param = target.instance->params[static_cast<std::size_t>(target.index)];
  if (param.param_type == PF_Param_LAYER) {
    const auto chosen = target.instance->layer_ids.find(target.index);
    // A layer parameter with no chosen layer reports id 0.
    value->val.layer_id = chosen != target.instance->layer_ids.end() ? chosen->second : 0;
  } else if (param.param_type == PF_Param_FLOAT_SLIDER) {
    value->val.one_d = param.u.fs_d.value;
  }
  // The value is counted only on success, so each value handed out needs exactly one
  // DisposeStreamValue.
  H().Aegp().NewStreamValue(stream);
  return A_Err_NONE;
}

A_Err DisposeStreamValue(AEGP_StreamValue2* value) {
  if (const A_long fault = H().Faults().Consume("AEGP_DisposeStreamValue")) return fault;
  if (value == nullptr) return A_Err_PARAMETER;
  // The match is made by the value's stream handle, so any value of a stream can be disposed of in
  // place of another value of the same stream.
  return H().Aegp().DisposeStreamValue(value->streamH) ? A_Err_NONE : A_Err_PARAMETER;
}

// The new value is written straight into the instance; no stream value needs to have been taken
// first.
A_Err SetStreamValue(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, AEGP_StreamValue2* value) {
  if (const A_long fault = H().Faults().Consume("AEGP_SetStreamValue")) return fault;
  AegpObjects::Target target;
  if (value == nullptr || !KnownPluginId(plugin_id) || !H().Aegp().StreamTarget(stream, target)) {
    return A_Err_PARAMETER;
  }
  PF_ParamDef& param = target.instance->params[static_cast<std::size_t>(target.index)];
  if (param.param_type == PF_Param_LAYER) {
    // The chosen layer id is stored in layer_ids, which GetNewStreamValue reads back.
    target.instance->layer_ids[target.index] = value->val.layer_id;
  } else if (param.param_type == PF_Param_FLOAT_SLIDER) {
    // A float slider's value is written into its own definition in place.
    param.u.fs_d.value = value->val.one_d;
  } else {
    // Parameter types other than layer and float slider cannot be set.
    return A_Err_PARAMETER;
  }
  return A_Err_NONE;
}

// ------------------------------------------------------- Dynamic Stream 5

A_Err SetDynamicStreamFlag(AEGP_StreamRefH stream, AEGP_DynStreamFlag flag, A_Boolean /*undoable*/,
                           A_Boolean set) {
  // The undoable flag is ignored, only HIDDEN and DISABLED are kept, and any other flag is
  // refused.
  if (const A_long fault = H().Faults().Consume("AEGP_SetDynamicStreamFlag")) return fault;
  AegpObjects::Target target;
  if (!H().Aegp().StreamTarget(stream, target)) return A_Err_PARAMETER;
  // Flags are recorded per parameter index, so two stream handles for the same parameter share
  // them.
  StreamFlags& flags = target.instance->stream_flags[target.index];
  if (flag == AEGP_DynStreamFlag_HIDDEN) {
    flags.hidden = set != 0;
  } else if (flag == AEGP_DynStreamFlag_DISABLED) {
    flags.disabled = set != 0;
  } else {
    return A_Err_PARAMETER;
  }
  return A_Err_NONE;
}

A_Err GetDynamicStreamFlag(AEGP_StreamRefH stream, AEGP_DynStreamFlag flag, A_Boolean* answer) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetDynamicStreamFlag")) return fault;
  AegpObjects::Target target;
  if (answer == nullptr || !H().Aegp().StreamTarget(stream, target)) return A_Err_PARAMETER;
  const StreamFlags& flags = target.instance->stream_flags[target.index];
  *answer = flag == AEGP_DynStreamFlag_HIDDEN ? flags.hidden : flag == AEGP_DynStreamFlag_DISABLED && flags.disabled;
  return A_Err_NONE;
}

// ------------------------------------------------------------- Effect 2/4

A_Err GetLayerNumEffects(AEGP_LayerH /*layer*/, A_long* /*count*/) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetLayerNumEffects")) return fault;
  return A_Err_GENERIC;  // layers are not modelled by this host
}

A_Err GetLayerEffectByIndex(AEGP_PluginID /*plugin_id*/, AEGP_LayerH /*layer*/, A_long /*index*/,
                            AEGP_EffectRefH* /*effect*/) {
  if (const A_long fault = H().Faults().Consume("AEGP_GetLayerEffectByIndex")) return fault;
  // Effects on a layer cannot be listed either, so GetNewEffectForEffect is the only source of
  // effect handles.
  return A_Err_GENERIC;
}

A_Err DisposeEffect(AEGP_EffectRefH effect) {
  if (const A_long fault = H().Faults().Consume("AEGP_DisposeEffect")) return fault;
  // This fails for a handle that is not live, including one that has already been disposed of.
  return H().Aegp().DisposeEffect(effect) ? A_Err_NONE : A_Err_PARAMETER;
}

const AEGP_PFInterfaceSuite1 kPFInterfaceSuite{GetEffectLayer, GetNewEffectForEffect,
                                               ConvertEffectToCompTime};
// Versions 7 and 10 share the same functions and so behave alike; Effect 2 and 4 below do the
// same.
const AEGP_StreamSuite7 kStreamSuite7{GetNewEffectStreamByIndex, DisposeStream, GetNewStreamValue,
                                      DisposeStreamValue, SetStreamValue};
const AEGP_StreamSuite10 kStreamSuite10{GetNewEffectStreamByIndex, DisposeStream, GetNewStreamValue,
                                        DisposeStreamValue, SetStreamValue};
const AEGP_DynamicStreamSuite5 kDynamicStreamSuite{SetDynamicStreamFlag, GetDynamicStreamFlag};
const AEGP_EffectSuite2 kEffectSuite2{GetLayerNumEffects, GetLayerEffectByIndex, DisposeEffect};
const AEGP_EffectSuite4 kEffectSuite4{GetLayerNumEffects, GetLayerEffectByIndex, DisposeEffect};

}  // namespace

void RegisterAegpStreamSuites(SuiteRegistry& registry) {
  registry.Register(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &kPFInterfaceSuite);
  registry.Register(kAEGPStreamSuite, kAEGPStreamSuiteVersion7, &kStreamSuite7);
  registry.Register(kAEGPStreamSuite, kAEGPStreamSuiteVersion10, &kStreamSuite10);
  registry.Register(kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion5, &kDynamicStreamSuite);
  registry.Register(kAEGPEffectSuite, kAEGPEffectSuiteVersion2, &kEffectSuite2);
  registry.Register(kAEGPEffectSuite, kAEGPEffectSuiteVersion4, &kEffectSuite4);
}

}  // namespace host

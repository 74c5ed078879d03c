#pragma once

// The After Effects composition the stand-in host shows the effect through
// its AEGP Layer, Comp and Proj suites: the project's bit depth, the
// composition's frame rate and current time, and its layers with their
// ids, names, in points, durations and offsets (the layer's start in the
// composition). Layer handles handed to the effect carry the layer id;
// the composition handle is the Composition itself.
//
//   host::Composition& comp = host.Comp();
//   comp.fps = 24;
//   comp.current_time = {48, 24};                       // two seconds in
//   comp.AddLayer({2, "Style", {0, 24}, {240, 24}, {24, 24}});
//   comp.BindEffect(instance, 1);                        // AEGP_GetEffectLayer
//
// Times follow the SDK's A_Time (value / scale seconds). A layer's own time
// is the composition's time less its offset.
//
// What a layer parameter checks out at a time follows the composition: a
// layer shows nothing before its in point or from its out point on, and a
// layer showing an image sequence shows the sequence's frame of that time
// (frame k at k / fps of the layer's own time):
//
//   comp.ShowSequence(2, {frame0.World(), frame1.World(), ...});

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AEGP_Suites.h"
#include "AE_Effect.h"

namespace host {

struct EffectInstance;

struct CompositionLayer {
  A_long id = 0;
  std::string name;
  A_Time in_point{0, 1};  // in the layer's own time
  A_Time duration{0, 1};
  A_Time offset{0, 1};  // the layer's time 0, in composition time
};

struct Composition {
  double fps = 24.0;
  AEGP_ProjBitDepth bit_depth = AEGP_ProjBitDepth_8;
  A_Time current_time{0, 1};  // the playhead, in composition time

  void AddLayer(const CompositionLayer& layer) { layers[layer.id] = layer; }
  // The layer an effect instance is applied to (AEGP_GetEffectLayer).
  void BindEffect(const EffectInstance* instance, A_long layer_id) { effect_layers[instance] = layer_id; }
  const CompositionLayer* Layer(A_long id) const {
    const auto found = layers.find(id);
    return found == layers.end() ? nullptr : &found->second;
  }
  // The layer shows these frames (worlds the caller keeps alive) instead of
  // one picture.
  void ShowSequence(A_long layer_id, std::vector<PF_LayerDef> frames) { sequences[layer_id] = std::move(frames); }

  // The frame of `layer`'s own clock (at the composition's frame rate) that
  // shows at `time`, a time of `clock`'s own clock (a layer parameter is
  // checked out in the time of the layer the effect is applied to); none
  // while `layer` is not active then.
  std::optional<A_long> SourceFrameAt(const CompositionLayer& layer, const CompositionLayer& clock, A_Time time) const;
  // What the layer parameter at `index` of `instance` shows at `time` (of
  // the effect layer's clock): `still` when the effect's layer or the chosen
  // layer is not part of the composition; otherwise nothing (an empty world)
  // outside the chosen layer's in and out points, its sequence's frame, or
  // `still` for a layer showing one picture.
  PF_LayerDef WorldAt(const EffectInstance& instance, PF_ParamIndex index, A_long chosen_layer_id, A_Time time,
                      const PF_LayerDef& still) const;

  std::map<A_long, CompositionLayer> layers;
  std::map<const EffectInstance*, A_long> effect_layers;
  std::map<A_long, std::vector<PF_LayerDef>> sequences;
};

}  // namespace host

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

#include <map>
#include <mutex>
#include <string>

#include "AEGP_Suites.h"
#include "AE_Effect.h"

namespace host {

struct EffectInstance;

struct CompositionLayer {
  A_long id = 0;
  std::string name;
  A_Time in_point{0, 1};   // in the layer's own time
  A_Time duration{0, 1};
  A_Time offset{0, 1};     // the layer's time 0, in composition time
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

  std::map<A_long, CompositionLayer> layers;
  std::map<const EffectInstance*, A_long> effect_layers;
};

}  // namespace host

/*
 * Maps a time on the effect's layer clock to a frame of another layer and returns that frame's
 * picture. SourceFrameAt moves the time into the target layer's own seconds using both layers'
 * offsets, then counts whole frames at the composition's fps. WorldAt finds the layer bound to the
 * instance, picks the target layer and indexes that layer's image sequence. It falls back to the
 * still picture when there is no binding, layer or sequence.
 */
#include "host/Composition.h"

#include <cmath>

namespace host {

namespace {

// A zero scale is read as time 0 rather than dividing by zero.
double Seconds(const A_Time& time) { return time.scale == 0 ? 0.0 : static_cast<double>(time.value) / time.scale; }

}  // namespace

std::optional<A_long> Composition::SourceFrameAt(const CompositionLayer& layer, const CompositionLayer& clock,
                                                 A_Time time) const {
  const double own_seconds = Seconds(time) + Seconds(clock.offset) - Seconds(layer.offset);
  // Whole frames in the composition's timebase; the tolerance absorbs the
  // rounding of times that are not exact in the scale they are given in.
  constexpr double kTolerance = 1e-6;
  const double frame = own_seconds * fps;
  const double in_frame = Seconds(layer.in_point) * fps;
  const double out_frame = in_frame + Seconds(layer.duration) * fps;
  if (frame < in_frame - kTolerance || frame >= out_frame - kTolerance) return std::nullopt;
  // With fps 24, a time of 2 s on a clock with offset 0 and a layer with offset 1 s gives 1 s of
  // the layer's own time, which is frame 24; with an in point of 0 and a duration of 2 s, the
  // accepted frames are 0 to 47.
  return static_cast<A_long>(std::floor(frame + kTolerance));
}

PF_LayerDef Composition::WorldAt(const EffectInstance& instance, PF_ParamIndex index, A_long chosen_layer_id,
                                 A_Time time, const PF_LayerDef& still) const {
  const auto bound = effect_layers.find(&instance);
  if (bound == effect_layers.end()) return still;
  const CompositionLayer* clock = Layer(bound->second);
  // Index 0 is the effect's own layer; any other layer parameter reads the layer chosen for it.
  const CompositionLayer* layer = Layer(index == 0 ? bound->second : chosen_layer_id);
  if (clock == nullptr || layer == nullptr) return still;
  const std::optional<A_long> frame = SourceFrameAt(*layer, *clock, time);
  // Outside the layer's span the result is an empty world, not the still picture.
  if (!frame) return PF_LayerDef{};
  const auto sequence = sequences.find(layer->id);
  if (sequence == sequences.end()) return still;
  if (*frame < 0 || static_cast<std::size_t>(*frame) >= sequence->second.size()) return PF_LayerDef{};
  return sequence->second[static_cast<std::size_t>(*frame)];
}

}  // namespace host

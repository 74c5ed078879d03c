#pragma once

// The "Color Style Image" parameter as After Effects keeps it: its stream
// and the stream's value at composition time 0, both owned here and
// disposed of (the value first) on every way out.
//
//   HostCallChain calls;
//   StyleLayerStream style(*suites.Get<AEGP_StreamSuite7>(), plugin_id, effect, calls);
//   if (style.has_value()) ... style.layer_id() ...
//   style.Release(calls);   // optional: failing disposals count in `calls`

#include "AEGP_Suites.h"
#include "AE_Effect.h"
#include "HostCallChain.h"

class StyleLayerStream {
 public:
  // Asks for the stream of PARAM_STYLE_LAYER on `effect`, then for its
  // value, each only while `calls` holds no failure. Failures are logged
  // and kept in `calls`.
  StyleLayerStream(const AEGP_StreamSuite7& streams, AEGP_PluginID plugin_id, AEGP_EffectRefH effect,
                   HostCallChain& calls);
  // Disposes of what is still held; failures are logged only. Never throws:
  // it also runs while another failure unwinds.
  ~StyleLayerStream();
  StyleLayerStream(const StyleLayerStream&) = delete;
  StyleLayerStream& operator=(const StyleLayerStream&) = delete;

  // Disposes of the value and the stream now; failures are logged and kept
  // in `calls`.
  void Release(HostCallChain& calls);

  // Whether the value was read and is still held (until Release).
  bool has_value() const { return has_value_; }
  // The chosen layer's id: 0 for none, or when the value was not read.
  // Kept after Release.
  AEGP_LayerIDVal layer_id() const { return layer_id_; }

 private:
  const AEGP_StreamSuite7& streams_;
  AEGP_StreamRefH stream_ = nullptr;
  AEGP_StreamValue2 value_{};
  bool has_value_ = false;
  AEGP_LayerIDVal layer_id_ = 0;
};

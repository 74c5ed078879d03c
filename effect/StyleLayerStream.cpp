/*
 * Holds the style layer parameter's stream and its value at composition time 0 for one scope. The
 * constructor asks for them in order, each step only while calls is still clean, and copies out
 * the layer id. Release or the destructor later disposes of the value before the stream.
 */
#include "StyleLayerStream.h"

#include <utility>

#include "Params.h"
#include "Log.h"

StyleLayerStream::StyleLayerStream(const AEGP_StreamSuite7& streams, AEGP_PluginID plugin_id,
                                   AEGP_EffectRefH effect, HostCallChain& calls)
    : streams_(streams) {
  if (calls.ok()) calls.Check(streams.AEGP_GetNewEffectStreamByIndex(plugin_id, effect, PARAM_STYLE_LAYER, &stream_));
  if (calls.ok()) {
    const A_Time start{0, 1};
    has_value_ = calls.Check(streams.AEGP_GetNewStreamValue(plugin_id, stream_, AEGP_LTimeMode_CompTime, &start,
                                                            false, &value_)) == PF_Err_NONE;
    if (has_value_) layer_id_ = value_.val.layer_id;
  }
}

StyleLayerStream::~StyleLayerStream() {
  try {
    if (has_value_) LogHostError(streams_.AEGP_DisposeStreamValue(&value_));
    if (stream_ != nullptr) LogHostError(streams_.AEGP_DisposeStream(stream_));
  } catch (...) {
    // Only the log can throw here; nothing more can be done about it.
  }
}

void StyleLayerStream::Release(HostCallChain& calls) {
  if (has_value_) {
    // Cleared before disposal so the destructor never disposes of the value a second time, even
    // when this call fails.
    has_value_ = false;
    calls.Check(streams_.AEGP_DisposeStreamValue(&value_));
  }
  if (stream_ != nullptr) calls.Check(streams_.AEGP_DisposeStream(std::exchange(stream_, nullptr)));
}

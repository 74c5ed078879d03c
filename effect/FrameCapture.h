#pragma once

// Frame capture for Match Here: the frames of the effect's own layer (the
// reference) and of the style layer are checked out of the host, resampled
// to 256 x 256 red, green, blue floats in 0 .. 1 into the stored state
// record, and drawn into its preview picture (PreviewPicture.h).
//
// Each frame costs exactly 256 x 256 bilinear samples whatever its size;
// the host's buffers are read in place.

#include <utility>

#include "AE_Effect.h"
#include "AE_EffectSuites.h"
#include "StoredStateRecord.h"
#include "render/PixelFormats.h"

using render::WorldDepth;

// The depth class of a host frame by its pixel-format code, for capture:
// any code of render's table of both hosts' formats (RGB, YUV, linear) by
// its bits per channel (render::DepthOfKnownCode). Any other code, packed
// 10- and 12-bit ones included, logs "Unknown pixel format, defaulting to
// 8bpc" at warn level and reads as 8-bit.
WorldDepth CaptureDepth(PF_PixelFormat code);

// The pixel-format code of a world. Premiere Pro: the PF Pixel Format Suite
// (a missing suite throws 13 with "Not able to acquire AEFX Suite.").
// After Effects: the project's bit depth ("argb", "ae16", "ae32"; 0 for a
// depth it does not know; "argb" when the project calls fail). Failing host
// calls are logged and returned with the code.
std::pair<PF_Err, PF_PixelFormat> GetWorldPixelFormat(PF_InData* in_data, PF_OutData* out_data,
                                                      const PF_EffectWorld* world);

// The four channels of `world` at the real position (x, y), interpolated
// between the four pixels around it. Positions are clamped to the world; on
// the last column or row the pixel itself stands in for its missing
// neighbours. 8- and 16-bit results are truncated to whole channel values.
// Pixel is PF_Pixel8, PF_Pixel16 or PF_PixelFloat.
template <typename Pixel>
Pixel SampleBilinear(float x, float y, const PF_EffectWorld& world);

// Fills the record's reference and style images from the two worlds, both
// read as `depth`: 16-bit channels are clamped to 32768 and scaled by
// 1/32768, 8-bit ones divided by 255, floats clamped to 0 .. 1.
void ProcessRefAndStyle(WorldDepth depth, const PF_EffectWorld& ref_world,
                        const PF_EffectWorld& style_world, StoredStateRecord& state);

// The capture: checks out the effect's layer at ref_time and the style
// layer at style_time (units of in_data time_scale), samples both, draws
// the preview, sets preview_ready and asks the host to render again.
// When a check-out fails, or a layer has no pixels, nothing is written.
// Returns the first failing check-out, else the first failing check-in.
PF_Err CaptureFrames(PF_InData* in_data, PF_OutData* out_data, StoredStateRecord& state,
                     A_long ref_time, A_long style_time);

// CaptureFrames at in_data current_time for both layers.
PF_Err CaptureFramesNow(PF_InData* in_data, PF_OutData* out_data, StoredStateRecord& state);

// Whether the frame of parameter `param_index` at in_data current_time has
// a sample (on the capture grid) with a non-zero red, green or blue; alpha
// does not count. A layer without pixels counts as black. Returns the
// check-out result when it failed, else the check-in result.
PF_Err IsWorldNotBlack(PF_InData* in_data, PF_OutData* out_data, PF_ParamIndex param_index,
                       bool& not_black);

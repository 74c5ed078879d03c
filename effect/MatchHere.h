#pragma once

// "Match Here": captures the reference and style frames, asks the companion
// (plug-in function "match") for a 32 x 32 x 32 LUT, and stores the answer
// in the stored state record, where render applies it.
//
// Companion failures are not host errors: their text is kept in the
// record's error_text, which render shows in the frame.

#include <utility>

#include "AEGP_Suites.h"
#include "AE_Effect.h"
#include "GlobalData.h"
#include "StoredStateRecord.h"

// The Match Here button. After Effects picks each layer's frame from its
// current time held between its in and out points and shows the frame
// numbers in the Info panel; Premiere Pro uses the current time and first
// refuses black frames. Returns the first host failure of the frame choice
// and capture when the request succeeds; PF_Err_INTERNAL_STRUCT_DAMAGED when
// there is nothing to send, the LUT has the wrong size or the client fails;
// 0 when the companion answered with an error (kept in error_text).
PF_Err HandleMatchHereButton(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             GlobalData* global, StoredStateRecord* state, AEGP_EffectRefH effect);

// The frame of `layer` for the current time, in frames of the effect's layer
// (After Effects): the layer's current time held between its in and out
// points, in composition frames at `fps`, minus `offset_frames`. Returns the
// first failing host result with it.
std::pair<PF_Err, double> LayerFrame(const AEGP_LayerSuite11& layers, AEGP_LayerH layer, double fps,
                                     double offset_frames);

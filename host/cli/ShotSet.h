#pragma once

// tintora-host match with several references (or an @list of them): every
// shot graded to one style in one process. The effect is loaded and set up
// once and the companion started once (by the effect, at the first Match
// Here); each shot is a project of its own (its reference layer, the style
// layer, the effect with its own LUT) so that one shot's failure leaves
// the others untouched. Shots run one after another: the stand-in host
// drives one effect at a time, and decoding and encoding a clip already
// use every core.
//
// Each shot gets Match Here on its match frame, its own .cube and its
// graded clip or frames in --out (ShotList.h names them), its pictures held
// within the memory budget as the single match holds them (MatchMemoryPlan:
// past the budget read shrunk for Match Here and graded in bands, with the
// same "note:" line). A shot that fails before writing leaves no folder of
// its own. With --one-lut
// the first shot that matches is matched and its LUT grades every shot,
// saved once as shots.cube. At the end: a summary table on standard output
// and shots.png (per shot its source frame, graded frame and the style).
//
// Exit status: 0 when every shot was graded, kSomeShotsFailed when one or
// more failed (the summary says why; the others' results are written), 2
// when the command could not start (a bad argument, an output that is an
// input, an unreadable style or list, an effect that does not load).

#include "MatchSteps.h"

namespace cli {

inline constexpr int kSomeShotsFailed = 3;

int RunShotSet(const MatchOptions& options);

}  // namespace cli

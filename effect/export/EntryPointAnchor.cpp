// The shared library's one source of its own. Taking EffectMain's address
// here makes the linker pull the entry point, and everything it reaches, out
// of the effect's static library; the version script (or the Windows export
// attribute) keeps EffectMain the only exported symbol.
#include "EffectMain.h"

extern const PF_EffectMainFunc kEffectEntryPoint;
const PF_EffectMainFunc kEffectEntryPoint = &EffectMain;

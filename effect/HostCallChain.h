#pragma once

// The results of a run of host calls, as the handlers treat them: every
// failure is logged at err level as "Error: " and the result's name, the
// first one is kept (and is what the handler returns), and the steps after
// it are skipped.
//
//   HostCallChain calls;
//   calls.Check(layers->AEGP_GetLayerParentComp(layer, &comp));
//   if (calls.ok()) calls.Check(comps->AEGP_GetCompFramerate(comp, &fps));
//   return calls.result();

#include "AE_Effect.h"

// Logs "Error: <name>" at err level when `err` is not 0; returns `err`.
PF_Err LogHostError(PF_Err err);

class HostCallChain {
 public:
  // Logs a failing result and keeps it when it is the first. Returns `err`.
  PF_Err Check(PF_Err err) {
    LogHostError(err);
    Keep(err);
    return err;
  }
  // Keeps a failing result that was logged already.
  void Keep(PF_Err err) {
    if (first_ == PF_Err_NONE) first_ = err;
  }
  bool ok() const { return first_ == PF_Err_NONE; }
  PF_Err result() const { return first_; }

 private:
  PF_Err first_ = PF_Err_NONE;
};

#pragma once

// This instance's AEGP effect handle (After Effects only), owned for one
// scope and disposed of on every way out through `EffectSuite`, the
// version of the AEGP Effect Suite the caller disposes with.
//
//   HostCallChain calls;
//   ScopedAegpEffect<AEGP_EffectSuite2> effect(suites, plugin_id, in_data->effect_ref, calls);
//   ... effect.get() ...
//   effect.Release(calls);   // optional: a failing disposal counts in `calls`

#include <utility>

#include "AEGP_Suites.h"
#include "AE_Effect.h"
#include "HostCallChain.h"
#include "Suites.h"
#include "Log.h"

template <typename EffectSuite>
class ScopedAegpEffect {
 public:
  // Asks for the handle; a failure is logged and kept in `calls`.
  ScopedAegpEffect(SuiteCache& suites, AEGP_PluginID plugin_id, PF_ProgPtr effect_ref, HostCallChain& calls)
      : suites_(suites) {
    calls.Check(suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_GetNewEffectForEffect(plugin_id, effect_ref, &effect_));
  }
  // Never throws: it also runs while another failure unwinds, and a throw
  // from here would end the host's process. When the host no longer gives
  // the suite that disposes of the handle, the handle is left to the host
  // and the failure logged. A failing disposal is logged only.
  ~ScopedAegpEffect() {
    if (effect_ == nullptr) return;
    try {
      LogHostError(suites_.Get<EffectSuite>()->AEGP_DisposeEffect(effect_));
    } catch (...) {
      LogReleaseFailure();
    }
  }
  ScopedAegpEffect(const ScopedAegpEffect&) = delete;
  ScopedAegpEffect& operator=(const ScopedAegpEffect&) = delete;

  AEGP_EffectRefH get() const { return effect_; }

  // Disposes of the handle now; a failure is logged and kept in `calls`.
  void Release(HostCallChain& calls) {
    if (effect_ == nullptr) return;
    const AEGP_EffectRefH effect = std::exchange(effect_, nullptr);
    calls.Check(suites_.Get<EffectSuite>()->AEGP_DisposeEffect(effect));
  }

 private:
  static void LogReleaseFailure() noexcept {
    try {
      LogStatement(LogLevel::err) << "Could not dispose of the AEGP effect handle: the AEGP Effect Suite is not available";
    } catch (...) {
      // Nothing more can be done about a log that fails as well.
    }
  }

  SuiteCache& suites_;
  AEGP_EffectRefH effect_ = nullptr;
};

#pragma once

// The life of an arbitrary-data parameter's value, as the host leads it
// through PF_Cmd_ARBITRARY_CALLBACK: NEW for a default, COPY when an
// instance is duplicated, FLAT_SIZE and FLATTEN when a project is saved,
// UNFLATTEN when it is opened, COMPARE, DISPOSE. Each call names the
// parameter by its arbitrary-data id and refcon, taken from the instance's
// parameter `index`.
//
// The effect never fails these commands towards the host (its dispatcher
// logs and answers PF_Err_NONE), so outcomes show as results: no handle, no
// bytes. Rule breaks seen during the calls are appended to `misuses`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AE_Effect.h"
#include "host/Host.h"

namespace host {

class ArbitraryData {
 public:
  ArbitraryData(Host& host, EffectInstance& instance, PF_ParamIndex index)
      : host_(host), instance_(instance), index_(index) {}

  PF_Handle New();
  PF_Handle Copy(PF_Handle source);
  std::optional<std::vector<std::uint8_t>> Flatten(PF_Handle value);
  PF_Handle Unflatten(const std::vector<std::uint8_t>& flat);
  PF_ArbCompareResult Compare(PF_Handle a, PF_Handle b);
  void Dispose(PF_Handle value);
  // The printed form, when the effect gives one (PRINT_SIZE, then PRINT).
  std::optional<std::string> Print(PF_Handle value, PF_ArbPrintFlags flags = PF_ArbPrint_NONE);

  std::vector<std::string>& Misuses() { return misuses_; }

 private:
  PF_ArbParamsExtra Extra(PF_FunctionSelector function) const;
  void Call(PF_ArbParamsExtra& extra);

  Host& host_;
  EffectInstance& instance_;
  PF_ParamIndex index_;
  std::vector<std::string> misuses_;
};

}  // namespace host

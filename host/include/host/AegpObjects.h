#pragma once

// The AEGP handles the stand-in host hands out (effect references, streams,
// stream values), each naming an effect instance and a parameter. Handles
// the effect forgets to dispose of, or disposes of twice, show up as
// misuse. Safe on several threads at once.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AEGP_Suites.h"
#include "AE_Effect.h"

namespace host {

struct EffectInstance;

class AegpObjects {
 public:
  struct Target {
    EffectInstance* instance = nullptr;
    PF_ParamIndex index = -1;  // streams only
  };

  AEGP_EffectRefH NewEffect(EffectInstance* instance);
  AEGP_StreamRefH NewStream(EffectInstance* instance, PF_ParamIndex index);
  // What a live handle names; false (and a misuse) for one that is not live.
  bool EffectTarget(AEGP_EffectRefH effect, Target& target);
  bool StreamTarget(AEGP_StreamRefH stream, Target& target);
  bool DisposeEffect(AEGP_EffectRefH effect);
  bool DisposeStream(AEGP_StreamRefH stream);
  // Stream values are counted by their stream.
  void NewStreamValue(AEGP_StreamRefH stream);
  bool DisposeStreamValue(AEGP_StreamRefH stream);

  // "AEGP ... not disposed of" for every handle still live.
  std::vector<std::string> Outstanding() const;
  std::vector<std::string> TakeMisuses();

 private:
  enum class Kind {
    Effect,
    Stream
  };
  struct Object {
    Kind kind;
    Target target;
  };
  void* New(Kind kind, Target target);
  bool Find(void* handle, Kind kind, Target& target, const char* what);
  bool Dispose(void* handle, Kind kind, const char* what);

  mutable std::mutex lock_;
  std::map<void*, std::unique_ptr<Object>> live_;
  std::map<AEGP_StreamRefH, int> stream_values_;
  std::vector<std::string> misuses_;
};

}  // namespace host

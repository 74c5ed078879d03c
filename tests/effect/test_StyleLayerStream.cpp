// The style layer's stream and value with the stand-in host: the id read,
// each failing host call kept and logged, and every handle the host gave
// disposed of on every way out, by Release or by the destructor alone.
#include "StyleLayerStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ScopedAegpEffect.h"
#include "Suites.h"
#include "WorkflowTestSupport.h"

namespace {

using testing_support::LogFolder;
using workflow_test::Logged;

constexpr AEGP_PluginID kPluginId = 4201;
constexpr A_long kChosenLayer = 7;

// A stand-in After Effects holding one instance whose style layer is
// `chosen`.
class StandInHost {
 public:
  explicit StandInHost(A_long chosen = kChosenLayer) : host_(host::HostConfig{PF_APPL_ID_AFTER_EFFECTS}) {
    host_.SetAegpPluginId(kPluginId);
    workflow_test::DeclareParams(host_.DefaultInstance());
    host_.DefaultInstance().layer_ids[PARAM_STYLE_LAYER] = chosen;
    in_data_ = host_.NewInData();
  }

  // Reads the id with a fresh call chain; `release` disposes of the
  // handles through Release, otherwise the destructor alone does.
  PF_Err ReadId(bool release, AEGP_LayerIDVal& id) {
    SuiteCache suites(in_data_.pica_basicP);
    HostCallChain effect_calls;
    ScopedAegpEffect<AEGP_EffectSuite4> effect(suites, kPluginId, in_data_.effect_ref, effect_calls);
    EXPECT_TRUE(effect_calls.ok());
    HostCallChain calls;
    {
      StyleLayerStream style(*suites.Get<AEGP_StreamSuite7>(), kPluginId, effect.get(), calls);
      id = style.layer_id();
      if (release) {
        style.Release(calls);
        EXPECT_EQ(style.layer_id(), id) << "the id outlives the handles";
        EXPECT_FALSE(style.has_value());
      }
    }
    return calls.result();
  }

  host::Host& Host() { return host_; }
  PF_InData& InData() { return in_data_; }

 private:
  host::Host host_;
  PF_InData in_data_{};
};

std::size_t TimesLogged(const LogFolder& log, const std::string& message) {
  const std::vector<std::string> messages = log.Messages();
  return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

TEST(StyleLayerStream, ReadsTheChosenLayerAndDisposesOfEverything) {
  const LogFolder log;
  for (const bool release : {true, false}) {
    for (const A_long chosen : {kChosenLayer, A_long{0}}) {
      StandInHost host(chosen);
      AEGP_LayerIDVal id = -1;
      EXPECT_EQ(host.ReadId(release, id), PF_Err_NONE);
      EXPECT_EQ(id, chosen) << release;
      EXPECT_TRUE(host.Host().Aegp().Outstanding().empty()) << release;
      EXPECT_TRUE(host.Host().Aegp().TakeMisuses().empty()) << release;
    }
  }
}

// A failing read gives no id; a failing disposal still gives the id. Only
// Release puts a disposal's failure into the chain; both log it, and
// dispose of every other handle.
TEST(StyleLayerStream, EveryFailingCallIsLoggedAndTheOtherHandlesDisposedOf) {
  const LogFolder log;
  const struct {
    const char* call;
    AEGP_LayerIDVal id;
    bool is_disposal;
  } cases[] = {
      {"AEGP_GetNewEffectStreamByIndex", 0, false},
      {"AEGP_GetNewStreamValue", 0, false},
      {"AEGP_DisposeStreamValue", kChosenLayer, true},
      {"AEGP_DisposeStream", kChosenLayer, true},
  };
  for (const auto& c : cases) {
    for (const bool release : {true, false}) {
      SCOPED_TRACE(std::string(c.call) + (release ? " with Release" : " by the destructor"));
      StandInHost host;
      host.Host().Faults().FailCall(c.call, A_Err_PARAMETER, 1);
      const std::size_t logged_before = TimesLogged(log, "Error: A_Err_PARAMETER (3)");
      AEGP_LayerIDVal id = -1;
      const PF_Err result = host.ReadId(release, id);
      EXPECT_EQ(id, c.id);
      const PF_Err expected = release || !c.is_disposal ? PF_Err{A_Err_PARAMETER} : PF_Err{PF_Err_NONE};
      EXPECT_EQ(result, expected);
      EXPECT_EQ(TimesLogged(log, "Error: A_Err_PARAMETER (3)"), logged_before + 1);
      // A disposal the host refused leaves that one handle with the host.
      EXPECT_EQ(host.Host().Aegp().Outstanding().size(), c.is_disposal ? 1u : 0u);
    }
  }
}

// A chain that already failed asks the host for nothing: the stream is
// not made, so no handle is left to dispose of.
TEST(StyleLayerStream, AsksNothingAfterAnEarlierFailure) {
  const LogFolder log;
  StandInHost host;
  host.Host().Faults().FailCall("AEGP_GetNewEffectStreamByIndex", A_Err_GENERIC, 1);
  {
    SuiteCache suites(host.InData().pica_basicP);
    HostCallChain calls;
    ScopedAegpEffect<AEGP_EffectSuite4> effect(suites, kPluginId, host.InData().effect_ref, calls);
    calls.Keep(A_Err_PARAMETER);
    const StyleLayerStream style(*suites.Get<AEGP_StreamSuite7>(), kPluginId, effect.get(), calls);
    EXPECT_FALSE(style.has_value());
    EXPECT_EQ(style.layer_id(), 0);
    EXPECT_EQ(calls.result(), A_Err_PARAMETER);
  }
  EXPECT_TRUE(host.Host().Aegp().Outstanding().empty());
  // The planted failure is still waiting: the stream was never asked for.
  AEGP_LayerIDVal id = -1;
  EXPECT_EQ(host.ReadId(true, id), A_Err_GENERIC);
  EXPECT_EQ(id, 0);
}

}  // namespace

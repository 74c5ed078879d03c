// The host's own rules and services, driven by small entry points that
// behave well or badly on purpose.
#include "host/Host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "AEGP_Suites.h"

namespace {

// What the scripted entry point does with each command.
std::function<PF_Err(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**)> g_behaviour;

// Adapts the entry-point signature to g_behaviour, dropping the output layer and extra arguments;
// each test sets g_behaviour before calling Run.
PF_Err ScriptedEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                     PF_LayerDef*, void*) {
  return g_behaviour(cmd, in_data, out_data, params);
}

// Every test gets a new Host wired to ScriptedEntry; only one Host may exist at a time, as the
// last test shows.
class StandInHost : public ::testing::Test {
 protected:
  void SetUp() override { host_.UseEntryPoint(ScriptedEntry); }
  host::Host host_;
};

TEST_F(StandInHost, FlagsSuitesLeftAcquiredAndParametersLeftCheckedOut) {
  // The suite is acquired and never released, and parameter 0 is checked out and never checked in.
  g_behaviour = [](PF_Cmd, PF_InData* in_data, PF_OutData*, PF_ParamDef**) {
    const void* suite = nullptr;
    in_data->pica_basicP->AcquireSuite(kPFHandleSuite, 2, &suite);
    // Static, so the checked-out definition outlives the call.
    static PF_ParamDef input;
    return in_data->inter.checkout_param(in_data->effect_ref, 0, 0, 1, 24, &input);
  };
  // The command still succeeds: misuses are reported beside the result, not as an error, in the
  // order suites first, then parameters.
  const host::CommandOutcome outcome = host_.Run(PF_Cmd_RENDER);
  EXPECT_EQ(outcome.result, PF_Err_NONE);
  ASSERT_EQ(outcome.misuses.size(), 2u);
  EXPECT_EQ(outcome.misuses[0], "suite not released after the command: PF Handle Suite v2 x1");
  EXPECT_EQ(outcome.misuses[1], "parameter 0 checked out and not checked in");
}

TEST_F(StandInHost, FlagsAnUnterminatedReturnMessage) {
  g_behaviour = [](PF_Cmd, PF_InData*, PF_OutData* out_data, PF_ParamDef**) {
    // Every byte is 'x', leaving no terminating zero in the buffer.
    std::memset(out_data->return_msg, 'x', sizeof out_data->return_msg);
    return PF_Err_NONE;
  };
  const host::CommandOutcome outcome = host_.Run(PF_Cmd_ABOUT);
  EXPECT_EQ(outcome.misuses, std::vector<std::string>{"return_msg is not terminated"});
  // ReturnMessage stops at the buffer's size, 256 characters, when no terminator is found.
  EXPECT_EQ(outcome.ReturnMessage().size(), 256u);
}

TEST_F(StandInHost, SprintfFillsReturnMsgAndHandleCallbacksShareTheService) {
  g_behaviour = [](PF_Cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef**) {
    in_data->utils->ansi.sprintf(out_data->return_msg, "%s %d\t", "Tintora", 1);
    PF_Handle handle = in_data->utils->host_new_handle(4);
    in_data->utils->host_lock_handle(handle);
    // The locked handle becomes the host's global data; its lock count of 1 survives the command.
    out_data->global_data = handle;
    return PF_Err_NONE;
  };
  const host::CommandOutcome setup = host_.Run(PF_Cmd_GLOBAL_SETUP);
  EXPECT_EQ(setup.ReturnMessage(), "Tintora 1\t");
  EXPECT_NE(host_.GlobalData(), nullptr);
  EXPECT_EQ(host_.Handles().LockCount(host_.GlobalData()), 1);

  // Later commands see the global data in in_data and out_data.
  g_behaviour = [this](PF_Cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef**) {
    EXPECT_EQ(in_data->global_data, host_.GlobalData());
    EXPECT_EQ(out_data->global_data, host_.GlobalData());
    return PF_Err_NONE;
  };
  host_.Run(PF_Cmd_PARAMS_SETUP);
}

TEST_F(StandInHost, NamedCallsFailWithTheChosenErrorAsOftenAsAsked) {
  // The first add_param call fails with PF_Err_OUT_OF_MEMORY, after which calls succeed again; the
  // next host_new_handle call fails and returns null.
  host_.Faults().FailCall("add_param", PF_Err_OUT_OF_MEMORY, 1);
  host_.Faults().FailCall("host_new_handle", 1);
  g_behaviour = [](PF_Cmd, PF_InData* in_data, PF_OutData*, PF_ParamDef**) {
    PF_ParamDef def{};
    def.param_type = PF_Param_BUTTON;
    EXPECT_EQ(in_data->inter.add_param(in_data->effect_ref, -1, &def), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(in_data->inter.add_param(in_data->effect_ref, -1, &def), PF_Err_NONE);
    EXPECT_EQ(in_data->utils->host_new_handle(8), nullptr);
    return PF_Err_NONE;
  };
  host_.Run(PF_Cmd_PARAMS_SETUP);
  EXPECT_EQ(host_.DefaultInstance().params.size(), 2u);
}

TEST_F(StandInHost, SuitesAreFoundByNameAndVersion) {
  g_behaviour = [](PF_Cmd, PF_InData* in_data, PF_OutData*, PF_ParamDef**) {
    const void* suite = nullptr;
    SPBasicSuite* basic = in_data->pica_basicP;
    EXPECT_EQ(basic->AcquireSuite(kAEGPUtilitySuite, 11, &suite), kSPNoError);
    AEGP_PluginID id = 0;
    EXPECT_EQ(static_cast<const AEGP_UtilitySuite11*>(suite)->AEGP_RegisterWithAEGP(
                  nullptr, "Tintora", &id),
              A_Err_NONE);
    EXPECT_NE(id, 0);
    EXPECT_EQ(basic->ReleaseSuite(kAEGPUtilitySuite, 11), kSPNoError);
    // Versions must match exactly: version 10 is not found even though version 11 is.
    EXPECT_EQ(basic->AcquireSuite(kAEGPUtilitySuite, 10, &suite), kSPSuiteNotFoundError);
    EXPECT_EQ(basic->AcquireSuite("AEGP No Such Suite", 1, &suite), kSPSuiteNotFoundError);
    return PF_Err_NONE;
  };
  EXPECT_TRUE(host_.Run(PF_Cmd_GLOBAL_SETUP).misuses.empty());
  // The suite stays unavailable for later commands, not just the next one.
  host_.Faults().MakeSuiteUnavailable(kPFHandleSuite, 2);
  g_behaviour = [](PF_Cmd, PF_InData* in_data, PF_OutData*, PF_ParamDef**) {
    // Starts non-null so the test shows that a failed AcquireSuite sets the pointer to null.
    const void* suite = &suite;
    EXPECT_EQ(in_data->pica_basicP->AcquireSuite(kPFHandleSuite, 2, &suite), kSPSuiteNotFoundError);
    EXPECT_EQ(suite, nullptr);
    return PF_Err_NONE;
  };
  host_.Run(PF_Cmd_RENDER);
}

TEST_F(StandInHost, TakesOverSequenceDataAndDisposesOfItAtSetdown) {
  g_behaviour = [](PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef**) {
    // Both commands give new sequence data; on resetup the host disposes of the old handle, and
    // setdown disposes of the last one, leaving none live.
    if (cmd == PF_Cmd_SEQUENCE_SETUP || cmd == PF_Cmd_SEQUENCE_RESETUP) {
      out_data->sequence_data = in_data->utils->host_new_handle(255);
    }
    return PF_Err_NONE;
  };
  host_.Run(PF_Cmd_SEQUENCE_SETUP);
  const PF_Handle first = host_.DefaultInstance().sequence_data;
  host_.Run(PF_Cmd_SEQUENCE_RESETUP);
  EXPECT_FALSE(host_.Handles().IsLive(first));
  EXPECT_TRUE(host_.Handles().IsLive(host_.DefaultInstance().sequence_data));
  host_.Run(PF_Cmd_SEQUENCE_SETDOWN);
  EXPECT_EQ(host_.Handles().LiveCount(), 0u);
}

TEST(StandInHostLife, OnlyOneHostAtATime) {
  host::Host first;
  // A second Host built while one exists throws std::logic_error, and Active still returns the
  // first.
  EXPECT_THROW(host::Host second, std::logic_error);
  EXPECT_EQ(host::Host::Active(), &first);
}

}  // namespace

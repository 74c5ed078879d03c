// The real shared library, loaded by the stand-in host.
#include <gtest/gtest.h>

#include <cstring>

#include "../support/LogFolder.h"
#include "AE_EffectSuites.h"
#include "host/Host.h"

namespace {

using testing_support::LogFolder;

// Loads the built library from TINTORA_LIBRARY_PATH into a fresh host for each test; if the load
// fails, the test stops in SetUp with the loader's error text.
class EffectLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Load(TINTORA_LIBRARY_PATH, error)) << error;
  }

  // Runs one command through the loaded entry point and turns each misuse the host recorded into
  // its own test failure, so each test only has to check the result it names.
  host::CommandOutcome Run(PF_Cmd cmd, const host::CommandArgs& args = {}) {
    host::CommandOutcome outcome = host_.Run(cmd, args);
    for (const std::string& misuse : outcome.misuses) ADD_FAILURE() << misuse;
    return outcome;
  }

  // The tests read the effect's log messages and log file through this folder.
  LogFolder log_;
  host::Host host_;
};

// Premiere Pro: the path that needs no AEGP suites.
TEST_F(EffectLibrary, RunsItsLifeInPremiereWithoutFailureOrMisuse) {
  host_.Config().appl_id = PF_APPL_ID_PREMIERE;
  // The commands go in the order a host sends them over an instance's life: global set-up first,
  // then the sequence, and the set-downs last.
  for (const PF_Cmd cmd : {PF_Cmd_GLOBAL_SETUP, PF_Cmd_PARAMS_SETUP, PF_Cmd_SEQUENCE_SETUP,
                           PF_Cmd_UPDATE_PARAMS_UI, PF_Cmd_SEQUENCE_SETDOWN,
                           PF_Cmd_GLOBAL_SETDOWN}) {
    EXPECT_EQ(Run(cmd).result, PF_Err_NONE) << cmd;
  }
}

TEST_F(EffectLibrary, AboutTextInAfterEffects) {
  const host::CommandOutcome about = Run(PF_Cmd_ABOUT);
  EXPECT_EQ(about.result, PF_Err_NONE);
  // rfind(prefix, 0) == 0 only checks that the message begins with the version line and its
  // carriage return; the rest of the about text is not checked.
  EXPECT_EQ(about.ReturnMessage().rfind("Tintora v1.4.5\r", 0), 0u) << about.ReturnMessage();
}

TEST_F(EffectLibrary, AboutInPremiereLeavesReturnMsgAsPassed) {
  host_.Config().appl_id = PF_APPL_ID_PREMIERE;
  host::CommandArgs args;
  // The host's own text is placed in return_msg before the call; in Premiere it must come back
  // unchanged.
  args.adjust_out_data = [](PF_OutData& out) { std::strcpy(out.return_msg, "from the host"); };
  const host::CommandOutcome about = Run(PF_Cmd_ABOUT, args);
  EXPECT_EQ(about.result, PF_Err_NONE);
  EXPECT_EQ(about.ReturnMessage(), "from the host");
}

TEST_F(EffectLibrary, MissingSuiteReachesTheHostAsBadCallbackParam) {
  // With the ANSI suite withheld, the about command fails to get it, and the dispatcher logs the
  // exception by name and number and hands that code to the host.
  host_.Faults().MakeSuiteUnavailable(kPFANSISuite, kPFANSISuiteVersion1);
  EXPECT_EQ(Run(PF_Cmd_ABOUT).result, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(log_.Messages(),
            std::vector<std::string>{"Try Catch Exception code at event PF_Cmd_ABOUT is "
                                     "PF_Err_BAD_CALLBACK_PARAM (516)"});
}

TEST_F(EffectLibrary, CommandsWithoutHandlerSucceedSilently) {
  // These are commands with no handler, plus the out-of-range number 99; each must succeed and
  // none may create a log file.
  for (const PF_Cmd cmd : std::initializer_list<PF_Cmd>{PF_Cmd_SEQUENCE_FLATTEN, PF_Cmd_SEQUENCE_SETDOWN, PF_Cmd_DO_DIALOG,
                                                        PF_Cmd_FRAME_SETUP, PF_Cmd_FRAME_SETDOWN,
                                                        PF_Cmd_GET_FLATTENED_SEQUENCE_DATA, PF_Cmd(99)}) {
    EXPECT_EQ(Run(cmd).result, PF_Err_NONE) << cmd;
  }
  EXPECT_FALSE(std::filesystem::exists(log_.LogFile()));
}

// This test needs no fixture: loading a path that does not exist fails and sets a non-empty error.
TEST(EffectLibraryLoading, MissingLibraryIsReported) {
  host::Host host;
  std::string error;
  EXPECT_FALSE(host.Load("/nonexistent/libtintora.so", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace

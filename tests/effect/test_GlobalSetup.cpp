// Global set-up and set-down in both hosts: version and flags, the build
// announced in the log, pixel formats, the global data and its companion
// client, AEGP registration, failures.
#include <regex>

#include "LifecycleTestSupport.h"
#include "RegistrationRecord.h"
#include "resources/BuildIdentity.h"

namespace {

using lifecycle_test::EffectUnderHost;
using testing_support::ScopedEnv;

class GlobalSetup : public EffectUnderHost {};

TEST_F(GlobalSetup, DeclaresVersionFlagsAndFlatSequenceData) {
  for (const A_long host_id : {PF_APPL_ID_AFTER_EFFECTS, PF_APPL_ID_PREMIERE}) {
    host_.Config().appl_id = host_id;
    const host::CommandOutcome setup = Run(PF_Cmd_GLOBAL_SETUP);
    EXPECT_EQ(setup.result, PF_Err_NONE);
    EXPECT_EQ(setup.out_data.my_version, 0x000A2801u);
    EXPECT_EQ(setup.out_data.out_flags, 0x06408444);
    EXPECT_EQ(setup.out_data.out_flags2, 0x08001408);
    EXPECT_EQ(setup.out_data.flat_sdata_size, 16);
    Run(PF_Cmd_GLOBAL_SETDOWN);
  }
  // The registration record says the same (the host compares the two when
  // it loads the library; see the host's tests).
  EXPECT_EQ(registration::kGlobalOutFlags, 0x06408444);
  EXPECT_EQ(registration::kGlobalOutFlags2, 0x08001408);
}

TEST_F(GlobalSetup, AnnouncesTheBuildInTheLog) {
  host_.Config().version = PF_SpecVersion{13, 28};
  Run(PF_Cmd_GLOBAL_SETUP);
  const std::vector<std::string> lines = log_.Messages("Tintora_Adobe");
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Welcome!");
  EXPECT_EQ(lines[1], "Tintora, v1.4.5 in AE v13.28");
  const resources::BuildIdentity& build = resources::GetBuildIdentity();
  EXPECT_TRUE(std::regex_match(build.commit, std::regex("[0-9a-f]{7}|unknown"))) << build.commit;
  EXPECT_TRUE(std::regex_match(build.companion_library_commit, std::regex("[0-9a-f]{7}|unknown")));
  EXPECT_TRUE(std::regex_match(build.timestamp,
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}\+00:00)")))
      << build.timestamp;
  EXPECT_EQ(lines[2], std::string("Build: ") + build.commit + (build.dirty ? " (dirty)" : "") +
                          (build.ci ? " [CI]" : "") + " at " + build.timestamp);
  EXPECT_EQ(lines[3], std::string("quillon: ") + build.companion_library_commit);
  // No project key in this build: analytics stay off, the effect works on.
  EXPECT_EQ(lines[4], "Analytics initialization failed");
  // The LUT kernel set, chosen before any render.
  EXPECT_TRUE(std::regex_match(lines[5], std::regex("LUT kernels: ((AVX-512|AVX2)( gathers)?|scalar)")))
      << lines[5];
  EXPECT_TRUE(host_.Handles().IsLive(host_.GlobalData()));
  EXPECT_NE(Global().client->Current(), nullptr);
  Run(PF_Cmd_GLOBAL_SETDOWN);
}

TEST_F(GlobalSetup, AfterEffectsRegistersWithAegpAndDeclaresNoPixelFormats) {
  Run(PF_Cmd_GLOBAL_SETUP);
  EXPECT_NE(host_.AegpPluginId(), 0);
  EXPECT_EQ(Global().plugin_id, host_.AegpPluginId());
  EXPECT_TRUE(host_.DefaultInstance().supported_pixel_formats.empty());
  EXPECT_EQ(host_.Suites().AcquireCount(kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1), 0);
  Run(PF_Cmd_GLOBAL_SETDOWN);
}

TEST_F(GlobalSetup, PremiereDeclaresThreeFormatsAndSkipsAegp) {
  host_.Config().appl_id = PF_APPL_ID_PREMIERE;
  Run(PF_Cmd_GLOBAL_SETUP);
  EXPECT_EQ(host_.DefaultInstance().supported_pixel_formats,
            (std::vector<PrPixelFormat>{0x62677261, 0x62677241, 0x62675241}));
  EXPECT_EQ(host_.Suites().AcquireCount(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion11), 0);
  EXPECT_EQ(host_.AegpPluginId(), 0);
  EXPECT_TRUE(Logged("Tintora, v1.4.5 in Premiere v13.28"));
  Run(PF_Cmd_GLOBAL_SETDOWN);
}

TEST_F(GlobalSetup, MakesTheSharedCompanionClient) {
  {
    ScopedEnv port("TINTORA_COMPANION_PORT", std::nullopt);
    Run(PF_Cmd_GLOBAL_SETUP);
    const std::shared_ptr<QLN::Rest> client = Global().client->Current();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->ready);
    EXPECT_EQ(client->plugin_id, "Tintora");
    EXPECT_EQ(client->plugin_version, "1.4.5");
    EXPECT_EQ(client->port, 7007);
    EXPECT_FALSE(client->launch_attempted);
    Run(PF_Cmd_GLOBAL_SETDOWN);
  }
  // Tests point the client at a companion of their own; nonsense is ignored.
  struct Case {
    const char* value;
    int port;
  };
  for (const Case& c : {Case{"50123", 50123}, Case{"70x", 7007}, Case{"0", 7007}, Case{"65536", 7007}}) {
    ScopedEnv port("TINTORA_COMPANION_PORT", std::string(c.value));
    Run(PF_Cmd_GLOBAL_SETUP);
    EXPECT_EQ(Global().client->Current()->port, c.port) << c.value;
    Run(PF_Cmd_GLOBAL_SETDOWN);
  }
}

TEST_F(GlobalSetup, WithoutAGlobalDataHandleSetUpFails) {
  host_.Faults().FailCall("host_new_handle", 1, 1);
  EXPECT_EQ(Run(PF_Cmd_GLOBAL_SETUP).result, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host_.GlobalData(), nullptr);
  EXPECT_TRUE(Logged("Failed to create global data handle"));
  // Set-down of global data that was never made disposes of nothing.
  EXPECT_EQ(Run(PF_Cmd_GLOBAL_SETDOWN).result, PF_Err_NONE);
}

TEST_F(GlobalSetup, SetDownDisposesOfTheGlobalData) {
  Run(PF_Cmd_GLOBAL_SETUP);
  const PF_Handle global = host_.GlobalData();
  EXPECT_EQ(host_.Handles().LockCount(global), 1);
  EXPECT_EQ(Run(PF_Cmd_GLOBAL_SETDOWN).result, PF_Err_NONE);
  EXPECT_FALSE(host_.Handles().IsLive(global));
}

}  // namespace

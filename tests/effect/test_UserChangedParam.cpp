// User actions through ReplaceUserChangedParam with the stand-in host: the
// help page's address, Reconnect, the style layer change on a new
// instance's first action, and a failing AEGP call that must suppress the
// actions of that call. Also the style layer change on its own.
#include "UserChangedParam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <new>
#include <thread>

#include "HelpPage.h"
#include "StyleLayerChange.h"
#include "WorkflowTestSupport.h"

namespace {

using testing_support::LogFolder;
using testing_support::ScopedEnv;
using workflow_test::AnsweredSaveDialog;
using workflow_test::Logged;
using workflow_test::TestWorld;

// Given to the host as the AEGP plugin id and written into GlobalData. ChangeStyle also passes it
// to AEGP_GetNewEffectForEffect.
constexpr AEGP_PluginID kPluginId = 4201;

// Traced through the cases, the URL is the maker's base, the fixed product name and version, a
// host part, and fixed os and arch fields. The host part is "ae" or "premiere" followed by the
// major version for those two hosts, or the major version alone for any other host. The year is
// passed through as given, even "unknown".
TEST(HelpPage, UrlNamesProductVersionHostAndYear) {
  struct Case {
    A_long appl_id;
    int major;
    std::string year;
    std::string host_part;
  };
  const Case cases[] = {
      {PF_APPL_ID_AFTER_EFFECTS, 13, "2024", "&host_app=ae13&app_version=2024"},
      {PF_APPL_ID_PREMIERE, 12, "unknown", "&host_app=premiere12&app_version=unknown"},
      {0x12345678, 9, "2030", "&host_app=9&app_version=2030"},  // any other host: the number alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HelpUrl(c.appl_id, c.major, c.year),
              std::string(kMakerWebSite) + "/r/plugin-contact?plugin_name=Tintora&version=1.4.5" + c.host_part +
                  "&os=windows&arch=x64");
  }
}

// Per these cases, the year is the first run of four digits that starts with "20" and lies from
// 2014 to 2099. A rejected run does not end the scan: "2013" is skipped and "2025" is found later
// in the same path. Longer digit runs give their first four digits, as "20199" gives 2019. Three
// digits or a non-digit break ("202", "20a4") give no year, and so does an empty path.
TEST(HelpPage, HostYearIsTheFirstPlausibleYearInTheExecutablePath) {
  struct Case {
    std::string path;
    std::string year;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Adobe\\Adobe After Effects 2024\\Support Files\\AfterFX.exe", "2024"},
      {"C:\\Program Files\\Adobe\\Adobe Premiere Pro 2013\\v2025\\Adobe Premiere Pro.exe", "2025"},
      {"/opt/2014", "2014"},
      {"/opt/2099/x", "2099"},
      {"/opt/2013/x", "unknown"},  // before the first year a host could have
      {"/opt/2101/x", "unknown"},  // "20" must start the year
      {"/opt/3024/20a4/202", "unknown"},
      {"20199", "2019"},
      {"", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostAppYearFromPath(c.path), c.year) << c.path;
  // This test program's own path holds no year.
  EXPECT_EQ(HostAppYear(), "unknown");
}

// One effect instance, set up as after parameter set-up, with its global
// data and stored state record in host handles.
class UserActionTest : public ::testing::Test {
 protected:
  // The instance receives two filled test worlds as its input and style layers. GlobalData is
  // built in a host handle, and a stored state record is created and placed in the arbitrary-data
  // parameter. Every handle is left unlocked, so HandlesReleased can require a lock count of zero.
  explicit UserActionTest(A_long appl_id = PF_APPL_ID_AFTER_EFFECTS) : host_(host::HostConfig{appl_id}) {
    host_.SetAegpPluginId(kPluginId);
    host::EffectInstance& instance = host_.DefaultInstance();
    workflow_test::DeclareParams(instance);
    workflow_test::Fill(ref_, PF_Pixel8{255, 200, 100, 50});
    workflow_test::Fill(style_, PF_Pixel8{255, 10, 20, 30});
    instance.layer_worlds[PARAM_INPUT] = ref_.world;
    instance.layer_worlds[PARAM_STYLE_LAYER] = style_.world;

    global_handle_ = host_.Handles().New(sizeof(GlobalData));
    // The GlobalData is built in place in the locked handle memory and unlocked at once.
    new (host_.Handles().Lock(global_handle_)) GlobalData{kPluginId, &client_};
    host_.Handles().Unlock(global_handle_);

    PF_InData in_data = InData();
    EXPECT_EQ(NewStoredStateRecord(&in_data, &record_handle_), PF_Err_NONE);
    instance.params[PARAM_ARB_DATA].u.arb_d.value = record_handle_;
    // params_ holds pointers into instance.params in parameter order, so params_.data() serves as
    // the PF_ParamDef** the entry point indexes by parameter number.
    for (PF_ParamDef& param : instance.params) params_.push_back(&param);
  }

  // Each action gets fresh in_data, with global_data pointing at the handle that holds GlobalData.
  PF_InData InData() {
    PF_InData in_data = host_.NewInData();
    in_data.global_data = global_handle_;
    return in_data;
  }

  // The user changes parameter `index`.
  PF_Err Change(PF_ParamIndex index) {
    // Flags and out_data_ are cleared before each action, so a test sees only what this action
    // set. The 0 expected for the arbitrary-data flag after a second action depends on this.
    for (PF_ParamDef* param : params_) param->uu.change_flags = 0;
    PF_InData in_data = InData();
    out_data_ = PF_OutData{};
    const PF_UserChangedParamExtra extra{index};
    return ReplaceUserChangedParam(&in_data, &out_data_, params_.data(), &extra);
  }

  // The record, for reading and arranging between actions.
  StoredStateRecord& Record() {
    // The record is locked only to learn its address and unlocked at once, keeping the lock count
    // at zero; the returned reference is used after the unlock.
    auto* record = static_cast<StoredStateRecord*>(host_.Handles().Lock(record_handle_));
    host_.Handles().Unlock(record_handle_);
    return *record;
  }

  // Passes only when neither handle is still locked, no AEGP object is outstanding, and no suite
  // is unreleased.
  bool HandlesReleased() {
    return host_.Handles().LockCount(record_handle_) == 0 && host_.Handles().LockCount(global_handle_) == 0 &&
           host_.Aegp().Outstanding().empty() && host_.Suites().Unreleased().empty();
  }

  LogFolder log_;
  host::Host host_;
  TestWorld<PF_Pixel8> ref_{32, 18};
  TestWorld<PF_Pixel8> style_{20, 20};
  SharedCompanionClient client_;
  PF_Handle global_handle_ = nullptr;
  PF_Handle record_handle_ = nullptr;
  std::vector<PF_ParamDef*> params_;
  PF_OutData out_data_{};
};

// Runs the same fixture with Premiere's application id, which changes the host part of the help
// URL.
class PremiereUserActionTest : public UserActionTest {
 protected:
  PremiereUserActionTest() : UserActionTest(PF_APPL_ID_PREMIERE) {}
};

// The variable TINTORA_URL_OPENER names a shell script that writes its first argument to "partial"
// and then renames it to "url". The test therefore never reads a half-written file. Polling allows
// up to 500 × 10 ms = 5 s for the opener to finish. app_version is "unknown" because this
// program's path holds no year.
TEST_F(UserActionTest, HelpOpensThePageThroughTheSystemsOpener) {
  const auto folder = testing_support::UniqueTempFolder("help-page");
  const auto opener = folder / "opener";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (folder / "partial").string() << "'\nmv '"
                        << (folder / "partial").string() << "' '" << (folder / "url").string() << "'\n";
  ::chmod(opener.c_str(), 0755);
  ScopedEnv named("TINTORA_URL_OPENER", opener.string());

  EXPECT_EQ(Change(PARAM_HELP_BTN), PF_Err_NONE);
  for (int i = 0; i < 500 && !std::filesystem::exists(folder / "url"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream url(folder / "url");
  std::string text;
  std::getline(url, text);
  EXPECT_EQ(text, std::string(kMakerWebSite) +
                      "/r/plugin-contact?plugin_name=Tintora&version=1.4.5&host_app=ae13&app_version=unknown"
                      "&os=windows&arch=x64");
  EXPECT_TRUE(out_data_.out_flags & PF_OutFlag_REFRESH_UI);
  EXPECT_TRUE(HandlesReleased());
  std::filesystem::remove_all(folder);
}

// launch_attempted is set first, so its reset shows Reconnect ran. The timestamp must fall between
// two wall-clock readings taken around the action, and its parameter must be flagged as changed.
TEST_F(UserActionTest, ReconnectLetsTheClientStartTheCompanionAgainAndStampsTheTime) {
  client_.Acquire()->launch_attempted = true;
  const auto before = static_cast<double>(std::time(nullptr));
  EXPECT_EQ(Change(PARAM_RECONNECT_BTN), PF_Err_NONE);
  const auto after = static_cast<double>(std::time(nullptr));
  EXPECT_FALSE(client_.Current()->launch_attempted);
  const PF_ParamDef& stamp = *params_[PARAM_CONNECTION_TIMESTAMP];
  EXPECT_GE(stamp.u.fs_d.value, before);
  EXPECT_LE(stamp.u.fs_d.value, after);
  EXPECT_EQ(stamp.uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
  EXPECT_TRUE(HandlesReleased());
}

// A new record starts with pending_style_change 1. The first action of any kind, here Reconnect,
// runs the style change once: it clears the pending flag, records a choice for the nonzero layer
// id 3, rewrites the preview, and flags the arbitrary-data parameter as changed.
TEST_F(UserActionTest, TheFirstActionOfANewInstanceRunsTheStyleLayerChangeOnce) {
  host_.DefaultInstance().layer_ids[PARAM_STYLE_LAYER] = 3;
  ASSERT_EQ(Record().pending_style_change, 1);
  EXPECT_EQ(Change(PARAM_RECONNECT_BTN), PF_Err_NONE);
  EXPECT_EQ(Record().pending_style_change, 0);
  EXPECT_EQ(Record().style_selected, 1);
  EXPECT_EQ(Record().preview[0], 30);
  EXPECT_EQ(params_[PARAM_ARB_DATA]->uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);

  // The next action is not a style change: the preview stays as it is.
  Record().preview[0] = 99;
  EXPECT_EQ(Change(PARAM_RECONNECT_BTN), PF_Err_NONE);
  EXPECT_EQ(Record().preview[0], 99);
  EXPECT_EQ(params_[PARAM_ARB_DATA]->uu.change_flags, 0);
  // Parameter 4 always runs it.
  host_.DefaultInstance().layer_ids[PARAM_STYLE_LAYER] = 0;
  EXPECT_EQ(Change(PARAM_STYLE_LAYER), PF_Err_NONE);
  EXPECT_EQ(Record().preview[0], 30);
  EXPECT_EQ(Record().style_selected, 0);
  EXPECT_TRUE(HandlesReleased());
}

// pending_style_change is cleared so no style change runs first, and lut_valid and preview_ready
// are set so a missed suppression would show. FailCall is armed for one call in each pass. The
// failure is returned, no save dialog appears, the record is unchanged, the UI refresh is still
// requested, and every handle is given back.
TEST_F(UserActionTest, AFailingAegpCallSuppressesMatchHereAndSaveLut) {
  Record().pending_style_change = 0;
  Record().lut_valid = 1;
  Record().preview_ready = 1;
  for (PF_ParamIndex index : {PARAM_MATCH_HERE_BTN, PARAM_SAVE_LUT_BTN}) {
    SCOPED_TRACE(index);
    AnsweredSaveDialog dialog(std::nullopt);
    host_.Faults().FailCall("AEGP_GetNewEffectForEffect", A_Err_GENERIC, 1);
    EXPECT_EQ(Change(index), A_Err_GENERIC);
    EXPECT_FALSE(dialog.WasShown());
    EXPECT_EQ(Record().lut_valid, 1);  // Match Here would have cleared it
    EXPECT_EQ(Record().preview_ready, 1);
    EXPECT_TRUE(out_data_.out_flags & PF_OutFlag_REFRESH_UI);
    EXPECT_TRUE(HandlesReleased());
  }
  EXPECT_TRUE(Logged(log_, "Error: A_Err_GENERIC (1)"));
}

// Releasing the AEGP effect handle never throws out of its scope: a throw
// there would end the host's process, all the more while another failure
// unwinds. Without the suite that disposes of it the handle is left to the
// host, and the log says so.
TEST_F(UserActionTest, AWithheldEffectSuiteNeverEndsTheHostsProcess) {
  // pending_style_change is cleared so that Reconnect does only its own work.
  Record().pending_style_change = 0;
  const std::string left = "Could not dispose of the AEGP effect handle: the AEGP Effect Suite is not available";
  // Withheld after the handle was obtained: nothing in Reconnect asks for it before.
  host_.Faults().MakeSuiteUnavailable(kAEGPEffectSuite, 2);
  // Reconnect still succeeds, because the failed disposal is logged instead of thrown.
  EXPECT_EQ(Change(PARAM_RECONNECT_BTN), PF_Err_NONE);
  EXPECT_TRUE(Logged(log_, left));
  EXPECT_EQ(host_.Handles().LockCount(record_handle_), 0);

  // While a missing suite of Match Here unwinds the action, that failure
  // is what reaches the caller.
  host_.Faults().MakeSuiteUnavailable(kAEGPLayerSuite, 11);
  // The layer suite's failure is the exception that escapes. The second logged disposal message
  // shows the effect handle's release was tried during the unwind without throwing. Both handles
  // are still unlocked afterwards.
  EXPECT_THROW(Change(PARAM_MATCH_HERE_BTN), A_long);
  const std::vector<std::string> lines = log_.Messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), left), 2);
  EXPECT_EQ(host_.Handles().LockCount(record_handle_), 0);
  EXPECT_EQ(host_.Handles().LockCount(global_handle_), 0);
}

// The dialog is answered with a path in a fresh folder. It must offer "LUT.cube" as the name, the
// file must appear at the answered path, and the record's parameter must be flagged as changed.
TEST_F(PremiereUserActionTest, SaveLutWritesTheFileAndMarksTheRecord) {
  Record().pending_style_change = 0;
  const auto folder = testing_support::UniqueTempFolder("save-lut");
  AnsweredSaveDialog dialog((folder / "look.cube").string());
  EXPECT_EQ(Change(PARAM_SAVE_LUT_BTN), PF_Err_NONE);
  EXPECT_EQ(dialog.OfferedName(), "LUT.cube");
  EXPECT_TRUE(std::filesystem::exists(folder / "look.cube"));
  EXPECT_EQ(params_[PARAM_ARB_DATA]->uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
  EXPECT_TRUE(HandlesReleased());
  std::filesystem::remove_all(folder);
}

// The style world is emptied, yet the change still records a choice and clears the pending flag.
// checked_out being empty shows no layer checkout was left open.
TEST_F(PremiereUserActionTest, AStyleChangeCountsAsAChoiceEvenForAnEmptyLayer) {
  host_.DefaultInstance().layer_worlds[PARAM_STYLE_LAYER] = PF_EffectWorld{};
  EXPECT_EQ(Change(PARAM_STYLE_LAYER), PF_Err_NONE);
  EXPECT_EQ(Record().style_selected, 1);
  EXPECT_EQ(Record().pending_style_change, 0);
  EXPECT_TRUE(host_.DefaultInstance().checked_out.empty());
  EXPECT_TRUE(HandlesReleased());
}

// ------------------------------------------------- style layer change

class StyleLayerChangeTest : public UserActionTest {
 protected:
  // Calls HandleStyleLayerChange directly, with a stack GlobalData and the effect handle the
  // user-action dispatch would pass. The handle is disposed of afterwards, so HandlesReleased can
  // require no outstanding AEGP objects.
  PF_Err ChangeStyle() {
    PF_InData in_data = InData();
    out_data_ = PF_OutData{};
    GlobalData global{kPluginId, &client_};
    // The effect handle the user-action dispatch would pass.
    AEGP_EffectRefH effect = nullptr;
    const auto* suite = static_cast<const AEGP_PFInterfaceSuite1*>(Suite(kAEGPPFInterfaceSuite, 1));
    EXPECT_EQ(suite->AEGP_GetNewEffectForEffect(kPluginId, in_data.effect_ref, &effect), A_Err_NONE);
    const PF_Err result = HandleStyleLayerChange(&in_data, &out_data_, params_.data(), &global, &Record(), effect);
    static_cast<const AEGP_EffectSuite2*>(Suite(kAEGPEffectSuite, 2))->AEGP_DisposeEffect(effect);
    return result;
  }
  // Acquires and releases at once through the registry and returns the pointer for use after the
  // release. This keeps the unreleased list empty for HandlesReleased.
  const void* Suite(const char* name, int version) {
    const void* suite = nullptr;
    host_.Suites().Acquire(name, version, &suite);
    host_.Suites().Release(name, version);
    return suite;
  }
};

// Covers a nonzero and a zero layer id. style_selected follows whether the id is nonzero,
// black_frame and preview_ready are cleared, and lut_valid stays 1. The whole preview, first and
// last byte, is rewritten from the memset 7. Both rerender and UI refresh are requested.
TEST_F(StyleLayerChangeTest, ClearsThePreviewAndRecordsTheChoiceButKeepsTheLut) {
  struct Case {
    A_long layer_id;
    std::uint8_t selected;
  };
  for (const Case& c : {Case{5, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.layer_id);
    host_.DefaultInstance().layer_ids[PARAM_STYLE_LAYER] = c.layer_id;
    StoredStateRecord& record = Record();
    record.black_frame = 1;
    record.preview_ready = 1;
    record.lut_valid = 1;
    std::memset(record.preview, 7, sizeof record.preview);
    EXPECT_EQ(ChangeStyle(), PF_Err_NONE);
    EXPECT_EQ(record.style_selected, c.selected);
    EXPECT_EQ(record.black_frame, 0);
    EXPECT_EQ(record.preview_ready, 0);
    EXPECT_EQ(record.lut_valid, 1);
    EXPECT_EQ(record.preview[0], 30);
    EXPECT_EQ(record.preview[sizeof record.preview - 1], 30);
    EXPECT_EQ(out_data_.out_flags & (PF_OutFlag_FORCE_RERENDER | PF_OutFlag_REFRESH_UI),
              PF_OutFlag_FORCE_RERENDER | PF_OutFlag_REFRESH_UI);
    EXPECT_TRUE(HandlesReleased());
  }
}

// With GetNewStreamValue failing once, the error is returned and logged, and no id is read, so
// style_selected falls to 0. The preview is still rewritten, and the stream is still disposed of.
TEST_F(StyleLayerChangeTest, AFailingStreamCallIsReturnedAndTheStreamStillDisposedOf) {
  host_.DefaultInstance().layer_ids[PARAM_STYLE_LAYER] = 5;
  Record().style_selected = 1;
  host_.Faults().FailCall("AEGP_GetNewStreamValue", A_Err_PARAMETER, 1);
  EXPECT_EQ(ChangeStyle(), A_Err_PARAMETER);
  EXPECT_EQ(Record().style_selected, 0);  // no layer id could be read
  EXPECT_EQ(Record().preview[0], 30);
  EXPECT_TRUE(HandlesReleased());
  EXPECT_TRUE(Logged(log_, "Error: A_Err_PARAMETER (3)"));
}

}  // namespace

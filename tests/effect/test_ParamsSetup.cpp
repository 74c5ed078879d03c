// The parameter list as the host receives it, and the UI updates that keep
// the controls' visibility and enabled state in step with the stored state.
#include <bit>
#include <regex>

#include "LifecycleTestSupport.h"
#include "host/ArbitraryData.h"

namespace {

using lifecycle_test::EffectInProject;
using lifecycle_test::EffectUnderHost;

// One parameter as the effect must declare it; label is compared only where it is not null, which
// in the table are the buttons' texts.
struct Declared {
  PF_ParamIndex index;
  PF_ParamType type;
  A_long disk_id;
  const char* name;
  const char* label;  // buttons
  PF_ParamFlags flags;
  PF_ParamUIFlags ui_flags;
  A_short ui_width, ui_height;
};

// Rows for indices 1 to 10; index 0 is the input layer that SetUp adds, so the host ends with 11
// parameters. The two arbitrary-data rows carry disk ids 3 and 9, the same numbers the test later
// expects as their arbitrary-data ids. Flag values are compared as raw numbers.
const Declared kDeclared[] = {
    {1, PF_Param_BUTTON, 7007, "We're here if you need us :)", "Help / Contact", 0x40, 0, 0, 0},
    {2, PF_Param_BUTTON, 7005, "Start QUILLON and then: ", "Reconnect", 0x40, 0, 0, 0},
    {3, PF_Param_FLOAT_SLIDER, 7006, "Connection Timestamp", nullptr, 0, 0, 0, 0},
    {4, PF_Param_LAYER, 1, "Color Style Image", nullptr, 0x40, 0, 0, 0},
    {5, PF_Param_NO_DATA, 6, "Style & Reference Images", nullptr, 0, 0x82, 300, 130},
    {6, PF_Param_BUTTON, 2, "", "Match Here", 0x40, 0x20, 0, 0},
    {7, PF_Param_BUTTON, 7, "", "Save LUT", 0x40, 0x20, 0, 0},
    {8, PF_Param_FLOAT_SLIDER, 8, "Intensity", nullptr, 0, 0, 0, 0},
    {9, PF_Param_ARBITRARY_DATA, 3, "ArbData_Old1", nullptr, 0x2, 0x208, 1, 1},
    {10, PF_Param_ARBITRARY_DATA, 9, "ArbData", nullptr, 0x2, 0x208, 1, 1},
};

class ParamsSetup : public EffectUnderHost {
 protected:
  // Global setup must succeed before any parameter can be declared, and the input layer is pushed
  // first so the effect's own parameters are appended from index 1, as kDeclared expects.
  void SetUp() override {
    ASSERT_EQ(Run(PF_Cmd_GLOBAL_SETUP).result, PF_Err_NONE);
    instance_.params.push_back(PF_ParamDef{});  // the input layer
    instance_.params[0].param_type = PF_Param_LAYER;
  }
  void TearDown() override {
    // The defaults the host was given are the host's to dispose of.
    for (std::size_t i = 1; i < instance_.params.size(); ++i) {
      // Index 0 is the layer and is skipped; only arbitrary-data parameters hold a default handle.
      if (instance_.params[i].param_type == PF_Param_ARBITRARY_DATA) {
        host::ArbitraryData(host_, instance_, static_cast<PF_ParamIndex>(i))
            .Dispose(instance_.params[i].u.arb_d.dephault);
      }
    }
    // Global setdown runs only after every default has been disposed, so those disposals happen
    // while the effect is still set up.
    Run(PF_Cmd_GLOBAL_SETDOWN);
  }
  host::EffectInstance instance_;
};

TEST_F(ParamsSetup, DeclaresTheParameterList) {
  // The instance is passed so the added parameters land in instance_.params and their disk ids in
  // disk_ids, both read below.
  const host::CommandOutcome setup = Run(PF_Cmd_PARAMS_SETUP, &instance_);
  ASSERT_EQ(setup.result, PF_Err_NONE);
  // 11 is the input layer plus the ten declared rows.
  EXPECT_EQ(setup.out_data.num_params, 11);
  ASSERT_EQ(instance_.params.size(), 11u);
  for (const Declared& d : kDeclared) {
    // Each parameter is looked up by its declared index, so a missing or reordered one fails on
    // that row, and SCOPED_TRACE names the row.
    const PF_ParamDef& param = instance_.params[static_cast<std::size_t>(d.index)];
    SCOPED_TRACE(d.index);
    EXPECT_EQ(param.param_type, d.type);
    EXPECT_EQ(instance_.disk_ids[d.index], d.disk_id);
    EXPECT_STREQ(param.name, d.name);
    EXPECT_EQ(param.flags, d.flags);
    EXPECT_EQ(param.ui_flags, d.ui_flags);
    EXPECT_EQ(param.ui_width, d.ui_width);
    EXPECT_EQ(param.ui_height, d.ui_height);
    // Only rows with a label are buttons; reading namesptr on another type would read a different
    // member of the union.
    if (d.label != nullptr) {
      EXPECT_STREQ(param.u.button_d.u.namesptr, d.label);
    }
  }
  const PF_FloatSliderDef& timestamp = instance_.params[3].u.fs_d;
  // The maximum is compared bit for bit through bit_cast rather than as a float, so any change to
  // its exact value fails, and the slider maximum must be that same value.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(timestamp.valid_max), 0x54146DF6u);
  EXPECT_EQ(timestamp.slider_max, timestamp.valid_max);
  EXPECT_EQ(timestamp.valid_min, 0.0f);
  EXPECT_EQ(timestamp.value, 0.0);
  EXPECT_EQ(timestamp.precision, 0);
  EXPECT_EQ(timestamp.display_flags, 0x0002);
  EXPECT_FLOAT_EQ(timestamp.curve_tolerance, 0.05f);
  const PF_FloatSliderDef& intensity = instance_.params[8].u.fs_d;
  EXPECT_EQ(intensity.valid_max, 200.0f);
  EXPECT_EQ(intensity.slider_max, 200.0f);
  EXPECT_EQ(intensity.value, 100.0);
  EXPECT_EQ(intensity.dephault, 100.0f);
  EXPECT_EQ(intensity.precision, 2);
  EXPECT_EQ(intensity.display_flags, 0x0200);
  EXPECT_EQ(instance_.params[4].u.ld.dephault, PF_LayerDefault_NONE);

  // Index 9 is the legacy record and index 10 the current one; each must carry exactly these
  // refcon values.
  const PF_ArbitraryDef& legacy = instance_.params[9].u.arb_d;
  const PF_ArbitraryDef& stored = instance_.params[10].u.arb_d;
  EXPECT_EQ(legacy.id, 3);
  EXPECT_EQ(stored.id, 9);
  EXPECT_EQ(legacy.refconPV, reinterpret_cast<void*>(0xDEADBEEFDEADBEEFull));
  EXPECT_EQ(stored.refconPV, reinterpret_cast<void*>(0xDEEEBEEEDEEEBEEEull));
  EXPECT_EQ(legacy.value, nullptr);
  EXPECT_EQ(stored.value, nullptr);
  // The current record's default must match ExpectedNewRecord byte for byte, while the legacy
  // default is checked only for its size.
  EXPECT_EQ(Bytes(stored.dephault), lifecycle_test::ExpectedNewRecord());
  EXPECT_EQ(Bytes(legacy.dephault).size(), 608666u);

  EXPECT_TRUE(instance_.custom_ui_registered);
  EXPECT_EQ(instance_.custom_ui.events, PF_CustomEFlag_EFFECT);
  EXPECT_EQ(instance_.custom_ui.comp_ui_width + instance_.custom_ui.layer_ui_width +
                instance_.custom_ui.preview_ui_width + instance_.custom_ui.reserved,
            0);
}

TEST_F(ParamsSetup, ARefusedParameterEndsTheSetUp) {
  // The host's add_param refuses with PF_Err_OUT_OF_MEMORY; the effect must stop declaring and
  // return that error.
  host_.Faults().FailCall("add_param", PF_Err_OUT_OF_MEMORY, 1);
  const host::CommandOutcome setup = Run(PF_Cmd_PARAMS_SETUP, &instance_);
  EXPECT_EQ(setup.result, PF_Err_OUT_OF_MEMORY);
  // Only the input layer from SetUp remains, so neither the refused parameter nor any later one
  // was added.
  EXPECT_EQ(instance_.params.size(), 1u);
  EXPECT_EQ(setup.out_data.num_params, 1);  // as the host passed it
}

// A legacy record that cannot be made: both records are still declared
// (without defaults), the failure is the result, the UI is not registered.
TEST_F(ParamsSetup, ADefaultThatCannotBeMadeIsReported) {
  // Locking a handle fails while a default is being made; all 11 parameters must still exist and
  // the result must be PF_Err_OUT_OF_MEMORY.
  host_.Faults().FailCall("host_lock_handle", 1, 1);
  const host::CommandOutcome setup = Run(PF_Cmd_PARAMS_SETUP, &instance_);
  EXPECT_EQ(setup.result, PF_Err_OUT_OF_MEMORY);
  ASSERT_EQ(instance_.params.size(), 11u);
  EXPECT_EQ(instance_.params[9].u.arb_d.dephault, nullptr);
  EXPECT_EQ(instance_.params[10].u.arb_d.dephault, nullptr);
  EXPECT_FALSE(instance_.custom_ui_registered);
  // The failure also reaches the log with its name and number.
  EXPECT_TRUE(Logged("Error: PF_Err_OUT_OF_MEMORY (4)"));
}

// ----------------------------------------------------------- UI updates

class ParamsUi : public EffectInProject {
 protected:
  // Both read bits of ui_flags on the instance's copy of the parameter, so they show what the last
  // update wrote.
  bool Hidden(PF_ParamIndex index) { return (Param(index).ui_flags & PF_PUI_INVISIBLE) != 0; }
  bool Disabled(PF_ParamIndex index) { return (Param(index).ui_flags & PF_PUI_DISABLED) != 0; }
  // Stream visibility is stored apart from the control's flags; a control is hidden everywhere
  // only when the update sets both.
  bool StreamHidden(PF_ParamIndex index) { return Instance().stream_flags[index].hidden; }
  // Each call runs one more UI update through the project and returns its outcome.
  host::CommandOutcome Update() { return project_->UpdateParamsUi(Effect()); }
};

TEST_F(ParamsUi, ANewInstanceShowsOnlyWhatCanBeUsed) {
  // The first update came with the instance.
  EXPECT_TRUE(Disabled(PARAM_MATCH_HERE_BTN));
  EXPECT_TRUE(Disabled(PARAM_SAVE_LUT_BTN));
  EXPECT_TRUE(Hidden(PARAM_CONNECTION_TIMESTAMP));
  EXPECT_TRUE(StreamHidden(PARAM_CONNECTION_TIMESTAMP));
  EXPECT_TRUE(Hidden(PARAM_RECONNECT_BTN));
  EXPECT_TRUE(StreamHidden(PARAM_RECONNECT_BTN));
  EXPECT_FALSE(Hidden(PARAM_INTENSITY));
  EXPECT_EQ(Record().style_selected, 0);
  // A further update also asks the host to redraw the UI and marks the stored record as changed,
  // so the host picks up the value written back.
  const host::CommandOutcome update = Update();
  EXPECT_EQ(update.result, PF_Err_NONE);
  EXPECT_NE(update.out_data.out_flags & PF_OutFlag_REFRESH_UI, 0);
  EXPECT_EQ(Param(PARAM_ARB_DATA).uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
}

// The workflow, step by step, as the flags of the stored state change.
TEST_F(ParamsUi, ButtonsFollowTheWorkflow) {
  // A small test picture becomes the style layer; the next update sets style_selected from it,
  // which enables Match Here.
  const A_long style = project_->AddLayer(lifecycle_test::TestPicture(5, 3), "style");
  std::string error;
  ASSERT_TRUE(project_->SetLayerParam(Effect(), PARAM_STYLE_LAYER, style, error));
  Update();
  EXPECT_EQ(Record().style_selected, 1);
  EXPECT_FALSE(Disabled(PARAM_MATCH_HERE_BTN));
  EXPECT_TRUE(Disabled(PARAM_SAVE_LUT_BTN));

  // Save LUT needs both preview_ready and lut_valid; with preview_ready alone it stays disabled.
  Record().preview_ready = 1;
  Update();
  EXPECT_TRUE(Disabled(PARAM_SAVE_LUT_BTN));  // pictures but no LUT yet
  // black_frame is set along with lut_valid to check that the same update clears it.
  Record().lut_valid = 1;
  Record().black_frame = 1;
  Update();
  EXPECT_FALSE(Disabled(PARAM_SAVE_LUT_BTN));
  EXPECT_EQ(Record().black_frame, 0);  // After Effects clears it at every update

  // Setting the layer parameter to 0 removes the style layer; the next update clears
  // style_selected and disables Match Here again.
  ASSERT_TRUE(project_->SetLayerParam(Effect(), PARAM_STYLE_LAYER, 0, error));
  Update();
  EXPECT_EQ(Record().style_selected, 0);
  EXPECT_TRUE(Disabled(PARAM_MATCH_HERE_BTN));
}

TEST_F(ParamsUi, ReconnectShowsAfterAStartAttempt) {
  // The flag lives on the shared client reached through Acquire, not in the stored record, so
  // visibility follows the client's state at each update.
  Global().client->Acquire()->launch_attempted = true;
  Update();
  EXPECT_FALSE(Hidden(PARAM_RECONNECT_BTN));
  EXPECT_FALSE(StreamHidden(PARAM_RECONNECT_BTN));
  // Showing the button leaves its name unchanged.
  EXPECT_STREQ(Param(PARAM_RECONNECT_BTN).name, "Start QUILLON and then: ");
  // The timestamp stays hidden whether or not a start was attempted.
  EXPECT_TRUE(Hidden(PARAM_CONNECTION_TIMESTAMP));
  // Clearing the flag hides the button again at the next update.
  Global().client->Acquire()->launch_attempted = false;
  Update();
  EXPECT_TRUE(Hidden(PARAM_RECONNECT_BTN));
}

// A failing stream read is the update's result; every AEGP handle is
// still disposed of (the host would report it otherwise).
TEST_F(ParamsUi, AFailingStreamReadIsReported) {
  // The first stream-value read fails; the update returns that error, logs it, and still marks the
  // record as changed.
  host_.Faults().FailCall("AEGP_GetNewStreamValue", A_Err_GENERIC, 1);
  EXPECT_EQ(Update().result, A_Err_GENERIC);
  EXPECT_TRUE(Logged("Error: A_Err_GENERIC (1)"));
  EXPECT_EQ(Param(PARAM_ARB_DATA).uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
}

class ParamsUiInPremiere : public ParamsUi {
 protected:
  void SetUp() override {
    // The application id must be set before the base SetUp, which creates the instance and runs
    // its first update.
    host_.Config().appl_id = PF_APPL_ID_PREMIERE;
    ParamsUi::SetUp();
  }
};

// Premiere Pro has no AEGP layer: only the controls themselves change, and
// the style-selected flag is left to the style layer change.
TEST_F(ParamsUiInPremiere, UpdatesTheControlsWithoutAegp) {
  // style_selected is set by hand because under Premiere Pro the update does not derive it from
  // the layer.
  Record().style_selected = 1;
  Update();
  EXPECT_FALSE(Disabled(PARAM_MATCH_HERE_BTN));
  EXPECT_TRUE(Hidden(PARAM_CONNECTION_TIMESTAMP));
  // No stream flags exist for the instance, and none of the listed versions of the four AEGP
  // suites was acquired.
  EXPECT_TRUE(Instance().stream_flags.empty());
  for (const char* suite : {kAEGPPFInterfaceSuite, kAEGPStreamSuite, kAEGPDynamicStreamSuite, kAEGPEffectSuite}) {
    for (const int version : {1, 2, 4, 5, 7, 10}) EXPECT_EQ(host_.Suites().AcquireCount(suite, version), 0) << suite;
  }
}

// --------------------------------------------------------- sequence data

class SequenceData : public EffectInProject {
 protected:
  // The sequence data must be a 255-byte block; the id is its text up to the first zero byte.
  std::string InstanceId(std::size_t effect = 0) {
    const std::vector<unsigned char> bytes = Bytes(Instance(effect).sequence_data);
    EXPECT_EQ(bytes.size(), 255u);
    return std::string(reinterpret_cast<const char*>(bytes.data()));
  }
};

TEST_F(SequenceData, EveryInstanceAndEveryResetupGetsANewId) {
  // The shape of a random (version 4) UUID in lowercase hex: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::size_t second = 0;
  std::string error;
  // A second instance of the effect on the same layer must get its own id.
  ASSERT_TRUE(project_->ApplyEffect(layer_, second, error)) << error;
  const std::string first_id = InstanceId(0), second_id = InstanceId(second);
  EXPECT_TRUE(std::regex_match(first_id, shape)) << first_id;
  EXPECT_TRUE(std::regex_match(second_id, shape)) << second_id;
  EXPECT_NE(first_id, second_id);
  // Resetup replaces the first instance's id with one unlike both earlier ids.
  Run(PF_Cmd_SEQUENCE_RESETUP, &Instance(0));
  const std::string third_id = InstanceId(0);
  EXPECT_TRUE(std::regex_match(third_id, shape));
  EXPECT_NE(third_id, first_id);
  EXPECT_NE(third_id, second_id);
}

TEST_F(SequenceData, WithoutMemoryTheInstanceKeepsWhatItHad) {
  const PF_Handle before = Instance().sequence_data;
  // Making the new handle fails; resetup still reports success, keeps the old sequence data handle
  // and logs why.
  host_.Faults().FailCall("host_new_handle", 1, 1);
  EXPECT_EQ(Run(PF_Cmd_SEQUENCE_RESETUP, &Instance()).result, PF_Err_NONE);
  EXPECT_EQ(Instance().sequence_data, before);
  EXPECT_TRUE(Logged("Could not create the sequence data"));
}

}  // namespace

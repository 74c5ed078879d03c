// Match Here in Premiere Pro through the stand-in host, against a fake
// companion on loopback: the request, the LUT stored in the record's order,
// every kind of answer that holds no usable LUT, black frames and failing
// captures that must send nothing.
#include "MatchHere.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "FakeMatchCompanion.h"
#include "WorkflowTestSupport.h"
#include "qln/Image.h"

namespace {

using testing_support::LogFolder;
using testing_support::ScopedEnv;
using workflow_test::FakeMatchCompanion;
using workflow_test::Logged;
using workflow_test::TestWorld;

// 32 * 32 * 32 grid points times three channels.
constexpr std::size_t kLutNumbers = 98304;

// Element k of the fake's LUT list.
float FakeLutNumber(std::size_t k) {
  // Every fifth element alternates between 0 and 1, and the rest are (k % 1000) / 1000. For
  // example, k = 3 gives 0.003, k = 5 gives 1 and k = 10 gives 0.
  return k % 5 == 0 ? static_cast<float>((k / 5) % 2) : static_cast<float>((k % 1000) / 1000.0);
}

// A check-out callback that counts the host's check-outs and can fail one.
struct CheckoutCounter {
  // This holds the host's own check-out, saved by Press before the counter replaces it, so every
  // call that is not failing is forwarded there.
  static inline decltype(PF_InteractCallbacks::checkout_param) host = nullptr;
  static inline int calls = 0;
  static inline int failing_call = 0;  // 1-based; 0: none fails
  static PF_Err Checkout(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long time, A_long step, A_u_long scale,
                         PF_ParamDef* param) {
    // The count goes up before the comparison, so failing_call = 3 fails exactly the third
    // check-out, and the host never sees that one.
    if (++calls == failing_call) return PF_Err_OUT_OF_MEMORY;
    return host(effect_ref, index, time, step, scale, param);
  }
};

class MatchHereTest : public ::testing::Test {
 protected:
  // One companion serves the whole suite, and each test points the effect at its port through
  // port_.
  static void SetUpTestSuite() { companion_ = new FakeMatchCompanion(); }
  static void TearDownTestSuite() {
    delete companion_;
    companion_ = nullptr;
  }

  // Members initialise in declaration order, so the port variable is set before the host and
  // record exist.
  MatchHereTest()
      : port_("TINTORA_COMPANION_PORT", std::to_string(companion_->port())),
        host_(host::HostConfig{PF_APPL_ID_PREMIERE}),
        state_(workflow_test::NewRecord()) {
    workflow_test::DeclareParams(host_.DefaultInstance());
    workflow_test::Fill(ref_, PF_Pixel8{255, 200, 100, 50});
    workflow_test::Fill(style_, PF_Pixel8{255, 10, 20, 30});
    host_.DefaultInstance().layer_worlds[PARAM_INPUT] = ref_.world;
    host_.DefaultInstance().layer_worlds[PARAM_STYLE_LAYER] = style_.world;
    // The sequence-data handle holds the instance id as text, which Press overwrites with the
    // scenario name.
    sequence_data_ = host_.Handles().New(255);
    CheckoutCounter::calls = 0;
    CheckoutCounter::failing_call = 0;
  }

  // Presses Match Here with the fake's case named in the instance id.
  PF_Err Press(const std::string& scenario) {
    auto* id = static_cast<char*>(host_.Handles().Lock(sequence_data_));
    // snprintf always ends the text with a zero, so a scenario name longer than 254 characters
    // would be cut.
    std::snprintf(id, 255, "%s", scenario.c_str());
    host_.Handles().Unlock(sequence_data_);
    PF_InData in_data = host_.NewInData();
    in_data.sequence_data = sequence_data_;
    CheckoutCounter::host = in_data.inter.checkout_param;
    in_data.inter.checkout_param = &CheckoutCounter::Checkout;
    out_data_ = PF_OutData{};
    CheckoutCounter::calls = 0;
    // The mark taken before the call makes CallsSent return only what this press sent.
    journal_mark_ = companion_->Mark();
    return HandleMatchHereButton(&in_data, &out_data_, nullptr, &global_, state_.get(), nullptr);
  }

  std::vector<QLN::Value> CallsSent() const { return companion_->CallsSince(journal_mark_); }

  // A record that held a match before: its flags must drop.
  void HoldEarlierMatch() {
    state_->lut_valid = 1;
    state_->preview_ready = 1;
    std::snprintf(state_->error_text, sizeof state_->error_text, "%s", "earlier error");
  }

  static inline FakeMatchCompanion* companion_ = nullptr;
  LogFolder log_;
  ScopedEnv port_;
  host::Host host_;
  TestWorld<PF_Pixel8> ref_{64, 36};
  TestWorld<PF_Pixel8> style_{40, 40};
  SharedCompanionClient client_;
  GlobalData global_{0, &client_};
  std::unique_ptr<StoredStateRecord> state_;
  PF_Handle sequence_data_ = nullptr;
  PF_OutData out_data_{};
  std::uintmax_t journal_mark_ = 0;
};

// The answer runs with blue slowest, while the record stores green slowest. For example, grid
// point (0, 1, 0) is answer triple 32 at float 96, but record float (1 * 32 + 0) * 32 * 3 = 3072.
TEST_F(MatchHereTest, StoresTheAnswersLutInTheRecordsOrder) {
  HoldEarlierMatch();
  ASSERT_EQ(Press("lut"), PF_Err_NONE);
  EXPECT_EQ(state_->lut_valid, 1);
  EXPECT_EQ(state_->preview_ready, 1);
  EXPECT_EQ(state_->black_frame, 0);
  EXPECT_STREQ(state_->error_text, "");
  // Grid point (ri, gi, bi) is answer triple (bi * 32 + gi) * 32 + ri.
  for (int gi = 0; gi < 32; ++gi) {
    for (int bi = 0; bi < 32; ++bi) {
      for (int ri = 0; ri < 32; ++ri) {
        const std::size_t answer = 3 * ((static_cast<std::size_t>(bi) * 32 + gi) * 32 + ri);
        const float* stored = state_->lut.values + 3 * ((static_cast<std::size_t>(gi) * 32 + bi) * 32 + ri);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(stored[c], FakeLutNumber(answer + c)) << ri << gi << bi << c;
      }
    }
  }
}

TEST_F(MatchHereTest, SendsTheInstanceIdAndBothCapturedImages) {
  ASSERT_EQ(Press("lut"), PF_Err_NONE);
  const std::vector<QLN::Value> calls = CallsSent();
  ASSERT_EQ(calls.size(), 1u);
  const QLN::Value& request = calls.front();
  EXPECT_EQ(request.get_string("function_name", ""), "match");
  const QLN::Value& args = request.get("args");
  EXPECT_EQ(args.get_string("instance_id", ""), "lut");
  const struct {
    const char* key;
    const float* buffer;
  } images[] = {{"ref_image", state_->reference_image}, {"style_image", state_->style_image}};
  for (const auto& expected : images) {
    SCOPED_TRACE(expected.key);
    const QLN::Image image = QLN::image_from_value(args.get("params").get(expected.key));
    // The 256 x 256 size is checked against both captures of different sizes. 3072 row bytes is
    // 256 pixels * 3 channels * 4-byte floats, and 196608 is 256 * 256 * 3.
    EXPECT_EQ(image.width, 256);
    EXPECT_EQ(image.height, 256);
    EXPECT_EQ(image.channels, 3);
    EXPECT_EQ(image.bit_depth, 16);
    EXPECT_EQ(image.rowbytes, 3072);
    EXPECT_EQ(image.pix_aspect_ratio, 1.0f);
    EXPECT_EQ(image.downsample, 1.0f);
    ASSERT_TRUE(image.holds_floats());
    ASSERT_EQ(image.float_samples().size(), 196608u);
    EXPECT_EQ(std::memcmp(image.float_samples().data(), expected.buffer, 196608 * sizeof(float)), 0);
  }
  // The reference fill has alpha 255 and red 200, so the first sample, red of the top-left pixel,
  // is 200 / 255.
  EXPECT_EQ(QLN::image_from_value(args.get("params").get("ref_image")).float_samples()[0], 200.0f / 255.0f);
}

TEST_F(MatchHereTest, AQueuedCallIsPolledForItsLut) {
  ASSERT_EQ(Press("lut_queued"), PF_Err_NONE);
  EXPECT_EQ(state_->lut_valid, 1);
  EXPECT_EQ(state_->lut.values[3], FakeLutNumber(3));
}

TEST_F(MatchHereTest, ARenderThreadSeesTheFlagOnlyWithTheWholeTable) {
  std::atomic<bool> stop{false};
  std::atomic<int> incomplete{0};
  std::atomic<bool> seen{false};
  const float last_expected = FakeLutNumber(kLutNumbers - 1);
  std::thread reader([&] {
    for (;;) {
      // One more look after the press has returned, however late this
      // thread got going: the flag is up by then.
      const bool last_look = stop.load();
      // The acquire load means that once the flag reads non-zero, the table's last value must
      // already be visible. A value still unwritten counts as incomplete.
      if (std::atomic_ref<std::uint8_t>(state_->lut_valid).load(std::memory_order_acquire) != 0) {
        seen = true;
        // The last grid point is the last one the handler writes.
        if (state_->lut.values[kLutNumbers - 1] != last_expected) ++incomplete;
        return;
      }
      if (last_look) return;
    }
  });
  const PF_Err result = Press("lut");
  stop = true;
  reader.join();
  EXPECT_EQ(result, PF_Err_NONE);
  EXPECT_TRUE(seen.load());
  EXPECT_EQ(incomplete.load(), 0);
}

TEST_F(MatchHereTest, NumbersSentAsFloat32AreStoredAsTheyAre) {
  HoldEarlierMatch();
  ASSERT_EQ(Press("lut_float32"), PF_Err_NONE);
  EXPECT_EQ(state_->lut_valid, 1);
  EXPECT_STREQ(state_->error_text, "");
  // Answer triple 1 (red 1, green 0, blue 0) is grid point (1, 0, 0).
  for (int c = 0; c < 3; ++c) EXPECT_EQ(state_->lut.values[3 + c], FakeLutNumber(3 + c)) << c;
}

TEST_F(MatchHereTest, AnswersWithoutAUsableLutStoreAnErrorTextAndNoTable) {
  // Three hundred characters, longer than the record's error text, to show the text is cut to its
  // first 255 while the log keeps it whole.
  const std::string text_300 = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
    return text;
  }();
  struct Case {
    std::string scenario;
    PF_Err result;
    std::string error_text;
    std::vector<std::string> logged;
    // An answer whose LUT cannot be stored leaves the earlier table valid;
    // the other failures drop the flag as Match Here began.
    std::uint8_t lut_valid = 0;
  };
  const std::string unknown = "Unknown error: invalid response from Python plugin";
  const std::string invalid = "Invalid LUT from the companion: ";
  const Case cases[] = {
      {
          "lut_short",
          PF_Err_INTERNAL_STRUCT_DAMAGED,
          invalid + "98303 numbers instead of 98304",
          {"LUT array size (98303) does not match expected size (98304)"},
          1,
      },
      {
          "lut_long",
          PF_Err_INTERNAL_STRUCT_DAMAGED,
          invalid + "98305 numbers instead of 98304",
          {"LUT array size (98305) does not match expected size (98304)"},
          1,
      },
      {"lut_nan", PF_Err_INTERNAL_STRUCT_DAMAGED, invalid + "element 7 is nan, not a finite number", {}, 1},
      {"lut_inf", PF_Err_INTERNAL_STRUCT_DAMAGED, invalid + "element 8 is inf, not a finite number", {}, 1},
      {"lut_huge", PF_Err_INTERNAL_STRUCT_DAMAGED, invalid + "element 9 is 1e+300, not a finite number", {}, 1},
      {"lut_string", PF_Err_INTERNAL_STRUCT_DAMAGED, invalid + "element 10 is '0.5', not a number", {}, 1},
      {"lut_nil", PF_Err_INTERNAL_STRUCT_DAMAGED, invalid + "element 11 is None, not a number", {}, 1},
      {"lut_bytes", PF_Err_NONE, unknown, {"LUT data is not an array. Received type: 5"}},
      {"lut_dict", PF_Err_NONE, unknown, {"LUT data is not an array. Received type: 7"}},
      {"answer_error", PF_Err_NONE, "style image is empty", {"Error from Python plugin: style image is empty"}},
      {"answer_error_300", PF_Err_NONE, text_300.substr(0, 255), {"Error from Python plugin: " + text_300}},
      {
          "outer_error",
          PF_Err_NONE,
          "outer failed",
          {"LUT data is not an array. Received type: 0", "Python error (outer): outer failed",
           "inner_result is not a Dict, type: 0"},
      },
      {
          "inner_error",
          PF_Err_NONE,
          "inner failed",
          {"LUT data is not an array. Received type: 0", "Python error (inner): inner failed"},
      },
      {"empty_then_outer", PF_Err_NONE, "outer text", {"Python error: ", "Python error (outer): outer text"}},
      {
          "no_result",
          PF_Err_NONE,
          unknown,
          {"LUT data is not an array. Received type: 0", "outer_result is not a Dict, type: 0",
           "inner_result is not a Dict, type: 0", "outer_result: None"},
      },
      {
          "wire_error",
          PF_Err_INTERNAL_STRUCT_DAMAGED,
          "plugin crashed",
          {"QLN Error in HandleMatchHereButton: plugin crashed [While doing the initial call]"},
      },
  };
  // A value no answer uses marks every float, so any write into the stored table during a failed
  // press is caught.
  for (std::size_t k = 0; k < kLutNumbers; ++k) state_->lut.values[k] = 0.25f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    HoldEarlierMatch();
    EXPECT_EQ(Press(c.scenario), c.result);
    EXPECT_EQ(state_->lut_valid, c.lut_valid);
    EXPECT_EQ(std::string(state_->error_text), c.error_text);
    for (const std::string& line : c.logged) EXPECT_TRUE(Logged(log_, line)) << line;
    // For invalid-LUT cases the stored error text itself must also appear in the log.
    if (c.error_text.rfind(invalid, 0) == 0) {
      EXPECT_TRUE(Logged(log_, c.error_text));
    }
    EXPECT_TRUE(std::all_of(state_->lut.values, state_->lut.values + kLutNumbers,
                            [](float v) { return v == 0.25f; }))
        << "the stored table was written";
  }
}

TEST_F(MatchHereTest, BlackFramesInPremiereSendNothing) {
  struct Case {
    const char* name;
    bool style_black, ref_black;
    // With a black style frame, its single check-out is the only one. Otherwise the reference
    // frame is checked out as well.
    int checkouts;  // the style frame is tested first, alone when black
  };
  const Case cases[] = {{"style black", true, false, 1}, {"reference black", false, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The style fill is all zero when black and otherwise has blue 30. The reference fill has red
    // 200 unless it is black.
    workflow_test::Fill(style_, PF_Pixel8{255, 0, 0, static_cast<A_u_char>(c.style_black ? 0 : 30)});
    workflow_test::Fill(ref_, PF_Pixel8{255, static_cast<A_u_char>(c.ref_black ? 0 : 200), 0, 0});
    HoldEarlierMatch();
    EXPECT_EQ(Press("lut"), PF_Err_NONE);
    EXPECT_EQ(CheckoutCounter::calls, c.checkouts);
    EXPECT_TRUE(CallsSent().empty());
    EXPECT_EQ(state_->black_frame, 1);
    EXPECT_EQ(state_->lut_valid, 0);
    EXPECT_EQ(state_->preview_ready, 0);
    EXPECT_TRUE(out_data_.out_flags & PF_OutFlag_REFRESH_UI);
    // An empty list means every frame checked out was checked in again.
    EXPECT_TRUE(host_.DefaultInstance().checked_out.empty());
  }
}

TEST_F(MatchHereTest, ANeverCapturedInstanceWhoseCaptureFailsSendsNothing) {
  // With the companion case "lut", the press returns the damaged-struct error rather than the
  // host's error, and nothing is sent.
  CheckoutCounter::failing_call = 3;  // after the two black-frame tests: the capture's first check-out
  EXPECT_EQ(Press("lut"), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(CallsSent().empty());
  EXPECT_EQ(state_->lut_valid, 0);
  EXPECT_TRUE(Logged(log_, "Error: PF_Err_OUT_OF_MEMORY (4)"));
  EXPECT_TRUE(Logged(log_, "No valid image data in buffers. Ref data: NO, Style data: NO"));
}

// The pictures of an earlier press are never sent for this one: a failing
// capture keeps the stored LUT and the flags as they were and says why.
TEST_F(MatchHereTest, AFailingCaptureAfterAnEarlierMatchSendsNothingAndKeepsTheLut) {
  ASSERT_EQ(Press("lut"), PF_Err_NONE);
  const float stored = state_->lut.values[3];
  CheckoutCounter::failing_call = 3;
  // Here, after an earlier match, the host's own error comes back from the press. The flags and
  // stored values stay as the first press left them.
  EXPECT_EQ(Press("lut_short"), PF_Err_OUT_OF_MEMORY);
  EXPECT_TRUE(CallsSent().empty());
  EXPECT_EQ(state_->lut_valid, 1);
  EXPECT_EQ(state_->preview_ready, 1);
  EXPECT_EQ(state_->lut.values[3], stored);
  EXPECT_STREQ(state_->error_text, "No pictures captured: the host refused a frame (PF_Err_OUT_OF_MEMORY (4))");
  EXPECT_TRUE(Logged(log_,
                     "Match Here sends nothing. No pictures captured: the host refused a frame "
                     "(PF_Err_OUT_OF_MEMORY (4))"));
}

TEST_F(MatchHereTest, ARecordOfAnOlderVersionGetsTheCurrentHeader) {
  std::snprintf(state_->product_id, sizeof state_->product_id, "%s", "Tintora 1.1");
  state_->version_minor = 1;
  EXPECT_EQ(Press("lut"), PF_Err_NONE);
  EXPECT_STREQ(state_->product_id, "Tintora");
  EXPECT_EQ(state_->version_minor, 4);
  // The older header is rewritten to the current product id and minor version 4, and the upgrade
  // is logged.
  EXPECT_TRUE(Logged(log_, "1.1 or older version of SequenceData detected; updating version"));
}

// A layer in a composition at 24 frames per second that starts 10 s into
// it; times are in units of 1/2400 s.
struct TestLayerTimes {
  // Values are in units of 1/2400 s. Time turns one into an A_Time with that scale.
  static inline A_long current = 0, in_point = 0, duration = 0;
  static inline A_Err in_point_failure = A_Err_NONE;
  static A_Err Time(A_long value, A_Time* time) {
    *time = A_Time{value, 2400};
    return A_Err_NONE;
  }
  static A_Err CurrentTime(AEGP_LayerH, AEGP_LTimeMode, A_Time* time) { return Time(current, time); }
  static A_Err InPoint(AEGP_LayerH, AEGP_LTimeMode, A_Time* time) {
    // The in point is still filled in even when in_point_failure is set, so only the returned
    // error tells the failure apart.
    Time(in_point, time);
    return in_point_failure;
  }
  static A_Err Duration(AEGP_LayerH, AEGP_LTimeMode, A_Time* time) { return Time(duration, time); }
  static A_Err ToCompTime(AEGP_LayerH, const A_Time* layer_time, A_Time* comp_time) {
    *comp_time = A_Time{layer_time->value + 10 * 2400, layer_time->scale};
    return A_Err_NONE;
  }
  static AEGP_LayerSuite11 Suite() {
    AEGP_LayerSuite11 suite{};
    suite.AEGP_GetLayerCurrentTime = CurrentTime;
    suite.AEGP_GetLayerInPoint = InPoint;
    suite.AEGP_GetLayerDuration = Duration;
    suite.AEGP_ConvertLayerToCompTime = ToCompTime;
    return suite;
  }
};

// Frames are comp time * 24 minus the 240-frame offset. Inside: 2 s becomes 12 s, 288 frames, so
// 48. Before the in point: 11 s gives 24, plus 0.5. At or past the out point, 1 + 5 = 6 s becomes
// 16 s, 384 - 240 = 144, minus 1 gives 143.
TEST(LayerFrame, FollowsTheCurrentTimeHeldBetweenInAndOutPoints) {
  LogFolder log;
  const AEGP_LayerSuite11 layers = TestLayerTimes::Suite();
  constexpr double kFps = 24.0;
  constexpr double kOffsetFrames = 240.0;  // the effect layer starts 10 s in
  struct Case {
    const char* name;
    double current_s, in_s, duration_s;
    double frame;
  };
  const Case cases[] = {
      {"inside", 2.0, 1.0, 5.0, 48.0},
      {"before the in point: the in point's frame + 0.5", 0.5, 1.0, 5.0, 24.5},
      {"after the out point: the out point's frame - 1", 7.0, 1.0, 5.0, 143.0},
      {"on the out point: the layer no longer shows, its last frame is taken", 6.0, 1.0, 5.0, 143.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seconds are converted to the 1/2400 units the suite reports, for example 2.0 s to 4800.
    TestLayerTimes::current = static_cast<A_long>(c.current_s * 2400);
    TestLayerTimes::in_point = static_cast<A_long>(c.in_s * 2400);
    TestLayerTimes::duration = static_cast<A_long>(c.duration_s * 2400);
    const auto [err, frame] = LayerFrame(layers, nullptr, kFps, kOffsetFrames);
    EXPECT_EQ(err, PF_Err_NONE);
    EXPECT_DOUBLE_EQ(frame, c.frame);
  }
  // A failing in point is returned as the error and logged by name. The flag is then reset for any
  // later test.
  TestLayerTimes::in_point_failure = A_Err_GENERIC;
  EXPECT_EQ(LayerFrame(layers, nullptr, kFps, kOffsetFrames).first, A_Err_GENERIC);
  TestLayerTimes::in_point_failure = A_Err_NONE;
  EXPECT_TRUE(Logged(log, "Error: A_Err_GENERIC (1)"));
}

}  // namespace

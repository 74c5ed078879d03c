// What a frame shows, by precedence: the connection card, the error card,
// the stored LUT at the Intensity, the select-a-layer card; with a fake
// companion on loopback answering the wake-up call "bump". Expected frames
// are computed from the rendering core's own routines over the same input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "LifecycleTestSupport.h"
#include "../support/ExpectedFrames.h"
#include "RenderFlow.h"
#include "QlnTestSupport.h"

namespace {

using lifecycle_test::EffectInProject;
using testing_support::ScopedEnv;

using testing_support::CardLines;
using testing_support::FillTestLut;
using testing_support::kConnectionCard;
using testing_support::kSelectLayerCard;
using testing_support::WorldPixels;

// Reads a world's pixels in its own format, so frames of any depth compare as plain byte vectors.
std::vector<unsigned char> Pixels(const host::OwnedWorld& world) { return WorldPixels(world.World(), world.Format()); }

class RenderFlow : public EffectInProject {
 protected:
  // companion_ is declared before port_, so it is already listening when the port variable is set
  // from its port.
  RenderFlow() : port_("TINTORA_COMPANION_PORT", std::to_string(companion_.port())) {}

  // Only the harness's own success is asserted here; the effect's result stays in frame.result for
  // each test to check. smart selects the smart render path or the classic one.
  host::FrameResult Render(int bits, bool smart = true) {
    std::string error;
    host::FrameResult frame;
    EXPECT_TRUE(project_->Render(Effect(), bits, host::FrameRequest{0, smart, 32}, frame, error)) << error;
    return frame;
  }

  // Expected frames are built from the layer's world at the same depth, so they start from the
  // same pixels the effect sees.
  const host::OwnedWorld& Input(int bits) { return *project_->LayerWorld(layer_, bits); }

  std::vector<unsigned char> ExpectedCard(int bits, const CardLines& card) {
    return Pixels(testing_support::ExpectedCard(Input(bits), card));
  }
  std::vector<unsigned char> ExpectedLut(int bits, float intensity) {
    return Pixels(testing_support::ExpectedLut(Input(bits), Record().lut, intensity));
  }

  // Counts every request the fake companion has received whose function_name is "bump"; a request
  // without a name reads as "" and is not counted. The count is cumulative, so tests compare
  // differences.
  int Bumps() {
    int bumps = 0;
    for (const QLN::Value& request : companion_.requests()) {
      bumps += request.get_string("function_name", "") == "bump" ? 1 : 0;
    }
    return bumps;
  }

  // Fills the record's LUT with the test LUT and marks it valid, the state in which a frame shows
  // the LUT.
  void StoreLut() {
    FillTestLut(Record().lut);
    Record().lut_valid = 1;
  }

  qln_test::FakeCompanion companion_;
  ScopedEnv port_;
};

TEST_F(RenderFlow, ANewInstanceShowsTheSelectCardAndWakesTheCompanion) {
  // At all three depths a new instance shows the select card without asking for a UI refresh.
  for (const int bits : {8, 16, 32}) {
    const host::FrameResult frame = Render(bits);
    EXPECT_EQ(frame.result, PF_Err_NONE) << bits;
    EXPECT_EQ(Pixels(frame.output), ExpectedCard(bits, kSelectLayerCard)) << bits;
    EXPECT_EQ(frame.out_flags & PF_OutFlag_REFRESH_UI, 0);
  }
  EXPECT_EQ(Bumps(), 3);  // one per frame
}

// The whole precedence, one stored state at a time.
TEST_F(RenderFlow, PrecedenceOfWhatAFrameShows) {
  // For each case: whether a start was attempted, the error text, whether a LUT is stored, the
  // expected card (none means the LUT), the bumps that frame should send, and whether it asks for
  // a UI refresh.
  struct Case {
    const char* what;
    bool launch_attempted;
    const char* error_text;
    bool lut;
    std::optional<CardLines> card;  // none: the LUT
    int bumps;
    bool refresh;
  };
  // The cases walk the precedence: a start attempt beats everything, then error text, then the
  // LUT, then the select card. Only the first line of the error text shows, so "boom\nmore" gives
  // "boom". A frame bumps the companion only with no LUT and no start attempt, and only the
  // connection card asks for a refresh.
  const Case cases[] = {
      {"connection card over everything", true, "boom", true, kConnectionCard, 0, true},
      {"error card over the LUT", false, "boom\nmore", true, CardLines{"Error in QUILLON Plugin", "boom", "Check logs for details"}, 0, false},
      {"error card without a LUT still wakes the companion", false, "boom", false,
       CardLines{"Error in QUILLON Plugin", "boom", "Check logs for details"}, 1, false},
      {"missing plug-in", false, "Plugin 'match' not found\ndetails", false,
       CardLines{"Python plugin not installed", "Plugin 'match' not found", "Please re-install the plugin"}, 1, false},
      {"one of the two words only", false, "Plugin failed", false,
       CardLines{"Error in QUILLON Plugin", "Plugin failed", "Check logs for details"}, 1, false},
      {"the LUT", false, "", true, std::nullopt, 0, false},
      {"select card", false, "", false, kSelectLayerCard, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Global().client->Acquire()->launch_attempted = c.launch_attempted;
    // The whole field is zeroed before the copy, so no bytes of an earlier, longer text remain
    // after the new terminator.
    std::memset(Record().error_text, 0, sizeof Record().error_text);
    std::strcpy(Record().error_text, c.error_text);
    if (c.lut) {
      StoreLut();
    } else {
      Record().lut_valid = 0;
    }
    const int bumps_before = Bumps();
    const host::FrameResult frame = Render(8);
    EXPECT_EQ(frame.result, PF_Err_NONE);
    // LUT cases are expected at Intensity 100, the parameter's default.
    const std::vector<unsigned char> expected = c.card ? ExpectedCard(8, *c.card) : ExpectedLut(8, 100.0f);
    EXPECT_EQ(Pixels(frame.output), expected);
    EXPECT_EQ(Bumps() - bumps_before, c.bumps);
    EXPECT_EQ((frame.out_flags & PF_OutFlag_REFRESH_UI) != 0, c.refresh);
  }
}

TEST_F(RenderFlow, TheStoredLutAtEveryDepthAndIntensity) {
  StoreLut();
  for (const int bits : {8, 16, 32}) {
    // 3 depths times 4 intensities times 2 render paths make 24 frames, each matched exactly
    // against the expected LUT frame, from 0 up to the maximum of 200.
    for (const float intensity : {0.0f, 37.5f, 100.0f, 200.0f}) {
      project_->SetFloatParam(Effect(), PARAM_INTENSITY, intensity);
      for (const bool smart : {true, false}) {
        const host::FrameResult frame = Render(bits, smart);
        EXPECT_EQ(frame.result, PF_Err_NONE);
        EXPECT_EQ(Pixels(frame.output), ExpectedLut(bits, intensity))
            << bits << " bits, intensity " << intensity << (smart ? " smart" : " classic");
      }
    }
  }
  EXPECT_EQ(Bumps(), 0);  // with a LUT the companion is left alone
}

// At 8 bits, intensity 0 must give the input exactly, not just close to it.
TEST_F(RenderFlow, AnEightBitFrameAtIntensityZeroIsTheInput) {
  StoreLut();
  project_->SetFloatParam(Effect(), PARAM_INTENSITY, 0.0);
  const host::FrameResult frame = Render(8);
  EXPECT_EQ(Pixels(frame.output), Pixels(Input(8)));
}

// Far zoomed out the card would be unreadable: the frame is the input.
TEST_F(RenderFlow, TinyDownsampleShowsTheInputWithoutCard) {
  // A 1/20 downsample in x alone is enough to drop the card and pass the input through unchanged.
  host_.Config().downsample_x = PF_RationalScale{1, 20};
  const host::FrameResult frame = Render(8);
  EXPECT_EQ(Pixels(frame.output), Pixels(Input(8)));
}

TEST_F(RenderFlow, AFailedParameterCheckoutFailsTheFrameAndChecksEverythingBackIn) {
  // First a parameter checkout fails and the frame returns that error; the list is then cleared so
  // the second frame fails only at the output checkout. The log is checked once after both frames,
  // and neither frame woke the companion.
  host_.Faults().FailCall("checkout_param", PF_Err_OUT_OF_MEMORY, 1);
  EXPECT_EQ(Render(8).result, PF_Err_OUT_OF_MEMORY);
  host_.Faults().Clear();
  host_.Faults().FailCall("checkout_output", PF_Err_INTERNAL_STRUCT_DAMAGED, 1);
  EXPECT_EQ(Render(8).result, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(Logged("Error: PF_Err_OUT_OF_MEMORY (4)"));
  EXPECT_EQ(Bumps(), 0);
}

TEST_F(RenderFlow, AnEmptyFrameMakesTheLutRefuse) {
  // A layer whose image has a zero dimension and no pixels gets its own instance with a valid LUT;
  // the harness render succeeds, but the effect refuses the frame with PF_Err_BAD_CALLBACK_PARAM.
  const A_long empty = project_->AddLayer(host::RgbaImage{0, 4, {}}, "empty");
  std::size_t index = 0;
  std::string error;
  ASSERT_TRUE(project_->ApplyEffect(empty, index, error)) << error;
  host::ProjectEffect& effect = project_->Effects()[index];
  FillTestLut(Record(index).lut);
  Record(index).lut_valid = 1;
  host::FrameResult frame;
  ASSERT_TRUE(project_->Render(effect, 8, {}, frame, error)) << error;
  EXPECT_EQ(frame.result, PF_Err_BAD_CALLBACK_PARAM);
}

// A loopback port where the system completes every connection but nothing
// ever reads a request or answers: a companion that hangs.
class SilentCompanion {
 public:
  // The zeroed address asks for port 0, so the system picks a free loopback port, read back with
  // getsockname. Connections wait in the backlog of listen and are never accepted, so a client
  // connects and then waits for an answer that never comes.
  SilentCompanion() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_, 64) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // If any step fails the constructor throws, so the test fails instead of running against a
      // socket that is not listening.
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentCompanion() { ::close(socket_); }
  // Copying is deleted so only one object ever closes the socket.
  SilentCompanion(const SilentCompanion&) = delete;
  SilentCompanion& operator=(const SilentCompanion&) = delete;
  int port() const { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

// An installation whose server starts and ends at once: the launch
// succeeds and nothing else ever listens.
class ShortLivedInstallation {
 public:
  // Builds the directory layout in a temporary directory, with a shell script that exits 0 as the
  // server, made executable through owner_all.
  ShortLivedInstallation() {
    std::filesystem::create_directories(dir_.path() / "QUILLON" / "Server");
    std::filesystem::create_directories(dir_.path() / "RenderEngine");
    const std::filesystem::path server = dir_.path() / "RenderEngine" / "QUILLON Server";
    qln_test::WriteFile(server, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(server, std::filesystem::perms::owner_all);
  }
  std::string root() const { return dir_.path().string(); }

 private:
  qln_test::TempDir dir_;
};

// A companion that takes the wake-up call and never answers holds the
// first frame without a LUT for the client's retry period and one stall
// of a try, not for ever; that frame and every later one, at once, show
// the connection card.
class RenderWithAHungCompanion : public EffectInProject {
 protected:
  // Members are built in declaration order, so companion_ and installation_ exist before the
  // variables that read their port and root are set; TMPDIR also points into that temporary
  // directory.
  SilentCompanion companion_;
  ShortLivedInstallation installation_;
  ScopedEnv port_{"TINTORA_COMPANION_PORT", std::to_string(companion_.port())};
  ScopedEnv install_{"ORVEL_INSTALL_PATH", installation_.root()};
  ScopedEnv temp_{"TMPDIR", installation_.root()};
};

TEST_F(RenderWithAHungCompanion, TheFirstFrameEndsInBoundedTimeAndTheNextAtOnce) {
  using Clock = std::chrono::steady_clock;
  // The first frame may take up to 25 seconds, the second only 2, so the second must not wait on
  // the companion again.
  for (const auto bound : {std::chrono::seconds(25), std::chrono::seconds(2)}) {
    const auto start = Clock::now();
    std::string error;
    host::FrameResult frame;
    ASSERT_TRUE(project_->Render(Effect(), 8, {}, frame, error)) << error;
    EXPECT_LT(Clock::now() - start, bound);
    EXPECT_EQ(frame.result, PF_Err_NONE);
    EXPECT_EQ(WorldPixels(frame.output.World(), frame.output.Format()),
              WorldPixels(testing_support::ExpectedCard(*project_->LayerWorld(layer_, 8), kConnectionCard).World(),
                          frame.output.Format()));
    // Both frames ask for a UI refresh.
    EXPECT_TRUE(frame.out_flags & PF_OutFlag_REFRESH_UI);
  }
  // The log says what the tries ended with.
  std::vector<std::string> lines = log_.Messages("Tintora_Adobe");
  const std::vector<std::string> more = log_.Messages();
  lines.insert(lines.end(), more.begin(), more.end());
  // Messages from the named log and the default log are merged; rfind with position 0 is a prefix
  // test, so one line must start with the render error and also name the timeout as the last
  // failure.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("QLN Error in UniversalRender: Could not reach server.", 0) == 0 &&
           line.find("Last failure: CURL Error: Timeout was reached") != std::string::npos;
  }));
}

// Rects are {left, top, right, bottom}. In the first case the union takes left min(0,5)=0, top
// min(0,-2)=-2, right max(10,20)=20, bottom max(10,8)=10, giving {0,-2,20,10}. A rect of zero
// width counts as empty on either side.
TEST(UnionRect, GrowsToHoldBothUnlessOneIsEmpty) {
  struct Case {
    PF_LRect target, other, expected;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, -2, 20, 8}, {0, -2, 20, 10}},
      {{0, 0, 0, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},  // empty target takes the other
      {{3, 3, 3, 9}, {1, 2, 3, 4}, {1, 2, 3, 4}},  // zero width is empty too
      {{1, 2, 3, 4}, {5, 5, 5, 9}, {1, 2, 3, 4}},  // an empty other changes nothing
  };
  for (const Case& c : cases) {
    PF_LRect target = c.target;
    UnionRect(target, c.other);
    // std::tie lets one assertion compare all four sides.
    EXPECT_EQ(std::tie(target.left, target.top, target.right, target.bottom),
              std::tie(c.expected.left, c.expected.top, c.expected.right, c.expected.bottom));
  }
}

}  // namespace

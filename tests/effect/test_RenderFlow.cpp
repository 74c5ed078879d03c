// What a frame shows, by precedence: the connection card, the error card,
// the stored LUT at the Intensity, the select-a-layer card; with a fake
// companion on loopback answering the wake-up call "bump". Expected frames
// are computed from the rendering core's own routines over the same input.
#include <algorithm>

#include "LifecycleTestSupport.h"
#include "RenderFlow.h"
#include "render/ImageCopy.h"
#include "render/LutKernel.h"
#include "render/MessageCard.h"
#include "test_support.h"

namespace {

using lifecycle_test::EffectInProject;
using testing_support::ScopedEnv;

struct Card {
  std::string title, second, third;
};
const Card kSelectCard{"Select a layer and then press \"Match Here\".", "", ""};
const Card kConnectionCard{"Can't connect to the QUILLON", "Please start or restart it.",
                           "Then, click the Reconnect button from this plugin."};

// A LUT that moves every colour: red and blue swapped, green inverted.
void FillTestLut(render::LutStrip& lut) {
  for (int g = 0; g < 32; ++g) {
    for (int b = 0; b < 32; ++b) {
      for (int r = 0; r < 32; ++r) {
        float* entry = &lut.values[render::LutStripTriple(r, g, b)];
        entry[0] = static_cast<float>(b) / 31.0f;
        entry[1] = 1.0f - static_cast<float>(g) / 31.0f;
        entry[2] = static_cast<float>(r) / 31.0f;
      }
    }
  }
}

std::vector<unsigned char> Pixels(const PF_EffectWorld& world, PF_PixelFormat format) {
  std::vector<unsigned char> pixels;
  const std::size_t row = static_cast<std::size_t>(world.width) * host::BytesPerPixel(format);
  for (A_long y = 0; y < world.height; ++y) {
    const auto* start = static_cast<const unsigned char*>(world.data) + static_cast<std::ptrdiff_t>(y) * world.rowbytes;
    pixels.insert(pixels.end(), start, start + row);
  }
  return pixels;
}

class RenderFlow : public EffectInProject {
 protected:
  RenderFlow() : port_("TINTORA_COMPANION_PORT", std::to_string(companion_.port())) {}

  host::FrameResult Render(int bits, bool smart = true) {
    std::string error;
    host::FrameResult frame;
    EXPECT_TRUE(project_->Render(Effect(), bits, host::FrameRequest{0, smart, 3}, frame, error)) << error;
    return frame;
  }

  const host::OwnedWorld& Input(int bits) { return *project_->LayerWorld(layer_, bits); }

  // The input with a card drawn over it, as the effect should render it.
  std::vector<unsigned char> ExpectedCard(int bits, const Card& card, float scale = 1.0f) {
    const host::OwnedWorld& input = Input(bits);
    host::OwnedWorld output(input.World().width, input.World().height, input.Format());
    const PF_EffectWorld& world = input.World();
    QLN::Image image(static_cast<std::uint16_t>(world.width), static_cast<std::uint16_t>(world.height), 3,
                     static_cast<std::uint16_t>(bits), 1.0f, static_cast<std::uint16_t>(world.rowbytes), scale);
    EXPECT_EQ(render::CopyWorldToImage(world, image, input.Format()), PF_Err_NONE);
    render::DrawMessageCard(image, card.title, card.second, card.third, true, scale);
    EXPECT_EQ(render::CopyImageToWorld(image, output.World(), input.Format()), PF_Err_NONE);
    return Pixels(output.World(), input.Format());
  }

  std::vector<unsigned char> ExpectedLut(int bits, float intensity) {
    const host::OwnedWorld& input = Input(bits);
    host::OwnedWorld output(input.World().width, input.World().height, input.Format());
    const render::LutSampler sampler =
        render::LutSampler::ForStrip(Record().lut, render::StrengthFromIntensity(intensity));
    EXPECT_FALSE(render::ApplyLut(sampler, input.World(), output.World(), input.Format()));
    return Pixels(output.World(), input.Format());
  }

  int Bumps() {
    int bumps = 0;
    for (const QLN::Value& request : companion_.requests()) {
      bumps += request.get_string("function_name", "") == "bump" ? 1 : 0;
    }
    return bumps;
  }

  void StoreLut() {
    FillTestLut(Record().lut);
    Record().lut_valid = 1;
  }

  qln_test::FakeCompanion companion_;
  ScopedEnv port_;
};

TEST_F(RenderFlow, ANewInstanceShowsTheSelectCardAndWakesTheCompanion) {
  for (const int bits : {8, 16, 32}) {
    const host::FrameResult frame = Render(bits);
    EXPECT_EQ(frame.result, PF_Err_NONE) << bits;
    EXPECT_EQ(Pixels(frame.output.World(), frame.output.Format()), ExpectedCard(bits, kSelectCard)) << bits;
    EXPECT_EQ(frame.out_flags & PF_OutFlag_REFRESH_UI, 0);
  }
  EXPECT_EQ(Bumps(), 3);  // one per frame
}

// The whole precedence, one stored state at a time.
TEST_F(RenderFlow, PrecedenceOfWhatAFrameShows) {
  struct Case {
    const char* what;
    bool launch_attempted;
    const char* error_text;
    bool lut;
    std::optional<Card> card;  // none: the LUT
    int bumps;
    bool refresh;
  };
  const Case cases[] = {
      {"connection card over everything", true, "boom", true, kConnectionCard, 0, true},
      {"error card over the LUT", false, "boom\nmore", true, Card{"Error in QUILLON Plugin", "boom", "Check logs for details"}, 0, false},
      {"error card without a LUT still wakes the companion", false, "boom", false,
       Card{"Error in QUILLON Plugin", "boom", "Check logs for details"}, 1, false},
      {"missing plug-in", false, "Plugin 'match' not found\ndetails", false,
       Card{"Python plugin not installed", "Plugin 'match' not found", "Please re-install the plugin"}, 1, false},
      {"one of the two words only", false, "Plugin failed", false,
       Card{"Error in QUILLON Plugin", "Plugin failed", "Check logs for details"}, 1, false},
      {"the LUT", false, "", true, std::nullopt, 0, false},
      {"select card", false, "", false, kSelectCard, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Global().client->Acquire()->launch_attempted = c.launch_attempted;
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
    const std::vector<unsigned char> expected = c.card ? ExpectedCard(8, *c.card) : ExpectedLut(8, 100.0f);
    EXPECT_EQ(Pixels(frame.output.World(), frame.output.Format()), expected);
    EXPECT_EQ(Bumps() - bumps_before, c.bumps);
    EXPECT_EQ((frame.out_flags & PF_OutFlag_REFRESH_UI) != 0, c.refresh);
  }
}

TEST_F(RenderFlow, TheStoredLutAtEveryDepthAndIntensity) {
  StoreLut();
  for (const int bits : {8, 16, 32}) {
    for (const float intensity : {0.0f, 37.5f, 100.0f, 200.0f}) {
      project_->SetFloatParam(Effect(), PARAM_INTENSITY, intensity);
      for (const bool smart : {true, false}) {
        const host::FrameResult frame = Render(bits, smart);
        EXPECT_EQ(frame.result, PF_Err_NONE);
        EXPECT_EQ(Pixels(frame.output.World(), frame.output.Format()), ExpectedLut(bits, intensity))
            << bits << " bits, intensity " << intensity << (smart ? " smart" : " classic");
      }
    }
  }
  EXPECT_EQ(Bumps(), 0);  // with a LUT the companion is left alone
}

TEST_F(RenderFlow, AnEightBitFrameAtIntensityZeroIsTheInput) {
  StoreLut();
  project_->SetFloatParam(Effect(), PARAM_INTENSITY, 0.0);
  const host::FrameResult frame = Render(8);
  EXPECT_EQ(Pixels(frame.output.World(), frame.output.Format()), Pixels(Input(8).World(), Input(8).Format()));
}

// Far zoomed out the card would be unreadable: the frame is the input.
TEST_F(RenderFlow, TinyDownsampleShowsTheInputWithoutCard) {
  host_.Config().downsample_x = PF_RationalScale{1, 20};
  const host::FrameResult frame = Render(8);
  EXPECT_EQ(Pixels(frame.output.World(), frame.output.Format()), Pixels(Input(8).World(), Input(8).Format()));
}

TEST_F(RenderFlow, AFailedParameterCheckoutFailsTheFrameAndChecksEverythingBackIn) {
  host_.Faults().FailCall("checkout_param", PF_Err_OUT_OF_MEMORY, 1);
  EXPECT_EQ(Render(8).result, PF_Err_OUT_OF_MEMORY);
  host_.Faults().Clear();
  host_.Faults().FailCall("checkout_output", PF_Err_INTERNAL_STRUCT_DAMAGED, 1);
  EXPECT_EQ(Render(8).result, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(Logged("Error: PF_Err_OUT_OF_MEMORY (4)"));
  EXPECT_EQ(Bumps(), 0);
}

TEST_F(RenderFlow, AnEmptyFrameMakesTheLutRefuse) {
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

TEST(UnionRect, GrowsToHoldBothUnlessOneIsEmpty) {
  struct Case {
    PF_LRect target, other, expected;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, -2, 20, 8}, {0, -2, 20, 10}},
      {{0, 0, 0, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},      // empty target takes the other
      {{3, 3, 3, 9}, {1, 2, 3, 4}, {1, 2, 3, 4}},      // zero width is empty too
      {{1, 2, 3, 4}, {5, 5, 5, 9}, {1, 2, 3, 4}},      // an empty other changes nothing
  };
  for (const Case& c : cases) {
    PF_LRect target = c.target;
    UnionRect(target, c.other);
    EXPECT_EQ(std::tie(target.left, target.top, target.right, target.bottom),
              std::tie(c.expected.left, c.expected.top, c.expected.right, c.expected.bottom));
  }
}

}  // namespace

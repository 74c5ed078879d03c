// The workflow through the stand-in host with the real effect library.
// Match Here against a fake companion on loopback: the pictures the
// companion receives are the ones the layers show, at every depth in
// Premiere Pro, and in After Effects at the frames the playhead picks around
// the style layer's in and out points. The effect panel as the host renders
// it, for each state of the workflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../effect/FakeMatchCompanion.h"
#include "../support/LogFolder.h"
#include "Params.h"
#include "host/Host.h"
#include "StoredStateRecord.h"
#include "host/Images.h"
#include "host/PanelDrawing.h"
#include "host/Project.h"
#include "host/VideoClip.h"
#include "qln/Image.h"

namespace {

using testing_support::LogFolder;
using testing_support::ScopedEnv;
using workflow_test::FakeMatchCompanion;

// Frames of 256 x 256 pixels: every capture sample lands on one pixel.
constexpr int kSide = 256;

// A picture whose channels differ per pixel, spread over low .. high (values
// outside 0 .. 1 exist only in float worlds).
host::RgbaImage Picture(int seed, float low, float high) {
  host::RgbaImage image;
  image.width = image.height = kSide;
  const auto spread = [&](int level) { return low + (high - low) * static_cast<float>(level % 256) / 255.0f; };
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      image.rgba.insert(image.rgba.end(),
                        {spread(x * 37 + seed), spread(y * 53 + 7 * seed), spread(x * y + 11 * seed), 1.0f});
    }
  }
  return image;
}

// One colour all over: the frames of a sequence tell themselves apart.
host::RgbaImage Flat(float red, float green, float blue) {
  host::RgbaImage image;
  image.width = image.height = kSide;
  for (int i = 0; i < kSide * kSide; ++i) image.rgba.insert(image.rgba.end(), {red, green, blue, 1.0f});
  return image;
}

// What the capture must make of a world's pixels: red, green and blue of
// each, in 0 .. 1 (8-bit levels / 255, 16-bit levels / 32768 with white
// as the most, floats clamped).
std::vector<float> CapturedFrom(const host::OwnedWorld& owned) {
  const PF_EffectWorld& world = owned.World();
  const int depth = host::BytesPerPixel(owned.Format());
  std::vector<float> samples;
  for (A_long y = 0; y < world.height; ++y) {
    const char* row = static_cast<const char*>(world.data) + static_cast<std::ptrdiff_t>(y) * world.rowbytes;
    for (A_long x = 0; x < world.width; ++x) {
      if (depth == 4) {
        const auto* pixel = reinterpret_cast<const PF_Pixel8*>(row) + x;
        for (const A_u_char level : {pixel->red, pixel->green, pixel->blue}) samples.push_back(level / 255.0f);
      } else if (depth == 8) {
        const auto* pixel = reinterpret_cast<const PF_Pixel16*>(row) + x;
        for (const A_u_short level : {pixel->red, pixel->green, pixel->blue}) {
          samples.push_back(static_cast<float>(std::min<A_u_short>(level, 32768)) / 32768.0f);
        }
      } else {
        const auto* pixel = reinterpret_cast<const PF_PixelFloat*>(row) + x;
        for (const float value : {pixel->red, pixel->green, pixel->blue}) samples.push_back(std::clamp(value, 0.0f, 1.0f));
      }
    }
  }
  return samples;
}

// How many samples differ, and the first that does.
std::string Differences(const std::vector<float>& got, const std::vector<float>& want) {
  if (got.size() != want.size()) return std::to_string(got.size()) + " samples instead of " + std::to_string(want.size());
  std::size_t count = 0, first = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i] && count++ == 0) first = i;
  }
  if (count == 0) return {};
  return std::to_string(count) + " samples differ; sample " + std::to_string(first) + " is " +
         std::to_string(got[first]) + ", the layer shows " + std::to_string(want[first]);
}

struct Received {
  std::vector<float> reference, style;
};

class MatchWorkflow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { companion_ = new FakeMatchCompanion(); }
  static void TearDownTestSuite() {
    delete companion_;
    companion_ = nullptr;
  }

  MatchWorkflow()
      : port_("TINTORA_COMPANION_PORT", std::to_string(companion_->port())),
        // Nothing real is ever started: the fake answers.
        install_("ORVEL_INSTALL_PATH", (log_.Root() / "no-installation").string()) {}

  void TearDown() override {
    if (project_) {
      project_->Close();
      for (const std::string& misuse : project_->Misuses()) ADD_FAILURE() << misuse;
      project_.reset();
    }
    if (host_) Run(PF_Cmd_GLOBAL_SETDOWN);
  }

  // The effect loaded and set up globally, an empty project.
  void Start(A_long appl_id) {
    host_ = std::make_unique<host::Host>(host::HostConfig{appl_id});
    std::string error;
    ASSERT_TRUE(host_->Load(TINTORA_LIBRARY_PATH, error)) << error;
    ASSERT_EQ(Run(PF_Cmd_GLOBAL_SETUP).result, PF_Err_NONE);
    project_ = std::make_unique<host::Project>(*host_);
  }

  // The effect on `reference` with `style` as its colour style layer, the
  // layers' worlds at `bits`.
  void Apply(A_long reference, A_long style, int bits) {
    std::string error;
    ASSERT_TRUE(project_->ApplyEffect(reference, effect_, error)) << error;
    ASSERT_TRUE(project_->SetLayerParam(Effect(), PARAM_STYLE_LAYER, style, error)) << error;
    ASSERT_TRUE(project_->PrepareLayerWorlds(Effect(), bits, error)) << error;
  }

  host::ProjectEffect& Effect() { return project_->Effects().at(effect_); }

  host::CommandOutcome Run(PF_Cmd cmd, void* extra = nullptr) {
    host::CommandArgs args;
    args.instance = project_ && cmd == PF_Cmd_USER_CHANGED_PARAM ? Effect().instance.get() : nullptr;
    args.extra = extra;
    host::CommandOutcome outcome = host_->Run(cmd, args);
    for (const std::string& misuse : outcome.misuses) ADD_FAILURE() << misuse;
    return outcome;
  }

  PF_Err Press(PF_ParamIndex index) {
    PF_UserChangedParamExtra extra{index};
    return Run(PF_Cmd_USER_CHANGED_PARAM, &extra).result;
  }

  // Presses Match Here; the two pictures of the request the companion
  // received, if one was sent.
  std::optional<Received> MatchHere() {
    const std::uintmax_t mark = companion_->Mark();
    Press(PARAM_MATCH_HERE_BTN);
    const std::vector<QLN::Value> calls = companion_->CallsSince(mark);
    if (calls.empty()) return std::nullopt;
    const QLN::Value& params = calls.back().get("args").get("params");
    const auto samples = [&](const char* key) {
      const QLN::Image image = QLN::image_from_value(params.get(key));
      return std::vector<float>(image.float_samples().begin(), image.float_samples().end());
    };
    return Received{samples("ref_image"), samples("style_image")};
  }

  static inline FakeMatchCompanion* companion_ = nullptr;
  LogFolder log_;
  ScopedEnv port_, install_;
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<host::Project> project_;
  std::size_t effect_ = 0;
};

TEST_F(MatchWorkflow, PremiereCapturesEveryDepthAsTheLayersShowIt) {
  Start(PF_APPL_ID_PREMIERE);
  const A_long reference = project_->AddLayer(Picture(1, -0.25f, 1.5f), "reference");
  const A_long style = project_->AddLayer(Picture(2, 0.0f, 1.0f), "style");
  Apply(reference, style, 8);
  ASSERT_EQ(Press(PARAM_STYLE_LAYER), PF_Err_NONE);
  for (const int bits : {8, 16, 32}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    std::string error;
    ASSERT_TRUE(project_->PrepareLayerWorlds(Effect(), bits, error)) << error;
    const std::optional<Received> received = MatchHere();
    ASSERT_TRUE(received) << "nothing was sent";
    EXPECT_EQ(Differences(received->reference, CapturedFrom(*project_->LayerWorld(reference, bits))), "");
    EXPECT_EQ(Differences(received->style, CapturedFrom(*project_->LayerWorld(style, bits))), "");
  }
}

// A clip's frame handed over as an 8-bit world (the match's own path) is
// the layer's picture: 8-bit frames see that very world, the other depths
// a world made from it, and what the effect captures (in Premiere Pro, from
// the layer's world at the depth) is the new frame.
TEST_F(MatchWorkflow, ALayerGivenAnEightBitWorldShowsItAtEveryDepth) {
  Start(PF_APPL_ID_PREMIERE);
  const A_long reference = project_->AddLayer(Picture(1, 0.0f, 1.0f), "reference");
  const A_long style = project_->AddLayer(Picture(2, 0.0f, 1.0f), "style");
  Apply(reference, style, 8);
  ASSERT_EQ(Press(PARAM_STYLE_LAYER), PF_Err_NONE);
  const host::RgbaImage next = Picture(5, 0.0f, 1.0f);
  std::string error;
  host::OwnedWorld given = host::WorldFromImage(next, PF_PixelFormat_ARGB32);
  const void* const pixels = given.World().data;
  ASSERT_TRUE(project_->ReplaceLayerWorld(reference, given, 8, error)) << error;
  EXPECT_EQ(project_->LayerWorld(reference, 8)->World().data, pixels);  // the world itself, not a copy
  EXPECT_NE(given.World().data, pixels);                                // the one the layer held before
  const host::OwnedWorld eight = host::WorldFromImage(next, PF_PixelFormat_ARGB32);
  for (const int bits : {8, 16, 32}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    ASSERT_TRUE(project_->PrepareLayerWorlds(Effect(), bits, error)) << error;
    const host::OwnedWorld want = host::WorldFromImage(host::ImageFromWorld(eight.World(), eight.Format()),
                                                       host::PixelFormatForBits(bits, true));
    EXPECT_EQ(Differences(CapturedFrom(*project_->LayerWorld(reference, bits)), CapturedFrom(want)), "");
    const std::optional<Received> received = MatchHere();
    ASSERT_TRUE(received) << "nothing was sent";
    EXPECT_EQ(Differences(received->reference, CapturedFrom(want)), "");
  }
  // A world of another size or depth is refused and the layer keeps its picture.
  const struct {
    host::OwnedWorld world;
    const char* reason;
  } refused[] = {{host::OwnedWorld(kSide - 1, kSide, PF_PixelFormat_ARGB32), "another size"},
                 {host::OwnedWorld(kSide, kSide, PF_PixelFormat_ARGB64), "not a world of 8 bits"}};
  for (const auto& c : refused) {
    host::OwnedWorld copy(c.world.World().width, c.world.World().height, c.world.Format());
    EXPECT_FALSE(project_->ReplaceLayerWorld(reference, copy, 8, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  EXPECT_EQ(Differences(CapturedFrom(*project_->LayerWorld(reference, 8)), CapturedFrom(eight)), "");
}

// A LUT that moves every colour (red and blue swapped, green inverted),
// stored in the instance as Match Here stores one.
void StoreLut(host::Host& host, host::Project& project, host::ProjectEffect& effect) {
  const PF_Handle handle = project.ArbValue(effect, PARAM_ARB_DATA);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(host.Handles().Size(handle), sizeof(StoredStateRecord));
  auto* record = static_cast<StoredStateRecord*>(host.Handles().Lock(handle));
  for (int g = 0; g < render::kLutGridSize; ++g) {
    for (int b = 0; b < render::kLutGridSize; ++b) {
      for (int r = 0; r < render::kLutGridSize; ++r) {
        float* entry = &record->lut.values[render::LutStripTriple(r, g, b)];
        const float top = static_cast<float>(render::kLutGridSize - 1);
        entry[0] = static_cast<float>(b) / top, entry[1] = 1.0f - static_cast<float>(g) / top;
        entry[2] = static_cast<float>(r) / top;
      }
    }
  }
  record->lut_valid = 1;
  host.Handles().Unlock(handle);
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A graded clip rendered band by band, each band written into the clip as
// it comes, is the clip rendered and written a whole frame at a time, to
// the byte: at every depth, through smart and classic rendering, at an odd
// size whose last band is short and whose frames the encoder pads to even
// sides. So is the match's route, where each band is also decoded alone:
// rows of the reader's samples, rendered over the instance as a frame of
// their own.
TEST_F(MatchWorkflow, AClipRenderedInBandsIsTheClipRenderedWhole) {
  const std::filesystem::path source = log_.Root() / "source.mkv";
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=97x75:rate=12 "
      "-frames:v 3 -c:v ffv1 -pix_fmt yuv420p " +
      source.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  Start(PF_APPL_ID_AFTER_EFFECTS);
  std::string error;
  host::ClipReader first;
  host::RgbaImage picture;
  ASSERT_TRUE(first.Open(source, error) && first.ReadFrame(picture, error)) << error;
  const A_long reference = project_->AddLayer(picture, "source.mkv");
  const A_long style = project_->AddLayer(Picture(2, 0.0f, 1.0f), "style");
  Apply(reference, style, 8);
  StoreLut(*host_, *project_, Effect());

  constexpr A_long kBandRows = 16;  // 75 rows: four bands of 16 and one of 11
  for (const int bits : {8, 16, 32}) {
    for (const bool smart : {true, false}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + (smart ? "smart" : "classic") + " render");
      const host::FrameRequest request{0, smart, 0};
      // Every frame of the clip as the layer's picture in turn, rendered and
      // written by `grade`; the graded clip's bytes.
      const auto graded = [&](const std::string& name, const std::function<bool(host::ClipWriter&, A_long)>& grade) {
        const std::filesystem::path out = log_.Root() / name;
        host::ClipReader clip;
        host::ClipWriter writer;
        EXPECT_TRUE(clip.Open(source, error) && writer.Open(out, clip, error)) << error;
        host::OwnedWorld world = project_->TakeLayerWorld(reference, bits);
        while (clip.ReadFrame(world, error, project_->WorldFormat(bits))) {
          EXPECT_TRUE(project_->ReplaceLayerWorld(reference, world, bits, error)) << error;
          EXPECT_TRUE(grade(writer, clip.LastFrameTime())) << error;
        }
        EXPECT_EQ(error, "");
        EXPECT_TRUE(writer.Finish(error)) << error;
        return FileText(out);
      };
      host::FrameResult frame;
      const std::string whole = graded("whole.mp4", [&](host::ClipWriter& writer, A_long time) {
        return project_->Render(Effect(), bits, request, frame, error) && frame.result == PF_Err_NONE &&
               writer.WriteFrame(frame.output.World(), frame.output.Format(), error, time);
      });
      std::vector<A_long> tops;
      const std::string banded = graded("banded.mp4", [&](host::ClipWriter& writer, A_long time) {
        return project_->RenderBands(
            Effect(), bits, request, kBandRows, frame,
            [&](const host::FrameResult& band, A_long top) {
              tops.push_back(top);
              return writer.WriteRows(band.output.World(), band.output.Format(), error, time);
            },
            error);
      });
      const std::filesystem::path decoded_out = log_.Root() / "decoded.mp4";
      {
        host::ClipReader clip;
        host::ClipWriter writer;
        ASSERT_TRUE(clip.Open(source, error) && writer.Open(decoded_out, clip, error)) << error;
        host::OwnedWorld rows;
        while (clip.ReadFrameSamples(error)) {
          for (A_long top = 0; top < clip.Height(); top += kBandRows) {
            tops.push_back(top);
            EXPECT_TRUE(clip.FrameRows(top, std::min(kBandRows, clip.Height() - top), project_->WorldFormat(bits),
                                       rows, error) &&
                        project_->RenderOver(Effect(), bits, rows, request, frame, error) &&
                        frame.result == PF_Err_NONE &&
                        writer.WriteRows(frame.output.World(), frame.output.Format(), error, clip.LastFrameTime()))
                << error;
          }
        }
        EXPECT_EQ(error, "");
        EXPECT_TRUE(writer.Finish(error)) << error;
      }
      const std::string decoded = FileText(decoded_out);
      const std::vector<A_long> frame_tops{0, 16, 32, 48, 64};
      std::vector<A_long> expected_tops;
      for (int k = 0; k < 6; ++k) expected_tops.insert(expected_tops.end(), frame_tops.begin(), frame_tops.end());
      EXPECT_EQ(tops, expected_tops);
      EXPECT_GT(whole.size(), 1000u);
      EXPECT_TRUE(banded == whole) << "the clips differ: " << banded.size() << " bytes against " << whole.size();
      EXPECT_TRUE(decoded == whole) << "the clips differ: " << decoded.size() << " bytes against " << whole.size();
    }
  }
}

// After Effects at 24 frames per second (time scale 2400, 100 per frame).
// The reference layer starts 3 frames into the composition and shows 40
// frames; the style layer starts at frame 10, shows its own frames 2 to 7
// (in point 2, duration 6: composition frames 12 to 17) and holds 10
// frames. Every frame of both is a colour of its own.
class AfterEffectsFrameChoice : public MatchWorkflow {
 protected:
  static constexpr A_long kStep = 100;
  static constexpr A_u_long kScale = 2400;
  static constexpr A_long kReferenceOffset = 3;
  static constexpr int kReferenceFrames = 40;
  static constexpr A_long kStyleOffset = 10;
  static constexpr int kStyleFrames = 10;

  static host::RgbaImage ReferenceFrame(int k) { return Flat(0.02f * static_cast<float>(k), 0.5f, 0.25f); }
  static host::RgbaImage StyleFrame(int k) { return Flat(0.75f, 0.05f * static_cast<float>(k + 1), 0.1f); }

  void SetUp() override {
    Start(PF_APPL_ID_AFTER_EFFECTS);
    const A_long reference = project_->AddLayer(ReferenceFrame(0), "reference");
    const A_long style = project_->AddLayer(StyleFrame(0), "style");
    Apply(reference, style, 8);
    for (int k = 0; k < kReferenceFrames; ++k) reference_frames_.push_back(host::WorldFromImage(ReferenceFrame(k), PF_PixelFormat_ARGB32));
    for (int k = 0; k < kStyleFrames; ++k) style_frames_.push_back(host::WorldFromImage(StyleFrame(k), PF_PixelFormat_ARGB32));

    host::Composition& comp = host_->Comp();
    comp.fps = 24.0;
    comp.bit_depth = AEGP_ProjBitDepth_8;
    comp.AddLayer({reference, "reference", Frames(0), Frames(kReferenceFrames), Frames(kReferenceOffset)});
    comp.AddLayer({style, "style", Frames(2), Frames(6), Frames(kStyleOffset)});
    comp.ShowSequence(reference, Worlds(reference_frames_));
    comp.ShowSequence(style, Worlds(style_frames_));
    comp.BindEffect(Effect().instance.get(), reference);
    ASSERT_EQ(Press(PARAM_STYLE_LAYER), PF_Err_NONE);
  }

  static A_Time Frames(A_long frames) { return A_Time{frames * kStep, kScale}; }
  static std::vector<PF_LayerDef> Worlds(const std::vector<host::OwnedWorld>& frames) {
    std::vector<PF_LayerDef> worlds;
    for (const host::OwnedWorld& frame : frames) worlds.push_back(frame.World());
    return worlds;
  }

  // The playhead on a composition frame; the effect's current time is its
  // layer's own time.
  void MovePlayhead(A_long comp_frame) {
    host_->Comp().current_time = Frames(comp_frame);
    host_->Config().current_time = (comp_frame - kReferenceOffset) * kStep;
  }

  // Which frame of `frames` the capture holds (-1: none).
  static int FrameShown(const std::vector<float>& captured, const std::vector<host::OwnedWorld>& frames) {
    for (std::size_t k = 0; k < frames.size(); ++k) {
      if (captured == CapturedFrom(frames[k])) return static_cast<int>(k);
    }
    return -1;
  }

  std::vector<host::OwnedWorld> reference_frames_, style_frames_;
};

TEST_F(AfterEffectsFrameChoice, TheStyleFrameIsHeldBetweenTheLayersInAndOutPoints) {
  struct Case {
    const char* name;
    A_long playhead;   // composition frame
    int style_frame;   // of the style layer's own frames
    const char* info;  // the Info panel's style line
  };
  const Case cases[] = {
      // The in point's composition frame 12, plus 0.5, rounded away from 0.
      {"before the in point", 5, 3, "Style layer frame: 9.50"},
      {"inside", 14, 4, "Style layer frame: 11.00"},
      // The out point (composition frame 18) shows nothing any more: the
      // last frame that shows is taken.
      {"on the out point", 18, 7, "Style layer frame: 14.00"},
      {"after the out point", 30, 7, "Style layer frame: 14.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovePlayhead(c.playhead);
    host_->DefaultInstance().info_panel_lines.clear();
    const std::optional<Received> received = MatchHere();
    ASSERT_TRUE(received) << "nothing was sent";
    EXPECT_EQ(FrameShown(received->style, style_frames_), c.style_frame);
    EXPECT_EQ(FrameShown(received->reference, reference_frames_), c.playhead - kReferenceOffset);
    const std::vector<std::string> info{
        "Current frame: " + std::to_string(c.playhead - kReferenceOffset) + ".00",
        "Reference layer frame: " + std::to_string(c.playhead - kReferenceOffset) + ".00", c.info};
    EXPECT_EQ(host_->DefaultInstance().info_panel_lines, info);
  }
}

// A press whose capture does not run or reads no pixels sends nothing: the
// pictures in the record are an earlier press's. The stored LUT and the
// flags stay as they were, and the error text says why.
TEST_F(AfterEffectsFrameChoice, NothingIsSentWhenThePressCapturesNoPictures) {
  const A_long style = Effect().instance->layer_ids.at(PARAM_STYLE_LAYER);
  MovePlayhead(14);
  ASSERT_TRUE(MatchHere());
  const auto record = [&] {
    const PF_Handle handle = Effect().instance->params[PARAM_ARB_DATA].u.arb_d.value;
    return *reinterpret_cast<const StoredStateRecord*>(host_->Handles().Peek(handle));
  };
  const StoredStateRecord matched = record();
  ASSERT_EQ(matched.lut_valid, 1);
  const std::vector<PF_LayerDef> no_pixels(kStyleFrames, PF_LayerDef{});
  struct Case {
    const char* name;
    std::function<void()> arrange;
    PF_Err result;
    std::string error_text;
  };
  const Case cases[] = {
      {"no style layer", [&] { std::string e; project_->SetLayerParam(Effect(), PARAM_STYLE_LAYER, 0, e); },
       PF_Err_NONE, "No pictures captured: pick a Color Style Image layer that has pixels"},
      {"a style layer without pixels (a null or camera layer)", [&] { host_->Comp().ShowSequence(style, no_pixels); },
       PF_Err_NONE, "No pictures captured: pick a Color Style Image layer that has pixels"},
      {"a refused check-out", [&] { host_->Faults().FailCall("checkout_param", PF_Err_OUT_OF_MEMORY, 1); },
       PF_Err_OUT_OF_MEMORY, "No pictures captured: the host refused a frame (PF_Err_OUT_OF_MEMORY (4))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::uintmax_t mark = companion_->Mark();
    EXPECT_EQ(Press(PARAM_MATCH_HERE_BTN), c.result);
    EXPECT_TRUE(companion_->CallsSince(mark).empty());
    const StoredStateRecord after = record();
    EXPECT_EQ(after.lut_valid, 1);
    EXPECT_EQ(after.preview_ready, matched.preview_ready);
    EXPECT_EQ(std::memcmp(after.lut.values, matched.lut.values, sizeof matched.lut.values), 0);
    EXPECT_EQ(std::string(after.error_text), c.error_text);
    // What was there before, for the next case.
    std::string e;
    project_->SetLayerParam(Effect(), PARAM_STYLE_LAYER, style, e);
    host_->Comp().ShowSequence(style, Worlds(style_frames_));
  }
  std::vector<std::string> lines = log_.Messages();
  const std::vector<std::string> adobe = log_.Messages("Tintora_Adobe");
  lines.insert(lines.end(), adobe.begin(), adobe.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Match Here sends nothing. No pictures captured: pick a Color Style Image layer that has pixels"),
            lines.end());
}

// The panel as the host draws it (cairo) for each state of the workflow:
// the banner's colour at a point of the banner between its stripes, away
// from its text, and the preview's corners, dimmed under a banner when a
// capture shows.
struct Rgb {
  int r, g, b;
};
constexpr Rgb kBlue{79, 168, 255};
constexpr Rgb kOrange{240, 158, 51};
constexpr Rgb kGold{217, 171, 5};

class PanelStates : public MatchWorkflow {
 protected:
  static constexpr Rgb kStyle{200, 60, 20};       // the preview's upper-right triangle
  static constexpr Rgb kReference{20, 110, 230};  // its lower-left one

  void Open(A_long appl_id) {
    Start(appl_id);
    const A_long layer = project_->AddLayer(Picture(3, 0.0f, 1.0f), "picture");
    std::string error;
    ASSERT_TRUE(project_->ApplyEffect(layer, effect_, error)) << error;
  }

  StoredStateRecord& Record() {
    const unsigned char* bytes = host_->Handles().Peek(project_->ArbValue(Effect(), PARAM_ARB_DATA));
    return *reinterpret_cast<StoredStateRecord*>(const_cast<unsigned char*>(bytes));
  }

  // A captured preview: the style above the diagonal, the reference below,
  // as blue, green, red bytes.
  void HoldCapture() {
    for (int r = 0; r < 130; ++r) {
      for (int c = 0; c < 300; ++c) {
        const Rgb colour = r * 300 <= c * 130 ? kStyle : kReference;
        std::uint8_t* pixel = Record().preview + 3 * (300 * r + c);
        pixel[0] = static_cast<std::uint8_t>(colour.b);
        pixel[1] = static_cast<std::uint8_t>(colour.g);
        pixel[2] = static_cast<std::uint8_t>(colour.r);
      }
    }
  }

  struct State {
    const char* name;
    bool captured;  // the preview holds a capture (else: `empty` bytes)
    std::uint8_t empty;
    std::uint8_t preview_ready, style_selected, lut_valid, black_frame;
    std::optional<Rgb> banner;
  };

  void ExpectPanel(const State& state) {
    SCOPED_TRACE(state.name);
    if (state.captured) {
      HoldCapture();
    } else {
      std::fill(std::begin(Record().preview), std::end(Record().preview), state.empty);
    }
    Record().preview_ready = state.preview_ready;
    Record().style_selected = state.style_selected;
    Record().lut_valid = state.lut_valid;
    Record().black_frame = state.black_frame;

    const host::PanelDrawing panel = host::DrawEffectPanel(*host_, *Effect().instance, PARAM_PREVIEW_PANEL, 300, 130);
    for (const std::string& misuse : panel.outcome.misuses) ADD_FAILURE() << misuse;
    ASSERT_EQ(panel.outcome.result, PF_Err_NONE);
    ASSERT_TRUE(panel.handled);
    // A banner dims a capture under it (black at 0.4).
    const double shade = state.banner && state.preview_ready ? 0.6 : 1.0;
    const auto expect = [&](int x, int y, Rgb want, const char* where) {
      const std::uint8_t* got = panel.At(x, y);
      EXPECT_NEAR(got[0], want.r, 2) << where;
      EXPECT_NEAR(got[1], want.g, 2) << where;
      EXPECT_NEAR(got[2], want.b, 2) << where;
    };
    const auto shaded = [&](Rgb colour) {
      if (!state.captured) colour = Rgb{state.empty, state.empty, state.empty};
      return Rgb{static_cast<int>(colour.r * shade), static_cast<int>(colour.g * shade),
                 static_cast<int>(colour.b * shade)};
    };
    expect(0, 0, shaded(kStyle), "top-left corner");
    expect(299, 0, shaded(kStyle), "top-right corner");
    expect(0, 129, shaded(kReference), "bottom-left corner");
    expect(4, 52, state.banner ? *state.banner : shaded(kReference), "the banner");
  }
};

TEST_F(PanelStates, AfterEffectsShowsTheNextStepOfTheWorkflow) {
  Open(PF_APPL_ID_AFTER_EFFECTS);
  const State states[] = {
      {"new instance", false, 0, 0, 0, 0, 0, kBlue},
      {"after a style change, none chosen", false, 30, 0, 0, 0, 0, kBlue},
      {"style chosen, nothing captured", false, 30, 0, 1, 0, 0, kGold},
      {"captured, the LUT still coming", true, 0, 1, 1, 0, 0, std::nullopt},
      {"captured and LUT stored", true, 0, 1, 1, 1, 0, std::nullopt},
      {"an old capture, the style layer cleared", true, 0, 1, 0, 1, 0, kBlue},
  };
  for (const State& state : states) ExpectPanel(state);
}

TEST_F(PanelStates, PremiereWaitsForTheLutAndWarnsAboutBlackFrames) {
  Open(PF_APPL_ID_PREMIERE);
  const State states[] = {
      {"a captured frame was black", false, 30, 0, 1, 0, 1, kOrange},
      {"captured, no LUT stored", true, 0, 1, 1, 0, 0, kGold},
      {"captured and LUT stored", true, 0, 1, 1, 1, 0, std::nullopt},
  };
  for (const State& state : states) ExpectPanel(state);
}

}  // namespace

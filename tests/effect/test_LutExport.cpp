// Save LUT: the bytes of the Cube file, the save dialog's answers, host
// failures, and the file read back by a real peer (FFmpeg's lut3d filter)
// giving the picture the effect itself renders.
#include "LutExport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "WorkflowTestSupport.h"
#include "platform/RunProgram.h"
#include "render/LutKernel.h"

namespace {

using testing_support::LogFolder;
using workflow_test::AnsweredSaveDialog;
using workflow_test::Logged;
using workflow_test::TestWorld;

// The grid edge length. Every table below holds kGrid cubed points of three floats each: 32 * 32 *
// 32 * 3 = 98304.
constexpr int kGrid = render::kLutGridSize;

// A table whose every grid point holds `colour(ri, gi, bi)`.
template <typename Colour>
std::unique_ptr<render::LutStrip> TableOf(Colour colour) {
  auto strip = std::make_unique<render::LutStrip>();
  // Green outermost, blue, then red innermost. The order only sets the fill sequence;
  // LutStripTriple decides where each point lands in the strip.
  for (int gi = 0; gi < kGrid; ++gi) {
    for (int bi = 0; bi < kGrid; ++bi) {
      for (int ri = 0; ri < kGrid; ++ri) {
        const render::LutColour c = colour(ri, gi, bi);
        // LutStripTriple gives the offset of the point's first float, and the three channels
        // follow it.
        float* point = strip->values + render::LutStripTriple(ri, gi, bi);
        point[0] = c.r;
        point[1] = c.g;
        point[2] = c.b;
      }
    }
  }
  return strip;
}

render::LutColour Identity(int ri, int gi, int bi) {
  // Dividing by 31, the last grid index, spreads the points evenly over 0 .. 1. For example, ri =
  // 1 gives 1 / 31 = 0.032258 and ri = 31 gives exactly 1.
  return {static_cast<float>(ri) / 31.0f, static_cast<float>(gi) / 31.0f, static_cast<float>(bi) / 31.0f};
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each pushed line ends just before a newline. Text after the last newline is dropped, so a file
  // ending in '\n' yields no empty last entry.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class LutExportTest : public ::testing::Test {
 protected:
  // Each test gets its own fresh folder, which the destructor removes with everything in it. log_
  // collects the log lines that Logged searches.
  LutExportTest() : folder_(testing_support::UniqueTempFolder("lut-export")) {}
  ~LutExportTest() override { std::filesystem::remove_all(folder_); }

  LogFolder log_;
  std::filesystem::path folder_;
};

TEST_F(LutExportTest, IdentityTableBytes) {
  const auto table = TableOf(Identity);
  const auto path = folder_ / "identity.cube";
  ASSERT_EQ(WriteCubeFile(table.get(), path.string()), PF_Err_NONE);
  const std::string text = ReadFile(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.substr(text.size() - 2), "\n\n");
  const std::vector<std::string> lines = SplitLines(text);
  // 4 header lines plus one line per grid point: 4 + 32768 = 32772.
  ASSERT_EQ(lines.size(), 32772u);
  EXPECT_EQ(lines[0], "TITLE \"Tintora\"");
  EXPECT_EQ(lines[1], "LUT_3D_SIZE 32");
  EXPECT_EQ(lines[2], "DOMAIN_MIN 0.0 0.0 0.0");
  EXPECT_EQ(lines[3], "DOMAIN_MAX 1.0 1.0 1.0");
  // Values carry six decimals, and each line keeps a trailing space after the blue value.
  EXPECT_EQ(lines[4], "0.000000 0.000000 0.000000 ");
  EXPECT_EQ(lines[5], "0.032258 0.000000 0.000000 ");
  EXPECT_EQ(lines[4 + 32], "0.000000 0.032258 0.000000 ");    // green second
  EXPECT_EQ(lines[4 + 1024], "0.000000 0.000000 0.032258 ");  // blue slowest
  EXPECT_EQ(lines.back(), "1.000000 1.000000 1.000000 ");
  EXPECT_TRUE(Logged(log_, "LUT Saved to " + path.string()));
}

// The values reach -0.1 for red and 0.5 + 31 * 0.02 = 1.12 for green, so the writer must copy them
// without clamping to the declared domain.
TEST_F(LutExportTest, EveryLineHoldsItsGridPointAsStoredWithoutClamping) {
  // Distinct values per grid point and channel, some outside 0 .. 1.
  const auto table = TableOf([](int ri, int gi, int bi) {
    return render::LutColour{ri * 0.01f - 0.1f, gi * 0.02f + 0.5f, bi * 0.03f};
  });
  const auto path = folder_ / "graded.cube";
  ASSERT_EQ(WriteCubeFile(table.get(), path.string()), PF_Err_NONE);
  const std::vector<std::string> lines = SplitLines(ReadFile(path));
  ASSERT_EQ(lines.size(), 32772u);
  EXPECT_EQ(lines[4], "-0.100000 0.500000 0.000000 ");
  for (int n = 0; n < 32768; ++n) {
    // This is the same index split as in the header test: n = 33 gives ri 1, gi 1, bi 0.
    const int ri = n % 32, gi = (n / 32) % 32, bi = n / 1024;
    const float* expected = table->values + render::LutStripTriple(ri, gi, bi);
    std::istringstream line(lines[4 + n]);
    float r = 0, g = 0, b = 0;
    line >> r >> g >> b;
    // A tolerance of 1e-6 matches the six decimals the writer prints, so any mixed-up point or
    // channel shows up.
    ASSERT_NEAR(r, expected[0], 1e-6) << n;
    ASSERT_NEAR(g, expected[1], 1e-6) << n;
    ASSERT_NEAR(b, expected[2], 1e-6) << n;
  }
}

TEST_F(LutExportTest, UnwritablePathsAreReported) {
  const auto table = TableOf(Identity);
  // The parent folder does not exist, so opening the file fails before anything is written.
  const std::string missing_folder = (folder_ / "missing" / "x.cube").string();
  std::string failure;
  EXPECT_EQ(WriteCubeFile(table.get(), missing_folder, &failure), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(Logged(log_, "Unable to open file for writing: " + missing_folder));
  EXPECT_EQ(failure, "the folder of " + missing_folder + " does not exist");
  // A device is not a file a table can replace: refused before a byte goes
  // to it.
  EXPECT_EQ(WriteCubeFile(table.get(), "/dev/full", &failure), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(Logged(log_, "Unable to open file for writing: /dev/full"));
  EXPECT_EQ(failure, "cannot write /dev/full: it is a device, not a file that can be replaced");
  EXPECT_FALSE(Logged(log_, "LUT Saved to /dev/full"));
}

// A disk that fills up while the table is written (a file size limit
// stands in for it: the write fails with EFBIG the same way) leaves the
// earlier table whole and no cut-off file.
TEST_F(LutExportTest, AFailedWriteKeepsTheEarlierTable) {
  const auto earlier = TableOf(Identity);
  const std::filesystem::path path = folder_ / "look.cube";
  ASSERT_EQ(WriteCubeFile(earlier.get(), path.string()), PF_Err_NONE);
  const std::string before = ReadFile(path);
  const pid_t child = fork();
  if (child == 0) {
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the child.
    std::signal(SIGXFSZ, SIG_IGN);
    // 64 KiB is far below the full table. Each line "0.500000 0.250000 0.125000 " plus its newline
    // is 28 bytes, and 32768 of them come to about 917 KB.
    const rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto other = TableOf([](int, int, int) { return render::LutColour{0.5f, 0.25f, 0.125f}; });
    std::string failure;
    const bool refused = WriteCubeFile(other.get(), path.string(), &failure) == PF_Err_INTERNAL_STRUCT_DAMAGED &&
                         failure.find("file size limit") != std::string::npos;
    // _exit leaves at once, without running the test framework's exit handlers or destructors
    // inside the child. The exit status carries the verdict.
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The child's failure line is found through the parent's log folder.
  EXPECT_TRUE(Logged(log_, "Unable to write the whole file: " + path.string()));
  EXPECT_EQ(ReadFile(path), before);
  // The earlier bytes are unchanged and the folder still holds exactly one entry, so no partial or
  // leftover file remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

// ----------------------------------------------------------- the button

class SaveLutButton : public LutExportTest {
 protected:
  // The host identifies as Premiere, and the record's table is the identity grid that each press
  // writes out.
  SaveLutButton() : host_(host::HostConfig{PF_APPL_ID_PREMIERE}), state_(workflow_test::NewRecord()) {
    const auto table = TableOf(Identity);
    state_->lut = *table;
    in_data_ = host_.NewInData();
  }

  // Each press sends the fixture's own in and out data, so a test can inspect out_data_
  // afterwards.
  PF_Err Press() { return HandleExportLUTButton(&in_data_, &out_data_, state_.get()); }

  host::Host host_;
  std::unique_ptr<StoredStateRecord> state_;
  PF_InData in_data_{};
  PF_OutData out_data_{};
};

TEST_F(SaveLutButton, PremiereOffersLutDotCubeAndWritesTheChosenFile) {
  const auto path = folder_ / "chosen name.cube";
  AnsweredSaveDialog dialog(path.string());
  EXPECT_EQ(Press(), PF_Err_NONE);
  // The expected arguments fix the dialog's title, offered name and filter, and they ask it to
  // confirm an overwrite.
  EXPECT_EQ(dialog.Arguments(),
            (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--title=Export LUT",
                                      "--filename=LUT.cube", "--file-filter=Cube LUT Format | *.cube"}));
  EXPECT_EQ(SplitLines(ReadFile(path)).size(), 32772u);
  EXPECT_TRUE(Logged(log_, "Exporting LUT"));
}

TEST_F(SaveLutButton, ANameWithoutExtensionIsWrittenAsTyped) {
  const auto path = folder_ / "no-extension";
  AnsweredSaveDialog dialog(path.string());
  EXPECT_EQ(Press(), PF_Err_NONE);
  EXPECT_TRUE(std::filesystem::exists(path));
  // The typed name is used as it stands; no ".cube" is appended.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "no-extension.cube"));
}

// A dialog with no answer counts as a cancel. The press still returns PF_Err_NONE, writes nothing
// and logs why.
TEST_F(SaveLutButton, CancellingWritesNothing) {
  AnsweredSaveDialog dialog(std::nullopt);
  EXPECT_EQ(Press(), PF_Err_NONE);
  EXPECT_TRUE(dialog.WasShown());
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
  EXPECT_TRUE(Logged(log_, "Unable to retrieve the save file dialog directory"));
}

// The writer's reason goes back to the host with a "Save LUT: " prefix in return_msg, and the
// display-error flag is set. The error code is returned and logged by name.
TEST_F(SaveLutButton, AnUnwritableChoiceIsReturnedAndShownInWords) {
  const std::string chosen = (folder_ / "missing" / "x.cube").string();
  AnsweredSaveDialog dialog(chosen);
  EXPECT_EQ(Press(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(Logged(log_, "Error: PF_Err_INTERNAL_STRUCT_DAMAGED (512)"));
  EXPECT_TRUE(out_data_.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_EQ(std::string(out_data_.return_msg), "Save LUT: the folder of " + chosen + " does not exist");
}

// After Effects names the file after the effect's layer; a test layer
// stands in for the host's.
struct TestLayer {
  // Inline statics keep their values across tests, so the test below resets both after its loop.
  static inline A_Err layer_failure = A_Err_NONE;
  static inline A_Err name_failure = A_Err_NONE;
  static A_Err GetEffectLayer(PF_ProgPtr, AEGP_LayerH* layer) {
    *layer = reinterpret_cast<AEGP_LayerH>(&layer_failure);
    return layer_failure;
  }
  static A_Err GetLayerName(AEGP_LayerH, A_char* source_name, A_char* layer_name) {
    // The source name is always written. The layer name is written only when no name failure is
    // set, and the set error is returned either way.
    if (source_name != nullptr) std::snprintf(source_name, AEGP_MAX_LAYER_NAME_SIZE, "%s", "clip.mov");
    if (name_failure == A_Err_NONE && layer_name != nullptr) {
      std::snprintf(layer_name, AEGP_MAX_LAYER_NAME_SIZE, "%s", "Graded Clip");
    }
    return name_failure;
  }
  // Only the first entry, the effect-layer lookup, is filled in. The layer suite likewise fills
  // only the name lookup.
  static inline const AEGP_PFInterfaceSuite1 interface_suite{GetEffectLayer, nullptr, nullptr};
  static inline const AEGP_LayerSuite11 layer_suite{nullptr, GetLayerName};
};

// In each failure case the host's error is returned unchanged, the dialog is offered just ".cube",
// and no file appears.
TEST_F(LutExportTest, AfterEffectsOffersTheLayerNameAndHostFailuresWriteNothing) {
  host::Host host;
  host.Suites().Register(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &TestLayer::interface_suite);
  host.Suites().Register(kAEGPLayerSuite, kAEGPLayerSuiteVersion11, &TestLayer::layer_suite);
  PF_InData in_data = host.NewInData();
  PF_OutData out_data{};
  auto state = workflow_test::NewRecord();
  struct Case {
    A_Err layer_failure, name_failure;
    std::string offered;
    PF_Err result;
  };
  const Case cases[] = {
      {A_Err_NONE, A_Err_NONE, "Graded Clip.cube", PF_Err_NONE},
      {A_Err_GENERIC, A_Err_NONE, ".cube", A_Err_GENERIC},
      {A_Err_NONE, A_Err_PARAMETER, ".cube", A_Err_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered + " " + std::to_string(c.result));
    TestLayer::layer_failure = c.layer_failure;
    TestLayer::name_failure = c.name_failure;
    const auto path = folder_ / "ae.cube";
    // Removing the file first makes the existence check reflect this case only.
    std::filesystem::remove(path);
    AnsweredSaveDialog dialog(path.string());
    EXPECT_EQ(HandleExportLUTButton(&in_data, &out_data, state.get()), c.result);
    EXPECT_EQ(dialog.OfferedName(), c.offered);
    EXPECT_EQ(std::filesystem::exists(path), c.result == PF_Err_NONE);
  }
  TestLayer::layer_failure = A_Err_NONE;
  TestLayer::name_failure = A_Err_NONE;
}

// --------------------------------------------------- a real peer: FFmpeg

// A smooth grade that mixes channels, inside 0 .. 1.
render::LutColour Grade(int ri, int gi, int bi) {
  const float r = ri / 31.0f, g = gi / 31.0f, b = bi / 31.0f;
  return {0.05f + 0.85f * std::pow(r, 0.9f) + 0.05f * g, 0.02f + 0.9f * g + 0.06f * b * b,
          0.1f + 0.75f * b + 0.1f * r * g};
}

TEST_F(LutExportTest, FfmpegLut3dOfTheFileMatchesTheEffectsOwnRender) {
  const std::optional<std::string> ffmpeg = platform::FindProgram("ffmpeg");
  // The comparison needs an ffmpeg executable on the search path; without one the test is skipped
  // rather than failed.
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  const auto table = TableOf(Grade);
  const auto cube = folder_ / "grade.cube";
  ASSERT_EQ(WriteCubeFile(table.get(), cube.string()), PF_Err_NONE);

  // An odd-sized picture of varied colours, dark to bright on every channel.
  constexpr int kWidth = 67, kHeight = 45;
  TestWorld<PF_Pixel8> input(kWidth, kHeight);
  TestWorld<PF_Pixel8> rendered(kWidth, kHeight);
  std::string raw;
  unsigned seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // A fixed-seed linear congruential step makes the picture repeatable. Its top byte supplies
      // the blue channel.
      seed = seed * 1103515245u + 12345u;
      // PF_Pixel8 lists alpha first. Red ramps with x from 0 at x = 0 to 255 at x = 66, green
      // ramps with y, and blue is the pseudo-random byte.
      const PF_Pixel8 pixel{255, static_cast<A_u_char>((x * 255) / (kWidth - 1)),
                            static_cast<A_u_char>((y * 255) / (kHeight - 1)), static_cast<A_u_char>(seed >> 24)};
      input.at(x, y) = pixel;
      // The same pixels are packed as rgb24, three bytes per pixel in red, green, blue order,
      // which is the raw input ffmpeg is told to read.
      raw += static_cast<char>(pixel.red);
      raw += static_cast<char>(pixel.green);
      raw += static_cast<char>(pixel.blue);
    }
  }
  std::ofstream(folder_ / "in.rgb", std::ios::binary) << raw;

  // An intensity of 100 selects the full strength, so the rendered picture is the plain table
  // lookup.
  const render::LutSampler sampler =
      render::LutSampler::ForStrip(*table, render::StrengthFromIntensity(100.0f));
  // ApplyLut returns zero on success.
  ASSERT_FALSE(render::ApplyLut(sampler, input.world, rendered.world, PF_PixelFormat_ARGB32));

  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  // Raw rgb24 goes in and out, and lut3d applies the written file with trilinear interpolation.
  const platform::ProgramOutcome run = platform::RunProgram(
      *ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-i",
                (folder_ / "in.rgb").string(), "-vf", "lut3d=file=" + cube.string() + ":interp=trilinear", "-f",
                "rawvideo", "-pix_fmt", "rgb24", (folder_ / "out.rgb").string()});
  ASSERT_TRUE(run.started);
  ASSERT_EQ(run.exit_code, 0);
  const std::string peer = ReadFile(folder_ / "out.rgb");
  // The output must have exactly the input's byte count, one rgb24 triple per pixel.
  ASSERT_EQ(peer.size(), raw.size());

  int worst = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // This is the byte offset of pixel (x, y) in the packed rgb24 buffer.
      const std::size_t at = 3 * (static_cast<std::size_t>(y) * kWidth + x);
      const PF_Pixel8 ours = rendered.at(x, y);
      const int channels[3] = {ours.red, ours.green, ours.blue};
      for (int c = 0; c < 3; ++c) {
        const int theirs = static_cast<unsigned char>(peer[at + c]);
        worst = std::max(worst, std::abs(theirs - channels[c]));
      }
    }
  }
  // Both sides must agree to within one 8-bit level on every channel of every pixel.
  EXPECT_LE(worst, 1);
}

}  // namespace

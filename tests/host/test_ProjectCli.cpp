// Projects made, changed, rendered and saved again with the tintora-host
// command-line tool, driving the real effect library: the select-a-layer
// card while the real companion server answers "bump", the connection card
// after a start attempt that finds no companion, a stored LUT at any
// Intensity, save and reopen byte for byte, damaged project files.
#include <gtest/gtest.h>

#include <OpenColorIO/OpenColorIO.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "../support/ExpectedFrames.h"
#include "host/Images.h"
#include "host/MemoryBudget.h"
#include "host/ProjectFile.h"
#include "host/VideoClip.h"
#include "render/CubeFile.h"
#include "platform/Process.h"
#include "QlnTestSupport.h"

extern char** environ;

namespace {

using qln_test::ScopedEnv;
using qln_test::TempDir;
using testing_support::CardLines;

constexpr std::size_t kLutOffset = 1690004;
constexpr std::size_t kLutValidOffset = 2083223;

// A picture with distinct channels and odd sizes.
host::RgbaImage Picture() {
  host::RgbaImage image{61, 37, {}};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      image.rgba.insert(image.rgba.end(), {static_cast<float>(x * 4) / 255.0f, static_cast<float>(y * 6) / 255.0f,
                                           static_cast<float>((x + y) % 256) / 255.0f, 1.0f});
    }
  }
  return image;
}

// The real companion server on a free loopback port, until the test ends.
class CompanionServer {
 public:
  explicit CompanionServer(const TempDir& dir) : log_(dir.path() / "server.log"), port_(qln_test::UnusedLoopbackPort()) {
    platform::DetachedProcess server;
    server.executable = "/usr/bin/python3";
    server.arguments = {std::string(TINTORA_COMPANION_ROOT) + "/QUILLON/Server/launcher.py", "--port",
                        std::to_string(port_), "--pid-file", (dir.path() / "server.pid").string()};
    server.output_log = log_.string();
    const platform::SpawnOutcome started = platform::SpawnDetached(server);
    if (!started.started) throw std::runtime_error("cannot start the companion server");
    pid_ = static_cast<pid_t>(started.process_id);
    for (int i = 0; i < 1500 && Log().find("listening on") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (Log().find("listening on") == std::string::npos) throw std::runtime_error("no server: " + Log());
  }
  ~CompanionServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int Port() const { return port_; }
  std::string Log() const { return qln_test::ReadFile(log_); }
  int Calls(const std::string& function) const {
    const std::string log = Log(), needle = "call_plugin " + function + ",";
    int calls = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++calls;
    return calls;
  }

 private:
  std::filesystem::path log_;
  int port_;
  pid_t pid_ = -1;
};

class ProjectCli : public ::testing::Test {
 protected:
  ProjectCli()
      : logs_("LOCALAPPDATA", (dir_.path() / "logs").string()),
        // A companion installation that does not exist: nothing real is
        // ever started by these tests unless a test says otherwise.
        install_("ORVEL_INSTALL_PATH", (dir_.path() / "no-installation").string()),
        port_("TINTORA_COMPANION_PORT", std::to_string(qln_test::UnusedLoopbackPort())) {
    std::string error;
    EXPECT_TRUE(host::WriteImageFile(Path("in.png"), Picture(), 8, error)) << error;
    EXPECT_TRUE(host::ReadImageFile(Path("in.png"), input_, error)) << error;
  }

  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // Runs tintora-host (`program_`); its standard output and error go to
  // `output_`.
  int Host(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program_);
    const int out = ::open(Path("host.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    int status = -1;
    if (started) ::waitpid(pid, &status, 0);
    output_ = qln_test::ReadFile(Path("host.out"));
    return started && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The rendered picture against the expected frame, at its depth.
  void ExpectFrame(const std::string& file, int bits, const host::OwnedWorld& expected) {
    host::RgbaImage rendered;
    std::string error;
    ASSERT_TRUE(host::ReadImageFile(file, rendered, error)) << error;
    const host::RgbaImage want = host::ImageFromWorld(expected.World(), expected.Format());
    ASSERT_EQ(rendered.rgba.size(), want.rgba.size());
    // PNG holds 8 and 16 bits exactly up to the 16-bit world's own levels
    // (0 .. 32768 written as 0 .. 65535); TIFF holds floats exactly.
    const float tolerance = bits == 8    ? 1e-6f
                            : bits == 16 ? 1.0f / 32768
                                         : 0.0f;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < want.rgba.size(); ++i) differing += std::abs(rendered.rgba[i] - want.rgba[i]) > tolerance;
    EXPECT_EQ(differing, 0u) << file;
  }

  host::OwnedWorld InputWorld(int bits) const {
    return host::WorldFromImage(input_, host::PixelFormatForBits(bits, false));
  }

  std::vector<std::uint8_t> FileBytes(const std::string& path) const {
    const std::string content = qln_test::ReadFile(path);
    return std::vector<std::uint8_t>(content.begin(), content.end());
  }

  TempDir dir_;
  ScopedEnv logs_, install_, port_;
  host::RgbaImage input_;
  std::string program_ = TINTORA_HOST_PATH;
  std::string output_;
};

TEST_F(ProjectCli, ShowsTheSelectCardWhileTheCompanionAnswersBump) {
  CompanionServer server(dir_);
  ScopedEnv port("TINTORA_COMPANION_PORT", std::to_string(server.Port()));
  ASSERT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png")}), 0) << output_;
  for (const int bits : {8, 32}) {
    const std::string out = Path(bits == 32 ? "card.tif" : "card.png");
    ASSERT_EQ(Host({"render", Path("p.tntproj"), "--out", out, "--bits", std::to_string(bits)}), 0) << output_;
    EXPECT_NE(output_.find("Smart frame at " + std::to_string(bits) + " bits -> PF_Err_NONE (0)\n"), std::string::npos);
    ExpectFrame(out, bits, testing_support::ExpectedCard(InputWorld(bits), testing_support::kSelectLayerCard));
  }
  EXPECT_EQ(server.Calls("bump"), 2);  // one per frame
}

// The client starts the installation's server, which never answers: after
// its retries the frame shows the connection card. (About ten seconds.)
TEST_F(ProjectCli, ShowsTheConnectionCardAfterAStartAttemptFindsNoCompanion) {
  const std::filesystem::path root = dir_.path() / "silent-installation";
  std::filesystem::create_directories(root / "RenderEngine");
  std::filesystem::create_directories(root / "QUILLON" / "Server");
  const std::filesystem::path server = root / "RenderEngine" / "QUILLON Server";
  std::ofstream(server) << "#!/bin/sh\nexit 0\n";
  ::chmod(server.c_str(), 0755);
  ScopedEnv install("ORVEL_INSTALL_PATH", root.string());
  ASSERT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png")}), 0) << output_;
  ASSERT_EQ(Host({"render", Path("p.tntproj"), "--out", Path("connection.png")}), 0) << output_;
  EXPECT_NE(output_.find("PF_Err_NONE (0) (refresh UI)"), std::string::npos) << output_;
  ExpectFrame(Path("connection.png"), 8, testing_support::ExpectedCard(InputWorld(8), testing_support::kConnectionCard));
}

TEST_F(ProjectCli, RendersAStoredLutAtAnyIntensity) {
  std::ofstream(Path("look.cube")) << testing_support::TestLutCube();
  ASSERT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png")}), 0) << output_;
  ASSERT_EQ(Host({"set", Path("p.tntproj"), "--lut", Path("look.cube")}), 0) << output_;
  render::LutStrip lut;
  testing_support::FillTestLut(lut);
  for (const int bits : {8, 16, 32}) {
    for (const int intensity : {0, 30, 100, 160, 200}) {
      const std::string out = Path("lut-" + std::to_string(bits) + "-" + std::to_string(intensity) +
                                   (bits == 32 ? ".tif" : ".png"));
      ASSERT_EQ(Host({"render", Path("p.tntproj"), "--out", out, "--bits", std::to_string(bits), "--intensity",
                      std::to_string(intensity)}),
                0)
          << output_;
      ExpectFrame(out, bits, testing_support::ExpectedLut(InputWorld(bits), lut, static_cast<float>(intensity)));
    }
  }
}

TEST_F(ProjectCli, SurvivesSaveAndReopenByteForByte) {
  host::RgbaImage style = Picture();
  for (float& v : style.rgba) v = 1.0f - v;
  std::string error;
  ASSERT_TRUE(host::WriteImageFile(Path("style.png"), style, 8, error)) << error;
  std::ofstream(Path("look.cube")) << testing_support::TestLutCube();
  ASSERT_EQ(Host({"create", Path("a.tntproj"), "--image", Path("in.png"), "--style-image", Path("style.png")}), 0)
      << output_;
  ASSERT_EQ(Host({"set", Path("a.tntproj"), "--lut", Path("look.cube"), "--intensity", "55"}), 0) << output_;
  ASSERT_EQ(Host({"resave", Path("a.tntproj"), Path("b.tntproj")}), 0) << output_;
  ASSERT_EQ(Host({"resave", Path("b.tntproj"), Path("c.tntproj")}), 0) << output_;
  // Opened and saved again, the project keeps every value byte for byte;
  // only the instance id in the sequence data is new, as the effect makes
  // one at every sequence re-set-up.
  host::ProjectData a, c;
  ASSERT_TRUE(host::ReadProjectFile(Path("a.tntproj"), a, error)) << error;
  ASSERT_TRUE(host::ReadProjectFile(Path("c.tntproj"), c, error)) << error;
  ASSERT_EQ(a.effects.size(), 1u);
  ASSERT_EQ(c.effects.size(), 1u);
  EXPECT_NE(a.effects[0].sequence_data, c.effects[0].sequence_data);
  EXPECT_EQ(a.effects[0].sequence_data.size(), c.effects[0].sequence_data.size());
  c.effects[0].sequence_data = a.effects[0].sequence_data;
  EXPECT_EQ(host::EncodeProject(a), host::EncodeProject(c));
  EXPECT_EQ(host::EncodeProject(a), FileBytes(Path("a.tntproj")));

  // What the file holds: the stored state record with the LUT, the
  // Intensity and the style layer.
  host::ProjectData project;
  ASSERT_TRUE(host::ReadProjectFile(Path("c.tntproj"), project, error)) << error;
  ASSERT_EQ(project.effects.size(), 1u);
  render::LutStrip lut;
  testing_support::FillTestLut(lut);
  for (const host::SavedParam& param : project.effects[0].params) {
    if (param.index == 10) {
      ASSERT_EQ(param.flat.size(), 2083484u);
      EXPECT_EQ(std::memcmp(param.flat.data() + kLutOffset, lut.values, sizeof lut.values), 0);
      EXPECT_EQ(param.flat[kLutValidOffset], 1);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(param.flat.data()) + 1), "Tintora");
    }
    if (param.index == 8) {
      EXPECT_EQ(param.value, 55.0);
    }
    if (param.index == 4) {
      EXPECT_EQ(param.layer_id, 2);
    }
  }
  ASSERT_EQ(Host({"render", Path("a.tntproj"), "--out", Path("a.png")}), 0) << output_;
  ASSERT_EQ(Host({"render", Path("c.tntproj"), "--out", Path("c.png")}), 0) << output_;
  EXPECT_EQ(FileBytes(Path("a.png")), FileBytes(Path("c.png")));
  ASSERT_EQ(Host({"info", Path("c.tntproj")}), 0) << output_;
  EXPECT_NE(output_.find("LUT-valid 1"), std::string::npos) << output_;
  EXPECT_NE(output_.find("[Match Here]                 button         visible enabled"), std::string::npos) << output_;
}

// A .cube file set --lut cannot take stops the command with the file, the
// line and the reason; the project keeps its table.
TEST_F(ProjectCli, RefusesADamagedLutFileAndKeepsTheProject) {
  std::ofstream(Path("look.cube")) << testing_support::TestLutCube();
  ASSERT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png")}), 0) << output_;
  ASSERT_EQ(Host({"set", Path("p.tntproj"), "--lut", Path("look.cube")}), 0) << output_;
  const std::vector<std::uint8_t> saved = FileBytes(Path("p.tntproj"));

  std::string damaged = testing_support::TestLutCube();
  const std::size_t line_103 = [&] {
    std::size_t at = 0;
    for (int line = 1; line < 103; ++line) at = damaged.find('\n', at) + 1;
    return at;
  }();
  damaged.replace(line_103, damaged.find(' ', line_103) - line_103, "nan");
  std::ofstream(Path("damaged.cube")) << damaged;
  EXPECT_EQ(Host({"set", Path("p.tntproj"), "--lut", Path("damaged.cube")}), 2) << output_;
  EXPECT_NE(output_.find(Path("damaged.cube") + ": line 103: 'nan' is not a finite number"), std::string::npos)
      << output_;
  EXPECT_EQ(FileBytes(Path("p.tntproj")), saved);
}

TEST_F(ProjectCli, RefusesDamagedProjectsWithAMessage) {
  ASSERT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png")}), 0) << output_;
  std::vector<std::uint8_t> bytes = FileBytes(Path("p.tntproj"));
  struct Damage {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    const char* message;
  };
  const Damage damages[] = {
      {"a flipped byte in the stored state", [](auto& b) { b[b.size() / 2] ^= 1; }, "is damaged (checksum mismatch)"},
      {"cut short", [](auto& b) { b.erase(b.end() - 1000, b.end()); }, "runs past the end of the file"},
      {"not a project", [](auto& b) { b.assign(100, 'x'); }, "not a Tintora host project"},
  };
  for (const Damage& damage : damages) {
    std::vector<std::uint8_t> damaged = bytes;
    damage.apply(damaged);
    std::ofstream(Path("damaged.tntproj"), std::ios::binary)
        .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    EXPECT_EQ(Host({"render", Path("damaged.tntproj"), "--out", Path("x.png")}), 2) << damage.what;
    EXPECT_NE(output_.find(damage.message), std::string::npos) << damage.what << ": " << output_;
    EXPECT_FALSE(std::filesystem::exists(Path("x.png")));
  }
}

// The .cube Save LUT wrote, in the stored state record's table order.
render::LutStrip ReadCube(const std::string& path) {
  render::LutStrip lut{};
  std::ifstream file(path, std::ios::binary);
  const std::optional<render::CubeReadFailure> failure = render::ReadCube(file, lut);
  EXPECT_FALSE(failure) << path << ": " << failure->Message();
  return lut;
}

// The largest difference, in 8-bit levels, between two pictures' colours.
double LargestDifference(const host::RgbaImage& a, const host::RgbaImage& b) {
  EXPECT_EQ(a.rgba.size(), b.rgba.size());
  double largest = 0;
  for (std::size_t i = 0; i < std::min(a.rgba.size(), b.rgba.size()); ++i) {
    if (i % 4 != 3) largest = std::max(largest, std::abs(static_cast<double>(a.rgba[i]) - b.rgba[i]) * 255.0);
  }
  return largest;
}

// The exported .cube applied by OpenColorIO (a FileTransform, trilinear as
// our kernel) to the reference frame.
host::RgbaImage ThroughOpenColorIo(const std::string& cube, host::RgbaImage frame) {
  const OCIO_NAMESPACE::FileTransformRcPtr file = OCIO_NAMESPACE::FileTransform::Create();
  file->setSrc(cube.c_str());
  file->setInterpolation(OCIO_NAMESPACE::INTERP_LINEAR);
  const auto processor = OCIO_NAMESPACE::Config::CreateRaw()->getProcessor(file)->getDefaultCPUProcessor();
  OCIO_NAMESPACE::PackedImageDesc pixels(frame.rgba.data(), frame.width, frame.height, 4);
  processor->apply(pixels);
  for (float& v : frame.rgba) v = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f;  // as an 8-bit frame
  return frame;
}

// The exported .cube applied by MLT's melt (avfilter.lut3d, trilinear) to
// the reference frame as a picture, written as a PNG.
host::RgbaImage ThroughMelt(const std::string& cube, const std::string& picture, const std::string& folder, int width,
                            int height) {
  const std::string profile = folder + "/still.profile";
  std::ofstream(profile) << "description=still\nframe_rate_num=25\nframe_rate_den=1\nwidth=" << width
                         << "\nheight=" << height << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                         << "display_aspect_num=" << width << "\ndisplay_aspect_den=" << height << "\ncolorspace=709\n";
  const std::string command = "melt -silent -profile " + profile + " " + picture +
                              " out=0 -attach avfilter.lut3d av.file=" + cube + " av.interp=trilinear" +
                              " -consumer avformat:" + folder + "/melt_%d.png vcodec=png pix_fmt=rgb24 > " + folder +
                              "/melt.log 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << qln_test::ReadFile(folder + "/melt.log");
  host::RgbaImage graded;
  std::string error;
  EXPECT_TRUE(host::ReadImageFile(folder + "/melt_1.png", graded, error)) << error << qln_test::ReadFile(folder + "/melt.log");
  return graded;
}

// A clip through the whole match with the real companion: one LUT, matched
// on the frame asked for, grades every frame; numbered pictures hold what
// the effect renders from the decoded frames (within the .cube's six
// digits), and a graded clip keeps the count, size, rate and audio.
TEST_F(ProjectCli, MatchGradesEveryFrameOfAClipWithOneLut) {
  CompanionServer server(dir_);
  ScopedEnv port("TINTORA_COMPANION_PORT", std::to_string(server.Port()));
  host::RgbaImage style = Picture();
  for (std::size_t i = 0; i < style.rgba.size(); i += 4) std::swap(style.rgba[i], style.rgba[i + 2]);
  std::string error;
  ASSERT_TRUE(host::WriteImageFile(Path("style.png"), style, 8, error)) << error;
  const std::string make_clip =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=64x36:rate=12 "
      "-f lavfi -i sine=frequency=440 -c:a aac -shortest -frames:v 5 -c:v libx264 "
      "-pix_fmt yuv420p " +
      Path("clip.mp4");
  ASSERT_EQ(std::system(make_clip.c_str()), 0);

  ASSERT_EQ(Host({"match", "--reference", Path("clip.mp4"), "--style", Path("style.png"), "--out", Path("frames"),
                  "--match-frame", "2", "--quiet"}),
            0)
      << output_;
  EXPECT_NE(output_.find("matched on frame 2"), std::string::npos) << output_;
  const render::LutStrip lut = ReadCube(Path("frames/clip.cube"));
  host::ClipReader decoded;
  ASSERT_TRUE(decoded.Open(Path("clip.mp4"), error)) << error;
  std::size_t frames = 0;
  for (host::RgbaImage frame; decoded.ReadFrame(frame, error); ++frames) {
    const host::OwnedWorld expected = testing_support::ExpectedLut(
        host::WorldFromImage(frame, host::PixelFormatForBits(8, false)), lut, 100.0f);
    host::RgbaImage graded, want = host::ImageFromWorld(expected.World(), expected.Format());
    char name[32];
    std::snprintf(name, sizeof name, "frames/graded_%04zu.png", frames);
    ASSERT_TRUE(host::ReadImageFile(Path(name), graded, error)) << error;
    ASSERT_EQ(graded.rgba.size(), want.rgba.size());
    std::size_t off_by_more_than_a_level = 0;
    for (std::size_t i = 0; i < want.rgba.size(); ++i) off_by_more_than_a_level += std::abs(graded.rgba[i] - want.rgba[i]) > 1.5f / 255;
    EXPECT_EQ(off_by_more_than_a_level, 0u) << name;
  }
  EXPECT_EQ(frames, 5u);
  EXPECT_FALSE(std::filesystem::exists(Path("frames/graded_0005.png")));

  // The exported .cube read back by the tools users load it into, applied
  // to the first frame as this host decoded it, against our render at
  // Intensity 100: interpolation may differ a little, never more.
  {
    host::ClipReader first;
    host::RgbaImage frame, ours;
    ASSERT_TRUE(first.Open(Path("clip.mp4"), error) && first.ReadFrame(frame, error)) << error;
    ASSERT_TRUE(host::WriteImageFile(Path("frame0.png"), frame, 8, error)) << error;
    ASSERT_TRUE(host::ReadImageFile(Path("frames/graded_0000.png"), ours, error)) << error;
    const double ocio = LargestDifference(ThroughOpenColorIo(Path("frames/clip.cube"), frame), ours);
    const double melt = LargestDifference(ThroughMelt(Path("frames/clip.cube"), Path("frame0.png"), dir_.path().string(), 64, 36), ours);
    std::printf("largest difference from our render: OpenColorIO %.0f, melt %.0f (8-bit levels)\n", ocio, melt);
    RecordProperty("ocio_largest_difference", static_cast<int>(ocio));
    RecordProperty("melt_largest_difference", static_cast<int>(melt));
    EXPECT_LE(ocio, 2.0);
    EXPECT_LE(melt, 2.0);
  }

  // compare.png: the matched reference frame, the style and the graded
  // frame side by side, 240 pixels high under their labels; below them the
  // panel (300 x 130) and a strip of the five graded frames 120 high.
  host::RgbaImage sheet, graded_frame, reference_frame;
  ASSERT_TRUE(host::ReadImageFile(Path("frames/compare.png"), sheet, error)) << error;
  ASSERT_TRUE(host::ReadImageFile(Path("frames/graded_0002.png"), graded_frame, error)) << error;
  ASSERT_TRUE(decoded.Open(Path("clip.mp4"), error)) << error;
  for (int i = 0; i <= 2; ++i) ASSERT_TRUE(decoded.ReadFrame(reference_frame, error)) << error;
  const int row_top = 16 + 22, reference_width = 427, style_width = 396;  // 64x36 and 61x37 at 240 high
  EXPECT_EQ(sheet.height, row_top + 240 + 16 + 22 + 130 + 16);
  EXPECT_EQ(sheet.width, 16 + 300 + 16 + 5 * (213 + 8) + 8);  // the strip is the widest row
  const struct {
    const char* what;
    int x, width;
    const host::RgbaImage& picture;
  } boxes[] = {{"reference", 16, reference_width, reference_frame},
               {"style", 16 + reference_width + 16, style_width, style},
               {"graded", 16 + reference_width + 16 + style_width + 16, reference_width, graded_frame}};
  for (const auto& box : boxes) {
    for (int c = 0; c < 3; ++c) {
      double on_sheet = 0, in_picture = 0;
      for (int y = row_top; y < row_top + 240; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) on_sheet += sheet.rgba[(std::size_t(y) * sheet.width + x) * 4 + c];
      }
      for (std::size_t i = static_cast<std::size_t>(c); i < box.picture.rgba.size(); i += 4) in_picture += box.picture.rgba[i];
      EXPECT_NEAR(on_sheet / (240.0 * box.width), in_picture / (box.picture.rgba.size() / 4.0), 0.02) << box.what << c;
    }
  }

  ASSERT_EQ(Host({"match", "--reference", Path("clip.mp4"), "--style", Path("style.png"), "--out",
                  Path("out/graded.mkv")}),
            0)
      << output_;
  host::ClipReader graded;
  ASSERT_TRUE(graded.Open(Path("out/graded.mkv"), error)) << error;
  EXPECT_EQ(graded.Width(), 64);
  EXPECT_EQ(graded.Height(), 36);
  EXPECT_DOUBLE_EQ(graded.FrameRate().PerSecond(), 12.0);
  EXPECT_TRUE(graded.HasAudio());
  std::size_t graded_frames = 0;
  for (host::RgbaImage frame; graded.ReadFrame(frame, error);) ++graded_frames;
  EXPECT_EQ(graded_frames, 5u);
  EXPECT_TRUE(std::filesystem::exists(Path("out/clip.cube")));
  EXPECT_TRUE(std::filesystem::exists(Path("out/panel.png")));
  // Progress is drawn only on a terminal: here standard error is a file.
  EXPECT_EQ(output_.find("fps  "), std::string::npos) << output_;
  EXPECT_EQ(output_.find("\r"), std::string::npos) << output_;

  // On a terminal (a pseudo-terminal made by `script`), the spinner while
  // the companion matches and the frame bar; --quiet leaves both out.
  for (const bool quiet : {false, true}) {
    const std::string command = "script -qec '" + std::string(TINTORA_HOST_PATH) + " match --reference " +
                                Path("clip.mp4") + " --style " + Path("style.png") + " --out " + Path("term") +
                                (quiet ? " --quiet" : "") + "' /dev/null > " + Path("term.out") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << qln_test::ReadFile(Path("term.out"));
    const std::string shown = qln_test::ReadFile(Path("term.out"));
    EXPECT_EQ(shown.find("Matching (waiting on the companion server)") != std::string::npos, !quiet) << shown;
    EXPECT_EQ(shown.find("] 5/5 frames") != std::string::npos, !quiet) << shown;
    EXPECT_NE(shown.find("==> Done"), std::string::npos) << shown;
  }

  EXPECT_EQ(Host({"match", "--reference", Path("clip.mp4"), "--style", Path("style.png"), "--out", Path("late"),
                  "--match-frame", "9"}),
            2);
  EXPECT_NE(output_.find("there is no frame 9 to match on"), std::string::npos) << output_;
}

// A picture like a photograph, width x height: smooth colour fields, hard
// edges, fine texture and grain (a fixed sequence per `seed`), so that a
// shrunk copy loses what a real picture's would.
host::RgbaImage Photograph(int width, int height, unsigned seed) {
  host::RgbaImage image{width, height, {}};
  image.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
  std::uint32_t grain = seed * 2654435761u + 1;
  const float phase = static_cast<float>(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const bool block = ((x / 173 + y / 211 + static_cast<int>(seed)) % 3) == 0;
      const float texture = 0.06f * std::sin(fx / 3.1f) * std::cos(fy / 2.7f);
      float rgb[3] = {0.5f + 0.4f * std::sin(fx / 700 + phase) * std::cos(fy / 500), 0.4f + 0.3f * std::cos(fx / 300 - fy / 900),
                      0.3f + 0.25f * std::sin((fx + fy) / 1100 + phase)};
      for (int c = 0; c < 3; ++c) {
        grain = grain * 1664525u + 1013904223u;
        const float noise = (static_cast<float>(grain >> 8) / 16777216.0f - 0.5f) * 0.14f;
        rgb[c] = std::clamp(rgb[c] + (block ? 0.12f - 0.1f * c : 0.0f) + texture + noise, 0.0f, 1.0f);
      }
      image.rgba.insert(image.rgba.end(), {rgb[0], rgb[1], rgb[2], 1.0f});
    }
  }
  return image;
}

// Past the memory budget Match Here sees a large style, or a large
// reference, shrunk while it is read (each pixel the average of those it
// covers). With the real companion the LUT stays within 0.002 (half an
// 8-bit level) of the one matched on the whole pictures at a size where both
// fit; 0.0003 at most was measured on a 4501x2600 picture either way.
TEST_F(ProjectCli, MatchOnALargePictureShrunkPastTheBudgetGivesTheWholePicturesLut) {
  CompanionServer server(dir_);
  ScopedEnv port("TINTORA_COMPANION_PORT", std::to_string(server.Port()));
  std::string error;
  ASSERT_TRUE(host::WriteImageFile(Path("large.png"), Photograph(4501, 1301, 1), 8, error)) << error;
  ASSERT_TRUE(host::WriteImageFile(Path("small.png"), Photograph(451, 300, 4), 8, error)) << error;
  // Whole, the large style needs 0.13 GB and the large reference 0.29 GB.
  const struct {
    const char* what;
    std::string reference, style, budget, note, route;
  } cases[] = {
      {"large style", Path("small.png"), Path("large.png"), "0.08",
       "note: Match Here sees the 4501x1301 style shrunk to 2251x651", ""},
      {"large reference", Path("large.png"), Path("small.png"), "0.15",
       "is graded in bands of", "and Match Here sees it shrunk to 2251x651"},
  };
  for (const auto& c : cases) {
    const std::string whole = Path(std::string(c.what) + " whole"), shrunk = Path(std::string(c.what) + " shrunk");
    ASSERT_EQ(Host({"match", "--reference", c.reference, "--style", c.style, "--out", whole, "--quiet"}), 0) << output_;
    EXPECT_EQ(output_.find("note:"), std::string::npos) << output_;
    {
      ScopedEnv budget(host::kMemoryBudgetVariable, c.budget);
      ASSERT_EQ(Host({"match", "--reference", c.reference, "--style", c.style, "--out", shrunk, "--quiet"}), 0)
          << output_;
    }
    EXPECT_NE(output_.find(c.note), std::string::npos) << output_;
    EXPECT_NE(output_.find(c.route), std::string::npos) << output_;
    const std::string cube = "/" + std::filesystem::path(c.reference).stem().string() + ".cube";
    const render::LutStrip matched_whole = ReadCube(whole + cube), matched_shrunk = ReadCube(shrunk + cube);
    float largest = 0;
    for (std::size_t i = 0; i < render::kLutFloatCount; ++i) {
      largest = std::max(largest, std::abs(matched_whole.values[i] - matched_shrunk.values[i]));
    }
    RecordProperty(std::string(c.what) == "large style" ? "style_lut_difference" : "reference_lut_difference",
                   std::to_string(largest));
    EXPECT_LE(largest, 0.002f) << c.what;
  }
}

// A set of shots graded to one style in one run, with the real companion:
// two clips of one name in two folders (one named through an @list file
// relative to its folder), a picture, and a clip that cannot be decoded.
// The broken one is reported and the others finish, each with its own
// match, .cube and graded output named after it; the exit status says that
// some failed. With --one-lut one match grades every shot through one
// .cube.
TEST_F(ProjectCli, MatchGradesASetOfClipsAndIsolatesABrokenOne) {
  CompanionServer server(dir_);
  ScopedEnv port("TINTORA_COMPANION_PORT", std::to_string(server.Port()));
  host::RgbaImage style = Picture();
  for (std::size_t i = 0; i < style.rgba.size(); i += 4) std::swap(style.rgba[i], style.rgba[i + 2]);
  std::string error;
  ASSERT_TRUE(host::WriteImageFile(Path("style.png"), style, 8, error)) << error;
  std::filesystem::create_directories(Path("a"));
  std::filesystem::create_directories(Path("b"));
  std::filesystem::create_directories(Path("lists"));
  for (const char* clip : {"a/cam.mp4", "b/cam.mkv"}) {
    const std::string make_clip =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=64x36:rate=12 "
        "-frames:v 4 -c:v libx264 -pix_fmt yuv420p " +
        Path(clip);
    ASSERT_EQ(std::system(make_clip.c_str()), 0);
  }
  std::string broken = qln_test::ReadFile(Path("a/cam.mp4"));
  std::ofstream(Path("broken.mp4"), std::ios::binary) << broken.substr(0, broken.size() / 3);
  std::ofstream(Path("lists/set.txt")) << "# the second camera\r\n\r\n../b/cam.mkv\r\n";

  ASSERT_EQ(Host({"match", "--reference", Path("a/cam.mp4"), "@" + Path("lists/set.txt"), Path("broken.mp4"),
                  Path("in.png"), "--style", Path("style.png"), "--out", Path("set")}),
            3)
      << output_;
  EXPECT_EQ(server.Calls("match"), 3);  // one match a good shot, one companion
  for (const char* line : {"broken.mp4", "FAILED"}) {
    const std::size_t table = output_.find("==> Summary");
    EXPECT_NE(output_.find(line, table), std::string::npos) << output_;
  }
  EXPECT_NE(output_.find("3 of 4 shot(s) graded"), std::string::npos) << output_;
  // Named after the references, the second camera numbered, in the
  // reference's container; the picture's frames in a folder of its own.
  for (const char* written : {"set/cam.mp4", "set/cam.cube", "set/cam-2.mkv", "set/cam-2.cube",
                              "set/in/graded_0000.png", "set/in.cube", "set/shots.png"}) {
    EXPECT_TRUE(std::filesystem::exists(Path(written))) << written;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("set/broken.mp4")));
  EXPECT_FALSE(std::filesystem::exists(Path("set/broken.cube")));
  for (const char* clip : {"set/cam.mp4", "set/cam-2.mkv"}) {
    host::ClipReader graded;
    ASSERT_TRUE(graded.Open(Path(clip), error)) << error;
    std::size_t frames = 0;
    for (host::RgbaImage frame; graded.ReadFrame(frame, error);) ++frames;
    EXPECT_EQ(frames, 4u) << clip;
  }
  // Each shot through its own table: the picture's graded frame is what its
  // .cube gives it.
  const auto expect_graded_by = [&](const std::string& graded_file, const std::string& cube) {
    const host::OwnedWorld expected = testing_support::ExpectedLut(InputWorld(8), ReadCube(Path(cube)), 100.0f);
    host::RgbaImage graded;
    ASSERT_TRUE(host::ReadImageFile(Path(graded_file), graded, error)) << error;
    EXPECT_LE(LargestDifference(graded, host::ImageFromWorld(expected.World(), expected.Format())), 1.5) << cube;
  };
  expect_graded_by("set/in/graded_0000.png", "set/in.cube");
  // shots.png: a row per graded shot (180 high under its label).
  host::RgbaImage sheet;
  ASSERT_TRUE(host::ReadImageFile(Path("set/shots.png"), sheet, error)) << error;
  EXPECT_EQ(sheet.height, 16 + 3 * (22 + 180 + 16));

  ASSERT_EQ(Host({"match", "--reference", Path("a/cam.mp4"), Path("b/cam.mkv"), Path("in.png"), "--style",
                  Path("style.png"), "--out", Path("one"), "--one-lut"}),
            0)
      << output_;
  EXPECT_EQ(server.Calls("match"), 4);
  std::vector<std::string> tables;
  for (const auto& entry : std::filesystem::directory_iterator(Path("one"))) {
    if (entry.path().extension() == ".cube") tables.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(tables, std::vector<std::string>{"shots.cube"});
  expect_graded_by("one/in/graded_0000.png", "one/shots.cube");
}

// A set's outputs never overwrite an input nor land among a reference's
// frames, and what cannot make a set
// stops the command before anything is written (exit status 2).
TEST_F(ProjectCli, RefusesASetWhoseOutputsWouldOverwriteAnInput) {
  std::filesystem::create_directories(Path("frames"));
  std::filesystem::copy_file(Path("in.png"), Path("frames/in.png"));
  std::filesystem::copy_file(Path("in.png"), Path("shots.png"));
  std::ofstream(Path("clip.mp4")) << "not decoded: refused before";
  std::ofstream(Path("empty.txt")) << "# nothing\n";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--reference", Path("clip.mp4"), Path("in.png"), "--style", Path("in.png"), "--out", Path("")},
       "the graded clip " + Path("clip.mp4") + " is the same file as the reference " + Path("clip.mp4")},
      {{"--reference", Path("in.png"), Path("frames"), "--style", Path("shots.png"), "--out", Path("")},
       "the contact sheet " + Path("shots.png") + " is the same file as the style picture " + Path("shots.png")},
      {{"--reference", Path("in.png"), Path("frames"), "--style", Path("in.png"), "--out", Path("frames")},
       "the output folder " + Path("frames") + " is the same file as the reference folder " + Path("frames")},
      {{"--reference", Path("in.png"), Path("frames"), "--style", Path("in.png"), "--out", Path("set.mp4")},
       "--out names a folder"},
      {{"--reference", "@" + Path("missing.txt"), "--style", Path("in.png"), "--out", Path("set")},
       "cannot read the list"},
      {{"--reference", "@" + Path("empty.txt"), "--style", Path("in.png"), "--out", Path("set")},
       "names no reference"},
  };
  for (const auto& refused : cases) {
    std::vector<std::string> arguments = {"match"};
    arguments.insert(arguments.end(), refused.arguments.begin(), refused.arguments.end());
    EXPECT_EQ(Host(arguments), 2) << refused.message;
    EXPECT_NE(output_.find(refused.message), std::string::npos) << output_;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("set")));
  EXPECT_FALSE(std::filesystem::exists(Path("in.cube")));
  EXPECT_FALSE(std::filesystem::exists(Path("frames/in.cube")));
  EXPECT_EQ(qln_test::ReadFile(Path("shots.png")), qln_test::ReadFile(Path("in.png")));
  EXPECT_EQ(qln_test::ReadFile(Path("clip.mp4")), "not decoded: refused before");
}

// Opening a named pipe waits for a writer for ever and a device never ends:
// every picture the tool reads (a project's, or one named on the command
// line) must be a regular file, else the command stops with a message.
TEST_F(ProjectCli, RefusesPicturesThatAreNotRegularFiles) {
  ASSERT_EQ(::mkfifo(Path("pipe.png").c_str(), 0600), 0);
  std::filesystem::create_directories(Path("folder.png"));
  ASSERT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png")}), 0) << output_;
  // The same project with its picture path pointing elsewhere.
  int moved = 0;
  auto project_with_picture = [&](const std::string& picture) {
    host::ProjectData data;
    std::string error;
    EXPECT_TRUE(host::ReadProjectFile(Path("p.tntproj"), data, error)) << error;
    data.layers.at(0).image_path = picture;
    const std::string file = Path("moved" + std::to_string(++moved) + ".tntproj");
    EXPECT_TRUE(host::WriteProjectFile(file, data, error)) << error;
    return file;
  };
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"info", project_with_picture(Path("pipe.png"))}, "pipe.png is a named pipe, not a file"},
      {{"render", project_with_picture("/dev/zero"), "--out", Path("x.png")}, "/dev/zero is a device, not a file"},
      {{"info", project_with_picture(Path("folder.png"))}, "folder.png is a folder, not a file"},
      {{"create", Path("q.tntproj"), "--image", Path("pipe.png")}, "is a named pipe"},
      {{"create", Path("q.tntproj"), "--image", Path("in.png"), "--style-image", "/dev/urandom"}, "is a device"},
      {{"set", Path("p.tntproj"), "--lut", Path("pipe.png")}, "is a named pipe"},
      {{"match", "--reference", Path("pipe.png"), "--style", Path("in.png"), "--out", Path("out")}, "is a named pipe"},
      {{"match", "--reference", Path("in.png"), "--style", "/dev/zero", "--out", Path("out")}, "is a device"},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Host(c.arguments), 2) << c.arguments[0] << ": " << output_;
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  EXPECT_FALSE(std::filesystem::exists(Path("x.png")));
  EXPECT_FALSE(std::filesystem::exists(Path("q.tntproj")));
}

// Every command reads numbers by one rule: plain decimal text in the
// option's range. Anything else stops the command with the usage.
TEST_F(ProjectCli, RefusesNumbersThatAreNotPlainDecimals) {
  ASSERT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png")}), 0) << output_;
  const std::string project = Path("p.tntproj"), out = Path("x.png");
  const std::vector<std::vector<std::string>> refused = {
      {"render", project, "--out", out, "--intensity", "0x10"},
      {"render", project, "--out", out, "--intensity", ""},
      {"render", project, "--out", out, "--intensity", "1e2"},
      {"render", project, "--out", out, "--intensity", "200.5"},
      {"render", project, "--out", out, "--bits", "8.5"},
      {"render", project, "--out", out, "--bits", "08x"},
      {"render", project, "--out", out, "--time", "1e300"},
      {"render", project, "--out", out, "--time", "99999999999"},
      {"render", project, "--out", out, "--time", "-1"},
      {"render", project, "--out", out, "--time", " 1"},
      {"set", project, "--intensity", "inf"},
      {"set", project, "--intensity", "nan"},
      {"set", project, "--style-layer", "1.5"},
      {"set", project, "--style-layer", "0x2"},
      {"match", "--reference", Path("in.png"), "--style", Path("in.png"), "--out", Path("out"), "--intensity", ""},
      {"match", "--reference", Path("in.png"), "--style", Path("in.png"), "--out", Path("out"), "--intensity", "0x10"},
      {"match", "--reference", Path("in.png"), "--style", Path("in.png"), "--out", Path("out"), "--bits", "16.0"},
      {"--fail-call", "AEGP_GetLayerID=0x10", "ABOUT"},
      {"ABOUT", "0x3"},
  };
  for (const std::vector<std::string>& arguments : refused) {
    std::string shown;
    for (const std::string& word : arguments) shown += " '" + word + "'";
    EXPECT_EQ(Host(arguments), 2) << shown << "\n"
                                  << output_;
    EXPECT_NE(output_.find("tintora-host "), std::string::npos) << shown << ": no usage\n"
                                                                << output_;
    EXPECT_NE(output_.find("usage"), std::string::npos) << shown << ": no usage\n"
                                                        << output_;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(Path("out")));
  // The plain forms pass (with a LUT stored, so that the frame needs no
  // companion).
  std::ofstream(Path("look.cube")) << testing_support::TestLutCube();
  ASSERT_EQ(Host({"set", project, "--lut", Path("look.cube")}), 0) << output_;
  EXPECT_EQ(Host({"render", project, "--out", out, "--intensity", "+55.", "--bits", "16", "--time", "0.5"}), 0)
      << output_;
}

// Every command explains itself: --help prints its usage and options on
// standard output, exits 0 and runs nothing.
TEST_F(ProjectCli, ShowsHelpForEveryCommand) {
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> shown;
  } cases[] = {
      {{"--help"}, {"usage: tintora-host", "--fail-suite", "--fail-call", "COMMAND", "match", "render"}},
      {{"create", "--help"}, {"usage: tintora-host create", "PROJECT", "--image", "--style-image", "--host"}},
      {{"render", "--help"}, {"usage: tintora-host render", "--out", "--bits", "--intensity", "--time", "--classic"}},
      {{"set", "--help"}, {"usage: tintora-host set", "--style-layer", "--lut", "--clear-lut", "--error-text"}},
      {{"resave", "--help"}, {"usage: tintora-host resave", "NEW_PROJECT"}},
      {{"info", "--help"}, {"usage: tintora-host info", "PROJECT", "--library"}},
      {{"match", "--help"}, {"usage: tintora-host match", "--reference", "--match-frame", "--quiet", "1.5s"}},
      {{"match", "--reference", Path("in.png"), "-h"}, {"usage: tintora-host match"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Host(c.arguments), 0) << c.arguments[0] << "\n"
                                    << output_;
    for (const std::string& text : c.shown) {
      EXPECT_NE(output_.find(text), std::string::npos) << text << "\n"
                                                       << output_;
    }
    EXPECT_EQ(output_.find("Loaded "), std::string::npos) << output_;
    EXPECT_EQ(output_.find("==>"), std::string::npos) << output_;
  }
}

// The program answers help and bad arguments itself and runs every command
// in its commands module, found beside the program's real file: a copy
// without the module still helps and refuses, and says why a command cannot
// run; a link to the program runs commands.
TEST_F(ProjectCli, ShowsHelpWithoutItsCommandsModuleAndSaysWhenItIsMissing) {
  const std::filesystem::path alone = Path("alone/tintora-host");
  std::filesystem::create_directories(alone.parent_path());
  std::filesystem::copy_file(TINTORA_HOST_PATH, alone);
  program_ = alone.string();
  EXPECT_EQ(Host({"match", "--help"}), 0) << output_;
  EXPECT_EQ(output_.rfind("Matches the reference's colour look", 0), 0u) << output_;
  EXPECT_EQ(Host({"info", Path("p.tntproj"), "--bogus"}), 2) << output_;
  EXPECT_EQ(output_.rfind("tintora-host info: The following argument was not expected: --bogus", 0), 0u) << output_;
  EXPECT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png")}), 2) << output_;
  EXPECT_EQ(output_.rfind("tintora-host: cannot load its commands from " + alone.parent_path().string(), 0), 0u)
      << output_;
  EXPECT_FALSE(std::filesystem::exists(Path("p.tntproj")));

  std::filesystem::create_symlink(TINTORA_HOST_PATH, Path("linked-host"));
  program_ = Path("linked-host");
  EXPECT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png")}), 0) << output_;
  EXPECT_EQ(Host({"info", Path("p.tntproj")}), 0) << output_;
  EXPECT_NE(output_.find("effect 1 on layer 1"), std::string::npos) << output_;
}

// A command line the tool cannot take stops it before anything runs: exit
// status 2, the reason naming what was wrong, and the usage of the command
// it was for.
TEST_F(ProjectCli, RefusesBadArgumentsWithTheReasonAndTheCommandsUsage) {
  ASSERT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png")}), 0) << output_;
  const std::string project = Path("p.tntproj"), out = Path("x.png");
  const std::vector<std::string> match = {"match", "--reference", Path("in.png"), "--style", Path("in.png"),
                                          "--out", Path("out")};
  const auto with = [](std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  const struct {
    std::vector<std::string> arguments;
    std::string usage;   // whose usage follows
    std::string reason;  // in the first line
  } cases[] = {
      // unknown options and missing values
      {{"render", project, "--out", out, "--bogus"}, "render", "--bogus"},
      {{"render", project, "--out"}, "render", "--out"},
      {with(match, {"--frames", "3"}), "match", "--frames"},
      {with(match, {"--intensity"}), "match", "--intensity"},
      {{"--bogus", "ABOUT"}, "", "--bogus"},
      // required options and positionals
      {{"create", Path("q.tntproj")}, "create", "--image"},
      {{"render", project}, "render", "--out"},
      {{"resave", project}, "resave", "NEW_PROJECT"},
      {{"info"}, "info", "PROJECT"},
      {{"info", project, "extra"}, "info", "extra"},
      {{"match", "--reference", Path("in.png"), "--out", Path("out")}, "match", "--style"},
      // a bad value in each option that takes a number or a choice
      {{"render", project, "--out", out, "--bits", "12"}, "render", "\"12\" is not 8, 16 or 32"},
      {{"render", project, "--out", out, "--time", "0x1"}, "render", "\"0x1\" is not a number of seconds"},
      {{"render", project, "--out", Path("x.mp4")}, "render", "extension of a picture format"},
      {{"set", project, "--style-layer", "-1"}, "set", "\"-1\" is not a layer id"},
      {{"create", Path("q.tntproj"), "--image", Path("in.png"), "--host", "nuke"}, "create", "\"nuke\" is not ae or premiere"},
      {with(match, {"--bits", "16.0"}), "match", "\"16.0\" is not 8, 16 or 32"},
      {with(match, {"--match-frame", "1.5"}), "match", "\"1.5\" is not a frame number"},
      {with(match, {"--match-frame", "-1"}), "match", "\"-1\" is not a frame number"},
      {{"--host", "nuke"}, "", "is not ae or premiere"},
      {{"--fail-suite", "PF ANSI Suite", "ABOUT"}, "", "NAME:VERSION"},
      {{"--fail-call", "AEGP_GetLayerID=x"}, "", "NAME=CODE"},
      {{"NOT_A_COMMAND"}, "", "unknown command: NOT_A_COMMAND"},
      // the program's own options belong to its command list
      {{"--library", "/nowhere/effect.so", "info", project}, "info", "--library"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& word : c.arguments) shown += " '" + word + "'";
    EXPECT_EQ(Host(c.arguments), 2) << shown << "\n"
                                    << output_;
    const std::string command = "tintora-host" + (c.usage.empty() ? "" : " " + c.usage);
    const std::string first_line = output_.substr(0, output_.find('\n'));
    EXPECT_EQ(first_line.rfind(command + ": ", 0), 0u) << shown << "\n"
                                                       << output_;
    EXPECT_NE(first_line.find(c.reason), std::string::npos) << shown << "\n"
                                                            << output_;
    EXPECT_NE(output_.find("usage: " + command + " "), std::string::npos) << shown << "\n"
                                                                          << output_;
    EXPECT_EQ(output_.find("Loaded "), std::string::npos) << shown << "\n"
                                                          << output_;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(Path("q.tntproj")));
  EXPECT_FALSE(std::filesystem::exists(Path("out")));
}

// A saved Intensity the slider cannot hold is clamped into its range on
// opening (a value that is not a number takes the default), so a damaged or
// hand-edited project never renders beyond what the user could set.
TEST_F(ProjectCli, ClampsASavedIntensityToTheSlidersRange) {
  std::ofstream(Path("look.cube")) << testing_support::TestLutCube();
  ASSERT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png")}), 0) << output_;
  ASSERT_EQ(Host({"set", Path("p.tntproj"), "--lut", Path("look.cube")}), 0) << output_;
  render::LutStrip lut;
  testing_support::FillTestLut(lut);
  const struct {
    double saved;
    float used;
  } cases[] = {
      {1e9, 200},
      {std::numeric_limits<double>::infinity(), 200},
      {-std::numeric_limits<double>::infinity(), 0},
      {-5, 0},
      {std::nan(""), 100},
  };
  for (const auto& c : cases) {
    host::ProjectData data;
    std::string error;
    ASSERT_TRUE(host::ReadProjectFile(Path("p.tntproj"), data, error)) << error;
    for (host::SavedParam& param : data.effects.at(0).params) {
      if (param.index == 8) param.value = c.saved;
    }
    ASSERT_TRUE(host::WriteProjectFile(Path("edited.tntproj"), data, error)) << error;
    ASSERT_EQ(Host({"render", Path("edited.tntproj"), "--out", Path("edited.tif"), "--bits", "32"}), 0) << output_;
    ExpectFrame(Path("edited.tif"), 32, testing_support::ExpectedLut(InputWorld(32), lut, c.used));
  }
}

// Picture paths are saved absolute; a relative one in a hand-written file
// is taken from the project file's folder, whatever the current folder.
TEST_F(ProjectCli, TakesRelativePicturePathsFromTheProjectsFolder) {
  ASSERT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png")}), 0) << output_;
  host::ProjectData data;
  std::string error;
  ASSERT_TRUE(host::ReadProjectFile(Path("p.tntproj"), data, error)) << error;
  EXPECT_EQ(data.layers.at(0).image_path, Path("in.png"));
  data.layers.at(0).image_path = "in.png";
  std::filesystem::create_directories(Path("sub"));
  ASSERT_TRUE(host::WriteProjectFile(Path("relative.tntproj"), data, error)) << error;
  ASSERT_NE(std::filesystem::current_path(), dir_.path());
  ASSERT_EQ(Host({"resave", Path("relative.tntproj"), Path("sub/saved.tntproj")}), 0) << output_;
  ASSERT_TRUE(host::ReadProjectFile(Path("sub/saved.tntproj"), data, error)) << error;
  EXPECT_EQ(data.layers.at(0).image_path, Path("in.png"));
  ASSERT_EQ(Host({"info", Path("sub/saved.tntproj")}), 0) << output_;
  EXPECT_NE(output_.find("61x37 from " + Path("in.png")), std::string::npos) << output_;
}

TEST_F(ProjectCli, PremiereProjectsRenderTheFormatsTheEffectDeclared) {
  ASSERT_EQ(Host({"create", Path("p.tntproj"), "--image", Path("in.png"), "--host", "premiere"}), 0) << output_;
  ASSERT_EQ(Host({"render", Path("p.tntproj"), "--out", Path("p16.png"), "--bits", "16"}), 0) << output_;
  ASSERT_EQ(Host({"info", Path("p.tntproj")}), 0) << output_;
  EXPECT_NE(output_.find("Premiere Pro"), std::string::npos);
  const host::OwnedWorld input = host::WorldFromImage(input_, host::PixelFormatForBits(16, true));
  ExpectFrame(Path("p16.png"), 16, testing_support::ExpectedCard(input, testing_support::kSelectLayerCard));
}

}  // namespace

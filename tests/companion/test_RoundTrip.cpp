// The companion client against the real companion server: the client starts the
// server from the installation root the way the effect does, then "bump" and
// "match" travel over the real protocol.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "qln/Call.h"
#include "qln/Error.h"
#include "qln/Image.h"
#include "qln/Rest.h"
#include "QlnTestSupport.h"

namespace {

using QLN::Value;
using QLN::ValueKind;

constexpr int kGrid = 32;

// A 256x256 picture with smooth colour ramps, as the effect's capture fills it
// (rows top to bottom, R G B interleaved floats).
QLN::Image Ramps(int width = 256, int height = 256) {
  QLN::Image image(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 3, 16, 1.0f,
                   static_cast<std::uint16_t>(width * 3 * 4), 1.0f);
  auto& samples = image.float_samples();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float* px = &samples[(static_cast<std::size_t>(y) * width + x) * 3];
      px[0] = static_cast<float>(x) / (width - 1);
      px[1] = static_cast<float>(y) / (height - 1);
      px[2] = 0.5f + 0.4f * std::sin(0.05f * static_cast<float>(x + 2 * y));
    }
  }
  return image;
}

Value MatchArgs(QLN::Image reference, QLN::Image style) {
  Value args;
  args["instance_id"] = QLN::make_request_id();
  args["params"]["ref_image"] = QLN::to_value(std::move(reference));
  args["params"]["style_image"] = QLN::to_value(std::move(style));
  return args;
}

// Points the client's installation root at this repository's companion folder
// and gives the server it starts a port and pid file of this test's own.
class CompanionServer : public testing::Test {
 protected:
  qln_test::TempDir dir;
  int port = qln_test::UnusedLoopbackPort();
  std::string pid_file = (dir.path() / "server.pid").string();
  qln_test::ScopedEnv install{"ORVEL_INSTALL_PATH", std::string(TINTORA_COMPANION_ROOT)};
  qln_test::ScopedEnv server_port{"QUILLON_PORT", std::to_string(port)};
  qln_test::ScopedEnv server_pid{"QUILLON_PID_FILE", pid_file};
  qln_test::ScopedEnv temp{"TMPDIR", dir.path().string()};  // the launcher log goes here

  ~CompanionServer() override { StopServer(); }

  void StopServer() {
    std::ifstream in(pid_file);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return;
    kill(static_cast<pid_t>(pid), SIGTERM);
    // The server removes its pid file once it has stopped.
    for (int i = 0; i < 500 && std::filesystem::exists(pid_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

TEST_F(CompanionServer, ClientStartsItAndBumpAndMatchGoThrough) {
  auto client = qln_test::ClientFor(port);
  testing::internal::CaptureStdout();
  const Value bump = QLN::call_plugin(*client, "bump", Value());
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("[QLN] Launching Server: "), std::string::npos) << console;
  EXPECT_EQ(bump.get("result").get_string("status", ""), "ok");
  EXPECT_FALSE(client->launch_attempted);
  EXPECT_TRUE(std::filesystem::exists(pid_file));

  // Reference equal to style: the LUT is (close to) the identity, red fastest.
  const Value answer = QLN::call_plugin(*client, "match", MatchArgs(Ramps(), Ramps()));
  ASSERT_FALSE(answer.has_error()) << answer.error();
  const Value& lut = answer.get("result").get("result").get("lut");
  ASSERT_EQ(lut.kind(), ValueKind::List);
  ASSERT_EQ(lut.size(), 98304u);
  double worst = 0.0;
  for (int b = 0; b < kGrid; ++b) {
    for (int g = 0; g < kGrid; ++g) {
      for (int r = 0; r < kGrid; ++r) {
        const std::size_t at = (static_cast<std::size_t>(b * kGrid + g) * kGrid + r) * 3;
        const int index[3] = {r, g, b};
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(lut.list()[at + c].kind(), ValueKind::Float);
          worst = std::max(worst, std::abs(lut.list()[at + c].float_value() - index[c] / 31.0));
        }
      }
    }
  }
  EXPECT_LT(worst, 0.02);
}

TEST_F(CompanionServer, BadImageComesBackAsTheCallsErrorText) {
  auto client = qln_test::ClientFor(port);
  testing::internal::CaptureStdout();
  const Value answer = QLN::call_plugin(*client, "match", MatchArgs(Ramps(), Ramps(256, 2)));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(answer.has_error());
  EXPECT_NE(answer.error().find("style_image"), std::string::npos) << answer.error();

  const Value missing = QLN::call_plugin(*client, "no_such_function", Value());
  EXPECT_NE(missing.error().find("Plugin function 'no_such_function' not found"), std::string::npos);
}

}  // namespace

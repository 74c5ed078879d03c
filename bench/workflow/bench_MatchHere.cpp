// Match Here through the stand-in host (After Effects) on two 1920 x 1080
// 8-bit frames, with the real companion server already running: the time
// from the button to the stored LUT, and where it goes. Target: at most
// 250 ms. bench/workflow/run.sh starts a server, runs this and stops it;
// by hand:
//
//   /usr/bin/python3 companion/QUILLON/Server/launcher.py --port 7010 > server.log &
//   TINTORA_COMPANION_PORT=7010 build/<dir>/bench/workflow/match_here_bench [REPEATS] [server.log]
//
// Stages, each the median of REPEATS runs on its own:
//   capture        both frames checked out, sampled to 256 x 256, preview drawn
//   encode         the request's two float images as the client packs them
//   companion      call_plugin "match" with that request: posting it, the
//                  server's work, polling for the queued result, decoding
//     match        the server's own time for the match (from its log, when
//                  given)
//     decode       the answer's 98,304 numbers unpacked as the client does
//     the rest     transport, queueing and polling
//   press          the button to the stored LUT (all of the above, once,
//                  and the LUT stored in the record)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EffectMain.h"
#include "FrameCapture.h"
#include "GlobalData.h"
#include "Params.h"
#include "StoredStateRecord.h"
#include "host/Host.h"
#include "host/Project.h"
#include "qln/Call.h"
#include "qln/Image.h"
#include "qln/Wire.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double TimeMs(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return Ms(Clock::now() - start);
}

// A smooth gradient with a per-picture tint, so the match has work to do.
host::RgbaImage Picture(float tint) {
  host::RgbaImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.rgba.resize(std::size_t{kWidth} * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      float* p = &image.rgba[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4];
      p[0] = std::min(1.0f, static_cast<float>(x) / kWidth * tint);
      p[1] = static_cast<float>(y) / kHeight;
      p[2] = 0.5f + 0.4f * std::sin(static_cast<float>(x) * 0.01f + static_cast<float>(y) * 0.02f) * (1.0f - tint * 0.3f);
      p[3] = 1.0f;
    }
  }
  return image;
}

double Median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The request the effect sends for a record's two images.
QLN::Value MatchArguments(const StoredStateRecord& record) {
  const auto image = [](const float* samples) {
    QLN::Image picture(kCaptureSize, kCaptureSize, 3, 16, 1.0f, kCaptureSize * 3 * sizeof(float), 1.0f);
    picture.set_pixels(QLN::Image::FloatSamples(samples, samples + std::size_t{kCaptureSize} * kCaptureSize * 3));
    return QLN::to_value(std::move(picture));
  };
  QLN::Value args;
  args["instance_id"] = std::string("bench");
  args["params"]["ref_image"] = image(record.reference_image);
  args["params"]["style_image"] = image(record.style_image);
  return args;
}

// The server's own times for "match" in its log: "match finished in N ms".
std::vector<double> ServerMatchTimes(const std::string& log) {
  std::vector<double> times;
  std::ifstream in(log);
  const std::string marker = "match finished in ";
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(marker);
    if (at != std::string::npos) times.push_back(std::atof(line.c_str() + at + marker.size()));
  }
  return times;
}

struct Press {
  host::Host& host;
  host::Project& project;
  host::ProjectEffect& effect;

  PF_Err Run(PF_ParamIndex index) {
    PF_UserChangedParamExtra extra{index};
    host::CommandArgs args;
    args.instance = effect.instance.get();
    args.extra = &extra;
    return host.Run(PF_Cmd_USER_CHANGED_PARAM, args).result;
  }
  bool LutStored() {
    PF_Handle handle = project.ArbValue(effect, PARAM_ARB_DATA);
    const auto* record = static_cast<const StoredStateRecord*>(host.Handles().Lock(handle));
    const bool stored = record->lut_valid == 1;
    host.Handles().Unlock(handle);
    return stored;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string server_log = argc > 2 ? argv[2] : "";
  host::Host host;
  host.UseEntryPoint(EffectMain);
  if (host.Run(PF_Cmd_GLOBAL_SETUP).result != PF_Err_NONE) {
    std::fprintf(stderr, "global set-up failed\n");
    return 1;
  }
  std::vector<double> capture, encode, companion, decode, press, server_match;
  const std::size_t matches_before = server_log.empty() ? 0 : ServerMatchTimes(server_log).size();
  bool stored = true;
  {
    host::Project project(host);
    const A_long reference = project.AddLayer(Picture(1.0f), "Reference");
    const A_long style = project.AddLayer(Picture(0.7f), "Style");
    std::size_t index = 0;
    std::string error;
    if (!project.ApplyEffect(reference, index, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    host::ProjectEffect& effect = project.Effects()[index];
    host.Comp().AddLayer({reference, "Reference", {0, 24}, {240, 24}, {0, 24}});
    host.Comp().AddLayer({style, "Style", {0, 24}, {240, 24}, {0, 24}});
    host.Comp().BindEffect(effect.instance.get(), reference);
    project.SetLayerParam(effect, PARAM_STYLE_LAYER, style, error);
    project.PrepareLayerWorlds(effect, 8, error);
    Press button{host, project, effect};
    button.Run(PARAM_STYLE_LAYER);

    // A first press warms the connection and the server up; it is not counted.
    button.Run(PARAM_MATCH_HERE_BTN);
    stored = button.LutStored();
    const std::size_t warm_up_matches = 1;

    static StoredStateRecord scratch;  // the bench's own record for the separate stages
    const std::shared_ptr<QLN::Rest> client = MakeCompanionClient();
    for (int i = 0; i < repeats && stored; ++i) {
      PF_InData in_data = host.NewInData(effect.instance.get());
      PF_OutData out_data{};
      capture.push_back(TimeMs([&] { CaptureFramesNow(&in_data, &out_data, scratch); }));
      const QLN::Value args = MatchArguments(scratch);
      encode.push_back(TimeMs([&] { (void)QLN::pack(args); }));
      QLN::Value answer;
      companion.push_back(TimeMs([&] { answer = QLN::call_plugin(*client, "match", args); }));
      const std::vector<std::uint8_t> answer_bytes = QLN::pack(answer);
      decode.push_back(TimeMs([&] { (void)QLN::unpack(answer_bytes); }));
      press.push_back(TimeMs([&] { button.Run(PARAM_MATCH_HERE_BTN); }));
      stored = button.LutStored();
    }
    if (!server_log.empty()) {
      // The server logs every match: the warm-up's and the companion
      // stage's and the press's of each round.
      server_match = ServerMatchTimes(server_log);
      const std::size_t skipped = std::min(server_match.size(), matches_before + warm_up_matches);
      server_match.erase(server_match.begin(), server_match.begin() + static_cast<std::ptrdiff_t>(skipped));
    }
  }
  host.Run(PF_Cmd_GLOBAL_SETDOWN);
  if (!stored) {
    std::fprintf(stderr,
                 "Match Here stored no LUT: start the companion server first and name its port in "
                 "TINTORA_COMPANION_PORT (see bench/workflow/run.sh)\n");
    return 1;
  }
  const double total = Median(press);
  const double call = Median(companion);
  const double matched = Median(server_match);
  std::printf("Match Here, two %dx%d 8-bit frames (After Effects), median of %d:\n", kWidth, kHeight, repeats);
  std::printf("  capture (2 frames sampled, preview)        %8.1f ms\n", Median(capture));
  std::printf("  request encoded (2 x 256x256 float RGB)    %8.1f ms\n", Median(encode));
  std::printf("  companion call (post, match, poll, decode) %8.1f ms\n", call);
  if (!std::isnan(matched)) std::printf("    the server's match                       %8.1f ms\n", matched);
  std::printf("    answer decoded (98,304 numbers)          %8.1f ms\n", Median(decode));
  if (!std::isnan(matched)) {
    std::printf("    transport, queue and polling             %8.1f ms\n",
                call - matched - Median(encode) - Median(decode));
  }
  std::printf("  button to stored LUT                       %8.1f ms  (target 250 ms: %s)\n", total,
              total <= 250 ? "met" : "MISSED");
  return 0;
}

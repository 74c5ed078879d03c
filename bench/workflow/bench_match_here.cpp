// Match Here through the stand-in host (After Effects) on two 1920 x 1080
// frames, with the real companion server already running: the time from
// the button to the stored LUT, and its stages. Target: at most 250 ms.
//
//   (cd companion/QUILLON/Server && /usr/bin/python3 launcher.py &)   # port 7007
//   build/<dir>/bench/workflow/match_here_bench [REPEATS]
//
// Stages: capture (both frames checked out and sampled to 256 x 256, the
// preview drawn), measured on its own; request, match and storing the LUT,
// the rest of the press.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EffectMain.h"
#include "FrameCapture.h"
#include "Params.h"
#include "StoredStateRecord.h"
#include "host/Host.h"
#include "host/Project.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A smooth gradient with a per-picture tint, so the match has work to do.
host::RgbaImage Picture(float tint) {
  host::RgbaImage image;
  image.width = 1920;
  image.height = 1080;
  image.rgba.resize(std::size_t{1920} * 1080 * 4);
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      float* p = &image.rgba[(static_cast<std::size_t>(y) * 1920 + static_cast<std::size_t>(x)) * 4];
      p[0] = std::min(1.0f, x / 1920.0f * tint);
      p[1] = y / 1080.0f;
      p[2] = 0.5f + 0.4f * std::sin(x * 0.01f + y * 0.02f) * (1.0f - tint * 0.3f);
      p[3] = 1.0f;
    }
  }
  return image;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  host::Host host;
  host.UseEntryPoint(EffectMain);
  if (host.Run(PF_Cmd_GLOBAL_SETUP).result != PF_Err_NONE) {
    std::fprintf(stderr, "global set-up failed\n");
    return 1;
  }
  std::vector<double> capture, press;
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
    host::CommandArgs args;
    args.instance = effect.instance.get();
    PF_UserChangedParamExtra extra{PARAM_STYLE_LAYER};
    args.extra = &extra;
    host.Run(PF_Cmd_USER_CHANGED_PARAM, args);

    for (int i = 0; i < repeats; ++i) {
      // Capture on its own, into a record of the bench's.
      static StoredStateRecord scratch;
      PF_InData in_data = host.NewInData(effect.instance.get());
      PF_OutData out_data{};
      const auto t0 = Clock::now();
      CaptureFramesNow(&in_data, &out_data, scratch);
      capture.push_back(Ms(Clock::now() - t0));

      extra.param_index = PARAM_MATCH_HERE_BTN;
      const auto t1 = Clock::now();
      host.Run(PF_Cmd_USER_CHANGED_PARAM, args);
      press.push_back(Ms(Clock::now() - t1));
      PF_Handle handle = project.ArbValue(effect, PARAM_ARB_DATA);
      const auto* record = static_cast<const StoredStateRecord*>(host.Handles().Lock(handle));
      stored = stored && record->lut_valid == 1;
      host.Handles().Unlock(handle);
    }
  }
  host.Run(PF_Cmd_GLOBAL_SETDOWN);
  if (!stored) {
    std::fprintf(stderr, "Match Here stored no LUT: start the companion server first (see the top of this file)\n");
    return 1;
  }
  const double total = Median(press), sampled = Median(capture);
  std::printf("Match Here, two 1920x1080 8-bit frames, median of %d:\n", repeats);
  std::printf("  capture (2 frames sampled, preview)      %8.2f ms\n", sampled);
  std::printf("  request, match and LUT stored            %8.2f ms\n", total - sampled);
  std::printf("  button to stored LUT                     %8.2f ms  (target 250 ms: %s)\n", total,
              total <= 250 ? "met" : "MISSED");
  return 0;
}

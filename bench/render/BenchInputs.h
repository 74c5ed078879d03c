// The frames and the table the render benchmark runs on, and their export in
// the layouts FFmpeg reads, so that both sides work on the same pictures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AE_Effect.h"
#include "render/LutKernel.h"

namespace render_bench {

enum class Depth {
  Bits8,
  Bits16,
  Float
};

// A frame as a host hands it over: a world over a buffer of its own.
struct Frame {
  std::vector<unsigned char> bytes;
  PF_EffectWorld world{};
  Depth depth;
};

Frame MakeFrame(Depth depth, int width, int height);
Frame MakeBlankLike(const Frame& frame);

// A smooth look that mixes channels, as a colour match produces.
std::unique_ptr<render::LutStrip> MakeLook();

// Writes look.cube and frame_<bits>_<height>.raw for each depth and size into
// `folder` (8-bit as argb, 16-bit as rgba64le scaled to 65535, float as planar
// gbrapf32le), and the float frames without alpha as frame_gbrpf32_<height>.raw.
void ExportForFfmpeg(const std::string& folder);

}  // namespace render_bench

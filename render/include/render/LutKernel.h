// The colour look-up table and how a frame is pushed through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "AE_EffectTypes.h"
#include "render/LutStrip.h"
#include "render/PixelFormats.h"

namespace render {

struct LutColour {
  float r, g, b;
};

// The strength of the table for an Intensity percentage (0 .. 200): up to 100
// it is the fraction of one application; above, each further percent counts half.
float StrengthFromIntensity(float intensity);

// Read-only view of a stored table, built per frame and handed to every
// per-pixel call of that frame.
struct LutSampler {
  std::uint32_t width = 1024;  // texels per row
  std::uint32_t height = 32;   // rows; also the grid size of the lookup
  std::uint8_t channels = 3;   // floats per texel
  const float* data = nullptr;
  double strength = 1.0;

  static LutSampler ForStrip(const LutStrip& strip, double strength);

  // Bilinear sample of the texture at u, v (each clamped to 0 .. 1).
  LutColour sample2D(float u, float v) const;
  // The table's colour for r, g, b (nominally 0 .. 1).
  LutColour lookup(float r, float g, float b) const;
};

// Per-pixel functions for iterateParallelRaw; the context is a LutSampler.
// They apply the table at the sampler's strength and return 0. Each call
// works from the sampler alone; for whole frames ApplyLut is the fast way.
PF_Err LutKernel8(void* sampler, A_long x, A_long y, const PF_Pixel8* in, PF_Pixel8* out);
PF_Err LutKernel16(void* sampler, A_long x, A_long y, const PF_Pixel16* in, PF_Pixel16* out);
PF_Err LutKernelFloat(void* sampler, A_long x, A_long y, const PF_PixelFloat* in,
                      PF_PixelFloat* out);

// Pushes the input world through the table into the output world, with the
// kernel of the output's pixel format, over the output's width and height
// (never past a smaller input's). The same values as the per-pixel functions;
// what they share is worked out once per frame. True when the pixel
// iteration refused (see iterateParallelRaw); the output is then untouched.
bool ApplyLut(const LutSampler& sampler, const PF_EffectWorld& input, PF_EffectWorld& output,
              PF_PixelFormat outputFormat);

// The kernel sets ApplyLut can push whole frames through: the vector sets
// built into the library (many pixels per instruction), widest first, each
// extension's set that reads the table in 64-byte cells ("AVX-512", "AVX2")
// before its set that gathers texels ("AVX-512 gathers", "AVX2 gathers");
// then "scalar", the one-pixel kernels. All give the same frames, sample for
// sample.
std::vector<std::string_view> LutKernelVariants();

// Whether this processor (and its system) runs the set; "scalar" always.
bool LutKernelVariantRuns(std::string_view variant);

// The environment variable that names the set the process uses, for tests and
// benchmarks; a set that is not built in or does not run here is reported on
// standard error and the fastest is chosen instead.
inline constexpr char kLutKernelsVariable[] = "TINTORA_LUT_KERNELS";

// `forced` when it names a set that runs here; else the vector set, of those
// this processor runs, that renders a small trial frame fastest: each renders
// it at every depth a few times on the calling thread, the sets taking turns
// (a few milliseconds in all); "scalar" only where no vector set runs (where
// one does, it is several times faster).
std::string_view ChooseLutKernelVariant(std::string_view forced = {});

// The set ApplyLut uses: ChooseLutKernelVariant of the set kLutKernelsVariable
// names, once per process, on the first call of this or of ApplyLut (the
// effect calls it at global set-up, so that no render waits for the trial).
std::string_view ChosenLutKernelVariant();

// Makes ApplyLut, called on this thread, use `variant` while alive; throws
// std::invalid_argument for a set that is not built in or does not run here.
// For tests and benchmarks.
class ScopedLutKernelVariant {
 public:
  explicit ScopedLutKernelVariant(std::string_view variant);
  ~ScopedLutKernelVariant();
  ScopedLutKernelVariant(const ScopedLutKernelVariant&) = delete;
  ScopedLutKernelVariant& operator=(const ScopedLutKernelVariant&) = delete;

 private:
  bool previousOverridden_;
  const void* previousKernels_;
};

}  // namespace render

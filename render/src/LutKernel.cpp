#include "render/LutKernel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "AE_Effect.h"
#include "LutDepths.h"
#include "LutVectorKernels.h"
#include "StripLookup.h"
#include "TexelCells.h"
#include "TexelPairs.h"
#include "platform/Environment.h"
#include "render/PixelIteration.h"

namespace render {
namespace {

// Strengths past this many full passes are taken as this many: enough for any
// Intensity, and it keeps the pass loop finite (t - 1 == t from 2^24 on).
constexpr double kMostPasses = 64.0;

float PassStrength(double strength) {
  if (!(strength > 0.0)) return 0.0f;
  return static_cast<float>(std::min(strength, kMostPasses));
}

bool HasStripLayout(const LutSampler& sampler) {
  return sampler.width == StripLookup::kWidth && sampler.height == StripLookup::kHeight &&
         sampler.channels == 3 && sampler.data != nullptr;
}

// The calling render thread's copy of the frame's table in a layout its
// kernels read (`kFloats` floats, laid out by `Lay`), kept for the thread's
// next frame: a clip's frames mostly share one table, so it is laid out again
// only when the values differ from the last frame's. The pixel workers read
// it while this thread waits for them. Null when there is no memory for it.
template <std::size_t kFloats, void (*Lay)(const float*, float*)>
const float* LaidOutTable(const float* stored) {
  struct alignas(64) Kept {
    float laidOut[kFloats];
    float source[kLutFloatCount];
    bool filled = false;
  };
  thread_local std::unique_ptr<Kept> kept;
  if (!kept) {
    kept.reset(new (std::nothrow) Kept);
    if (!kept) return nullptr;
  }
  if (!kept->filled || std::memcmp(kept->source, stored, sizeof kept->source) != 0) {
    Lay(stored, kept->laidOut);
    std::memcpy(kept->source, stored, sizeof kept->source);
    kept->filled = true;
  }
  return kept->laidOut;
}

template <VectorTable kLayout>
void LayOutWhole(const float* stored, float* table) {
  LayOutVectorTable(kLayout, stored, table, StripLookup::kHeight);
}

const float* PaddedTable(const float* stored) {
  return LaidOutTable<StripLookup::kPaddedFloats, &StripLookup::Pad>(stored);
}

// What every pixel of a frame shares, worked out once per frame from the
// sampler rather than once per pixel.
struct PreparedLut {
  const LutSampler* sampler;
  float strength;                  // the passes' t
  bool tuned;                      // the tuned lookups apply
  const float* padded;             // the padded table, when tuned
  StripLookup strip;               // over it
  const ByteLookupPlan* bytePlan;  // for 8-bit frames, when tuned
  const WordLookupPlan* wordPlan;  // for 16-bit frames, when tuned

  // Whole frames get the tuned lookups when the sampler has the stored
  // layout; a single call gets the sampler's own lookup.
  template <class Depth>
  static PreparedLut For(const LutSampler& sampler, bool wholeFrame) {
    PreparedLut lut{&sampler, PassStrength(sampler.strength), false, nullptr, StripLookup(nullptr),
                    nullptr, nullptr};
    const float* padded = wholeFrame && HasStripLayout(sampler) ? PaddedTable(sampler.data) : nullptr;
    if (padded == nullptr) return lut;
    lut.tuned = true;
    lut.padded = padded;
    lut.strip = StripLookup(padded);
    if constexpr (std::is_same_v<Depth, Bytes>) lut.bytePlan = &ByteLookupPlan::Get();
    if constexpr (std::is_same_v<Depth, Words>) lut.wordPlan = &WordLookupPlan::Get();
    return lut;
  }
};

// The lookup through any sampler, as the sampler defines it.
template <class Depth>
struct SamplerLookup {
  const LutSampler& sampler;
  Lanes operator()(const typename Depth::Value (&c)[3]) const {
    const LutColour looked =
        sampler.lookup(Depth::ToLookup(c[0]), Depth::ToLookup(c[1]), Depth::ToLookup(c[2]));
    const float lanes[3] = {looked.r, looked.g, looked.b};
    return Lanes::Load3(lanes);
  }
};

// The same lookup, tuned for the stored table's layout.
template <class Depth>
struct TunedLookup {
  const PreparedLut& lut;
  TINTORA_RENDER_INLINE Lanes operator()(const typename Depth::Value (&c)[3]) const {
    if constexpr (std::is_same_v<Depth, Bytes>) {
      return (*lut.bytePlan)(lut.strip, c[0], c[1], c[2]);
    } else if constexpr (std::is_same_v<Depth, Words>) {
      // Channels are 16-bit values: the source's, or looked-up ones at most white.
      return (*lut.wordPlan)(lut.strip, static_cast<std::uint16_t>(c[0]),
                             static_cast<std::uint16_t>(c[1]), static_cast<std::uint16_t>(c[2]));
    } else {
      if (Floats::AllInUnitRange(c)) return lut.strip(c[0], c[1], c[2]);
      return lut.strip(Depth::ToLookup(c[0]), Depth::ToLookup(c[1]), Depth::ToLookup(c[2]));
    }
  }
};

// The Intensity passes: with t the strength and the source colour as the
// current one, repeat while t > 0: look the current colour up, blend it with
// the current one by w = min(1, t) unless w is 1, and take w off t. Then the
// depth's output step, also when no pass ran.
template <class Depth, class Lookup>
TINTORA_RENDER_INLINE void ApplyPasses(const Lookup& lookup, float t,
                                       const typename Depth::Pixel& in, typename Depth::Pixel* out) {
  using Value = typename Depth::Value;
  Value colour[3];
  Depth::Input(in, colour);
  while (t > 0.0f) {
    const float w = std::min(1.0f, t);
    Value next[3];
    Depth::FromLookup(lookup(colour), next);
    if (w != 1.0f) {
      for (int c = 0; c < 3; ++c) next[c] = Depth::Blend(next[c], w, colour[c]);
    }
    std::copy(next, next + 3, colour);
    t -= w;
  }
  Depth::Output(in, colour, out);
}

// The same for a strength of exactly 1 (the usual Intensity of 100): one full
// pass, the looked-up colour straight into the output pixel.
template <class Depth, class Lookup>
TINTORA_RENDER_INLINE void ApplyOnePass(const Lookup& lookup, const typename Depth::Pixel& in,
                                        typename Depth::Pixel* out) {
  typename Depth::Value colour[3];
  Depth::Input(in, colour);
#ifdef TINTORA_RENDER_SSE2
  Depth::OnePass(lookup(colour), in, out);
#else
  Depth::FromLookup(lookup(colour), colour);
  Depth::Output(in, colour, out);
#endif
}

// One kernel per depth, lookup and pass count, picked once per frame so that
// each pixel runs only what its frame needs.
template <class Depth, bool kTuned, bool kOnePass>
PF_Err FrameKernel(void* context, A_long, A_long, const typename Depth::Pixel* in,
                   typename Depth::Pixel* out) {
  const auto& lut = *static_cast<const PreparedLut*>(context);
  using Lookup = std::conditional_t<kTuned, TunedLookup<Depth>, SamplerLookup<Depth>>;
  const Lookup lookup = [&] {
    if constexpr (kTuned) {
      return Lookup{lut};
    } else {
      return Lookup{*lut.sampler};
    }
  }();
  if constexpr (kOnePass) {
    ApplyOnePass<Depth>(lookup, *in, out);
  } else {
    ApplyPasses<Depth>(lookup, lut.strength, *in, out);
  }
  return PF_Err_NONE;
}

template <class Depth>
using DepthKernel = PixelFn<typename Depth::Pixel, typename Depth::Pixel>;

template <class Depth>
DepthKernel<Depth> KernelFor(const PreparedLut& lut) {
  const bool onePass = lut.strength == 1.0f;
  if (lut.tuned) {
    return onePass ? &FrameKernel<Depth, true, true> : &FrameKernel<Depth, true, false>;
  }
  return onePass ? &FrameKernel<Depth, false, true> : &FrameKernel<Depth, false, false>;
}

template <class Depth>
PF_Err SamplerKernel(void* sampler, const typename Depth::Pixel* in, typename Depth::Pixel* out) {
  PreparedLut lut = PreparedLut::For<Depth>(*static_cast<const LutSampler*>(sampler), false);
  return KernelFor<Depth>(lut)(&lut, 0, 0, in, out);
}

// The vector kernel sets: the process's choice, made on first use, and a
// calling thread's own choice (ScopedLutKernelVariant). Null is the scalar set.
constexpr std::string_view kScalar = "scalar";

struct VectorChoice {
  bool overridden = false;
  const VectorKernels* kernels = nullptr;
};
thread_local VectorChoice t_choice;

const VectorKernels* FindVectorKernels(std::string_view name) {
  std::size_t count = 0;
  const VectorKernels* compiled = CompiledVectorKernels(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (name == compiled[i].name) return &compiled[i];
  }
  return nullptr;
}

// The process's choice, made once, by whichever thread comes first; the
// others wait for it.
struct ProcessChoice {
  std::string_view name;
  const VectorKernels* kernels;  // null for the scalar set
};

const ProcessChoice& ProcessKernels() {
  static const ProcessChoice choice = [] {
    const std::optional<std::string> forced = platform::GetEnv(kLutKernelsVariable);
    const std::string_view name = ChooseLutKernelVariant(forced ? *forced : std::string());
    return ProcessChoice{name, FindVectorKernels(name)};
  }();
  return choice;
}

const VectorKernels* VectorKernelsInUse() {
  return t_choice.overridden ? t_choice.kernels : ProcessKernels().kernels;
}

// A frame through a vector set: its kernel of the depth, row by row.
template <class Depth>
struct VectorFrame {
  using Pixel = typename Depth::Pixel;
  VectorLut lut;
  VectorRowFn<Pixel> kernel;

  static VectorRowFn<Pixel> KernelOf(const VectorKernels& kernels) {
    if constexpr (std::is_same_v<Depth, Bytes>) return kernels.bytes;
    if constexpr (std::is_same_v<Depth, Words>) return kernels.words;
    if constexpr (std::is_same_v<Depth, Floats>) return kernels.floats;
  }

  static void Row(void* context, const Pixel* in, Pixel* out, A_long width) {
    const auto& frame = *static_cast<const VectorFrame*>(context);
    frame.kernel(frame.lut, in, out, static_cast<std::size_t>(width));
  }
};

template <class Depth>
bool ApplyAtDepth(const LutSampler& sampler, const PF_EffectWorld& input, PF_EffectWorld& output) {
  using Pixel = typename Depth::Pixel;
  // The region is the output's; an input smaller than the output is never
  // read past its own edges.
  const A_long width = std::min(output.width, input.width);
  const A_long height = std::min(output.height, input.height);
  const VectorKernels* vector = HasStripLayout(sampler) ? VectorKernelsInUse() : nullptr;
  const float* table = vector != nullptr ? VectorTableFor(vector->table, sampler.data) : nullptr;
  if (table != nullptr) {
    VectorFrame<Depth> frame{{table, PassStrength(sampler.strength)}, VectorFrame<Depth>::KernelOf(*vector)};
    return iterateParallelRows<Pixel, Pixel>(&VectorFrame<Depth>::Row, &frame, input.data,
                                             input.rowbytes, output.data, output.rowbytes, width,
                                             height);
  }
  PreparedLut lut = PreparedLut::For<Depth>(sampler, true);
  return iterateParallelRaw<Pixel, Pixel>(KernelFor<Depth>(lut), &lut, input.data, input.rowbytes,
                                          output.data, output.rowbytes, width, height);
}

}  // namespace

std::size_t VectorTableFloats(VectorTable layout) {
  return layout == VectorTable::kPairs ? TexelPairs::kFloats : TexelCells::kFloats;
}

void LayOutVectorTable(VectorTable layout, const float* stored, float* table, std::uint32_t rows) {
  if (layout == VectorTable::kPairs) {
    TexelPairs::Fill(stored, table, rows);
  } else {
    TexelCells::Fill(stored, table, rows);
  }
}

const float* VectorTableFor(VectorTable layout, const float* stored) {
  if (layout == VectorTable::kPairs) {
    return LaidOutTable<TexelPairs::kFloats, &LayOutWhole<VectorTable::kPairs>>(stored);
  }
  return LaidOutTable<TexelCells::kFloats, &LayOutWhole<VectorTable::kCells>>(stored);
}

PF_Err LutKernel8(void* sampler, A_long, A_long, const PF_Pixel8* in, PF_Pixel8* out) {
  return SamplerKernel<Bytes>(sampler, in, out);
}

PF_Err LutKernel16(void* sampler, A_long, A_long, const PF_Pixel16* in, PF_Pixel16* out) {
  return SamplerKernel<Words>(sampler, in, out);
}

PF_Err LutKernelFloat(void* sampler, A_long, A_long, const PF_PixelFloat* in,
                      PF_PixelFloat* out) {
  return SamplerKernel<Floats>(sampler, in, out);
}

bool ApplyLut(const LutSampler& sampler, const PF_EffectWorld& input, PF_EffectWorld& output,
              PF_PixelFormat outputFormat) {
  switch (WorldDepthOf(outputFormat)) {
    case DepthFloat:
      return ApplyAtDepth<Floats>(sampler, input, output);
    case Depth16:
      return ApplyAtDepth<Words>(sampler, input, output);
    case Depth8:
      break;
  }
  return ApplyAtDepth<Bytes>(sampler, input, output);
}

std::vector<std::string_view> LutKernelVariants() {
  std::size_t count = 0;
  const VectorKernels* compiled = CompiledVectorKernels(count);
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < count; ++i) names.emplace_back(compiled[i].name);
  names.push_back(kScalar);
  return names;
}

bool LutKernelVariantRuns(std::string_view variant) {
  if (variant == kScalar) return true;
  const VectorKernels* kernels = FindVectorKernels(variant);
  return kernels != nullptr && kernels->supported();
}

std::string_view ChosenLutKernelVariant() { return ProcessKernels().name; }

ScopedLutKernelVariant::ScopedLutKernelVariant(std::string_view variant)
    : previousOverridden_(t_choice.overridden), previousKernels_(t_choice.kernels) {
  if (!LutKernelVariantRuns(variant)) {
    throw std::invalid_argument("no LUT kernel set \"" + std::string(variant) + "\" runs here");
  }
  t_choice = {true, variant == kScalar ? nullptr : FindVectorKernels(variant)};
}

ScopedLutKernelVariant::~ScopedLutKernelVariant() {
  t_choice = {previousOverridden_, static_cast<const VectorKernels*>(previousKernels_)};
}

}  // namespace render

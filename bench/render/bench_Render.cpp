// Throughput of the LUT application and of a plain copy of the same frame,
// and the cost of drawing the message card.
//   render_bench [--export=<folder>] [--kernels=<set>] [benchmark flags]
// --export writes the table and frames for the FFmpeg side (see run.sh) and
// exits; --kernels runs ApplyLut with the named kernel set ("AVX-512",
// "AVX-512 gathers", "AVX2", "AVX2 gathers", "scalar") instead of the one the
// process chooses (as does TINTORA_LUT_KERNELS=<set>). The context names the
// processor, the set the process chose and the set run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

#include "AE_EffectSuites.h"
#include "BenchInputs.h"
#include "render/LutKernel.h"
#include "render/MessageCard.h"
#include "render/PixelIteration.h"

namespace {

using render_bench::Depth;

PF_PixelFormat FormatOf(Depth depth) {
  switch (depth) {
    case Depth::Bits8: return PF_PixelFormat_ARGB32;
    case Depth::Bits16: return PF_PixelFormat_ARGB64;
    case Depth::Float: return PF_PixelFormat_ARGB128;
  }
  return PF_PixelFormat_ARGB32;
}

void SetMegapixelRate(benchmark::State& state, int width, int height) {
  state.counters["Mpix/s"] = benchmark::Counter(
      static_cast<double>(width) * height * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}

// The frame's bytes that a render reads and writes per pixel (the input
// pixel and the output pixel), and that traffic per second.
void SetMemoryTraffic(benchmark::State& state, int width, int height, std::size_t pixelBytes) {
  const double bytesPerPixel = 2.0 * static_cast<double>(pixelBytes);
  state.counters["B/pix"] = bytesPerPixel;
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(width) * height * bytesPerPixel *
                                                  static_cast<double>(state.iterations()) / 1e9,
                                              benchmark::Counter::kIsRate);
}

std::size_t PixelBytes(Depth depth) {
  switch (depth) {
    case Depth::Bits8: return sizeof(PF_Pixel8);
    case Depth::Bits16: return sizeof(PF_Pixel16);
    case Depth::Float: return sizeof(PF_PixelFloat);
  }
  return sizeof(PF_Pixel8);
}

// The processor's name as it gives it (CPUID's brand string), with its family
// and model numbers; "unknown" where there is no such instruction.
std::string ProcessorModel() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  unsigned regs[12] = {};
  if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u) return "unknown";
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    __get_cpuid(0x80000002u + leaf, &regs[4 * leaf], &regs[4 * leaf + 1], &regs[4 * leaf + 2],
                &regs[4 * leaf + 3]);
  }
  char brand[sizeof regs + 1] = {};
  std::memcpy(brand, regs, sizeof regs);
  std::string name(brand);
  name.erase(0, name.find_first_not_of(' '));
  name.erase(name.find_last_not_of(' ') + 1);
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  const unsigned family = ((eax >> 8) & 0xF) + ((eax >> 8 & 0xF) == 0xF ? (eax >> 20) & 0xFF : 0);
  const unsigned model = ((eax >> 4) & 0xF) | ((eax >> 12) & 0xF0);
  return name + " (family " + std::to_string(family) + ", model " + std::to_string(model) + ")";
#else
  return "unknown";
#endif
}

Depth DepthOf(std::int64_t bits) {
  return bits == 8    ? Depth::Bits8
         : bits == 16 ? Depth::Bits16
                      : Depth::Float;
}

// The look at full strength and a frame of one depth and size to apply it to.
class LutRun {
 public:
  LutRun(Depth depth, int width, int height)
      : depth_(depth),
        look_(render_bench::MakeLook()),
        sampler_(render::LutSampler::ForStrip(*look_, 1.0)),
        input_(render_bench::MakeFrame(depth, width, height)),
        output_(render_bench::MakeBlankLike(input_)) {}

  void Apply(benchmark::State& state) {
    if (render::ApplyLut(sampler_, input_.world, output_.world, FormatOf(depth_))) {
      state.SkipWithError("ApplyLut refused");
    }
    benchmark::ClobberMemory();
  }

 private:
  Depth depth_;
  std::unique_ptr<render::LutStrip> look_;
  render::LutSampler sampler_;
  render_bench::Frame input_;
  render_bench::Frame output_;
};

// Arguments: bits (8, 16, 32), frame height (1080, 2160), threads (0 = all).
void BM_ApplyLut(benchmark::State& state) {
  const int height = static_cast<int>(state.range(1)), width = height * 16 / 9;
  const unsigned threads = state.range(2) == 0 ? render::PixelThreadCount() : static_cast<unsigned>(state.range(2));
  render::ScopedPixelThreads planned(threads);
  LutRun run(DepthOf(state.range(0)), width, height);
  for (auto _ : state) run.Apply(state);
  SetMegapixelRate(state, width, height);
  SetMemoryTraffic(state, width, height, PixelBytes(DepthOf(state.range(0))));
  state.counters["threads"] = threads;
}

// Speed-up from one thread to all on a 1080p frame, with the two alternating
// frame by frame, so that both see the same moments of a machine whose speed
// drifts. Argument: bits (8, 16, 32).
void BM_ThreadSpeedUp(benchmark::State& state) {
  const unsigned all = render::PixelThreadCount();
  if (all < 2) {
    state.SkipWithError("one hardware thread");
    return;
  }
  LutRun run(DepthOf(state.range(0)), 1920, 1080);
  const auto timed = [&](unsigned threads) {
    render::ScopedPixelThreads planned(threads);
    const auto start = std::chrono::steady_clock::now();
    run.Apply(state);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double one = 0.0, every = 0.0;
  for (auto _ : state) {
    one += timed(1);
    every += timed(all);
  }
  state.counters["speed-up"] = every > 0.0 ? one / every : 0.0;
  state.counters["threads"] = all;
}

// A copy of the frame's bytes on one thread: how fast memory alone is.
void BM_CopyFrame(benchmark::State& state) {
  const int height = static_cast<int>(state.range(1)), width = height * 16 / 9;
  const render_bench::Frame input = render_bench::MakeFrame(DepthOf(state.range(0)), width, height);
  render_bench::Frame output = render_bench::MakeBlankLike(input);
  for (auto _ : state) {
    std::memcpy(output.bytes.data(), input.bytes.data(), input.bytes.size());
    benchmark::ClobberMemory();
  }
  SetMegapixelRate(state, width, height);
}

void BM_MessageCard(benchmark::State& state) {
  QLN::Image frame(1920, 1080, 3, 8);
  for (auto _ : state) {
    render::DrawMessageCard(frame, "Can't connect to the QUILLON", "Please start or restart it.",
                            "Then, click the Reconnect button from this plugin.", true, 1.0f);
    benchmark::DoNotOptimize(frame.byte_samples().data());
  }
}

void FrameArguments(benchmark::internal::Benchmark* bench, bool withThreads) {
  for (int bits : {8, 16, 32}) {
    for (int height : {1080, 2160}) {
      if (!withThreads) {
        bench->Args({bits, height});
        continue;
      }
      bench->Args({bits, height, 1});
      if (render::PixelThreadCount() > 1) bench->Args({bits, height, 0});
    }
  }
}

// Wall-clock rates; CPU time counts the pixel workers too.
// clang-format off
BENCHMARK(BM_ApplyLut)
    ->Apply([](auto* b) { FrameArguments(b, true); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ThreadSpeedUp)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CopyFrame)
    ->Apply([](auto* b) { FrameArguments(b, false); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MessageCard)->Unit(benchmark::kMillisecond);
// clang-format on

}  // namespace

int main(int argc, char** argv) {
  std::optional<render::ScopedLutKernelVariant> kernels;
  std::string kernelSet(render::ChosenLutKernelVariant());
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--export=", 9) == 0) {
      render_bench::ExportForFfmpeg(argv[i] + 9);
      return 0;
    }
    if (std::strncmp(argv[i], "--kernels=", 10) == 0) {
      kernels.emplace(argv[i] + 10);
      kernelSet = argv[i] + 10;
      std::copy(argv + i + 1, argv + argc, argv + i);  // not for the benchmark library
      --argc, --i;
    }
  }
  benchmark::AddCustomContext("processor", ProcessorModel());
  benchmark::AddCustomContext("chosen kernels", std::string(render::ChosenLutKernelVariant()));
  benchmark::AddCustomContext("kernels", kernelSet);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

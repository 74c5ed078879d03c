// Which kernel set ApplyLut uses: the one that renders a small trial frame
// fastest on this processor. Which set wins is not a matter of instruction
// sets alone: the same AVX-512 code that leads on one core trails on another
// whose shuffles or gathers cost differently.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AE_Effect.h"
#include "LutVectorKernels.h"
#include "render/LutKernel.h"

namespace render {
namespace {

// The trial frame: rows of a small width at every depth, through a smooth
// look. A round of one set takes some tens of microseconds (well above the
// clock's resolution); every set's rounds take a few milliseconds in all.
constexpr std::size_t kTrialWidth = 256, kTrialRows = 16;
// Rounds of the trial: every set renders every depth once per round, the sets
// taking turns so that each sees the same moments of a machine whose speed
// drifts. The first round only warms up the caches.
constexpr int kTrialRounds = 6;
// The trial's colours keep green low, so that their lookups read only the
// first few rows of the table: only those are laid out, in memory of the
// trial's own. Laying out whole tables would cost more than the trial itself,
// most of it the system's first touch of fresh pages.
constexpr std::uint32_t kTrialTableRows = 2;
constexpr float kTrialGreens = 0.03f;  // below 1 / 31: rows 0 and 1

// The look's first rows (greens) of the stored table, those the laid-out
// rows read; the rest of the table is left unset and never read.
std::unique_ptr<LutStrip> TrialLook() {
  std::unique_ptr<LutStrip> look(new LutStrip);
  for (std::uint32_t gi = 0; gi <= kTrialTableRows; ++gi) {
    for (int bi = 0; bi < kLutGridSize; ++bi) {
      for (int ri = 0; ri < kLutGridSize; ++ri) {
        const float r = ri / 31.0f, g = static_cast<float>(gi) / 31.0f, b = bi / 31.0f;
        float* triple = look->values + LutStripTriple(ri, static_cast<int>(gi), bi);
        triple[0] = 0.9f * r + 0.1f * g;
        triple[1] = 0.8f * g + 0.15f * b + 0.02f;
        triple[2] = 0.95f * b * b + 0.05f * r;
      }
    }
  }
  return look;
}

// A table of the trial in a set's layout: its first kTrialTableRows rows.
class TrialTable {
 public:
  TrialTable(VectorTable layout, const LutStrip& look)
      : memory_(new float[VectorTableFloats(layout) + kAlignFloats]) {
    void* start = memory_.get();
    std::size_t space = (VectorTableFloats(layout) + kAlignFloats) * sizeof(float);
    table_ = static_cast<float*>(std::align(64, VectorTableFloats(layout) * sizeof(float), start, space));
    LayOutVectorTable(layout, look.values, table_, kTrialTableRows);
  }

  const float* get() const { return table_; }

 private:
  static constexpr std::size_t kAlignFloats = 64 / sizeof(float);
  std::unique_ptr<float[]> memory_;  // not set: pages untouched stay unused
  float* table_;
};

// One row of pixels of each depth, colours spread over the cube so that the
// lookups read all of the table, and a row to write each into.
struct TrialRows {
  PF_Pixel8 bytes[kTrialWidth], bytesOut[kTrialWidth];
  PF_Pixel16 words[kTrialWidth], wordsOut[kTrialWidth];
  PF_PixelFloat floats[kTrialWidth], floatsOut[kTrialWidth];

  TrialRows() {
    std::uint32_t state = 12345;
    const auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return state >> 8;  // 24 bits
    };
    constexpr float kUnit = 1.0f / 16777215.0f;
    for (std::size_t i = 0; i < kTrialWidth; ++i) {
      const float r = static_cast<float>(next()) * kUnit, b = static_cast<float>(next()) * kUnit;
      const float g = static_cast<float>(next()) * kUnit * kTrialGreens;
      bytes[i] = {255, static_cast<A_u_char>(r * 255.0f), static_cast<A_u_char>(g * 255.0f),
                  static_cast<A_u_char>(b * 255.0f)};
      words[i] = {32768, static_cast<A_u_short>(r * 32768.0f), static_cast<A_u_short>(g * 32768.0f),
                  static_cast<A_u_short>(b * 32768.0f)};
      floats[i] = {1.0f, r, g, b};
    }
  }
};

// Seconds for the set's kernels to render the trial rows at every depth.
double TimeOneRound(const VectorKernels& kernels, const VectorLut& lut, TrialRows& rows) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t row = 0; row < kTrialRows; ++row) {
    kernels.bytes(lut, rows.bytes, rows.bytesOut, kTrialWidth);
    kernels.words(lut, rows.words, rows.wordsOut, kTrialWidth);
    kernels.floats(lut, rows.floats, rows.floatsOut, kTrialWidth);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fastest of the vector sets this processor runs on the trial rows (each
// set's best round); null when none runs.
const VectorKernels* FastestOnTrial() {
  std::size_t count = 0;
  const VectorKernels* compiled = CompiledVectorKernels(count);
  std::vector<const VectorKernels*> running;
  for (std::size_t i = 0; i < count; ++i) {
    if (compiled[i].supported()) running.push_back(&compiled[i]);
  }
  if (running.size() < 2) return running.empty() ? nullptr : running.front();
  const std::unique_ptr<LutStrip> look = TrialLook();
  // One table per layout, shared by the sets that read it.
  std::vector<std::pair<VectorTable, std::unique_ptr<TrialTable>>> tables;
  std::vector<const float*> tableOf;
  for (const VectorKernels* kernels : running) {
    auto laidOut = std::find_if(tables.begin(), tables.end(),
                                [&](const auto& table) { return table.first == kernels->table; });
    if (laidOut == tables.end()) {
      tables.emplace_back(kernels->table, std::make_unique<TrialTable>(kernels->table, *look));
      laidOut = tables.end() - 1;
    }
    tableOf.push_back(laidOut->second->get());
  }
  auto rows = std::make_unique<TrialRows>();
  std::vector<double> best(running.size(), std::numeric_limits<double>::infinity());
  for (int round = 0; round < kTrialRounds; ++round) {
    for (std::size_t i = 0; i < running.size(); ++i) {
      const double seconds = TimeOneRound(*running[i], {tableOf[i], 1.0f}, *rows);
      if (round > 0) best[i] = std::min(best[i], seconds);
    }
  }
  return running[std::min_element(best.begin(), best.end()) - best.begin()];
}

}  // namespace

std::string_view ChooseLutKernelVariant(std::string_view forced) {
  if (!forced.empty()) {
    for (std::string_view variant : LutKernelVariants()) {
      if (variant == forced && LutKernelVariantRuns(variant)) return variant;
    }
    std::cerr << "No LUT kernel set \"" << forced << "\" runs here; the fastest is chosen instead\n";
  }
  try {
    const VectorKernels* fastest = FastestOnTrial();
    if (fastest != nullptr) return fastest->name;
  } catch (const std::bad_alloc&) {
  }
  // The one-pixel kernels: where no vector set runs (where one does, it is
  // several times faster), or where there was no memory for the trial.
  return LutKernelVariants().back();
}

}  // namespace render

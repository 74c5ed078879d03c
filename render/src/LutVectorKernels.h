// The LUT kernels that work on many pixels per instruction, one set per
// instruction-set extension, and which of them this processor runs. Each set
// gives, sample for sample, what the one-pixel kernels give.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AE_EffectTypes.h"

namespace render {

// The table layouts the vector kernels read.
enum class VectorTable {
  kCells,  // TexelCells
  kPairs,  // TexelPairs
};

// What every row of a frame shares: the table in the set's layout and the
// passes' strength t.
struct VectorLut {
  const float* table;
  float strength;
};

template <class Pixel>
using VectorRowFn = void (*)(const VectorLut& lut, const Pixel* in, Pixel* out, std::size_t count);

struct VectorKernels {
  const char* name;     // the extension, as people know it ("AVX-512", "AVX2"),
                        // and " gathers" for the sets that read TexelPairs
  bool (*supported)();  // whether this processor (and its system) runs them
  VectorTable table;    // the layout they read
  VectorRowFn<PF_Pixel8> bytes;
  VectorRowFn<PF_Pixel16> words;
  VectorRowFn<PF_PixelFloat> floats;
};

// The calling render thread's copy of a stored table (kLutFloatCount floats)
// in `layout`, kept for its next frames and laid out again only when the
// stored values change; null when there is no memory for it.
const float* VectorTableFor(VectorTable layout, const float* stored);

// The floats of a table in `layout`, and its first `rows` rows laid out in
// `table` (64-byte aligned) from a stored table.
std::size_t VectorTableFloats(VectorTable layout);
void LayOutVectorTable(VectorTable layout, const float* stored, float* table, std::uint32_t rows);

// The sets built into the library, the widest first; `count` receives their number.
const VectorKernels* CompiledVectorKernels(std::size_t& count);

}  // namespace render

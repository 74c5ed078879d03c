// The LUT kernels that work on many pixels per instruction, one set per
// instruction-set extension, and which of them this processor runs. Each set
// gives, sample for sample, what the one-pixel kernels give.
#pragma once

#include <cstddef>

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

// The sets built into the library, the widest first; `count` receives their number.
const VectorKernels* CompiledVectorKernels(std::size_t& count);

}  // namespace render

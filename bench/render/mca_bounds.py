#!/usr/bin/python3
"""How fast could a bit-exact AVX-512 kernel be? llvm-mca on variants of the
cell kernels (a copy of render/src/LutVectorKernels.cpp edited in a temporary
folder, never built into the library), each removing or replacing one part of
the work, so that the gap between a variant and the kernels as built is what
that part costs, and what is left is the floor of the rest:

  as built      the AVX-512 cell kernels (mca.py's row)
  no reads      texels made from the offsets in registers: no table read, no
                transpose (the floor of the lookup's arithmetic)
  tabled        what tables per 8-bit value would save at most: each channel's
                lookup value gathered from a table of 256 (no conversion and
                division), and products along red taken from a table (four
                products per channel and sample instead of eight)
  tabled, no reads   both
  upper gathered     the upper blue slice's texels by 32-bit gathers from the
                     cells, the lower one by transposes (p5 against loads)
  all gathered       every texel by a 32-bit gather from the cells
  result table       an 8-bit pixel's whole result gathered from a table of
                     every colour's result (2^24 entries)

"tabled" and "result table" are the arithmetic such tables would leave, not
kernels that give the right values. Usage:

    bench/render/mca_bounds.py BUILD_FOLDER [--mcpu sapphirerapids znver4 ...]

BUILD_FOLDER as for mca.py (a Release build with compile_commands.json)."""
import argparse
import os
import tempfile

import mca

VARIANTS = ["as built", "no reads", "tabled", "tabled, no reads", "upper gathered", "all gathered",
            "result table"]

# (text in the source, text in the copy): each must occur exactly once.
EDITS = [
    ('#define HWY_TARGET_INCLUDE "LutVectorKernels.cpp"', '#define HWY_TARGET_INCLUDE "Bounds.cpp"'),
    ("""    const Colour lower = Sample(rows, x);
    const Colour upper = Sample(rows, hn::Add(hn::Set(df, 32.0f), x));""",
     """    const Colour lower = Sample<false>(rows, x);
    const Colour upper = Sample<true>(rows, hn::Add(hn::Set(df, 32.0f), x));"""),
    ("  HWY_INLINE Colour Sample(const VectorRows& rows, VF x) const {",
     "  template <bool kUpper>\n  HWY_INLINE Colour Sample(const VectorRows& rows, VF x) const {"),
    ("""    table_.Texels(rows, col0, col1, t00, t10, t01, t11);
    VF out[3];
    for (int c = 0; c < 3; ++c) {""",
     """    table_.template Texels<kUpper>(rows, col0, col1, t00, t10, t01, t11);
    VF out[3];
#if BOUND == 2 || BOUND == 3
    for (int c = 0; c < 3; ++c) {
      out[c] = hn::Add(hn::Add(hn::Add(hn::Mul(t00[c], top), hn::Mul(t10[c], top)),
                               hn::Mul(t01[c], bottom)), hn::Mul(t11[c], bottom));
    }
    (void)left;
    (void)right;
    if (false)
#endif
    for (int c = 0; c < 3; ++c) {"""),
    ("""  HWY_INLINE void Texels(const VectorRows& rows, VI col0, VI col1, VF (&t00)[3], VF (&t10)[3],
                         VF (&t01)[3], VF (&t11)[3]) const {
    static_assert(TexelCells::kCellFloats == 16);""",
     """  template <bool kUpper>
  HWY_INLINE void Texels(const VectorRows& rows, VI col0, VI col1, VF (&t00)[3], VF (&t10)[3],
                         VF (&t01)[3], VF (&t11)[3]) const {
    static_assert(TexelCells::kCellFloats == 16);
#if HWY_TARGET == HWY_AVX3
    const VI at = hn::Add(rows.row0, hn::ShiftLeft<4>(col0));
    if (BOUND == 1 || BOUND == 3) {
      const VF base = hn::BitCast(DF(), at);
      for (int c = 0; c < 3; ++c) {
        t00[c] = hn::Add(base, hn::Set(DF(), 1.0f + c));
        t10[c] = hn::Add(base, hn::Set(DF(), 4.0f + c));
        t01[c] = hn::Add(base, hn::Set(DF(), 8.0f + c));
        t11[c] = hn::Add(base, hn::Set(DF(), 12.0f + c));
      }
      return;
    }
    if ((BOUND == 4 && kUpper) || BOUND == 5) {
      for (int c = 0; c < 3; ++c) {
        t00[c] = VF{_mm512_i32gather_ps(at.raw, data_ + c, 4)};
        t10[c] = VF{_mm512_i32gather_ps(at.raw, data_ + 4 + c, 4)};
        t01[c] = VF{_mm512_i32gather_ps(at.raw, data_ + 8 + c, 4)};
        t11[c] = VF{_mm512_i32gather_ps(at.raw, data_ + 12 + c, 4)};
      }
      return;
    }
#endif"""),
    ("""  HWY_INLINE void Texels(const VectorRows& rows, VI col0, VI col1, VF (&t00)[3], VF (&t10)[3],
                         VF (&t01)[3], VF (&t11)[3]) const {
    const VI three""",
     """  template <bool kUpper>
  HWY_INLINE void Texels(const VectorRows& rows, VI col0, VI col1, VF (&t00)[3], VF (&t10)[3],
                         VF (&t01)[3], VF (&t11)[3]) const {
    const VI three"""),
    ("""  static HWY_INLINE VF ToLookup(VI c) {
    const DF df;
    return hn::Div(""",
     """  static HWY_INLINE VF ToLookup(VI c) {
    const DF df;
#if (BOUND == 2 || BOUND == 3) && HWY_TARGET == HWY_AVX3
    return VF{_mm512_i32gather_ps(c.raw, g_byteValues, 4)};
#endif
    return hn::Div("""),
    ("struct ByteLanes {", """extern float g_byteValues[256];
extern std::int32_t g_results[1 << 24];
#if HWY_TARGET == HWY_AVX3
HWY_NOINLINE void ResultTableVector(const PF_Pixel8* in, PF_Pixel8* out) {
  const __m512i v = _mm512_loadu_si512(in);
  const __m512i looked = _mm512_i32gather_epi32(_mm512_srli_epi32(v, 8), g_results, 4);
  _mm512_storeu_si512(out, _mm512_ternarylogic_epi32(looked, v, _mm512_set1_epi32(0xFF), 0xD8));
}
#endif
struct ByteLanes {"""),
]


def edited_source(here):
    text = open(os.path.join(here, mca.SOURCE)).read()
    for old, new in EDITS:
        if text.count(old) != 1:
            raise SystemExit(f"{mca.SOURCE} has changed; update the edit of:\n{old}")
        text = text.replace(old, new)
    return text


def compile_variant(build, here, folder, bound):
    return mca.compile_to_assembly(build, folder, os.path.join(folder, "Bounds.cpp"),
                                   ["-I", folder, "-I", os.path.join(here, "render", "src"), f"-DBOUND={bound}"],
                                   f"bound{bound}.s")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--mcpu", nargs="+", default=["sapphirerapids", "znver4"])
    args = parser.parse_args()
    here = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory(prefix="lut-bounds-") as folder:
        with open(os.path.join(folder, "Bounds.cpp"), "w") as f:
            f.write(edited_source(here))
        print(f"{'variant':<18} {'depth':<7} {'mcpu':<15} {'uops':>5} {'cycles':>7} {'cyc/pix':>8}  "
              "busiest resources (cycles per vector)")
        for bound, variant in enumerate(VARIANTS):
            assembly = compile_variant(build, here, folder, bound)
            for depth, lanes in mca.DEPTHS:
                if variant == "result table":
                    if depth != "8-bit":
                        continue
                    body = mca.body_of(assembly, "render::N_AVX3::ResultTableVector(")
                else:
                    body = mca.function_body(assembly, "N_AVX3", lanes, "CellTable")
                for mcpu in args.mcpu:
                    cycles, rthroughput, uops, ports, _ = mca.analyse(body, mcpu, folder)
                    per_vector = max(cycles, rthroughput)
                    print(f"{variant:<18} {depth:<7} {mcpu:<15} {uops:>5.0f} {per_vector:>7.1f} "
                          f"{per_vector / 16:>8.2f}  {ports}", flush=True)


if __name__ == "__main__":
    main()

// The LUT kernels on a vector of pixels at a time, compiled once for AVX2 and
// once for AVX-512 through Highway's per-target compilation (this file is
// included once per target; each copy lands in its own namespace, compiled
// for its extension by function attributes, so the rest of the library keeps
// running on any x86-64 processor).
//
// Each lane runs the one-pixel kernel's arithmetic (LutKernel.cpp, LutDepths.h,
// StripLookup.h) unchanged: the same float operations in the same order,
// truncations where it truncates, and its clamps with NaN sent to 0. Nothing
// here may be fused or reordered; the build keeps -ffp-contract=off.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "LutVectorKernels.cpp"
// Below AVX2 the one-pixel kernels serve; no vector copy is made for them.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SSE4)
#endif
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "LutVectorKernels.h"
#include "StripLookup.h"
#include "TexelCells.h"
#include "TexelPairs.h"

HWY_BEFORE_NAMESPACE();
namespace render {
namespace HWY_NAMESPACE {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3

namespace hn = hwy::HWY_NAMESPACE;
using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using DU = hn::RebindToUnsigned<DF>;
using VU = hn::Vec<DU>;

struct Colour {
  VF r, g, b;
};

// Built with TINTORA_LUT_ANALYSIS (bench/render/mca.py), the kernels keep only
// the path that colours in 0 .. 1 take at full strength: one straight line of
// instructions for a static analyser of the processor's pipeline. Never run.
#ifdef TINTORA_LUT_ANALYSIS
constexpr bool kAnalysis = true;
#else
constexpr bool kAnalysis = false;
#endif

// The most pixels a vector holds: sixteen floats of AVX-512.
constexpr std::size_t kMaxLanes = 16;

// How far ahead of the pixels being worked on their row is fetched, in bytes.
constexpr std::size_t kPrefetchAhead = 1024;

// Truncation to an integer for values known to lie well inside int32 (every
// conversion here: table positions and channel values, NaN already sent to
// 0). Highway's ConvertTo adds three instructions per call to give
// out-of-range values a defined answer, which none of these needs.
HWY_INLINE VI TruncToInt(VF v) {
#if HWY_TARGET == HWY_AVX3
  return VI{_mm512_cvttps_epi32(v.raw)};
#else
  return VI{_mm256_cvttps_epi32(v.raw)};
#endif
}

// Clamp01 on every lane, NaN to 0 included: x86's max answers its second
// operand when either is NaN.
HWY_INLINE VF Clamp01(VF v) {
  const DF df;
  return hn::Min(hn::Max(v, hn::Zero(df)), hn::Set(df, 1.0f));
}

// The two texture rows (green) of a lookup, lane by lane.
struct VectorRows {
  VI row0, row1;  // offsets of the rows in the table, in the table's units
  VF fy;
  hn::Mask<DI> adjacent;  // row1 is the row after row0, or both are the last
};

// StripLookup's shortened lookup for r, g, b in 0 .. 1, lane by lane, the
// texels read from the frame's table through `Table` (CellTable, PairTable).
template <class Table>
class VectorStrip {
 public:
  // `table`: the frame's table in the layout `Table` reads.
  explicit VectorStrip(const float* table) : table_(table) {}

  HWY_INLINE Colour operator()(VF r, VF g, VF b) const {
    const DF df;
    VF s = hn::Sub(hn::Mul(hn::Set(df, kN - 1.0f), b), hn::Set(df, 0.5f / kN));
    s = hn::IfThenZeroElse(hn::Lt(s, hn::Zero(df)), s);
    const VF z = hn::Trunc(s);  // floor: s is 0 .. 31
    const VF f = hn::Sub(s, z);
    const VF x = hn::Mul(hn::Set(df, 32.0f), hn::Add(z, hn::Mul(hn::Set(df, kK), r)));
    const VectorRows rows = RowsAt(hn::Mul(hn::Set(df, 32.0f), hn::Mul(hn::Set(df, kK), g)));
    const Colour lower = Sample(rows, x);
    const Colour upper = Sample(rows, hn::Add(hn::Set(df, 32.0f), x));
    return {Between(lower.r, upper.r, f), Between(lower.g, upper.g, f),
            Between(lower.b, upper.b, f)};
  }

 private:
  static constexpr float kN = static_cast<float>(StripLookup::kHeight);
  static constexpr float kK = (kN - 1.0f) / kN;

  static HWY_INLINE VectorRows RowsAt(VF y) {
    const DF df;
    const DI di;
    const VI row0 = TruncToInt(y);
    const VI next = TruncToInt(hn::Add(y, hn::Set(df, 1.0f)));
    const VI row1 = hn::Min(next, hn::Set(di, static_cast<std::int32_t>(StripLookup::kHeight - 1)));
    const VI rowStep = hn::Set(di, Table::kRowStep);
    return {hn::Mul(row0, rowStep), hn::Mul(row1, rowStep), hn::Sub(y, hn::ConvertTo(df, row0)),
            hn::Eq(next, hn::Add(row0, hn::Set(di, 1)))};
  }

  // The bilinear sample at column x of the rows, each product and sum in the
  // one-pixel kernel's order.
  HWY_INLINE Colour Sample(const VectorRows& rows, VF x) const {
    const DF df;
    const VI col0 = TruncToInt(x);
    const VI col1 = TruncToInt(hn::Add(x, hn::Set(df, 1.0f)));
    const VF fx = hn::Sub(x, hn::ConvertTo(df, col0));
    const VF one = hn::Set(df, 1.0f);
    const VF left = hn::Sub(one, fx), right = fx;
    const VF top = hn::Sub(one, rows.fy), bottom = rows.fy;
    VF t00[3], t10[3], t01[3], t11[3];
    table_.Texels(rows, col0, col1, t00, t10, t01, t11);
    VF out[3];
    for (int c = 0; c < 3; ++c) {
      out[c] = hn::Add(hn::Add(hn::Add(hn::Mul(hn::Mul(left, t00[c]), top),
                                       hn::Mul(hn::Mul(right, t10[c]), top)),
                               hn::Mul(hn::Mul(left, t01[c]), bottom)),
                       hn::Mul(hn::Mul(right, t11[c]), bottom));
    }
    return {out[0], out[1], out[2]};
  }

  // The lower slice's sample where f is 0, the upper's where it is 1, else
  // (upper - lower) f + lower.
  static HWY_INLINE VF Between(VF lower, VF upper, VF f) {
    const DF df;
    const VF blended = hn::Add(hn::Mul(hn::Sub(upper, lower), f), lower);
    return hn::IfThenElse(hn::Eq(f, hn::Zero(df)), lower,
                          hn::IfThenElse(hn::Eq(f, hn::Set(df, 1.0f)), upper, blended));
  }

  Table table_;
};

// Whether every lane's second column is the one after its first. For lookup
// inputs in 0 .. 1 it always is (x + 1 rounds up to the next column but one
// only where x is the float just below a power of two, which 32 (z + k r)
// never is); the texel by texel ways keep the results exact whatever the
// inputs.
HWY_INLINE bool NeighbourColumns(VI col0, VI col1) {
  const DI di;
  return kAnalysis || hn::AllTrue(di, hn::Eq(col1, hn::Add(col0, hn::Set(di, 1))));
}

// The table in 64-byte cells (TexelCells): each sample loads one cell per
// lane and turns sixteen cells into lanes with in-register transposes.
class CellTable {
 public:
  static constexpr std::int32_t kRowStep = TexelCells::kRowFloats;

  explicit CellTable(const float* cells) : data_(cells) {}

  // Red, green and blue of the four texels of a bilinear sample: (row0,
  // col0), (row0, col1), (row1, col0), (row1, col1).
  HWY_INLINE void Texels(const VectorRows& rows, VI col0, VI col1, VF (&t00)[3], VF (&t10)[3],
                         VF (&t01)[3], VF (&t11)[3]) const {
    static_assert(TexelCells::kCellFloats == 16);
    const VI at00 = hn::Add(rows.row0, hn::ShiftLeft<4>(col0));
    if ((kAnalysis || hn::AllTrue(DI(), rows.adjacent)) && NeighbourColumns(col0, col1)) {
      Cells(at00, t00, t10, t01, t11);
    } else {
      Single(at00, t00);
      Single(hn::Add(rows.row0, hn::ShiftLeft<4>(col1)), t10);
      Single(hn::Add(rows.row1, hn::ShiftLeft<4>(col0)), t01);
      Single(hn::Add(rows.row1, hn::ShiftLeft<4>(col1)), t11);
    }
  }

 private:
  // Red, green and blue of the texels at `at` (a float offset per lane): the
  // first of each lane's cell, one aligned 16-byte load; four texels side by
  // side are turned into lanes in each 16-byte block.
  HWY_INLINE void Single(VI at, VF (&rgb)[3]) const {
    alignas(64) std::int32_t stored[kMaxLanes];
    const std::int32_t* offsets = Stored(at, stored);
    // Block j of q[i]: the texel of lane 4 j + i.
    VF q[4];
    for (int i = 0; i < 4; ++i) q[i] = TexelBlocks(offsets + i);
    Transpose(q, rgb);
  }

  // Red, green and blue of the four texels of the cells at `at`.
  HWY_INLINE void Cells(VI at, VF (&t00)[3], VF (&t10)[3], VF (&t01)[3], VF (&t11)[3]) const {
    alignas(64) std::int32_t stored[kMaxLanes];
    const std::int32_t* offsets = Stored(at, stored);
    const DF df;
#if HWY_TARGET == HWY_AVX3
    // A cell is one vector. Transposed four cells at a time, block t of
    // quad[k][c] holds channel c of texel t of lanes 4 k .. 4 k + 3; then the
    // blocks are transposed across each channel's four vectors.
    VF quad[4][3];
    for (int k = 0; k < 4; ++k) {
      VF q[4];
      for (int i = 0; i < 4; ++i) q[i] = hn::Load(df, data_ + offsets[4 * k + i]);
      Transpose(q, quad[k]);
    }
    for (int c = 0; c < 3; ++c) {
      const __m512 lowFirst = _mm512_shuffle_f32x4(quad[0][c].raw, quad[1][c].raw, _MM_SHUFFLE(1, 0, 1, 0));
      const __m512 lowSecond = _mm512_shuffle_f32x4(quad[2][c].raw, quad[3][c].raw, _MM_SHUFFLE(1, 0, 1, 0));
      const __m512 highFirst = _mm512_shuffle_f32x4(quad[0][c].raw, quad[1][c].raw, _MM_SHUFFLE(3, 2, 3, 2));
      const __m512 highSecond = _mm512_shuffle_f32x4(quad[2][c].raw, quad[3][c].raw, _MM_SHUFFLE(3, 2, 3, 2));
      t00[c] = VF{_mm512_shuffle_f32x4(lowFirst, lowSecond, _MM_SHUFFLE(2, 0, 2, 0))};
      t10[c] = VF{_mm512_shuffle_f32x4(lowFirst, lowSecond, _MM_SHUFFLE(3, 1, 3, 1))};
      t01[c] = VF{_mm512_shuffle_f32x4(highFirst, highSecond, _MM_SHUFFLE(2, 0, 2, 0))};
      t11[c] = VF{_mm512_shuffle_f32x4(highFirst, highSecond, _MM_SHUFFLE(3, 1, 3, 1))};
    }
#else
    // A cell is two vectors: its upper row's texel pair, then its lower row's.
    Pairs(offsets, 0, t00, t10);
    Pairs(offsets, TexelCells::kCellFloats / 2, t01, t11);
#endif
  }

#if HWY_TARGET != HWY_AVX3
  // The texel pairs at offsets[lane] + shift: one vector each.
  HWY_INLINE void Pairs(const std::int32_t* offsets, std::int32_t shift, VF (&rgb)[3],
                        VF (&next)[3]) const {
    const DF df;
    // Blocks of q[i]: the pair of lane i; of p[i] the pair of lane 4 + i.
    VF q[4], p[4];
    for (int i = 0; i < 4; ++i) {
      q[i] = hn::Load(df, data_ + offsets[i] + shift);
      p[i] = hn::Load(df, data_ + offsets[4 + i] + shift);
    }
    VF low[3], high[3];  // blocks: lanes 0-3 (4-7), then their neighbours
    Transpose(q, low);
    Transpose(p, high);
    for (int c = 0; c < 3; ++c) {
      rgb[c] = hn::ConcatLowerLower(df, high[c], low[c]);
      next[c] = hn::ConcatUpperUpper(df, high[c], low[c]);
    }
  }
#endif

  // The offsets of the lanes in memory, to be read one per lane: seeing the
  // store, GCC would rather take each lane out of the register, several
  // instructions each.
  static HWY_INLINE const std::int32_t* Stored(VI at, std::int32_t (&stored)[kMaxLanes]) {
    hn::StoreU(at, DI(), stored);
    const std::int32_t* offsets = stored;
#if defined(__GNUC__)
    __asm__(""
            : "+r"(offsets)
            : "m"(stored));
#endif
    return offsets;
  }

  // Red, green and blue lanes from four texels per 16-byte block: block j of
  // q[i] is one texel, which becomes lane i of block j.
  static HWY_INLINE void Transpose(const VF (&q)[4], VF (&rgb)[3]) {
    const DF df;
    const hn::Repartition<double, DF> dd;
    const VF rg01 = hn::InterleaveLower(df, q[0], q[1]);  // r0 r1 g0 g1
    const VF rg23 = hn::InterleaveLower(df, q[2], q[3]);  // r2 r3 g2 g3
    const VF b01 = hn::InterleaveUpper(df, q[0], q[1]);   // b0 b1 - -
    const VF b23 = hn::InterleaveUpper(df, q[2], q[3]);   // b2 b3 - -
    rgb[0] = hn::BitCast(df, hn::InterleaveLower(dd, hn::BitCast(dd, rg01), hn::BitCast(dd, rg23)));
    rgb[1] = hn::BitCast(df, hn::InterleaveUpper(dd, hn::BitCast(dd, rg01), hn::BitCast(dd, rg23)));
    rgb[2] = hn::BitCast(df, hn::InterleaveLower(dd, hn::BitCast(dd, b01), hn::BitCast(dd, b23)));
  }

  // The texels at offsets[0], [4], [8] and [12], one per 16-byte block.
  HWY_INLINE VF TexelBlocks(const std::int32_t* offsets) const {
    const hn::Full128<float> d128;
#if HWY_TARGET == HWY_AVX3
    const hn::Full256<float> d256;
    return hn::Combine(DF(),
                       hn::Combine(d256, hn::Load(d128, data_ + offsets[12]),
                                   hn::Load(d128, data_ + offsets[8])),
                       hn::Combine(d256, hn::Load(d128, data_ + offsets[4]),
                                   hn::Load(d128, data_ + offsets[0])));
#else
    return hn::Combine(DF(), hn::Load(d128, data_ + offsets[4]), hn::Load(d128, data_ + offsets[0]));
#endif
  }

  const float* data_;
};

// The table in texel pairs (TexelPairs), read by gathers: one 64-bit element
// per lane brings a channel of both columns of a sample's row, so a sample
// takes six gathers and no transposes, for processors whose gathers are cheap
// and whose cross-lane shuffles are scarce.
class PairTable {
 public:
  static constexpr std::int32_t kRowStep = TexelPairs::kRowPairs;

  explicit PairTable(const float* pairs) : data_(reinterpret_cast<const long long*>(pairs)) {}

  // Red, green and blue of the four texels of a bilinear sample: (row0,
  // col0), (row0, col1), (row1, col0), (row1, col1).
  HWY_INLINE void Texels(const VectorRows& rows, VI col0, VI col1, VF (&t00)[3], VF (&t10)[3],
                         VF (&t01)[3], VF (&t11)[3]) const {
    const VI three = hn::Set(DI(), static_cast<std::int32_t>(TexelPairs::kChannels));
    const VI left = hn::Mul(col0, three);
    if (NeighbourColumns(col0, col1)) {
      Pairs(hn::Add(rows.row0, left), t00, t10);
      Pairs(hn::Add(rows.row1, left), t01, t11);
    } else {
      const VI right = hn::Mul(col1, three);
      VF unused[3];
      Pairs(hn::Add(rows.row0, left), t00, unused);
      Pairs(hn::Add(rows.row0, right), t10, unused);
      Pairs(hn::Add(rows.row1, left), t01, unused);
      Pairs(hn::Add(rows.row1, right), t11, unused);
    }
  }

 private:
  // Red, green and blue of the texels whose pairs start at `at` (a pair
  // offset per lane), and of their right-hand neighbours. Each channel is two
  // gathers of 64-bit pairs, their first and second floats then split apart
  // in each 16-byte block (shufps). That split puts block j's four lanes
  // together from pairs 2j and 2j + 1 of each gather, so the gathers take the
  // lanes' offsets in that order: lanes 4j, 4j + 1 in the first, 4j + 2,
  // 4j + 3 in the second.
  HWY_INLINE void Pairs(VI at, VF (&first)[3], VF (&second)[3]) const {
#if HWY_TARGET == HWY_AVX3
    const __m512i order = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), at.raw);
    const __m256i firstHalf = _mm512_castsi512_si256(order);
    const __m256i secondHalf = _mm512_extracti64x4_epi64(order, 1);
    for (int c = 0; c < 3; ++c) {
      const __m512 a = _mm512_castsi512_ps(_mm512_i32gather_epi64(firstHalf, data_ + c, 8));
      const __m512 b = _mm512_castsi512_ps(_mm512_i32gather_epi64(secondHalf, data_ + c, 8));
      first[c] = VF{_mm512_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))};
      second[c] = VF{_mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
    }
#else
    const __m256i order = _mm256_permute4x64_epi64(at.raw, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i firstHalf = _mm256_castsi256_si128(order);
    const __m128i secondHalf = _mm256_extracti128_si256(order, 1);
    for (int c = 0; c < 3; ++c) {
      const __m256 a = _mm256_castsi256_ps(_mm256_i32gather_epi64(data_ + c, firstHalf, 8));
      const __m256 b = _mm256_castsi256_ps(_mm256_i32gather_epi64(data_ + c, secondHalf, 8));
      first[c] = VF{_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))};
      second[c] = VF{_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
    }
#endif
  }

  const long long* data_;
};

// The depths, as LutDepths.h defines them, on lanes. Each loads a vector of
// pixels into alpha and three colour lanes and stores them back.

struct ByteLanes {
  using Pixel = PF_Pixel8;
  using Lanes = VI;  // 0 .. 255

  static HWY_INLINE void Load(const Pixel* in, VI& alpha, VI (&c)[3]) {
    const DI di;
    static_assert(sizeof(Pixel) == sizeof(std::int32_t));
    // Alpha, red, green, blue from the lowest byte up.
    const VI v = hn::LoadU(di, reinterpret_cast<const std::int32_t*>(in));
    const VI byte = hn::Set(di, 0xFF);
    alpha = hn::And(v, byte);
    c[0] = hn::And(hn::ShiftRight<8>(v), byte);
    c[1] = hn::And(hn::ShiftRight<16>(v), byte);
    c[2] = hn::And(hn::ShiftRight<24>(v), byte);
  }

  static HWY_INLINE VF ToLookup(VI c) {
    const DF df;
    return hn::Div(hn::ConvertTo(df, c), hn::Set(df, 255.0f));
  }

  static HWY_INLINE VI FromLookup(VF v) {
    const DF df;
    return TruncToInt(hn::Mul(Clamp01(v), hn::Set(df, 255.0f)));
  }

  static HWY_INLINE VI Blend(VI looked, float w, VI current) {
    const DF df;
    return TruncToInt(hn::Add(hn::Mul(hn::ConvertTo(df, looked), hn::Set(df, w)),
                              hn::Mul(hn::Set(df, 1.0f - w), hn::ConvertTo(df, current))));
  }

  static HWY_INLINE void Store(VI alpha, const VI (&c)[3], Pixel* out) {
    const VI v = hn::Or(hn::Or(alpha, hn::ShiftLeft<8>(c[0])),
                        hn::Or(hn::ShiftLeft<16>(c[1]), hn::ShiftLeft<24>(c[2])));
    hn::StoreU(v, DI(), reinterpret_cast<std::int32_t*>(out));
  }
};

struct WordLanes {
  using Pixel = PF_Pixel16;
  using Lanes = VI;  // 0 .. 65535
  static constexpr std::int32_t kWhite = 32768;
  using D16 = hn::Repartition<std::uint16_t, DI>;
  using VU16 = hn::Vec<D16>;

  // A pixel is two 32-bit words, alpha | red << 16 and green | blue << 16;
  // the lanes take the pixels in the order Separated gives.
  static HWY_INLINE void Load(const Pixel* in, VI& alpha, VI (&c)[3]) {
    const DI di;
    const DU du;
    const std::size_t half = hn::Lanes(di) / 2;
    const VI first = hn::LoadU(di, reinterpret_cast<const std::int32_t*>(in));
    const VI second = hn::LoadU(di, reinterpret_cast<const std::int32_t*>(in + half));
    VI alphaRed, greenBlue;
    Separated(first, second, alphaRed, greenBlue);
    const VU low = hn::Set(du, 0xFFFF);
    alpha = hn::BitCast(di, hn::And(hn::BitCast(du, alphaRed), low));
    c[0] = hn::BitCast(di, hn::ShiftRight<16>(hn::BitCast(du, alphaRed)));
    c[1] = hn::BitCast(di, hn::And(hn::BitCast(du, greenBlue), low));
    c[2] = hn::BitCast(di, hn::ShiftRight<16>(hn::BitCast(du, greenBlue)));
  }

  static HWY_INLINE VF ToLookup(VI c) {
    const DF df;
    return hn::Mul(hn::ConvertTo(df, hn::Min(c, hn::Set(DI(), kWhite))), hn::Set(df, 1.0f / 32768.0f));
  }

  static HWY_INLINE VI FromLookup(VF v) {
    const DF df;
    return TruncToInt(hn::Mul(Clamp01(v), hn::Set(df, 32768.0f)));
  }

  static HWY_INLINE VI Blend(VI looked, float w, VI current) {
    const DF df;
    const VI blended =
        TruncToInt(hn::Add(hn::Mul(hn::ConvertTo(df, looked), hn::Set(df, w)),
                           hn::Mul(hn::ConvertTo(df, current), hn::Set(df, 1.0f - w))));
    return hn::Min(blended, hn::Set(DI(), kWhite));
  }

  static HWY_INLINE void Store(VI alpha, const VI (&c)[3], Pixel* out) {
    const DI di;
    const D16 d16;
    const VI white = hn::Set(di, kWhite);
    // A source channel (no pass made) may lie above white.
    const VI alphaRed = hn::Or(hn::Min(alpha, white), hn::ShiftLeft<16>(hn::Min(c[0], white)));
    const VI greenBlue = hn::Or(hn::Min(c[1], white), hn::ShiftLeft<16>(hn::Min(c[2], white)));
    const VI levelsAR = hn::BitCast(di, Levels(hn::BitCast(d16, alphaRed)));
    const VI levelsGB = hn::BitCast(di, Levels(hn::BitCast(d16, greenBlue)));
    const std::size_t half = hn::Lanes(di) / 2;
    hn::StoreU(hn::InterleaveLower(di, levelsAR, levelsGB), di, reinterpret_cast<std::int32_t*>(out));
    hn::StoreU(hn::InterleaveUpper(di, levelsAR, levelsGB), di,
               reinterpret_cast<std::int32_t*>(out + half));
  }

 private:
  // The output levels on 16-bit lanes, each at most white: q = (255 c +
  // 16384) >> 15 is (510 c + 32768) >> 16, the high half of 510 c plus one
  // where its low half reaches 32768; the level q x 128 + q / 2 is
  // (257 q) >> 1; white (q = 255 too) is one above that level.
  static HWY_INLINE VU16 Levels(VU16 w) {
    const D16 d16;
    const VU16 times510 = hn::Set(d16, 510);
    const VU16 q = hn::Add(hn::MulHigh(w, times510), hn::ShiftRight<15>(hn::Mul(w, times510)));
    const VU16 level = hn::ShiftRight<1>(hn::Mul(q, hn::Set(d16, 257)));
    return hn::Add(level, hn::ShiftRight<15>(w));
  }

  // The even 32-bit words of each 16-byte block of `first` and `second`
  // (alpha | red << 16 of two pixels of each), then the odd ones: block j of
  // the result holds pixels 2j and 2j + 1 of `first`, then of `second`.
  // Store's InterleaveLower / InterleaveUpper undo it.
  static HWY_INLINE void Separated(VI first, VI second, VI& even, VI& odd) {
    const DF df;
    const VF a = hn::BitCast(df, first), b = hn::BitCast(df, second);
#if HWY_TARGET == HWY_AVX3
    even = hn::BitCast(DI(), VF{_mm512_shuffle_ps(a.raw, b.raw, _MM_SHUFFLE(2, 0, 2, 0))});
    odd = hn::BitCast(DI(), VF{_mm512_shuffle_ps(a.raw, b.raw, _MM_SHUFFLE(3, 1, 3, 1))});
#else
    even = hn::BitCast(DI(), VF{_mm256_shuffle_ps(a.raw, b.raw, _MM_SHUFFLE(2, 0, 2, 0))});
    odd = hn::BitCast(DI(), VF{_mm256_shuffle_ps(a.raw, b.raw, _MM_SHUFFLE(3, 1, 3, 1))});
#endif
  }
};

struct FloatLanes {
  using Pixel = PF_PixelFloat;
  using Lanes = VF;

  // Four vectors of whole pixels, a pixel per 16-byte block, transposed
  // block by block: lane i of block j takes pixel j of vector i. Store undoes it.
  static HWY_INLINE void Load(const Pixel* in, VF& alpha, VF (&c)[3]) {
    const DF df;
    const float* from = &in->alpha;
    const std::size_t step = hn::Lanes(df);
    TransposeBlocks(hn::LoadU(df, from), hn::LoadU(df, from + step), hn::LoadU(df, from + 2 * step),
                    hn::LoadU(df, from + 3 * step), alpha, c[0], c[1], c[2]);
  }

  static HWY_INLINE VF ToLookup(VF c) { return Clamp01(c); }

  static HWY_INLINE VF FromLookup(VF v) { return v; }

  static HWY_INLINE VF Blend(VF looked, float w, VF current) {
    const DF df;
    return Clamp01(hn::Add(hn::Mul(hn::Set(df, w), looked), hn::Mul(hn::Set(df, 1.0f - w), current)));
  }

  // The nearest of the levels k / 255: adding 2^23 leaves no fraction bits,
  // so the addition itself rounds (ties to even).
  static HWY_INLINE VF Level(VF c) {
    const DF df;
    const VF noFraction = hn::Set(df, 8388608.0f);
    const VF rounded = hn::Sub(hn::Add(hn::Mul(Clamp01(c), hn::Set(df, 255.0f)), noFraction), noFraction);
    return hn::Mul(rounded, hn::Set(df, 1.0f / 255.0f));
  }

  static HWY_INLINE void Store(VF alpha, const VF (&c)[3], Pixel* out) {
    const DF df;
    float* to = &out->alpha;
    const std::size_t step = hn::Lanes(df);
    VF v0, v1, v2, v3;
    TransposeBlocks(Level(alpha), Level(c[0]), Level(c[1]), Level(c[2]), v0, v1, v2, v3);
    hn::StoreU(v0, df, to);
    hn::StoreU(v1, df, to + step);
    hn::StoreU(v2, df, to + 2 * step);
    hn::StoreU(v3, df, to + 3 * step);
  }

 private:
  // The 4 x 4 transpose of every 16-byte block across four vectors. (Taken
  // and given as separate vectors: through an array, GCC copies the pixels
  // to the stack 16 bytes at a time on AVX2 and reads them back whole.)
  static HWY_INLINE void TransposeBlocks(VF v0, VF v1, VF v2, VF v3, VF& w0, VF& w1, VF& w2, VF& w3) {
    const DF df;
    const hn::Repartition<double, DF> dd;
    const auto t0 = hn::BitCast(dd, hn::InterleaveLower(df, v0, v1));  // 0a 1a 0b 1b
    const auto t1 = hn::BitCast(dd, hn::InterleaveLower(df, v2, v3));  // 2a 3a 2b 3b
    const auto t2 = hn::BitCast(dd, hn::InterleaveUpper(df, v0, v1));  // 0c 1c 0d 1d
    const auto t3 = hn::BitCast(dd, hn::InterleaveUpper(df, v2, v3));  // 2c 3c 2d 3d
    w0 = hn::BitCast(df, hn::InterleaveLower(dd, t0, t1));
    w1 = hn::BitCast(df, hn::InterleaveUpper(dd, t0, t1));
    w2 = hn::BitCast(df, hn::InterleaveLower(dd, t2, t3));
    w3 = hn::BitCast(df, hn::InterleaveUpper(dd, t2, t3));
  }
};

// The Intensity passes of the one-pixel kernel on one vector of pixels: the
// strength is the frame's, so every lane makes the same passes. Every step
// works lane by lane, so the lanes may hold the pixels in whatever order a
// depth's Load finds cheapest, as long as its Store puts them back. Kept out
// of line: no slower, and inlined into the row loop it is so long that GCC's
// debug-information pass takes minutes over it in the sanitizer builds.
template <class Depth, class Table>
HWY_NOINLINE void ApplyToVector(const VectorStrip<Table>& strip, float strength,
                                const typename Depth::Pixel* in, typename Depth::Pixel* out) {
  using Lanes = typename Depth::Lanes;
  Lanes alpha, colour[3];
  Depth::Load(in, alpha, colour);
  if constexpr (kAnalysis) strength = 1.0f;  // one full pass, a straight line
  for (float t = strength; t > 0.0f;) {
    const float w = std::min(1.0f, t);
    const Colour looked = strip(Depth::ToLookup(colour[0]), Depth::ToLookup(colour[1]),
                                Depth::ToLookup(colour[2]));
    Lanes next[3] = {Depth::FromLookup(looked.r), Depth::FromLookup(looked.g),
                     Depth::FromLookup(looked.b)};
    if (w != 1.0f) {
      for (int c = 0; c < 3; ++c) next[c] = Depth::Blend(next[c], w, colour[c]);
    }
    std::copy(next, next + 3, colour);
    t -= w;
  }
  Depth::Store(alpha, colour, out);
}

template <class Depth, class Table>
void ApplyToRow(const VectorLut& lut, const typename Depth::Pixel* in, typename Depth::Pixel* out,
                std::size_t count) {
  using Pixel = typename Depth::Pixel;
  const VectorStrip<Table> strip(lut.table);
  const std::size_t lanes = hn::Lanes(DF());
  HWY_DASSERT(lanes <= kMaxLanes);
  std::size_t x = 0;
  for (; x + lanes <= count; x += lanes) {
    // The pixels a little ahead, to be read and to be written: the
    // processor's own prefetching leaves the kernels waiting on memory for
    // about a tenth of their time on 8- and 32-bit frames. A prefetch never
    // faults, so reaching past the row's end is harmless.
    __builtin_prefetch(reinterpret_cast<const char*>(in + x) + kPrefetchAhead);
    __builtin_prefetch(reinterpret_cast<const char*>(out + x) + kPrefetchAhead, 1);
    ApplyToVector<Depth, Table>(strip, lut.strength, in + x, out + x);
  }
  if (x == count) return;
  // The row's last few pixels, through a vector of their own.
  Pixel from[kMaxLanes] = {}, to[kMaxLanes];
  std::memcpy(from, in + x, (count - x) * sizeof(Pixel));
  ApplyToVector<Depth, Table>(strip, lut.strength, from, to);
  std::memcpy(out + x, to, (count - x) * sizeof(Pixel));
}

// The row kernels of a table layout, one per depth.
template <class Table>
struct RowKernels {
  static void Bytes(const VectorLut& lut, const PF_Pixel8* in, PF_Pixel8* out, std::size_t count) {
    ApplyToRow<ByteLanes, Table>(lut, in, out, count);
  }

  static void Words(const VectorLut& lut, const PF_Pixel16* in, PF_Pixel16* out, std::size_t count) {
    ApplyToRow<WordLanes, Table>(lut, in, out, count);
  }

  static void Floats(const VectorLut& lut, const PF_PixelFloat* in, PF_PixelFloat* out,
                     std::size_t count) {
    ApplyToRow<FloatLanes, Table>(lut, in, out, count);
  }
};

constexpr VectorKernels CellKernels(const char* name, bool (*supported)()) {
  using Rows = RowKernels<CellTable>;
  return {name, supported, VectorTable::kCells, &Rows::Bytes, &Rows::Words, &Rows::Floats};
}

constexpr VectorKernels PairKernels(const char* name, bool (*supported)()) {
  using Rows = RowKernels<PairTable>;
  return {name, supported, VectorTable::kPairs, &Rows::Bytes, &Rows::Words, &Rows::Floats};
}

#endif  // AVX2 or AVX-512
}  // namespace HWY_NAMESPACE
}  // namespace render
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace render {
namespace {

template <std::int64_t kTarget>
bool Runs() {
  return (hwy::SupportedTargets() & kTarget) != 0;
}

// The widest first, each extension's cell kernels before its gathering ones;
// the last entry only ends the list.
constexpr VectorKernels kCompiled[] = {
#if HWY_TARGETS & HWY_AVX3
    N_AVX3::CellKernels("AVX-512", &Runs<HWY_AVX3>),
    N_AVX3::PairKernels("AVX-512 gathers", &Runs<HWY_AVX3>),
#endif
#if HWY_TARGETS & HWY_AVX2
    N_AVX2::CellKernels("AVX2", &Runs<HWY_AVX2>),
    N_AVX2::PairKernels("AVX2 gathers", &Runs<HWY_AVX2>),
#endif
    {nullptr, nullptr, VectorTable::kCells, nullptr, nullptr, nullptr},
};

}  // namespace

const VectorKernels* CompiledVectorKernels(std::size_t& count) {
  count = std::size(kCompiled) - 1;
  return kCompiled;
}

}  // namespace render
#endif  // HWY_ONCE

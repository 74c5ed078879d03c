// Row-parallel iteration over the pixels of a region that lies in a source and
// a destination buffer with independent row pitches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "AE_EffectTypes.h"

namespace render {

// The per-pixel function: context, the pixel's column and row within the
// region, the source pixel and the destination pixel. The returned code is
// ignored by the iteration.
template <class InPixel, class OutPixel>
using PixelFn = PF_Err (*)(void* context, A_long x, A_long y, const InPixel* in, OutPixel* out);

// The per-row function: context, the row's first source and destination
// pixels and the row's width. For work on many pixels at once.
template <class InPixel, class OutPixel>
using RowFn = void (*)(void* context, const InPixel* in, OutPixel* out, A_long width);

// A task over the half-open row range [firstRow, endRow).
using RowRangeFn = void (*)(void* context, A_long firstRow, A_long endRow);

// Runs rows 0 .. height-1 through fn, cut into contiguous chunks that the
// process's pixel workers and the calling thread take from one shared counter.
// Returns after every row is done. Runs everything on the calling thread when
// the machine has one hardware thread, when there are fewer than two rows, or
// when the workers cannot take the work. An exception thrown by fn stops the
// hand-out of further chunks and is rethrown here once all workers are done.
void ParallelForEachRow(A_long height, RowRangeFn fn, void* context);

// Stops the process's pixel workers; the next iteration that wants them starts
// them again. The effect calls it at global set-down, so that no worker of
// ours is left running when the host unloads the library: joining them later,
// from the library's static destructors, would happen under the system loader
// lock, which exiting threads need too.
void StopPixelWorkers();

// The thread count the calling thread's iterations plan with: the hardware
// thread count, unless a ScopedPixelThreads on this thread says otherwise.
unsigned PixelThreadCount();

// Plans the calling thread's iterations for `threads` threads while alive
// (1 keeps every row on the calling thread). For tests and benchmarks.
class ScopedPixelThreads {
 public:
  explicit ScopedPixelThreads(unsigned threads);
  ~ScopedPixelThreads();
  ScopedPixelThreads(const ScopedPixelThreads&) = delete;
  ScopedPixelThreads& operator=(const ScopedPixelThreads&) = delete;

 private:
  unsigned previous_;
};

namespace detail {

void ReportInvalidParameters();
void ReportInvalidPitch(std::int64_t srcPitch, std::int64_t dstPitch, A_long width,
                        std::size_t inPixelSize, std::size_t outPixelSize);

// The region of one iteration, run row by row through a per-pixel function
// (PixelFn) or a per-row one (RowFn).
template <class InPixel, class OutPixel, class Fn>
struct Region {
  Fn fn;
  void* context;
  const unsigned char* src;
  std::int64_t srcPitch;
  unsigned char* dst;
  std::int64_t dstPitch;
  A_long width;

  static void Run(void* self, A_long firstRow, A_long endRow) {
    // Copied out once: the pixel stores could alias the record, so reading
    // the function and context through it would cost two loads per pixel.
    const Region rows = *static_cast<const Region*>(self);
    for (A_long y = firstRow; y < endRow; ++y) {
      const auto* in = reinterpret_cast<const InPixel*>(rows.src + y * rows.srcPitch);
      auto* out = reinterpret_cast<OutPixel*>(rows.dst + y * rows.dstPitch);
      if constexpr (std::is_same_v<Fn, PixelFn<InPixel, OutPixel>>) {
        for (A_long x = 0; x < rows.width; ++x, ++in, ++out) rows.fn(rows.context, x, y, in, out);
      } else {
        rows.fn(rows.context, in, out, rows.width);
      }
    }
  }
};

// Refuses, with a report on standard error, a null buffer or function, an
// empty region or a pitch too short for a row of pixels; else runs every row.
template <class InPixel, class OutPixel, class Fn>
bool IterateRegion(Fn fn, void* context, const void* src, std::int64_t srcPitch, void* dst,
                   std::int64_t dstPitch, A_long width, A_long height) {
  if (src == nullptr || dst == nullptr || fn == nullptr || width <= 0 || height <= 0) {
    ReportInvalidParameters();
    return true;
  }
  const auto rowWidth = static_cast<std::uint64_t>(width);
  if (static_cast<std::uint64_t>(srcPitch) < rowWidth * sizeof(InPixel) ||
      static_cast<std::uint64_t>(dstPitch) < rowWidth * sizeof(OutPixel)) {
    ReportInvalidPitch(srcPitch, dstPitch, width, sizeof(InPixel), sizeof(OutPixel));
    return true;
  }
  Region<InPixel, OutPixel, Fn> rows{fn, context, static_cast<const unsigned char*>(src),
                                     srcPitch, static_cast<unsigned char*>(dst),
                                     dstPitch, width};
  ParallelForEachRow(height, &Region<InPixel, OutPixel, Fn>::Run, &rows);
  return false;
}

}  // namespace detail

// Calls fn(context, x, y, in, out) for every pixel of a width x height region.
// src and dst point at the first byte of row 0; the pitches are the bytes from
// one row to the next. Returns true, with a report on standard error and the
// destination untouched, when it refuses: a null buffer or function, an empty
// region, or a pitch too short for a row of pixels. Rows may be processed in
// any order and on several threads at once.
template <class InPixel, class OutPixel>
bool iterateParallelRaw(PixelFn<InPixel, OutPixel> fn, void* context, const void* src,
                        std::int64_t srcPitch, void* dst, std::int64_t dstPitch, A_long width,
                        A_long height) {
  return detail::IterateRegion<InPixel, OutPixel>(fn, context, src, srcPitch, dst, dstPitch, width,
                                                  height);
}

// iterateParallelRaw with a function per row instead of per pixel, for work
// on many pixels at once: the same checks, refusals and reports, the same
// rows shared out the same way.
template <class InPixel, class OutPixel>
bool iterateParallelRows(RowFn<InPixel, OutPixel> fn, void* context, const void* src,
                         std::int64_t srcPitch, void* dst, std::int64_t dstPitch, A_long width,
                         A_long height) {
  return detail::IterateRegion<InPixel, OutPixel>(fn, context, src, srcPitch, dst, dstPitch, width,
                                                  height);
}

}  // namespace render

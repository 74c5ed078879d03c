// Row-parallel iteration over the pixels of a region that lies in a source and
// a destination buffer with independent row pitches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AE_EffectTypes.h"

namespace render {

// The per-pixel function: context, the pixel's column and row within the
// region, the source pixel and the destination pixel. The returned code is
// ignored by the iteration.
template <class InPixel, class OutPixel>
using PixelFn = PF_Err (*)(void* context, A_long x, A_long y, const InPixel* in, OutPixel* out);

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

template <class InPixel, class OutPixel>
struct PixelRows {
  PixelFn<InPixel, OutPixel> fn;
  void* context;
  const unsigned char* src;
  std::int64_t srcPitch;
  unsigned char* dst;
  std::int64_t dstPitch;
  A_long width;

  static void Run(void* self, A_long firstRow, A_long endRow) {
    // Copied out once: the pixel stores could alias the record, so reading
    // the function and context through it would cost two loads per pixel.
    const PixelRows rows = *static_cast<const PixelRows*>(self);
    for (A_long y = firstRow; y < endRow; ++y) {
      const auto* in = reinterpret_cast<const InPixel*>(rows.src + y * rows.srcPitch);
      auto* out = reinterpret_cast<OutPixel*>(rows.dst + y * rows.dstPitch);
      for (A_long x = 0; x < rows.width; ++x, ++in, ++out) rows.fn(rows.context, x, y, in, out);
    }
  }
};

}  // namespace detail

namespace detail {

// The checks both iterations make before touching anything: true, with a
// report on standard error, when the call must be refused.
template <class InPixel, class OutPixel>
bool RefusesRegion(bool noFunction, const void* src, std::int64_t srcPitch, const void* dst,
                   std::int64_t dstPitch, A_long width, A_long height) {
  if (src == nullptr || dst == nullptr || noFunction || width <= 0 || height <= 0) {
    ReportInvalidParameters();
    return true;
  }
  const auto rowWidth = static_cast<std::uint64_t>(width);
  if (static_cast<std::uint64_t>(srcPitch) < rowWidth * sizeof(InPixel) ||
      static_cast<std::uint64_t>(dstPitch) < rowWidth * sizeof(OutPixel)) {
    ReportInvalidPitch(srcPitch, dstPitch, width, sizeof(InPixel), sizeof(OutPixel));
    return true;
  }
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
  if (detail::RefusesRegion<InPixel, OutPixel>(fn == nullptr, src, srcPitch, dst, dstPitch, width,
                                               height)) {
    return true;
  }
  detail::PixelRows<InPixel, OutPixel> rows{fn,       context, static_cast<const unsigned char*>(src),
                                            srcPitch, static_cast<unsigned char*>(dst),
                                            dstPitch, width};
  ParallelForEachRow(height, &detail::PixelRows<InPixel, OutPixel>::Run, &rows);
  return false;
}

// The per-row function: context, the row's first source and destination
// pixels and the row's width. For work that handles many pixels at once.
template <class InPixel, class OutPixel>
using RowFn = void (*)(void* context, const InPixel* in, OutPixel* out, A_long width);

namespace detail {

template <class InPixel, class OutPixel>
struct WholeRows {
  RowFn<InPixel, OutPixel> fn;
  void* context;
  const unsigned char* src;
  std::int64_t srcPitch;
  unsigned char* dst;
  std::int64_t dstPitch;
  A_long width;

  static void Run(void* self, A_long firstRow, A_long endRow) {
    const WholeRows rows = *static_cast<const WholeRows*>(self);
    for (A_long y = firstRow; y < endRow; ++y) {
      rows.fn(rows.context, reinterpret_cast<const InPixel*>(rows.src + y * rows.srcPitch),
              reinterpret_cast<OutPixel*>(rows.dst + y * rows.dstPitch), rows.width);
    }
  }
};

}  // namespace detail

// iterateParallelRaw with a function per row instead of per pixel: the same
// checks, refusals and reports, the same rows shared out the same way.
template <class InPixel, class OutPixel>
bool iterateParallelRows(RowFn<InPixel, OutPixel> fn, void* context, const void* src,
                         std::int64_t srcPitch, void* dst, std::int64_t dstPitch, A_long width,
                         A_long height) {
  if (detail::RefusesRegion<InPixel, OutPixel>(fn == nullptr, src, srcPitch, dst, dstPitch, width,
                                               height)) {
    return true;
  }
  detail::WholeRows<InPixel, OutPixel> rows{fn,       context, static_cast<const unsigned char*>(src),
                                            srcPitch, static_cast<unsigned char*>(dst),
                                            dstPitch, width};
  ParallelForEachRow(height, &detail::WholeRows<InPixel, OutPixel>::Run, &rows);
  return false;
}

}  // namespace render

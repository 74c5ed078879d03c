#include "render/PixelIteration.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "PixelWorkers.h"

namespace render {
namespace {

// Zero: plan with the hardware thread count.
thread_local unsigned t_plannedThreads = 0;

unsigned HardwareThreads() {
  static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

// The rows cut into `count` contiguous chunks; the first height % count
// chunks hold one row more than the others.
class RowChunks final : public PixelWork {
 public:
  RowChunks(A_long height, A_long count, RowRangeFn fn, void* context)
      : count_(count), rows_(height / count), longer_(height % count), fn_(fn), context_(context) {}

  // Takes chunks from the shared counter until none is left.
  void RunItem() noexcept override {
    for (;;) {
      const A_long chunk = next_.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= count_) return;
      const A_long first = chunk * rows_ + std::min(chunk, longer_);
      const A_long end = first + rows_ + (chunk < longer_ ? 1 : 0);
      try {
        fn_(context_, first, end);
      } catch (...) {
        KeepFirstFailure(std::current_exception());
        return;
      }
    }
  }

  void RethrowFailure() {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void KeepFirstFailure(std::exception_ptr failure) {
    next_.store(count_, std::memory_order_relaxed);  // hand out no further chunks
    std::lock_guard lock(failureMutex_);
    if (!failure_) failure_ = std::move(failure);
  }

  const A_long count_, rows_, longer_;
  const RowRangeFn fn_;
  void* const context_;
  std::atomic<A_long> next_{0};
  std::mutex failureMutex_;
  std::exception_ptr failure_;
};

}  // namespace

unsigned PixelThreadCount() {
  return t_plannedThreads != 0 ? t_plannedThreads : HardwareThreads();
}

ScopedPixelThreads::ScopedPixelThreads(unsigned threads) : previous_(t_plannedThreads) {
  t_plannedThreads = std::max(1u, threads);
}

ScopedPixelThreads::~ScopedPixelThreads() { t_plannedThreads = previous_; }

void StopPixelWorkers() { PixelWorkers::Stop(); }

void ParallelForEachRow(A_long height, RowRangeFn fn, void* context) {
  const auto threads = static_cast<A_long>(PixelThreadCount());
  const std::shared_ptr<PixelWorkers> workers =
      threads > 1 && height >= 2 ? PixelWorkers::Acquire() : nullptr;
  if (workers == nullptr) {
    fn(context, 0, height);
    return;
  }
  // Rows, not pixels, are the unit of work: at most 32 chunks per thread,
  // shared out by at most 4 work items per thread.
  const A_long chunks = std::min(height, 32 * threads);
  RowChunks work(height, chunks, fn, context);
  if (!workers->Submit(work, static_cast<std::size_t>(std::min(chunks, 4 * threads)))) {
    fn(context, 0, height);
    return;
  }
  work.RunItem();  // the calling thread takes part
  workers->Finish(work);
  work.RethrowFailure();
}

namespace detail {

void ReportInvalidParameters() { std::fputs("iterateParallelRaw: Invalid parameters\n", stderr); }

void ReportInvalidPitch(std::int64_t srcPitch, std::int64_t dstPitch, A_long width,
                        std::size_t inPixelSize, std::size_t outPixelSize) {
  // One write, so that lines of concurrent refusals do not interleave.
  const std::string text = "iterateParallelRaw: Invalid pitch\nSource Pitch [" +
                           std::to_string(srcPitch) + "] < width [" + std::to_string(width) +
                           "] * sizeof(InPixel) [" + std::to_string(inPixelSize) +
                           "]\nDestination Pitch [" + std::to_string(dstPitch) + "] < width [" +
                           std::to_string(width) + "] * sizeof(OutPixel) [" +
                           std::to_string(outPixelSize) + "]\n";
  std::fputs(text.c_str(), stderr);
}

}  // namespace detail
}  // namespace render

/*
 * Checks iterateParallelRaw, which calls a pixel function for each pixel of a width x height
 * region read through a source pitch and written through a separate destination pitch, spreading
 * rows over worker threads. Record and Frame verify that every pixel is visited once with the
 * right coordinates and source value, that columns run in ascending order within each row and that
 * padding after a row is never written. Other tests cover refused arguments and pitches, which
 * return true and print a reason to stderr, negative pitches, runs on the calling thread, worker
 * reuse, concurrent callers, StopPixelWorkers and exceptions. Success returns false.
 */
#include "render/PixelIteration.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AE_Effect.h"

namespace {

using render::iterateParallelRaw;

// Writes each visit into the destination pixel: the source value plus the
// coordinates, and counts visits and the order of columns within a row.
struct Visits {
  // Total calls from all threads together, hence atomic.
  std::atomic<int> calls{0};
  std::atomic<bool> columnsOutOfOrder{false};
  // The last column visited in each row, starting at -1 so the first visit, x = 0, counts as in
  // order.
  std::vector<std::atomic<int>> lastColumn;
  explicit Visits(int height) : lastColumn(height) {
    for (auto& column : lastColumn) column = -1;
  }
};

struct Cell {
  // visits is incremented from the destination's current value, so a pixel visited twice shows 2.
  std::int32_t source, x, y, visits;
};

PF_Err Record(void* context, A_long x, A_long y, const std::int32_t* in, Cell* out) {
  auto& visits = *static_cast<Visits*>(context);
  ++visits.calls;
  // exchange returns the previous column; anything but x - 1 means a row was visited out of order
  // or by two threads interleaved.
  if (visits.lastColumn[y].exchange(x) != x - 1) visits.columnsOutOfOrder = true;
  *out = {*in, x, y, out->visits + 1};
  return PF_Err_NONE;
}

// A region inside larger buffers: padding after each row on both sides.
struct Frame {
  int width, height, srcStride, dstStride;  // strides in pixels
  std::vector<std::int32_t> src;
  std::vector<Cell> dst;
  // Each source sample is i * 7 + 1, distinct per index, so reading the wrong source pixel is
  // caught; padding defaults to 3 source and 1 destination pixels per row.
  Frame(int w, int h, int srcPad = 3, int dstPad = 1)
      : width(w), height(h), srcStride(w + srcPad), dstStride(w + dstPad),
        src(static_cast<std::size_t>(srcStride) * h), dst(static_cast<std::size_t>(dstStride) * h) {
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::int32_t>(i * 7 + 1);
  }
  bool Run(Visits& visits) {
    // Pitches are passed in bytes: 4 per int32 source pixel and sizeof(Cell) = 16 per destination
    // pixel.
    return iterateParallelRaw<std::int32_t, Cell>(
        &Record, &visits, src.data(), srcStride * 4, dst.data(),
        static_cast<std::int64_t>(dstStride) * sizeof(Cell), width, height);
  }
  // Columns at or past width are padding and must keep zero visits.
  void ExpectEveryPixelOnce() const {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < dstStride; ++x) {
        const Cell& cell = dst[static_cast<std::size_t>(y) * dstStride + x];
        if (x >= width) {
          ASSERT_EQ(cell.visits, 0) << "padding written at " << x << "," << y;
          continue;
        }
        ASSERT_EQ(cell.visits, 1) << x << "," << y;
        ASSERT_EQ(cell.x, x);
        ASSERT_EQ(cell.y, y);
        ASSERT_EQ(cell.source, src[static_cast<std::size_t>(y) * srcStride + x]);
      }
    }
  }
};

TEST(IterateParallelRaw, VisitsEveryPixelOnceWithColumnsAscending) {
  // Heights around the chunking limits: fewer rows than chunks, an uneven
  // split, and more rows than chunks.
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    for (int height : {1, 2, 5, 63, 97, 256, 1081}) {
      render::ScopedPixelThreads planned(threads);
      Frame frame(13, height);
      Visits visits(height);
      // false means the iteration succeeded.
      ASSERT_FALSE(frame.Run(visits));
      EXPECT_EQ(visits.calls, 13 * height) << threads << " threads, " << height << " rows";
      EXPECT_FALSE(visits.columnsOutOfOrder);
      frame.ExpectEveryPixelOnce();
    }
  }
}

TEST(IterateParallelRaw, RefusesBadArgumentsWithoutTouchingTheDestination) {
  std::int32_t src[8] = {};
  Cell dst[8] = {};
  const auto fn = &Record;
  struct Case {
    const char* name;
    const void* src;
    void* dst;
    render::PixelFn<std::int32_t, Cell> fn;
    A_long width, height;
  } cases[] = {
      {"null source", nullptr, dst, fn, 2, 2},
      {"null destination", src, nullptr, fn, 2, 2},
      {"null function", src, dst, nullptr, 2, 2},
      {"zero width", src, dst, fn, 0, 2},
      {"negative width", src, dst, fn, -1, 2},
      {"zero height", src, dst, fn, 2, 0},
      {"negative height", src, dst, fn, 2, -5},
  };
  for (const Case& c : cases) {
    Visits visits(8);
    testing::internal::CaptureStderr();
    // Pitches of 8 and 2 x sizeof(Cell) bytes fit width 2, so in each case only the named bad
    // argument causes the refusal.
    EXPECT_TRUE((iterateParallelRaw<std::int32_t, Cell>(c.fn, &visits, c.src, 8, c.dst,
                                                        2 * sizeof(Cell), c.width, c.height)))
        << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "iterateParallelRaw: Invalid parameters\n")
        << c.name;
    EXPECT_EQ(visits.calls, 0) << c.name;
  }
  // Since no case may write anything, the shared destination stays at zero visits across all
  // cases.
  for (const Cell& cell : dst) EXPECT_EQ(cell.visits, 0);
}

// For width 5 the source pitch must be at least 5 x 4 = 20 bytes and the destination pitch 5 x 16
// = 80.
TEST(IterateParallelRaw, RefusesShortPitchesWithBothDetailLines) {
  struct Case {
    std::int64_t srcPitch, dstPitch;
  } cases[] = {
      {5 * 4 - 1, 5 * 16},  // source one byte short
      {5 * 4, 5 * 16 - 1},  // destination one byte short
      {0, 0},               // both short
  };
  for (const Case& c : cases) {
    std::int32_t src[20] = {};
    Cell dst[20] = {};
    Visits visits(4);
    testing::internal::CaptureStderr();
    EXPECT_TRUE((iterateParallelRaw<std::int32_t, Cell>(&Record, &visits, src, c.srcPitch, dst,
                                                        c.dstPitch, 5, 4)));
    const std::string source_line = "Source Pitch [" + std::to_string(c.srcPitch) + "] < width [5] * sizeof(InPixel) [4]\n";
    const std::string destination_line =
        "Destination Pitch [" + std::to_string(c.dstPitch) + "] < width [5] * sizeof(OutPixel) [16]\n";
    // Both detail lines are expected even when only one pitch is short, each with the pitch that
    // was passed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "iterateParallelRaw: Invalid pitch\n" + source_line + destination_line);
    EXPECT_EQ(visits.calls, 0);
    for (const Cell& cell : dst) EXPECT_EQ(cell.visits, 0);
  }
}

TEST(IterateParallelRaw, WalksBottomUpBuffersWithNegativePitch) {
  // Row 0 is the last row in memory; the pitch steps backwards.
  Frame frame(4, 6, 0, 0);
  Visits visits(6);
  const auto* lastSrcRow = frame.src.data() + 5 * 4;
  auto* lastDstRow = frame.dst.data() + 5 * 4;
  // The pointers name row 5, the last row in memory, and pitches of -16 and -64 bytes step one row
  // back each time, so row y lands at memory row 5 - y.
  ASSERT_FALSE((iterateParallelRaw<std::int32_t, Cell>(&Record, &visits, lastSrcRow, -16,
                                                       lastDstRow, -4 * 16, 4, 6)));
  for (int y = 0; y < 6; ++y) {
    EXPECT_EQ(frame.dst[static_cast<std::size_t>(5 - y) * 4].y, y);
    EXPECT_EQ(frame.dst[static_cast<std::size_t>(5 - y) * 4].source, frame.src[(5 - y) * 4]);
  }
}

struct ThreadLog {
  std::mutex mutex;
  std::set<std::thread::id> threads;
};

// Logs the thread once per row, at column 0, and marks every pixel with 1 so coverage can be
// counted.
PF_Err LogThread(void* context, A_long x, A_long, const std::uint8_t*, std::uint8_t* out) {
  if (x == 0) {  // rows are never split between threads
    auto& log = *static_cast<ThreadLog*>(context);
    std::lock_guard lock(log.mutex);
    log.threads.insert(std::this_thread::get_id());
  }
  *out = 1;
  return PF_Err_NONE;
}

// Runs one iteration over packed 8-bit buffers, pitch equal to width, and returns the distinct
// threads that ran a row.
std::set<std::thread::id> ThreadsUsed(int width, int height) {
  std::vector<std::uint8_t> src(static_cast<std::size_t>(width) * height), dst(src.size());
  ThreadLog log;
  EXPECT_FALSE((iterateParallelRaw<std::uint8_t, std::uint8_t>(&LogThread, &log, src.data(),
                                                               width, dst.data(), width, width,
                                                               height)));
  return log.threads;
}

TEST(IterateParallelRaw, RunsOnTheCallingThreadForOneRowOrOneThread) {
  const std::set<std::thread::id> caller{std::this_thread::get_id()};
  // A single row of 4096 pixels is still handled entirely by the caller.
  EXPECT_EQ(ThreadsUsed(4096, 1), caller);
  render::ScopedPixelThreads single(1);
  EXPECT_EQ(ThreadsUsed(64, 512), caller);
}

TEST(IterateParallelRaw, FramesReuseTheProcessWorkers) {
  render::ScopedPixelThreads planned(4);
  std::set<std::thread::id> seen;
  for (int frame = 0; frame < 50; ++frame) {
    // Fifty frames on four planned threads must draw on one set of threads, not start new ones
    // each frame.
    const auto used = ThreadsUsed(2000, 200);
    seen.insert(used.begin(), used.end());
  }
  // The workers plus this thread, however many frames ran.
  EXPECT_LE(seen.size(), std::max(1u, std::thread::hardware_concurrency()) + 1);
}

// The result mixes the input, both coordinates and the caller's salt, so a pixel computed for
// another caller's frame gives a wrong value.
PF_Err Sum(void* context, A_long x, A_long y, const std::uint32_t* in, std::uint32_t* out) {
  *out = *in * 3 + static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(y) * 1000 +
         *static_cast<const std::uint32_t*>(context);
  return PF_Err_NONE;
}

TEST(IterateParallelRaw, ServesSeveralCallingThreadsAtOnce) {
  constexpr int kCallers = 6, kWidth = 300, kHeight = 211;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&wrong, c] {
      // Salts 0, 7919, 15838 and so on give each caller different source and result values.
      const std::uint32_t salt = static_cast<std::uint32_t>(c) * 7919;
      std::vector<std::uint32_t> src(kWidth * kHeight), dst(src.size());
      for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint32_t>(i) ^ salt;
      for (int round = 0; round < 20; ++round) {
        std::fill(dst.begin(), dst.end(), 0u);
        // Sum only reads the salt; const_cast just fits it to the function's non-const context
        // pointer.
        if (iterateParallelRaw<std::uint32_t, std::uint32_t>(&Sum, const_cast<std::uint32_t*>(&salt),
                                                             src.data(), kWidth * 4, dst.data(),
                                                             kWidth * 4, kWidth, kHeight)) {
          ++wrong;
        }
        for (int y = 0; y < kHeight; ++y) {
          for (int x = 0; x < kWidth; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
            if (dst[i] != src[i] * 3 + x + y * 1000u + salt) ++wrong;
          }
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
}

#ifdef __linux__
std::size_t ProcessThreadCount() {
  std::size_t count = 0;
  // Each entry of /proc/self/task is one thread of this process.
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The thread count once it has settled: a joined thread may linger in
// /proc for a moment after its exit.
std::size_t SettledThreadCount(std::size_t expected) {
  // Polls every 5 ms for up to 200 tries, about one second, until the count matches.
  for (int tries = 0; tries < 200 && ProcessThreadCount() != expected; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ProcessThreadCount();
}

TEST(StopPixelWorkers, EndsTheWorkerThreadsUntilTheNextFrame) {
  render::ScopedPixelThreads planned(4);
  EXPECT_GT(ThreadsUsed(500, 300).size(), 0u);  // the pool is running
  const std::size_t running = ProcessThreadCount();
  render::StopPixelWorkers();
  // The test expects the pool to hold max(1, hardware_concurrency) workers, all of which
  // StopPixelWorkers ends.
  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(SettledThreadCount(running - workers), running - workers);
  // The next frame starts them again and still visits every row.
  std::vector<std::uint8_t> src(77 * 33), dst(src.size());
  ThreadLog log;
  EXPECT_FALSE((iterateParallelRaw<std::uint8_t, std::uint8_t>(&LogThread, &log, src.data(), 77,
                                                               dst.data(), 77, 77, 33)));
  // Every pixel set to 1 shows the restarted pool still covered all rows.
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 1), 77 * 33);
  EXPECT_EQ(SettledThreadCount(running), running);
}
#endif

TEST(StopPixelWorkers, LeavesFramesInFlightWhole) {
  // Stopping while other threads iterate: each iteration keeps the pool it
  // started with, and the next one starts a new pool.
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread renderer([&] {
    render::ScopedPixelThreads planned(4);
    std::vector<std::uint8_t> src(120 * 90), dst(src.size());
    for (int frame = 0; frame < 200; ++frame) {
      std::fill(dst.begin(), dst.end(), 0);
      ThreadLog log;
      iterateParallelRaw<std::uint8_t, std::uint8_t>(&LogThread, &log, src.data(), 120, dst.data(),
                                                     120, 120, 90);
      if (std::count(dst.begin(), dst.end(), 1) != 120 * 90) ++wrong;
    }
    done = true;
  });
  // Stops the workers over and over while the renderer runs 200 frames; any frame missing a pixel
  // counts as wrong.
  while (!done) {
    render::StopPixelWorkers();
    std::this_thread::yield();
  }
  renderer.join();
  EXPECT_EQ(wrong, 0);
}

PF_Err ThrowOnRow7(void*, A_long, A_long y, const std::uint8_t*, std::uint8_t* out) {
  // Throws partway through the frame, on a worker thread when several are planned.
  if (y == 7) throw std::runtime_error("row 7");
  *out = 1;
  return PF_Err_NONE;
}

TEST(ParallelForEachRow, HandsAPixelFunctionsExceptionBackToTheCaller) {
  for (unsigned threads : {1u, 4u}) {
    render::ScopedPixelThreads planned(threads);
    std::vector<std::uint8_t> src(64 * 64), dst(src.size());
    EXPECT_THROW((iterateParallelRaw<std::uint8_t, std::uint8_t>(&ThrowOnRow7, nullptr, src.data(),
                                                                 64, dst.data(), 64, 64, 64)),
                 std::runtime_error);
  }
  // The workers are still there for the next frame.
  render::ScopedPixelThreads planned(4);
  // After the exceptions, a later iteration still runs and logs at least one thread.
  EXPECT_FALSE(ThreadsUsed(500, 300).empty());
}

}  // namespace

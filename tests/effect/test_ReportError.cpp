/*
 * Checks that ReportError returns true only when it sends a report: each distinct kind, text and
 * command is sent once, any text naming PF_Interrupt_CANCEL is not a failure, and eight threads
 * racing on one failure send it once. Each test opens a LogFolder for its reports.
 */
#include "ReportError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../support/LogFolder.h"

namespace {

TEST(ReportError, EachDistinctFailureOnce) {
  testing_support::LogFolder log;
  EXPECT_TRUE(ReportError("PF_Err", "PF_Err_OUT_OF_MEMORY (4)", "PF_Cmd_RENDER"));
  EXPECT_FALSE(ReportError("PF_Err", "PF_Err_OUT_OF_MEMORY (4)", "PF_Cmd_RENDER"));
  // Another command, kind or text is another failure.
  EXPECT_TRUE(ReportError("PF_Err", "PF_Err_OUT_OF_MEMORY (4)", "PF_Cmd_SMART_RENDER"));
  EXPECT_TRUE(ReportError("PF_Err_Exception", "PF_Err_OUT_OF_MEMORY (4)", "PF_Cmd_RENDER"));
  EXPECT_TRUE(ReportError("PF_Err", "A_Err_ALLOC (4)", "PF_Cmd_RENDER"));
}

TEST(ReportError, CancelIsNotAFailure) {
  testing_support::LogFolder log;
  // A text holding the whole cancel name, with or without a prefix, is not reported.
  EXPECT_FALSE(ReportError("PF_Err", "PF_Interrupt_CANCEL (517)", "PF_Cmd_RENDER"));
  EXPECT_FALSE(ReportError("std::exception", "stopped: PF_Interrupt_CANCEL", "PF_Cmd_RENDER"));
  // Once a text only names part of it, it is a failure like any other.
  EXPECT_TRUE(ReportError("std::exception", "PF_Interrupt_CANCE", "PF_Cmd_RENDER"));
}

TEST(ReportError, ConcurrentReportsOfOneFailureSendOne) {
  testing_support::LogFolder log;
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&sent] {
      for (int round = 0; round < 50; ++round) {
        // 8 threads times 50 rounds make 400 calls, and exactly one may return true.
        sent += ReportError("PF_Err", "PF_Err_INVALID_INDEX (513)", "PF_Cmd_SMART_RENDER") ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sent.load(), 1);
}

}  // namespace

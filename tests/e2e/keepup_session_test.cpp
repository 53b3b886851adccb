// End-to-end test of the whole chain at an experiment's rate: the real vekmgr, vek-usb with the
// simulated board and vekhist, the board delivering 1000 blocks of 512 bytes a second.  Every
// block the board passes into the event ring must be histogrammed: the his_file that ENDH writes
// back must agree in every half-word with the board's own dump decoded independently
// (make_demo_histograms summary), and vekhist's STAT must count every block.
//
// The rate is twice what a reader that idles for 0.2 s could ever keep up with, and leaves the
// reader 15 ms (the ring's 15 slots) to come back from each rest, so that a loaded machine does
// not make the test fail.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/board_session.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;

constexpr long kPaceMicroseconds = 1000;  // 1000 blocks a second
constexpr auto kRunTime = 4s;

TEST(KeepUpSession, EveryBlockAtAThousandBlocksASecondIsHistogrammed) {
  const std::string dir = e2e::scratch_dir("keepup");
  e2e::BoardSession session(dir, kPaceMicroseconds, false);
  ASSERT_TRUE(session.ready()) << session.console().output();
  ASSERT_TRUE(session.prepare()) << session.console().output() << session.scan().output();
  ASSERT_TRUE(session.type("RUN 1 Keeping up")) << session.console().output();
  std::this_thread::sleep_for(kRunTime);
  ASSERT_TRUE(session.type("STOP")) << session.console().output();
  const long histogrammed = session.scan_blocks();
  ASSERT_TRUE(session.end()) << session.console().output() << session.scan().output();

  const e2e::BoardSession::Summary summary = session.summary();
  EXPECT_EQ(summary.status, 0) << summary.text;
  // The run had the board's pace: at least a quarter of its blocks even on a slow machine.
  EXPECT_GE(summary.passed, 1000) << summary.text;
  EXPECT_EQ(histogrammed, summary.passed) << summary.text;
}

}  // namespace

// bench_keepup.cpp - whether the scan program histograms every block the board delivers.
//
// Runs the three real programs on the simulated board (vek-usb writing the run to a disk event
// file, vekhist histogramming every block it takes from the event ring) at several board rates
// of 512-byte blocks, one session per rate, and prints per rate: the data blocks the board
// delivered into the run (the two drain reads at RUN excluded), the blocks vekhist histogrammed
// (its STAT), the share of one CPU that vekhist used while the ring was idle before the run and
// during the run, and whether the written-back histograms agree half-word for half-word with
// the board's dump decoded independently.
//
// Usage: bench_keepup [seconds per run [rate ...]]   (default 10 s; 1000, 4000 and 8000 blocks/s)
// Exit status 1 when a session cannot be run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/board_session.h"
#include "tests/e2e/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
  long rate = 0;
  long delivered = -1;
  long histogrammed = -1;
  double idle_share = 0;
  double run_share = 0;
  double seconds = 0;
  const char* images = "?";
};

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

bool run(long rate, double seconds, Row& row) {
  row.rate = rate;
  const std::string dir = e2e::scratch_dir("bench_keepup_" + std::to_string(rate));
  e2e::BoardSession session(dir, 1000000 / rate, true);
  if (!session.ready() || !session.prepare()) {
    std::fprintf(stderr, "bench_keepup: the session at %ld blocks/s did not start\n", rate);
    return false;
  }
  // The idle ring: vekhist with histogramming on and no block coming.
  const double idle_cpu = session.scan_cpu_seconds();
  const Clock::time_point idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  row.idle_share = (session.scan_cpu_seconds() - idle_cpu) / seconds_since(idle_start);

  const double run_cpu = session.scan_cpu_seconds();
  const Clock::time_point run_start = Clock::now();
  if (!session.type("RUN 1 Bench run")) return false;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  if (!session.type("STOP")) return false;
  row.seconds = seconds_since(run_start);
  row.run_share = (session.scan_cpu_seconds() - run_cpu) / row.seconds;
  row.histogrammed = session.scan_blocks();
  if (!session.end()) {
    std::fprintf(stderr, "bench_keepup: the session at %ld blocks/s did not end\n", rate);
    return false;
  }
  const e2e::BoardSession::Summary summary = session.summary();
  row.delivered = summary.passed;
  row.images = summary.status == 0 ? "agree" : summary.status == 1 ? "DIFFER" : "no files";
  std::filesystem::remove(dir + "/BENCH1.fil");  // up to 40 MB a run
  return summary.status != 2;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  std::vector<long> rates;
  for (int k = 2; k < argc; ++k) rates.push_back(std::max(1L, std::atol(argv[k])));
  if (rates.empty()) rates = {1000, 4000, 8000};

  std::printf("runs of %.0f s, blocks of 512 bytes, 4 parameters per event\n", seconds);
  std::printf("%8s %6s %10s %13s %6s %8s %9s %8s  %s\n", "blocks/s", "run s", "delivered",
              "histogrammed", "lost", "share", "idle CPU", "run CPU", "histograms vs dump");
  bool all = true;
  for (const long rate : rates) {
    Row row;
    const bool ran = run(rate, seconds, row);
    all = all && ran;
    const double share = row.delivered > 0 ? 100.0 * row.histogrammed / row.delivered : 0.0;
    std::printf("%8ld %6.1f %10ld %13ld %6ld %7.2f%% %8.2f%% %7.2f%%  %s\n", row.rate,
                row.seconds, row.delivered, row.histogrammed, row.delivered - row.histogrammed,
                share, 100 * row.idle_share, 100 * row.run_share,
                ran ? row.images : "(session failed)");
    std::fflush(stdout);
  }
  return all ? 0 : 1;
}

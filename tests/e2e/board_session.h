// board_session.h - one run of the three real programs on the simulated board, as an operator
// makes it, for the end-to-end tests and the benchmarks that need the whole chain.
//
// The console vekmgr, the acquisition program vek-usb with the board simulator preloaded (4
// parameters per event, blocks of up to 512 bytes, one every pace_us microseconds) and the scan
// program vekhist run in one directory.  The histogram set is the main job's (make_demo_histograms
// make demo); the console takes HAC demo, LDAV demo, optionally FILA, RUN, then after the run
// STOP, STAT and END answered y and y, so that vekhist writes the histograms back.  What the
// histograms must hold comes from make_demo_histograms summary, which decodes the board's own
// dump independently of the programs.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/harness.h"

namespace e2e {

class BoardSession {
 public:
  // Starts the three programs in dir (which must exist and be empty) and waits until each is
  // ready; ready() tells whether they all came up.
  BoardSession(const std::string& dir, long pace_us, bool write_file) : dir_(dir) {
    purge_channels();
    Process::Options in_dir;
    in_dir.cwd = dir;
    Process make(program("tests/tools/make_demo_histograms"), {{"make", "demo"}, {}, dir});
    if (make.wait_exit(30s) != 0) return;
    std::ofstream(dir + "/demo.ihx") << board_program_hex();
    write_file_ = write_file;

    console_ = std::make_unique<Process>(program("console/vekmgr"), in_dir);
    if (!console_->wait_output(kPrompt, 20s)) return;
    prompts_ = 1;
    Process::Options acq = in_dir;
    acq.env["LD_PRELOAD"] = program("tests/sim/libfx2board.so");
    acq.env["FX2BOARD_PARAMS"] = "4";
    acq.env["FX2BOARD_PACE_US"] = std::to_string(pace_us);
    acq.env["FX2BOARD_DUMP"] = dir + "/board.dump";
    acq.env["FX2BOARD_TRACE"] = dir + "/board.trace";
    acq_ = std::make_unique<Process>(program("acquire/vek-usb"), acq);
    if (!acq_->wait_output(" Type H for Help on Commands\n", 20s)) return;
    scan_ = std::make_unique<Process>(program("scan/vekhist"), in_dir);
    if (!scan_->wait_output(" ipc: Opening Shared Memory...\n", 20s, 2)) return;
    ready_ = true;
  }

  ~BoardSession() {
    console_.reset();
    acq_.reset();
    scan_.reset();
    purge_channels();
  }

  BoardSession(const BoardSession&) = delete;
  BoardSession& operator=(const BoardSession&) = delete;

  bool ready() const { return ready_; }
  Process& console() { return *console_; }
  Process& scan() { return *scan_; }
  Process& acq() { return *acq_; }

  // Types one line at the console; false when its next prompt does not come within timeout.
  bool type(const std::string& line, std::chrono::milliseconds timeout = 30s) {
    console_->type(line + "\n");
    return console_->wait_output(kPrompt, timeout, ++prompts_);
  }

  // HAC and LDAV (and FILA when asked); false when one of them does not come back.
  bool prepare() {
    return type("HAC demo") && scan_->wait_output("  Histogramming Acquisition Started...\n") &&
           type("LDAV demo") && (!write_file_ || type("FILA BENCH"));
  }

  // The CPU time that vekhist has used so far, in seconds.
  double scan_cpu_seconds() const { return cpu_seconds(scan_->pid()); }

  // STAT, then the blocks processed that vekhist's line shows; -1 when there is none.
  long scan_blocks() {
    const std::size_t from = console_->output().size();
    if (!type("STAT")) return -1;
    const std::string text = console_->output().substr(from);
    const std::size_t at = text.find("  Buffers: ");
    long blocks = -1;
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "  Buffers: %ld", &blocks) != 1) {
      return -1;
    }
    return blocks;
  }

  // END with the histograms written back; true when all three programs end with status 0.
  bool end() {
    console_->type("END\n");
    if (!console_->wait_output("[y]", 20s)) return false;
    console_->type("y\n");
    if (!console_->wait_output("[n]", 20s)) return false;
    console_->type("y\n");
    const bool console_ended = console_->wait_exit(30s) == 0;
    const bool scan_ended = scan_->wait_exit(30s) == 0;
    const bool acq_ended = acq_->wait_exit(30s) == 0;
    return console_ended && scan_ended && acq_ended;
  }

  // What make_demo_histograms summary says of the written-back his_file against the board's
  // dump.
  struct Summary {
    int status = -1;    // 0: every half-word agrees, 1: some differ, 2: files missing
    long delivered = -1;  // data blocks the board delivered
    long drained = -1;    // of them, read by the drain at RUN
    long passed = -1;     // of them, passed into the event ring
    std::string text;
  };
  Summary summary() {
    Summary s;
    Process tool(program("tests/tools/make_demo_histograms"),
                 {{"summary", "demo", "board.dump", "board.trace"}, {}, dir_});
    s.status = tool.wait_exit(60s);
    s.text = tool.output() + tool.error();
    const std::size_t at = s.text.find(" board: ");
    if (at != std::string::npos) {
      std::sscanf(s.text.c_str() + at, " board: %ld blocks delivered, %ld drained at RUN, %ld",
                  &s.delivered, &s.drained, &s.passed);
    }
    return s;
  }

 private:
  static constexpr char kPrompt[] = "VEK->";

  // CPU time of a process from /proc (the scheduler's nanoseconds where the kernel keeps them,
  // else the clock ticks of its status).
  static double cpu_seconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    if (schedstat >> ns) return ns / 1e9;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
      if (k >= 14) ticks += std::stod(field);  // utime and stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  std::string dir_;
  bool write_file_ = false;
  bool ready_ = false;
  int prompts_ = 0;
  std::unique_ptr<Process> console_;
  std::unique_ptr<Process> acq_;
  std::unique_ptr<Process> scan_;
};

}  // namespace e2e

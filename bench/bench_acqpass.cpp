// bench_acqpass.cpp - one whole pass of the acquisition program's wait loop per board block.
//
// A pass is what get_input repeats while a run goes on: the board step (one read of the
// simulated FX2 board, linked in place of libusb with its trace and dump off, the block into a
// System V event_ring segment and into the output record, full records written to a disk
// event_file, the bell check), the clock step, the time-limit check and the poll of acq_member
// in a System V semaphore set.  The scan program's part, emptying the slot, is done after each
// pass and not counted.  Each step is also timed alone over as many calls.
//
// Prints CPU time (user and system) per pass and per step, and the share of one core that 8000
// blocks a second, the board's ceiling, would take.  A pass of the simulator's own work (making
// events) stands where a real read would wait for the USB transfer.

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "acquire/AQ1.h"
#include "acquire/EVENT.h"
#include "acquire/IPC.h"
#include "acquire/SFILA.h"
#include "acquire/TIMER.h"
#include "acquire/aquis.h"
#include "acquire/check_buf.h"
#include "acquire/open_fil.h"
#include "acquire/pumpstep.h"
#include "fx2/fx2-iolib.h"
#include "platform/iounits.h"
#include "support/ipctool.h"
#include "tests/sim/fx2board.h"

namespace {

constexpr int kPasses = 200000;  // a number on the command line sets another
constexpr double kBlocksPerSecond = 8000;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The scan program's part: the slot just filled is emptied, so every block finds a free slot
// (the dearer case for the writer).
void empty_last_slot() {
  const int32_t k = (EVENT.next_slot + kRingSlots - 1) % kRingSlots;
  std::memset(static_cast<unsigned char*>(IPC.ring) + 4 * k, 0, 4);
}

// CPU nanoseconds per call of step over n calls.
double per_call(int n, const std::function<void()>& step) {
  const double t0 = cpu_seconds();
  for (int i = 0; i < n; ++i) step();
  return 1e9 * (cpu_seconds() - t0) / n;
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::max(1000, std::atoi(argv[1])) : kPasses;

  // The board: no trace, no dump, no idle wait, its own event stream of 8 parameters.
  ::unsetenv("FX2BOARD_TRACE");
  ::unsetenv("FX2BOARD_DUMP");
  ::unsetenv("FX2BOARD_STREAM");
  ::setenv("FX2BOARD_IDLE_MS", "0", 1);
  ::setenv("FX2BOARD_PARAMS", "8", 1);
  fx2board_reload();
  if (initfx2_() != 0) {
    std::fprintf(stderr, "no board\n");
    return 1;
  }
  const unsigned char program = 0x02;
  if (fx2dev.WriteRAM(0x0000, &program, 1) != 0 || fx2dev.FX2Reset(true) != 0 ||
      cmd_proc_(1, "sbulk:1,R") != 0) {
    std::fprintf(stderr, "the board does not start\n");
    return 1;
  }

  // The channels: a private event_ring segment and semaphore set.
  const int ring_id = shmget(IPC_PRIVATE, kEventRingBytes, IPC_CREAT | 0600);
  const int sem_id = semget(IPC_PRIVATE, 3, IPC_CREAT | 0600);
  if (ring_id < 0 || sem_id < 0) {
    std::perror("bench_acqpass");
    return 1;
  }
  IPC.ring = shmat(ring_id, nullptr, 0);
  IPC.sem_id = sem_id;
  shmctl(ring_id, IPC_RMID, nullptr);  // goes when the process detaches

  // The output: a disk event_file.
  const std::string path = "/tmp/bench_acqpass_" + std::to_string(::getpid()) + ".fil";
  const rt::OpenSpec spec{rt::FileStatus::New, rt::Access::Sequential, rt::Form::Unformatted, 0,
                          false};
  if (rt::unit_open(kEventFileUnit, path, spec) != rt::kIosOk) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    return 1;
  }
  std::memset(SFILA.output_name, ' ', sizeof SFILA.output_name);
  std::memcpy(SFILA.output_name, "BENCH", 5);
  SFILA.output_on = 1;
  SFILA.fill = 0;
  AQ1.acquiring = 1;
  TIMER.limit = 0;
  RATE.check_time = TIMER.run_start;

  int32_t member = 0;
  auto pass = [&] {
    board_step();
    clock_step();
    (void)time_limit_check();
    getval_(IPC.sem_id, acq_member, member);
  };
  per_call(passes / 10, [&] {  // warm up
    pass();
    empty_last_slot();
  });

  const int32_t buffers_before = AQ1.buffers;
  const double t0 = cpu_seconds();
  for (int i = 0; i < passes; ++i) {
    pass();
    empty_last_slot();
  }
  const double whole = 1e9 * (cpu_seconds() - t0) / passes;
  const int32_t blocks = AQ1.buffers - buffers_before;

  int32_t data = 0;
  int64_t sum = 0;
  const double read = per_call(passes, [&] { aquis(data, sum); });
  const double pass_on = per_call(passes, [&] {
    EVENT.size = 255;  // the block the last read left, passed on again
    check_buf();
    empty_last_slot();
  });
  const double clock = per_call(passes, [] { clock_step(); });
  const double limit = per_call(passes, [] { (void)time_limit_check(); });
  const double poll = per_call(passes, [&] { getval_(IPC.sem_id, acq_member, member); });

  rt::unit_close(kEventFileUnit, true);
  shmdt(IPC.ring);
  semctl(sem_id, 0, IPC_RMID);

  std::printf("%d passes, %d of them with a block; CPU time (user + system) per call:\n", passes,
              blocks);
  std::printf("  whole pass                      %9.0f ns\n", whole);
  std::printf("  board read (aquis, simulator)   %9.0f ns\n", read);
  std::printf("  ring slot and output (check_buf) %8.0f ns\n", pass_on);
  std::printf("  clock step                      %9.0f ns\n", clock);
  std::printf("  time-limit check                %9.0f ns\n", limit);
  std::printf("  acq_member poll (getval_)       %9.0f ns\n", poll);
  std::printf("share of one core at %.0f blocks a second: %.1f %%\n", kBlocksPerSecond,
              100.0 * whole * 1e-9 * kBlocksPerSecond);
  return blocks == passes ? 0 : 1;
}

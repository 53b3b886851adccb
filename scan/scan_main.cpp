// scan_main.cpp - vekhist, the scan and histogramming program: start-up and the command loop.
//
// Start-up, in this order: the program's lock (a second copy, or a missing installation
// directory or key file, ends the program before anything is touched), a 3 s wait (so that the
// console and the acquisition program, started at the same moment, have made their channels),
// event_ring, the semaphore set, the command queue, messhm, then the message record LLL and the
// program's records.  A channel that cannot be had ends the program with status 1 before any
// slot or command is read, so the loop never works through a missing object.
//
// The loop empties the slots of event_ring and decodes their blocks until scan_member is
// raised, serves the command and lowers the member.  END and ENDH lower it just before the
// program ends.  The program installs no signal handler: an interrupt ends it.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/postnote.h"
#include "platform/waits.h"
#include "scan/IPC.h"
#include "scan/get_input.h"
#include "scan/scancmd.h"
#include "support/proglock.h"
#include "vek_home.h"

namespace {

constexpr char kProgram[] = "vekhist";
constexpr int32_t kStartWaitSeconds = 3;
constexpr int32_t kTerminalUnit = 6;
constexpr int32_t kLogUnit = 3;

constexpr char kNoEventRing[] = " vekhist: event_ring not found - vek-usb must be running";
constexpr char kNoSemaphores[] = " vekhist: command_semaphores not found - vekmgr must be running";
constexpr char kNoQueue[] = " vekhist: command queue not available - vekmgr must be running";
constexpr char kNoMesshm[] = " vekhist: messhm not found - vekmgr must be running";

std::string home_path(std::string_view name) { return std::string(kVekHome) + std::string(name); }

// A channel that is there but refused (another user's) is named with the system's text instead
// of the missing-channel line.
[[noreturn]] void missing_channel(const char* text, const char* channel, int error) {
  if (error == EACCES || error == EPERM) {
    std::printf(" %s: access to %s refused: %s\n", kProgram, channel, std::strerror(error));
  } else {
    std::printf("%s\n", text);
  }
  std::fflush(stdout);
  std::exit(1);
}

void start_up() {
  // The key files of the channels opened below are checked first, so that a missing one is
  // named as such instead of as a program that does not run.
  const int own_key = open_key_file(kProgram, kVekHome, kScanKeyFile);
  for (const char* key_file : {kEventRingKeyFile, kMesshmKeyFile}) {
    close(open_key_file(kProgram, kVekHome, key_file));
  }
  hold_program_lock(kProgram, own_key);
  rt::sleep_seconds(kStartWaitSeconds);

  IPC.ring = openshm_(IPC.ring_id, home_path(kEventRingKeyFile).c_str());
  if (IPC.ring == nullptr) missing_channel(kNoEventRing, "event_ring", errno);
  opensem_(IPC.sem_id, home_path("").c_str());
  if (IPC.sem_id == -1) missing_channel(kNoSemaphores, "command_semaphores", errno);
  create_message_(IPC.queue_id, home_path("").c_str());
  if (IPC.queue_id == -1) missing_channel(kNoQueue, "command queue", errno);
  IPC.messhm = open_mess_shm_(home_path(kMesshmKeyFile).c_str());
  if (IPC.messhm == nullptr) missing_channel(kNoMesshm, "messhm", errno);

  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.tag, "VEKSOR  ", sizeof LLL.tag);
  LLL.terminal_unit = kTerminalUnit;
  LLL.log_unit = kLogUnit;
  std::memcpy(LLL.log_switch, "LOF ", sizeof LLL.log_switch);
  IPC.next_slot = 0;
}

}  // namespace

int main() {
  start_up();
  for (;;) {
    get_input();
    const ScanNext next = serve_command();
    locksem_(IPC.sem_id, scan_member);
    if (next == ScanNext::end) {
      std::fflush(stdout);
      return 0;
    }
  }
}

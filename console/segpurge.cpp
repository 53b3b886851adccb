// segpurge.cpp - removes the event segment that a run of the suite left behind.
//
// Two passes over the key file vekshm: letter S (event_ring) and letter X.  Each pass makes a
// 100-byte segment under its key, or opens the one that is there (any segment of 100 bytes or
// more), and marks it for deletion; a segment still attached elsewhere goes with its last
// detach.  With nothing present the tool prints nothing and leaves nothing behind, so running it
// twice in a row gives the same result as running it once.  Neither pass touches the semaphore
// set, messhm or the histogram segments.
//
// The segments are removed only while neither worker runs: a vekhist attached to a removed ring
// would go on reading it after the next vek-usb made a new one, and histogram nothing more.  The
// tool takes the workers' locks (see support/proglock.h) for the time of the removal; when one
// runs, or the installation directory or a key file is missing (ftok would give the key of no
// installation), it says so and removes nothing.

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/ipctool.h"
#include "support/proglock.h"
#include "vek_home.h"

// Marks the segment for deletion; prints nothing, and an id of -1 fails silently.
void removeshm(int32_t shm_id) { shmctl(shm_id, IPC_RMID, nullptr); }

// Copies the terminated text to destination, which must hold it and its NUL, and says so.
// Nothing calls it.
void writeshm(void* /*unused*/, char* destination, const char* text) {
  std::strcpy(destination, text);
  std::printf("Done...\n");
}

// Prints the text.  Nothing calls it.
void readshm(void* /*unused*/, const char* text) { std::printf("segptr: %s\n", text); }

// Sets the segment's permission bits to the octal number of the text and prints the old and the
// new mode; a segment whose status cannot be read is left alone with a system error report.
// Nothing calls it.
void changemode(int32_t shm_id, const char* mode_text) {
  shmid_ds status{};
  if (shmctl(shm_id, IPC_STAT, &status) == -1) {
    std::perror("changemode");
    return;
  }
  std::printf("Old permissions were: %o\n", static_cast<unsigned>(status.shm_perm.mode));
  unsigned short mode = 0;
  if (std::sscanf(mode_text, "%ho", &mode) == 1) status.shm_perm.mode = mode;
  shmctl(shm_id, IPC_SET, &status);
  std::printf("New permissions are : %o\n", static_cast<unsigned>(status.shm_perm.mode));
}

int main() {
  constexpr ProgramKey kRingUsers[] = {{"vek-usb", kAcquisitionKeyFile},
                                       {"vekhist", kScanKeyFile}};
  if (!lock_out_programs("segpurge", kVekHome, kRingUsers)) return 1;
  const std::string path = std::string(kVekHome) + kEventRingKeyFile;
  const struct {
    int letter;
    const char* label;
  } passes[] = {{kEventRingLetter, "shmget_S "}, {'X', "shmget_X "}};
  for (const auto& pass : passes) {
    key_t key = ftok(path.c_str(), pass.letter);
    int32_t shm_id = shmget(key, 100, IPC_CREAT | IPC_EXCL | 0660);
    if (shm_id == -1) {
      std::printf("Shared memory segment exists - opening as client\n");
      shm_id = shmget(key, 100, 0);
      if (shm_id == -1) std::perror(pass.label);
    }
    removeshm(shm_id);
  }
  return 0;
}

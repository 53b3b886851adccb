// worker_double.cpp - a stand-in worker for the console's end-to-end tests.
//
// Usage: worker_double <member> <record-file> <tag> [delay-ms]
//
// It holds the lock of the worker it stands for and opens the channels the way a worker does
// (semaphore set, command queue, messhm under the test installation), prints "ready", then
// serves its one member: whenever the member is raised it takes the next type-1 command (as the
// workers do, without waiting in the queue), appends the command's text as one line to the
// record file, waits delay-ms milliseconds (a command that takes its time), appends
// "<tag> <text>" to messhm through mess_log_cpy_ and lowers the member.  The reply reaches
// messhm just before the member drops, so a console that shows it has waited for the member.  A command whose first three
// characters are END (any case) ends it the way the real workers end: member 1 (scan) is lowered
// first, member 0 (acquisition) is left raised. It ends with status 2 when a channel is missing or
// the member cannot be read.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/ipctool.h"
#include "support/proglock.h"
#include "vek_home.h"

namespace {

constexpr int32_t kPollMicroseconds = 10000;

bool is_end(const char* text) {
  const char* end = "END";
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != end[i]) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: worker_double <member> <record-file> <tag> [delay-ms]\n");
    return 2;
  }
  const int32_t member = std::atoi(argv[1]);
  const std::string record_path = argv[2];
  const std::string tag = argv[3];
  const int32_t delay_us = argc > 4 ? std::atoi(argv[4]) * 1000 : 0;

  // The lock of the worker it stands for, so the console counts it as running.
  const char* program = member == acq_member ? "vek-usb" : "vekhist";
  hold_program_lock(program, open_key_file(program, kVekHome,
                                           member == acq_member ? kAcquisitionKeyFile
                                                                : kScanKeyFile));
  int32_t sem_id = -1;
  int32_t queue_id = -1;
  opensem_(sem_id, kVekHome);
  create_message_(queue_id, kVekHome);
  void* messhm = open_mess_shm_((std::string(kVekHome) + kMesshmKeyFile).c_str());
  if (sem_id == -1 || queue_id == -1 || messhm == nullptr) return 2;
  std::printf("ready\n");
  std::fflush(stdout);

  CommandWatch watch;
  for (;;) {
    int32_t value = 0;
    if (getval_(sem_id, member, value) == -1) return 2;
    char text[kCommandTextBytes + 1] = {};
    if (!take_command_(sem_id, queue_id, member, watch, text)) {
      usleep_(kPollMicroseconds);
      continue;
    }

    std::FILE* record = std::fopen(record_path.c_str(), "a");
    if (record == nullptr) return 2;
    std::fprintf(record, "%s\n", text);
    std::fclose(record);

    usleep_(delay_us);
    char line[kMessageLineBytes];
    std::memset(line, ' ', sizeof line);
    std::string reply = tag + " " + text;
    std::memcpy(line, reply.data(), std::min(reply.size(), sizeof line));
    mess_log_cpy_(messhm, line, sem_id);
    if (is_end(text)) {
      if (member == scan_member) locksem_(sem_id, member);
      return 0;
    }
    locksem_(sem_id, member);
  }
}

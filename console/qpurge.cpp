// qpurge.cpp - removes the command queue that a run of the suite left behind.
//
// One pass: open the queue (creating it when it is absent, so that a missing queue and a
// left-over one end the same way), then remove it.  Running the tool twice in a row leaves the
// same result as running it once: no queue.  Nothing is printed on success.
//
// The queue is removed only while no program of the installation runs: a console or worker
// holding the queue's id would never find the new one that the next console makes, and the
// session would answer no command again.  The tool takes the three programs' locks (see
// support/proglock.h) for the time of the removal, so none of them starts meanwhile; when one
// runs, or the installation directory or a key file is missing (ftok would give the key of no
// installation), it says so and removes nothing.

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/ipctool.h"
#include "support/proglock.h"
#include "vek_home.h"

namespace qpurge {

// Sends the text (cut to 77 characters, plus its NUL) as one message of the given type, waiting
// while the queue is full; a failed send ends the program with status 1.  Nothing calls it.
void send_message_(const int32_t& queue_id, const int32_t& type, const char* text) {
  std::printf("Sending a message ...%d\n", queue_id);
  command_message message{};
  message.mtype = type;
  std::size_t length = strnlen(text, 77);
  std::memcpy(message.text, text, length);
  if (msgsnd(queue_id, &message, length + 1, 0) == -1) {
    std::perror("msgsnd");
    std::exit(1);
  }
}

// Waits for the first message of the given type (at most 78 text bytes), copies its text into
// the caller's 80-byte field (NULs after it; all NULs when the receive fails) and prints it.
// Nothing calls it.
void read_message_(const int32_t& queue_id, const int32_t& type, char* text) {
  std::printf("Reading a message ...\n");
  command_message message{};
  ssize_t received = msgrcv(queue_id, &message, 78, type, 0);
  std::size_t length = 0;
  if (received > 0) length = strnlen(message.text, static_cast<std::size_t>(received));
  std::memcpy(text, message.text, length);
  std::memset(text + length, 0, kCommandTextBytes - length);
  std::printf("Type: %ld Text: %s\n", message.mtype, text);
}

}  // namespace qpurge

int main() {
  constexpr ProgramKey kQueueUsers[] = {{"vekmgr", kConsoleKeyFile},
                                        {"vek-usb", kAcquisitionKeyFile},
                                        {"vekhist", kScanKeyFile}};
  if (!lock_out_programs("qpurge", kVekHome, kQueueUsers)) return 1;
  int32_t queue_id = msgget(ftok(kVekHome, kQueueLetter), IPC_CREAT | 0660);
  if (queue_id == -1) {
    std::perror("msgget");
    return 1;
  }
  if (remove_queue_(queue_id) == -1) {
    std::perror("remove_queue: ");
    return 1;
  }
  return 0;
}

// ipctool.cpp - the workers' routines over the command queue, the semaphore set and the segments.
//
// Each routine wraps one or two System V calls and prints its own texts; none of them ends the
// program or blocks on a semaphore.  The only routine with an algorithm of its own is
// mess_log_cpy_, the append rule of messhm shared by both workers:
//   - ink is a character whose code, read as a signed byte, is above 32 (codes 128-255 count as
//     blank like the blank and the control characters);
//   - the part copied is positions 0..L of the line: L = 111 when position 111 is ink, else the
//     last ink position from 110 down to 2, else 1 (so at least two characters go);
//   - it is written over the NUL that ended the old text (at byte 4 when messhm is empty),
//     followed by a newline and a NUL, and the count grows to match;
//   - a line whose bytes would take the count above 1020 is dropped whole and counted in
//     spare_member, which the console reads when it shows messhm: no line is lost without a
//     word, and the writer never waits (the acquisition program must keep up with the board);
//   - while lines lost are counted there (the member above 1), every further line is dropped
//     and counted too, so that a shorter line never lands after a gap: what the console shows
//     is the lines in the order posted, then how many were lost after them.
// Invariant kept between calls: 0 <= count <= 1020 after any append, whatever count was found.
//
// readshm_ and writeshm_ copy one 4-byte word as one atomic 32-bit access, so the slot headers
// of event_ring, which two processes read, write and clear without a lock, are never seen half
// written: a C library's memcpy may store those four bytes twice (two overlapping stores), and
// a process stopped between them would have the second store undo the other process's write.
// The read is an acquire and the write a release: a reader that sees a header full sees the
// data stored before it, and a clear comes after the copy that went before it.

#include "support/ipctool.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int kChannelMode = 0660;
constexpr int32_t kWordBytes = 4;  // one word of a segment, copied as one atomic access
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free,
              "a 32-bit word of a segment is shared between processes without a lock");

// The fourth argument of semctl, which the C library leaves to the caller to declare.
union semun {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

// The system error report; errno stays as the failed call set it, for the caller to name.
void report(const char* label) {
  const int error = errno;
  std::perror(label);
  errno = error;
}

// Attaches the segment anywhere; null and the system error report "shmat" on failure.
void* attach(int32_t shm_id) {
  void* address = shmat(shm_id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    report("shmat");
    return nullptr;
  }
  return address;
}

// Opens and attaches an existing segment of at least size bytes; shared by openshm_ and
// open_mess_shm_, which differ only in key and size.
void* open_existing(int32_t& shm_id, const char* path, int letter, int32_t size) {
  shm_id = shmget(ftok(path, letter), static_cast<std::size_t>(size), 0);
  if (shm_id == -1) {
    report(" openshm:- ");
    const int error = errno;
    std::printf(" DIR: %s \n", path);
    errno = error;
    return nullptr;
  }
  std::printf(" ipc: Opening Shared Memory...\n");
  return attach(shm_id);
}

bool ink(char c) { return static_cast<signed char>(c) > 32; }

constexpr long kCommandType = 1;

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// --- Queue ---------------------------------------------------------------------------------

void create_message_(int32_t& queue_id, const char* path) {
  queue_id = msgget(ftok(path, kQueueLetter), IPC_CREAT | kChannelMode);
  if (queue_id == -1) report(" ipc - unable to create/open message queue");
}

void send_message_(const int32_t& queue_id, const int32_t& type, const char* text) {
  command_message message{};
  message.mtype = type;
  std::size_t length = strnlen(text, kCommandTextBytes - 1);
  std::memcpy(message.text, text, length);
  message.text[length] = '\0';
  if (msgsnd(queue_id, &message, length + 1, 0) == -1) std::perror("msgsnd");
}

void read_message_(const int32_t& queue_id, const int32_t& type, char* text) {
  command_message message{};
  // MSG_NOERROR: a longer message that anyone in the group put in the queue is cut to the field
  // and taken like any other; refusing it would leave it at the head of the queue for ever.
  ssize_t received = msgrcv(queue_id, &message, kCommandTextBytes, type, MSG_NOERROR);
  std::size_t length = 0;
  if (received > 0) length = strnlen(message.text, static_cast<std::size_t>(received));
  // The rest of the field is NUL, so nothing of an earlier, longer command survives in it.
  std::memcpy(text, message.text, length);
  std::memset(text + length, 0, kCommandTextBytes - length);
}

bool take_command_(const int32_t& sem_id, const int32_t& queue_id, const int32_t& member,
                   CommandWatch& watch, char* text) {
  int32_t value = 0;
  if (getval_(sem_id, member, value) <= 0) {
    watch.waiting = false;
    return false;
  }
  command_message message{};
  ssize_t received =
      msgrcv(queue_id, &message, kCommandTextBytes, kCommandType, IPC_NOWAIT | MSG_NOERROR);
  if (received >= 0) {
    watch.waiting = false;
    std::size_t length = strnlen(message.text, static_cast<std::size_t>(received));
    std::memcpy(text, message.text, length);
    std::memset(text + length, 0, kCommandTextBytes - length);
    return true;
  }
  const int64_t now = monotonic_ms();
  if (!watch.waiting) {
    watch.waiting = true;
    watch.raised_since = now;
  }
  // The console sends the command right after it raises the member, so only a raise that
  // nobody will follow stays without one.
  if (now - watch.raised_since >= kStaleRaiseMs) {
    watch.waiting = false;
    std::printf(" ipc: member %d raised without a command - lowered\n", member);
    locksem_(sem_id, member);
  }
  return false;
}

int32_t remove_queue_(const int32_t& queue_id) {
  return msgctl(queue_id, IPC_RMID, nullptr) == 0 ? 0 : -1;
}

// --- Semaphores ----------------------------------------------------------------------------

void createsem_(const char* path) {
  std::printf(" ipc: Attempting to create new semaphore set with %d members\n", kSemaphoreMembers);
  int sem_id =
      semget(ftok(path, kSemaphoreLetter), kSemaphoreMembers, IPC_CREAT | IPC_EXCL | kChannelMode);
  if (sem_id == -1) {
    std::fprintf(stderr, " ipc: Semaphore set already exists!\n");
    return;
  }
  semun argument{};
  argument.val = 1;
  for (int member = 0; member < kSemaphoreMembers; ++member) {
    semctl(sem_id, member, SETVAL, argument);
  }
}

void opensem_(int32_t& sem_id, const char* path) {
  sem_id = semget(ftok(path, kSemaphoreLetter), 0, kChannelMode);
  if (sem_id != -1) return;
  if (errno == ENOENT) {
    const int error = errno;
    std::printf(" ipc: Semaphore set does not exist!\n");
    errno = error;
  } else {
    report(" ipc: Semaphore set cannot be opened");
  }
}

void removesem_(const int32_t& sem_id) {
  semctl(sem_id, 0, IPC_RMID);
  std::printf(" ipc: Semaphore set removed\n");
}

int32_t get_member_count(int32_t sem_id) {
  semid_ds status{};
  semun argument{};
  argument.buf = &status;
  if (semctl(sem_id, 0, IPC_STAT, argument) == -1) return 0;
  return static_cast<int32_t>(status.sem_nsems & 0xFFFF);
}

int32_t getval_(const int32_t& sem_id, const int32_t& member, int32_t& value) {
  value = semctl(sem_id, member, GETVAL);
  return value;
}

void locksem_(const int32_t& sem_id, const int32_t& member) {
  int32_t members = get_member_count(sem_id);
  if (member < 0 || member > members - 1) {
    std::fprintf(stderr, " ipc: Lock - semaphore member %d out of range\n", member);
    std::fprintf(stderr, " max = %d %d \n", members, members);
    return;
  }
  int32_t value = 0;
  if (getval_(sem_id, member, value) == 0) {
    std::fprintf(stderr, " ipc: Semaphore resources exhausted (no lock)!\n");
    return;
  }
  sembuf lower{static_cast<unsigned short>(member), -1, IPC_NOWAIT};
  if (semop(sem_id, &lower, 1) == -1) std::fprintf(stderr, " ipc: Lock failed\n");
}

void unlocksem_(const int32_t& sem_id, const int32_t& member) {
  int32_t members = get_member_count(sem_id);
  if (member < 0 || member > members - 1) {
    std::fprintf(stderr, " ipc: semaphore member %d out of range\n", member);
    return;
  }
  int32_t value = 0;
  if (getval_(sem_id, member, value) == 1) {
    std::fprintf(stderr, " ipc: Semaphore not locked!\n");
    return;
  }
  sembuf raise{static_cast<unsigned short>(member), 1, IPC_NOWAIT};
  if (semop(sem_id, &raise, 1) == -1) std::fprintf(stderr, " ipc: Unlock failed\n");
}

void dispval(int32_t sem_id, int32_t member) {
  int32_t value = 0;
  std::printf(" ipc: semval for member %d is %d\n", member, getval_(sem_id, member, value));
}

// --- Segments ------------------------------------------------------------------------------

void* createshm_(int32_t& shm_id, const char* path) {
  key_t key = ftok(path, kEventRingLetter);
  shm_id = shmget(key, kEventRingBytes, IPC_CREAT | IPC_EXCL | kChannelMode);
  if (shm_id != -1) {
    std::printf(" ipc: Creating new shared memory segment\n");
    std::printf(" dir = %s\n", path);
  } else {
    std::printf(" ipc: Shared memory segment exists - opening as client\n");
    shm_id = shmget(key, kEventRingBytes, 0);
    if (shm_id == -1) {
      report("shmget");
      return nullptr;
    }
  }
  return attach(shm_id);
}

void* openshm_(int32_t& shm_id, const char* path) {
  return open_existing(shm_id, path, kEventRingLetter, kEventRingBytes);
}

void* open_mess_shm_(const char* path) {
  int32_t shm_id = -1;
  return open_existing(shm_id, path, kMesshmLetter, kMesshmBytes);
}

void writeshm_(void* segment, const void* source, const int32_t& nbytes,
               const int32_t& word_offset) {
  if (nbytes <= 0) return;
  char* at = static_cast<char*>(segment) + 4 * static_cast<std::ptrdiff_t>(word_offset);
  if (nbytes == kWordBytes) {
    uint32_t word;
    std::memcpy(&word, source, sizeof word);
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(at))
        .store(word, std::memory_order_release);
    return;
  }
  std::memcpy(at, source, static_cast<std::size_t>(nbytes));
}

void readshm_(const void* segment, void* destination, const int32_t& nbytes,
              const int32_t& word_offset) {
  if (nbytes <= 0) return;
  const char* at = static_cast<const char*>(segment) + 4 * static_cast<std::ptrdiff_t>(word_offset);
  if (nbytes == kWordBytes) {
    // atomic_ref takes a non-const object; the load does not write it.
    const uint32_t word = std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(
                                                        reinterpret_cast<const uint32_t*>(at)))
                              .load(std::memory_order_acquire);
    std::memcpy(destination, &word, sizeof word);
    return;
  }
  std::memcpy(destination, at, static_cast<std::size_t>(nbytes));
}

void removeshm_(const int32_t& shm_id) {
  shmctl(shm_id, IPC_RMID, nullptr);
  std::printf(" ipc: Shared memory segment marked for deletion\n");
}

// --- Other ---------------------------------------------------------------------------------

void usleep_(const int32_t& microseconds) {
  std::fflush(stdout);
  if (microseconds <= 0) return;
  timespec left{microseconds / 1000000, static_cast<long>(microseconds % 1000000) * 1000};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

void beeper_() { std::putchar('\a'); }

void mess_log_cpy_(void* messhm, const char* line, const int32_t& sem_id) {
  int last = 1;
  if (ink(line[kMessageLineBytes - 1])) {
    last = kMessageLineBytes - 1;
  } else {
    for (int p = kMessageLineBytes - 2; p >= 2; --p) {
      if (ink(line[p])) {
        last = p;
        break;
      }
    }
  }
  char* segment = static_cast<char*>(messhm);
  int32_t count = 0;
  std::memcpy(&count, segment, sizeof count);
  // 64-bit arithmetic: the count is whatever another process left there.
  int64_t offset = count > 0 ? int64_t{count} - 1 : 0;
  int64_t new_count = offset + last + 3;
  const bool losing = sem_id >= 0 && semctl(sem_id, spare_member, GETVAL) > 1;
  if (losing || new_count > kMesshmCountLimit) {
    sembuf count_lost{static_cast<unsigned short>(spare_member), 1, IPC_NOWAIT};
    semop(sem_id, &count_lost, 1);
    return;
  }
  char* at = segment + kMesshmTextOffset + offset;
  std::memcpy(at, line, static_cast<std::size_t>(last) + 1);
  at[last + 1] = '\n';
  at[last + 2] = '\0';
  int32_t stored = static_cast<int32_t>(new_count);
  std::memcpy(segment, &stored, sizeof stored);
}

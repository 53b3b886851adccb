// ipctool.h - the workers' routines over the command queue, the semaphore set and the segments.
//
// Every channel of the suite is a System V object keyed with ftok from a path under the
// installation directory (kVekHome of vek_home.h) and a project letter:
//
//   object               path given to ftok      letter   size            mode
//   command queue        <home>                  'm'      -               0660
//   command_semaphores   <home>                  's'      3 members       0660
//   event_ring           <home>vekshm            'S'      131072 bytes    0660
//   messhm               <home>messhm            'M'      1024 bytes      0660
//
// The objects are open to their owner and group only: anyone who could write them could raise a
// member, forge an operator message or inject event data.  Semaphore operations never wait and
// are made without undo, so member values outlive the process that set them.
//
// The routines are thin wrappers over one or two system calls.  They print their own texts
// (standard output unless said otherwise; "system error report" = perror on standard error),
// return failures as -1 ids or null addresses, and never end the program.  Paths are
// NUL-terminated texts.  The console carries its own flavour of the queue and semaphore routines
// and uses only remove_queue_ and get_member_count from here.
#pragma once

#include <cstddef>
#include <cstdint>

// Project letters of the channel keys.
inline constexpr int kQueueLetter = 'm';
inline constexpr int kSemaphoreLetter = 's';
inline constexpr int kEventRingLetter = 'S';
inline constexpr int kMesshmLetter = 'M';

// Key file names under the installation directory.
inline constexpr const char kEventRingKeyFile[] = "vekshm";
inline constexpr const char kMesshmKeyFile[] = "messhm";

// command_semaphores: one set of three members, each 0 or 1 (1 = a command for that worker is
// pending).  The console raises a member just before it sends the command; the worker lowers it
// once the command is served.
inline constexpr int32_t kSemaphoreMembers = 3;
inline constexpr int32_t acq_member = 0;
inline constexpr int32_t scan_member = 1;
// spare_member counts the message lines dropped because messhm was full: a writer raises it by
// one per dropped line, the console lowers it by the number it reports.
inline constexpr int32_t spare_member = 2;

// command_message: one record of the command queue.  The size given to msgsnd and msgrcv counts
// the text only; the sender sends the text length plus 1, so the NUL travels.
//   mtype  1 = command for the worker whose member was just raised (the workers read only type
//          1); 2 = the console's copy of an unrouted line or of a confirmed END (nobody reads it)
//   text   the command line, at most 79 characters, then a NUL
inline constexpr std::size_t kCommandTextBytes = 80;
struct command_message {
  long mtype;
  char text[kCommandTextBytes];
};
static_assert(sizeof(command_message) == 88, "command_message is a long and 80 text bytes");

// messhm, the operator's messages (1024 bytes):
//   bytes 0-3     count: 32-bit signed, little-endian, text bytes in use including the final
//                 NUL; 0 = empty
//   bytes 4-1023  text: lines each ending in '\n', one NUL after the last line
// The count never exceeds 1020, so the text and its NUL stay inside the segment.  Emptying sets
// the count to 0; the text bytes are not cleared.
inline constexpr int32_t kMesshmBytes = 1024;
inline constexpr int32_t kMesshmTextOffset = 4;
inline constexpr int32_t kMesshmCountLimit = 1020;
inline constexpr int32_t kMessageLineBytes = 112;  // one message line of LLL

// event_ring (131072 bytes): 15 slots.  slot_header k at byte 4k (16-bit full flag 0/1, then
// 16-bit number of 16-bit data words), bytes 60-63 reserved, data of slot k from byte
// 64 + 8188k (up to 4094 words).  In the 4-byte word offsets of readshm_/writeshm_ the header of
// slot k is word k and its data begins at word 16 + 2047k.  The writer stores the data before
// the header {1, n}; the reader copies the data out before it writes the header back as {0, 0}.
// Every header is read, written and cleared as one 4-byte copy (one atomic 32-bit access).
// The bytes after slot 14's data area are not part of the ring; the first 4-byte word of them
// (byte 122884, word 30721) is the writer's word: the writer's next slot (0 to 14) in its low 16
// bits under the tag 0x5257 in its high 16 bits (signed 32-bit, little-endian: bytes k, 0, 0x57,
// 0x52), stored before each header that the writer sets full, so that a writer started again
// goes on where the last one stopped (see acquire/check_buf.h).  A word without the tag says that
// no writer keeps it: a new segment holds 0 there, and a writer that keeps the ring's protocol
// but not this word (a replay of an event file, another front end) never stores it.
inline constexpr int32_t kEventRingBytes = 131072;
inline constexpr int32_t kRingSlots = 15;
inline constexpr int32_t kSlotDataWords32 = 2047;  // 4-byte words per slot data area
inline constexpr int32_t kSlotDataFirstWord = 16;  // word offset of slot 0's data
inline constexpr int32_t kSlotDataHalfWords = 4094;
inline constexpr int32_t kRingWriterSlotWord = kSlotDataFirstWord + kSlotDataWords32 * kRingSlots;
static_assert(4 * kRingWriterSlotWord == 122884 && 4 * kRingWriterSlotWord + 4 <= kEventRingBytes,
              "the writer's next slot lies past the ring's last data area, inside the segment");
inline constexpr int32_t kRingWriterTag = 0x52570000;
// The writer's word for its next slot k (0 to 14).
inline constexpr int32_t ring_writer_word(int32_t k) { return kRingWriterTag | k; }
// The next slot that a writer's word names, or -1 when no writer stored it (no tag, or a slot
// outside 0 to 14).
inline constexpr int32_t ring_writer_slot(int32_t word) {
  const int32_t k = word & 0xFFFF;
  return (word & ~0xFFFF) == kRingWriterTag && k < kRingSlots ? k : -1;
}
struct slot_header {
  int16_t full;
  int16_t words;
};
static_assert(sizeof(slot_header) == 4, "slot_header is 4 bytes");

// IPC, a worker's channel handles, filled once at start-up by the worker's main program.  Each
// worker defines its own global `IPC` of the shape that fits it.
//   acquisition: semaphore set id, queue id, event_ring id and address, messhm address
//   scan:        the same with the next ring slot to read (0 to 14) before the messhm address
struct IPC_acquisition_t {
  int32_t sem_id;
  int32_t queue_id;
  int32_t ring_id;
  void* ring;
  void* messhm;
};
struct IPC_scan_t {
  int32_t sem_id;
  int32_t queue_id;
  int32_t ring_id;
  void* ring;
  int32_t next_slot;
  void* messhm;
};

// --- Queue ---------------------------------------------------------------------------------

// Creates or opens the command queue keyed (path, 'm') with mode 0660 into queue_id; -1 and the
// system error report " ipc - unable to create/open message queue" on failure.
void create_message_(int32_t& queue_id, const char* path);

// Sends the text (cut to 79 characters, plus its NUL) as one command_message of the given type;
// waits while the queue is full.  On failure prints the system error report "msgsnd" and returns.
void send_message_(const int32_t& queue_id, const int32_t& type, const char* text);

// Waits for the first message of exactly the given type and copies its text into the caller's
// 80-byte field, padded with NULs after the text.  A message of more than 80 text bytes is cut
// to its first 80.  When the receive fails (queue removed, wait interrupted by a signal) the
// field is 80 NULs, an empty command.
void read_message_(const int32_t& queue_id, const int32_t& type, char* text);

// A worker's look for its next command, made once per pass of its loop; true when a command was
// taken, its text in the caller's 80-byte field as read_message_ leaves it.  The queue is read
// only while the worker's member is raised, and never waited on: both workers receive type 1, so
// a worker waiting in the queue would take the next command whoever it is for.  A member that
// stays raised with no command in the queue for kStaleRaiseMs was left by a process that died
// between the raise and the send, or by an earlier copy of this worker that died over its
// command (the console sends right after it raises): the worker lowers it itself (a line on
// standard output says so), since no command will ever come for it.  watch keeps what the looks
// need between calls; start with a value-initialised one.
struct CommandWatch {
  bool waiting = false;       // the member was raised with no command at the last look
  int64_t raised_since = 0;   // monotonic milliseconds of the first such look
};
inline constexpr int64_t kStaleRaiseMs = 500;
bool take_command_(const int32_t& sem_id, const int32_t& queue_id, const int32_t& member,
                   CommandWatch& watch, char* text);

// Removes the queue; 0, or -1 when the system refuses.  Prints nothing.
int32_t remove_queue_(const int32_t& queue_id);

// --- Semaphores ----------------------------------------------------------------------------

// Prints the attempt, then creates the 3-member set keyed (path, 's') exclusively with mode 0660
// and sets every member to 1.  When the set exists, " ipc: Semaphore set already exists!" on
// standard error and nothing changes.  The caller opens the set with opensem_ afterwards.
void createsem_(const char* path);

// Opens the existing set keyed (path, 's') into sem_id; -1 and " ipc: Semaphore set does not
// exist!" when there is none, -1 and the system error report " ipc: Semaphore set cannot be
// opened" when it exists but cannot be opened (access refused).  errno is left as the system
// set it.
void opensem_(int32_t& sem_id, const char* path);

// Removes the set and prints " ipc: Semaphore set removed" whatever the result.
void removesem_(const int32_t& sem_id);

// Number of members of the set (0 to 65535).  A set that cannot be queried (id -1, removed)
// counts 0 members, so the range checks of locksem_/unlocksem_ refuse every member of it.
int32_t get_member_count(int32_t sem_id);

// Value of the member (0-based), or -1 when it cannot be read; stored in value and returned.
int32_t getval_(const int32_t& sem_id, const int32_t& member, int32_t& value);

// Lowers the member by 1 without waiting.  Out of range, already 0 or a failed operation: a
// text on standard error and nothing changes.
void locksem_(const int32_t& sem_id, const int32_t& member);

// Raises the member by 1 without waiting.  Out of range, already 1 or a failed operation: a text
// on standard error and nothing changes.
void unlocksem_(const int32_t& sem_id, const int32_t& member);

// Prints the member's value.
void dispval(int32_t sem_id, int32_t member);

// --- Segments ------------------------------------------------------------------------------

// Creates event_ring keyed (path, 'S') exclusively with mode 0660, or opens it when it exists,
// stores its id and returns its attach address.  Neither: id -1 and null; failed attach: null
// (the id stays stored).  Reports as it goes.
void* createshm_(int32_t& shm_id, const char* path);

// Opens and attaches the existing event_ring keyed (path, 'S'); id stored.  Null (and id -1)
// when there is none, null when the attach fails.
void* openshm_(int32_t& shm_id, const char* path);

// Opens and attaches the existing messhm keyed (path, 'M'); null when there is none or the
// attach fails.
void* open_mess_shm_(const char* path);

// Copies nbytes bytes from source to the segment at 4-byte word offset word_offset.  The caller
// keeps the copy inside the segment.  A copy of exactly 4 bytes is one atomic 32-bit store with
// release order: whatever this process stored before it is seen by a process that reads the
// word with readshm_ (an event_ring header written after the slot's data, or cleared after the
// copy out of it).
void writeshm_(void* segment, const void* source, const int32_t& nbytes,
               const int32_t& word_offset);

// Copies nbytes bytes from the segment at 4-byte word offset word_offset to destination.  The
// caller keeps the copy inside the segment.  A copy of exactly 4 bytes is one atomic 32-bit load
// with acquire order: what this process reads after it was stored before the word it read.
void readshm_(const void* segment, void* destination, const int32_t& nbytes,
              const int32_t& word_offset);

// Marks the segment for deletion (it goes with its last detach) and prints " ipc: Shared memory
// segment marked for deletion" whatever the result.
void removeshm_(const int32_t& shm_id);

// --- Other ---------------------------------------------------------------------------------

// Flushes standard output and sleeps the given number of microseconds (nothing for <= 0).
void usleep_(const int32_t& microseconds);

// Writes one BEL character to standard output.
void beeper_();

// Appends the used part of one 112-character message line, a newline and a NUL to messhm.  A
// line that no longer fits below the 1020-byte count is dropped whole, so messhm never holds
// half a line, and counted: spare_member of the set sem_id is raised by one without waiting, so
// that the console can say how many lines it never got; while that count stands (the member
// above 1) every further line is dropped and counted too, so none lands behind the gap.  The
// line itself is not changed.
void mess_log_cpy_(void* messhm, const char* line, const int32_t& sem_id);

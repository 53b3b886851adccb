// vekmgr.cpp - the manager console: makes the channels, routes operator commands, shows messages.
//
// The console starts first.  It ends at once, touching nothing, when the installation directory
// or a key file is missing or another console holds the console's lock (support/proglock.h).  It
// makes messhm, the command queue and command_semaphores, lowers the members of both workers
// (not the raised member of a worker that runs: that worker is at a command and lowers it
// itself), waits 3 s so that workers started at the same moment find the channels, then
// prompts "VEK->".  Each line is routed on its first three characters to the scan program
// (scan_member) or the acquisition program (acq_member): the console raises the member, sends
// the line as a type-1 command_message and polls the member until the worker has lowered it
// again.  After every typed line it shows and empties messhm.  A confirmed END ends both workers
// and then the console, which removes the queue and the semaphore set; messhm stays for the
// next console.
//
// Both workers receive type 1, each only while its own member is raised, so the routing rests
// on these invariants:
//   - between lines no type-1 message is in the queue (a worker would take it as the answer to
//     the next raise and serve every later command one behind): start-up drops the ones an
//     earlier, killed console left; a wait ended by Ctrl-C takes its command back; a command
//     still queued when its member fell is taken back;
//   - a command goes only while no other member is raised, unless that worker is known to serve
//     a command it took (the process that took it still exists), and while its own member is
//     down: a worker still at an abandoned command lowers its member when done, which would
//     cancel a new raise (hand_over waits for it, Ctrl-C gives the command up);
//   - a raised member whose worker does not run (its lock is free) or whose taker has ended is
//     lowered by the console, at every hand-over and every second of a wait: that worker never
//     will, and a new copy of it would find the raise and take the next command for the other;
//   - END goes to the scan program only once vek-usb has ended or its END was taken back, since
//     vek-usb leaves its member raised after END.
// A wait for a worker that does not run (its lock is free) goes on, so that a command typed
// before the worker starts is served when it starts, but says so once, with the Ctrl-C that
// gives it up: a silent console would read as a hung one.
// Ctrl-C is ignored everywhere but in these waits and in WAIS and WAIM, which it ends.  The console
// never touches messhm except through a segment it attached.  Only the queue and semaphore routines
// of this file, remove_queue_ and get_member_count of ipctool and the lock routines of proglock
// reach the channels and the key files.
//
// Decisions where the behaviour is open:
//   - no messhm (neither created nor opened, or not attached): end with status 1;
//   - end of input at the prompt: end with status 0 and leave workers and channels as they are;
//     end of input at an END question declines it;
//   - a typed or command-file line longer than 78 characters keeps its first 78; the rest of
//     that line is read and dropped, so a long title can never turn into a command of its own;
//   - the type-2 copies, which nobody reads, are sent without waiting and only while the queue
//     keeps room for two full commands (END's pair); a copy that does not fit is dropped, so the
//     copies never block the console or its commands;
//   - a line the END dialogue confirmed that is neither END nor ENDH goes to the scan program as
//     END (its first four characters become "END "), so that program ends with the console;
//   - WAIS/WAIM without a number or with a negative one do not wait (and say nothing); a wait
//     ended by Ctrl-C in a command file goes on with the file's next line, so that a STOP after
//     the wait still ends the run;
//   - a command-file name longer than 40 characters is refused, not cut, and a file that does not
//     open is named on a second line with the reason;
//   - LOF is routed to the acquisition program with LON, so logging can be switched off again;
//   - a member that cannot be read (-1) ends the wait for it: it could never reach 0;
//   - the wait for scan_member after END polls every 10 ms rather than spinning; a Ctrl-C there
//     abandons it and the console ends as after END, since the acquisition program has its END;
//   - a Ctrl-C that abandons the wait for a command-file line also abandons the rest of the file;
//   - a messhm count above 1020 (never written by the workers) shows the text area only, so the
//     copy stays inside the segment;
//   - a worker that finds messhm full drops the line and counts it in spare_member (it must not
//     wait: the acquisition program has to keep up with the board); the console says how many
//     were lost on the last line of the text it shows, and takes that many off the member;
//   - during a command file the console takes the messages out of messhm after each line and
//     holds them, in order, until the next typed line shows them: left in messhm, a file's
//     messages would fill it after a few lines;
//   - status 0 after a confirmed END.

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/sigroute.h"
#include "platform/waits.h"
#include "support/ipctool.h"
#include "support/proglock.h"
#include "vek_home.h"

namespace vekmgr {
namespace {

constexpr char kProgram[] = "vekmgr";
constexpr int kChannelMode = 0660;
constexpr int kLineChars = 78;  // a typed or file line holds at most this many characters
constexpr std::size_t kFileNameChars = 40;  // a longer command-file name is refused
// The second line of a command file that does not open: its name as typed, and why.
constexpr char kCommandFileNamed[] = "\"%s\": %s\n";
constexpr char kNameTooLong[] = "name longer than 40 characters";
constexpr int kStartWait = 3;  // seconds before the first prompt
// Room the type-2 copies leave in the queue: two full commands, the most that a line leaves
// pending at once (END's, for both workers).
constexpr std::size_t kCommandRoom = 2 * kCommandTextBytes;

// What process_cmd reports.
constexpr int32_t kGoOn = 0;
constexpr int32_t kEnded = 1;      // END confirmed: the console ends
constexpr int32_t kAbandoned = 2;  // Ctrl-C abandoned the wait for a worker

// The programs behind the members, for the line that says which one did not answer.
constexpr const char* kWorkerNames[] = {"vek-usb", "vekhist"};
constexpr char kWithdrawn[] = " No answer from %s - command withdrawn\n";
constexpr char kAbandonedWait[] = " No answer from %s - wait abandoned\n";
constexpr char kStillBusy[] = " %s is still busy - waiting\n";
constexpr char kNotSent[] = " %s is still busy - command not sent\n";
constexpr char kNotRunning[] = " %s is not running - waiting for it (Ctrl-C gives the wait up)\n";
constexpr int32_t kBusyPollMs = 100;  // how often a busy member is read again
constexpr char kWaiting[] = " Waiting %lld %s (Ctrl-C ends the wait)\n";
constexpr char kWaitEnded[] = " Wait ended by Ctrl-C\n";
constexpr char kLinesLost[] = " ** messhm full - lines lost: %d\n";
constexpr int64_t kWaitPieceSeconds = 86400;  // WAIS and WAIM sleep in pieces of at most a day
// At most this many bytes of messhm are shown: the whole text area, whatever count a writer
// left, so the copy never reads past the segment.
constexpr int32_t kMesshmShown = kMesshmBytes - kMesshmTextOffset;

// Routing tables, tried in this order on the first three characters of the keyword.  A word
// shorter than three characters (H) matches only the whole line.
constexpr const char* kScanWords[] = {"ZBUC", "UCOM", "ZERO", "HUP", "HAC"};
constexpr const char* kAcqWords[] = {"RSC",  "ZSC",  "LDAV", "STAT", "FILA", "TAPE", "FITA",
                                     "DISM", "MOUN", "MONT", "BOT",  "SKIP", "REW",  "BACK",
                                     "INIT", "RUN",  "STOP", "CONT", "PAUS", "RFIF", "BIP",
                                     "DELS", "DELM", "DELH", "LON",  "LOF",  "H"};

union semun {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

}  // namespace

// The console's state between lines.
int32_t type = 1;          // type of the next command_message: 1 command, 2 copy
int32_t memb = -2;         // member of the current line: -2 none, -1 invalid, 0 acq, 1 scan
int32_t sid = -1;          // command_semaphores
int32_t msgqueue_id = -1;  // command queue

namespace {
// createsem_ made the set now: its raised members are its start values, nobody's commands.
bool set_created = false;
}  // namespace

// --- The console's flavour of the queue and semaphore routines -------------------------------

namespace {

// The text (cut to 79 characters, plus its NUL) as one message of the given type.
command_message message_of(int32_t message_type, const char* text, std::size_t& size) {
  command_message message{};
  message.mtype = message_type;
  std::size_t length = strnlen(text, kCommandTextBytes - 1);
  std::memcpy(message.text, text, length);
  size = length + 1;
  return message;
}

[[noreturn]] void send_failed() {
  std::perror("msgsnd");
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace

// Sends the text (cut to 79 characters, plus its NUL) as one message of the given type, waiting
// while the queue is full.  A failed send ends the console with status 1.
void send_message_(const int32_t& queue_id, const int32_t& message_type, const char* text) {
  std::size_t size = 0;
  command_message message = message_of(message_type, text, size);
  if (msgsnd(queue_id, &message, size, 0) == -1) send_failed();
}

// Waits for the first message of the given type and copies its text (at most 78 bytes, then
// NULs) into the caller's 80-byte field; 80 NULs when the receive fails.  The console sends only.
void read_message_(const int32_t& queue_id, const int32_t& message_type, char* text) {
  command_message message{};
  ssize_t received = msgrcv(queue_id, &message, kLineChars, message_type, 0);
  std::size_t length = 0;
  if (received > 0) length = strnlen(message.text, static_cast<std::size_t>(received));
  std::memcpy(text, message.text, length);
  std::memset(text + length, 0, kCommandTextBytes - length);
}

// Prints the attempt, then creates the 3-member set exclusively with every member at 1.  An
// existing set is left with its values.
void createsem_(const char* path) {
  std::printf(" vekmgr: Attempting to create new semaphore set with %d members\n",
              kSemaphoreMembers);
  int id =
      semget(ftok(path, kSemaphoreLetter), kSemaphoreMembers, IPC_CREAT | IPC_EXCL | kChannelMode);
  if (id == -1) {
    std::fprintf(stderr, "vekmgr: Semaphore set already exists!\n");
    return;
  }
  semun argument{};
  argument.val = 1;
  for (int member = 0; member < kSemaphoreMembers; ++member) semctl(id, member, SETVAL, argument);
  set_created = true;
}

// Opens the existing set into set_id; -1 and a text when there is none.
void opensem_(int32_t& set_id, const char* path) {
  set_id = semget(ftok(path, kSemaphoreLetter), 0, kChannelMode);
  if (set_id == -1) std::printf(" vekmgr: Semaphore set does not exist!\n");
}

// Removes the set; prints the text whatever the result.
void removesem_(const int32_t& set_id) {
  semctl(set_id, 0, IPC_RMID);
  std::printf("vekmgr: Semaphore set removed\n");
}

// The member's value, -1 when it cannot be read.
int32_t getval_(const int32_t& set_id, const int32_t& member) {
  return semctl(set_id, member, GETVAL);
}

// Lowers the member by 1 without waiting; out of range, at 0 or refused: a text, no change.
void locksem_(const int32_t& set_id, const int32_t& member) {
  if (member < 0 || member > get_member_count(set_id) - 1) {
    std::fprintf(stderr, "vekmgr: Lock - semaphore member %d out of range\n", member);
    return;
  }
  if (getval_(set_id, member) == 0) {
    std::fprintf(stderr, "vekmgr: Semaphore resources exhausted (no lock)!\n");
    return;
  }
  sembuf lower{static_cast<unsigned short>(member), -1, IPC_NOWAIT};
  if (semop(set_id, &lower, 1) == -1) std::fprintf(stderr, "vekmgr: Lock failed\n");
}

// Raises the member by 1 without waiting; out of range, at 1 or refused: a text, no change.
void unlocksem_(const int32_t& set_id, const int32_t& member) {
  if (member < 0 || member > get_member_count(set_id) - 1) {
    std::fprintf(stderr, "vekmgr: Unlock: semaphore member %d out of range\n", member);
    return;
  }
  if (getval_(set_id, member) == 1) {
    std::fprintf(stderr, "vekmgr: Semaphore not locked!\n");
    return;
  }
  sembuf raise{static_cast<unsigned short>(member), 1, IPC_NOWAIT};
  if (semop(set_id, &raise, 1) == -1) std::fprintf(stderr, "vekmgr: Unlock failed\n");
}

// Prints the member's value.  Nothing in the console calls it.
void dispval(int32_t set_id, int32_t member) {
  std::printf("vekmgr: semval for member %d is %d\n", member, getval_(set_id, member));
}

namespace {

// --- Input ---------------------------------------------------------------------------------

// Reads one line of the stream into line (at most 78 characters and a NUL); the newline is
// consumed, not stored, and the rest of a longer line is dropped.  False at end of input with
// nothing read.
bool read_line(std::FILE* stream, char* line) {
  int length = 0;
  int c = std::getc(stream);
  if (c == EOF) {
    line[0] = '\0';
    return false;
  }
  for (; c != EOF && c != '\n'; c = std::getc(stream)) {
    if (length < kLineChars) line[length++] = static_cast<char>(c);
  }
  line[length] = '\0';
  return true;
}

// Reads one typed line (see read_line) after showing everything printed so far.
bool gettxt(char* line) {
  std::fflush(stdout);
  return read_line(stdin, line);
}

// Asks a question and reads one answer line: its first character, or the bracketed answer for
// an empty line.  End of input gives the declining answer.
char answer(const char* question, char empty_answer, char declining_answer) {
  std::printf("%s", question);
  char reply[kLineChars + 1];
  if (!gettxt(reply)) return declining_answer;
  return reply[0] == '\0' ? empty_answer : reply[0];
}

// The first four characters of the line, upper-cased; shorter when the line is.
std::string keyword_of(const char* line) {
  std::string keyword;
  for (int i = 0; i < 4 && line[i] != '\0'; ++i) {
    keyword += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
  }
  return keyword;
}

bool matches(const std::string& keyword, const char* word) {
  return std::strncmp(keyword.c_str(), word, 3) == 0;
}

// The number after the first blank-delimited word; 0 when there is no number or it is negative.
int64_t wait_count(const char* line) {
  const char* p = line;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
  char* end = nullptr;
  long long n = std::strtoll(p, &end, 10);
  if (end == p || n <= 0) return 0;
  return n;
}

// Set by Ctrl-C while the console waits for a worker or in WAIS and WAIM.
volatile std::sig_atomic_t interrupted = 0;

void note_interrupt() { interrupted = 1; }

// Sleeps the given milliseconds; false, possibly early, once Ctrl-C has come.
bool pause_ms(int32_t milliseconds) {
  std::fflush(stdout);
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000 * 1000};
  while (interrupted == 0 && nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
  return interrupted == 0;
}

// WAIS n (seconds) or WAIM n (minutes): says how long it waits, then waits; Ctrl-C ends the wait
// early, with a line, so that a mistyped number never holds the console.  No number, or a
// negative one, does not wait.
void timed_wait(const char* line, bool in_minutes) {
  const int64_t count = wait_count(line);
  if (count <= 0) return;
  std::printf(kWaiting, static_cast<long long>(count), in_minutes ? "min" : "s");
  int64_t seconds = in_minutes ? std::min<int64_t>(count, INT64_MAX / 60) * 60 : count;
  interrupted = 0;
  rt::signal_routine(SIGINT, note_interrupt, -1);
  bool waiting = true;
  while (waiting && seconds > 0) {
    const int64_t piece = std::min<int64_t>(seconds, kWaitPieceSeconds);
    waiting = pause_ms(static_cast<int32_t>(piece * 1000));
    seconds -= piece;
  }
  rt::signal_routine(SIGINT, nullptr, 1);
  if (!waiting) std::printf(kWaitEnded);
}

// Takes every type-1 message out of the queue without waiting; how many it took.  Only the
// console sends type 1, so each one is a command that no worker took.
int32_t withdraw_commands() {
  int32_t taken = 0;
  for (;;) {
    command_message message{};
    if (msgrcv(msgqueue_id, &message, kCommandTextBytes, 1, IPC_NOWAIT | MSG_NOERROR) >= 0) {
      ++taken;
    } else if (errno != EINTR) {
      return taken;
    }
  }
}

// --- Which worker may be handed a command --------------------------------------------------
//
// Both workers receive type 1, each only while its own member is raised, so a command goes only
// when no other worker could take it: no other member is raised, unless its worker is known to
// be serving a command it took (a wait the operator abandoned), and the addressed member is not
// raised either (its worker is still at an earlier command, and its lowering at the end of that
// one would cancel the new raise).  A raised member whose worker no longer runs is lowered: that
// worker will never lower it, and a new copy of it would take the next command for the other.

// Key files of the workers, whose locks tell whether each runs.
int worker_key[2] = {-1, -1};
// Per worker, the process that took a command whose wait was abandoned and may still serve it.
pid_t serving_pid[2] = {0, 0};

bool worker_running(int32_t member) { return program_running(worker_key[member]); }

// The member is raised for a command its worker has taken and still serves.
bool serving(int32_t member) { return process_exists(serving_pid[member]); }

// The process that took the last message out of the queue, 0 when it cannot be read.
pid_t last_receiver() {
  msqid_ds status{};
  return msgctl(msgqueue_id, IPC_STAT, &status) == 0 ? status.msg_lrpid : 0;
}

// Lowers the member when it is raised for nobody: its worker does not run, or the process that
// took its command has ended.  The member's value afterwards.
int32_t lower_if_orphaned(int32_t member) {
  int32_t value = getval_(sid, member);
  if (value <= 0) {
    serving_pid[member] = 0;
    return value;
  }
  if (!worker_running(member) || (serving_pid[member] != 0 && !serving(member))) {
    locksem_(sid, member);
    serving_pid[member] = 0;
    return getval_(sid, member);
  }
  return value;
}

// Lowers the other worker's member when it is raised for nobody.
void lower_orphan_other_than(int32_t member) { lower_if_orphaned(1 - member); }

// The worker whose raised member keeps a command for member from going, -1 when none does.
int32_t blocking_worker(int32_t member) {
  if (lower_if_orphaned(member) > 0) return member;
  const int32_t other = 1 - member;
  if (lower_if_orphaned(other) > 0 && !serving(other)) return other;
  return -1;
}

// Waits until a command may go to member's worker (see above), saying once which program keeps
// it.  Ctrl-C gives the command up: a line says so and the result is false.
bool ready_for(int32_t member) {
  int32_t blocker = blocking_worker(member);
  if (blocker < 0) return true;
  std::printf(kStillBusy, kWorkerNames[blocker]);
  interrupted = 0;
  rt::signal_routine(SIGINT, note_interrupt, -1);
  bool waiting = true;
  while (blocker >= 0 && waiting) {
    waiting = pause_ms(kBusyPollMs);
    blocker = blocking_worker(member);
  }
  rt::signal_routine(SIGINT, nullptr, 1);
  if (blocker < 0) return true;
  std::printf(kNotSent, kWorkerNames[blocker]);
  return false;
}

// Polls the member until the worker has lowered it (or it cannot be read): the first read after
// first_wait_ms, later ones every_ms apart.  Ctrl-C abandons the wait: a command still in the
// queue is taken back and its member lowered; one the worker already took leaves the member to
// that worker, which lowers it when done (unless it no longer runs).  A line names the program
// that did not answer and the result is false.  True when the worker lowered the member; a
// command still queued then (its worker lowered a raise it found without one) is taken back.
bool wait_for_member(int32_t member, int32_t first_wait_ms, int32_t every_ms) {
  interrupted = 0;
  rt::signal_routine(SIGINT, note_interrupt, -1);
  bool said_not_running = false;
  // Says once that the program does not run, so a silent console is never taken for a hung one.
  // The member is read after the lock: a program that lowered it and then ended is not named.
  auto say_if_not_running = [&] {
    if (said_not_running || worker_running(member)) return;
    const int32_t value = getval_(sid, member);
    if (value == 0 || value == -1) return;
    std::printf(kNotRunning, kWorkerNames[member]);
    said_not_running = true;
  };
  say_if_not_running();
  bool waiting = pause_ms(first_wait_ms);
  for (int32_t value = getval_(sid, member); waiting && value != 0 && value != -1;
       value = getval_(sid, member)) {
    lower_orphan_other_than(member);
    say_if_not_running();
    waiting = pause_ms(every_ms);
  }
  rt::signal_routine(SIGINT, nullptr, 1);
  if (waiting || getval_(sid, member) == 0) {
    serving_pid[member] = 0;
    if (withdraw_commands() > 0) std::printf(kWithdrawn, kWorkerNames[member]);
    return true;
  }

  // Taken back first: a command the worker has not taken is then out of its reach before the
  // member is lowered, and one it took in the meantime is left to it.
  if (withdraw_commands() > 0) {
    locksem_(sid, member);
    std::printf(kWithdrawn, kWorkerNames[member]);
  } else {
    std::printf(kAbandonedWait, kWorkerNames[member]);
    serving_pid[member] = last_receiver();
    lower_if_orphaned(member);
  }
  return false;
}

// Sends the line to the member's worker as a command once none other could take it; false when
// the operator gave it up (nothing sent).
bool hand_over(const char* line) {
  if (!ready_for(memb)) return false;
  unlocksem_(sid, memb);
  type = 1;
  send_message_(msgqueue_id, type, line);
  return true;
}

// Waits until vek-usb, handed END, has ended (it does not lower its member after END).  A vek-usb
// that does not run, or ends without taking its END, has the END taken back, with a line.  Ctrl-C
// during the wait takes the END back as well and gives the END up: false.
bool wait_for_acquisition_end() {
  interrupted = 0;
  rt::signal_routine(SIGINT, note_interrupt, -1);
  bool waiting = pause_ms(1000);
  while (waiting && worker_running(acq_member)) waiting = pause_ms(kBusyPollMs);
  rt::signal_routine(SIGINT, nullptr, 1);
  const bool withdrawn = withdraw_commands() > 0;
  if (withdrawn) std::printf(kWithdrawn, kWorkerNames[acq_member]);
  if (!waiting && withdrawn) {
    locksem_(sid, acq_member);
    return false;
  }
  // Taken: vek-usb serves nothing more, whether it has ended yet or not.
  if (!withdrawn) serving_pid[acq_member] = last_receiver();
  lower_if_orphaned(acq_member);
  return true;
}

// Sends a type-2 copy of the line without waiting.  Nobody reads the copies, so a copy goes only
// while the queue keeps room for the commands that may follow it; one that does not fit is
// dropped.  Any other failure ends the console like a failed send.
void send_copy(const char* line) {
  type = 2;
  std::size_t size = 0;
  command_message message = message_of(type, line, size);
  msqid_ds status{};
  if (msgctl(msgqueue_id, IPC_STAT, &status) == 0 &&
      status.__msg_cbytes + size + kCommandRoom > status.msg_qbytes) {
    return;
  }
  if (msgsnd(msgqueue_id, &message, size, IPC_NOWAIT) == -1 && errno != EAGAIN) send_failed();
}

// The END dialogue; 1 when the operator confirmed it.
int32_t end_dialogue(char* line) {
  char reply = answer("\n Realmente Deseja Finalizar Aquisicao?[y]", 'y', 'n');
  memb = -2;
  if (reply != 'y' && reply != 'Y') return 0;

  memb = 0;
  if (!hand_over(line)) return kAbandoned;
  send_copy(line);
  // The scan program's command may go only once vek-usb has taken END (or is known not to).
  if (!wait_for_acquisition_end()) return kAbandoned;

  reply = answer("\n Update Histogramas?[n]", 'n', 'n');
  const std::string keyword = keyword_of(line);
  if (reply == 'y' || reply == 'Y') {
    std::size_t length = std::strlen(line);
    std::memcpy(line, "ENDH", 4);
    if (length < 4) line[4] = '\0';
  } else if (keyword != "END" && keyword != "END " && keyword != "ENDH") {
    // The scan program ends only on END and ENDH; ENDX and the like would leave it running.
    std::memcpy(line, "END ", 4);
  }
  memb = 1;
  // Sent and waited for, or given up, the console ends: the acquisition program has its END.
  if (hand_over(line)) wait_for_member(memb, 1000, 10);
  return kEnded;
}

// Serves one line: kEnded when END was confirmed, kAbandoned when Ctrl-C abandoned the wait for
// a worker, else kGoOn.  line has room for 78 characters and a NUL.
int32_t process_cmd(char* line) {
  memb = -2;
  if (line[0] == '\0') return kGoOn;
  std::string keyword = keyword_of(line);
  memb = -1;
  for (const char* word : kScanWords) {
    if (matches(keyword, word)) memb = scan_member;
  }
  if (memb == -1) {
    for (const char* word : kAcqWords) {
      if (matches(keyword, word)) memb = acq_member;
    }
  }

  if (keyword == "WAIS" || keyword == "WAIM") {
    timed_wait(line, keyword == "WAIM");
    return kGoOn;
  }
  if (matches(keyword, "END")) return end_dialogue(line);

  if (memb == acq_member || memb == scan_member) {
    if (!hand_over(line) || !wait_for_member(memb, 1000, 1000)) return kAbandoned;
    if (keyword == "STAT") {
      memb = scan_member;
      if (!hand_over(line) || !wait_for_member(memb, 0, 1000)) return kAbandoned;
    }
    return kGoOn;
  }

  send_copy(line);
  std::printf(" Invalid Command \n");
  return kGoOn;
}

// spare_member's value when no line has been lost; the lines the workers dropped are what it
// holds above this, and while it holds more they drop every line (see mess_log_cpy_).
constexpr int32_t kNoLinesLost = 1;

// The number of message lines the workers dropped because messhm was full, since the last call;
// the number is taken off spare_member, so each loss is said once.  0 when the set cannot be
// read.
int32_t take_lost_lines() {
  const int32_t value = getval_(sid, spare_member);
  if (value == -1) return 0;
  const int32_t lost = value - kNoLinesLost;
  if (lost <= 0) return 0;
  sembuf taken{static_cast<unsigned short>(spare_member), static_cast<short>(-lost), IPC_NOWAIT};
  return semop(sid, &taken, 1) == 0 ? lost : 0;
}

// Messages taken out of messhm while a command file ran, for the next typed line to show.
std::string held_messages;
bool holding = false;  // held_messages has been added to since the last show

// Adds the text of messhm (up to its NUL, within the count) to held_messages and empties messhm,
// so that the writers find room again.
void hold_messages(char* messhm) {
  int32_t count = 0;
  std::memcpy(&count, messhm, sizeof count);
  if (count > kMesshmShown) count = kMesshmShown;
  if (count > 0) {
    const char* text = messhm + kMesshmTextOffset;
    held_messages.append(text, strnlen(text, static_cast<std::size_t>(count)));
    holding = true;
  }
  const int32_t empty = 0;
  std::memcpy(messhm, &empty, sizeof empty);
}

// Shows the messages held and the text of messhm framed, with a last line saying how many lines
// were lost when messhm was full, then empties both.
void show_messages(char* messhm) {
  hold_messages(messhm);
  const int32_t lost = take_lost_lines();
  if (lost > 0) {
    char line[sizeof kLinesLost + 16];
    std::snprintf(line, sizeof line, kLinesLost, lost);
    held_messages += line;
    holding = true;
  }
  if (holding) std::printf("====\n %s ====\n", held_messages.c_str());
  held_messages.clear();
  holding = false;
}

// Removes the queue and the set after the workers have had a second to take their END.
[[noreturn]] void finish() {
  rt::sleep_seconds(1);
  remove_queue_(msgqueue_id);
  removesem_(sid);
  std::fflush(stdout);
  std::exit(0);
}

// Serves the lines of a command file, each waited for like a typed one.  Ends the console when a
// line confirms END; a wait for a worker abandoned with Ctrl-C abandons the rest of the file (a
// WAIS or WAIM ended with Ctrl-C does not).  The file's messages are taken out of messhm after
// each line and held for the next typed line.  A name longer than 40 characters, or a file that
// does not open, is named on the line after the error line, with the reason.
void run_command_file(const char* line, char* messhm) {
  const char* name = std::strlen(line) > 5 ? line + 5 : "";
  // A name cut to fit would open another file than the one typed: it is refused instead.
  const bool fits = std::strlen(name) <= kFileNameChars;
  std::FILE* file = fits ? std::fopen(name, "r") : nullptr;
  if (file == nullptr) {
    const char* why = fits ? std::strerror(errno) : kNameTooLong;
    std::printf(" Error Opening CMD-File \n ");
    std::printf(kCommandFileNamed, name, why);
    return;
  }
  char file_line[kLineChars + 1];
  while (read_line(file, file_line)) {
    int32_t served = process_cmd(file_line);
    // Held here rather than left in messhm: a file's messages would soon fill it.
    hold_messages(messhm);
    if (served == kEnded) {
      std::fclose(file);
      finish();
    }
    if (served == kAbandoned) break;
  }
  std::fclose(file);
}

// Makes and attaches messhm, or opens and attaches the one a previous console left; ends the
// console with status 1 when it has none.
char* attach_messhm() {
  std::string path = std::string(kVekHome) + kMesshmKeyFile;
  key_t key = ftok(path.c_str(), kMesshmLetter);
  int id = shmget(key, kMesshmBytes, IPC_CREAT | IPC_EXCL | kChannelMode);
  if (id == -1) {
    std::printf("messhm exists - opening as client\n");
    id = shmget(key, kMesshmBytes, 0);
  }
  void* address = reinterpret_cast<void*>(-1);
  if (id != -1) {
    address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) std::perror("shmat");
  }
  if (address == reinterpret_cast<void*>(-1)) {
    std::printf("ERROR Opening messhm\n");
    std::fflush(stdout);
    std::exit(1);
  }
  std::printf("Created messhm\n");
  return static_cast<char*>(address);
}

}  // namespace

int run() {
  rt::signal_routine(SIGINT, nullptr, 1);
  std::printf("VEK-Gerente \n");

  // Nothing of the session is touched before the installation is known to be there and no
  // other console runs on it.
  const int own_key = open_key_file(kProgram, kVekHome, kConsoleKeyFile);
  worker_key[acq_member] = open_key_file(kProgram, kVekHome, kAcquisitionKeyFile);
  worker_key[scan_member] = open_key_file(kProgram, kVekHome, kScanKeyFile);
  hold_program_lock(kProgram, own_key);

  char* messhm = attach_messhm();

  msgqueue_id = msgget(ftok(kVekHome, kQueueLetter), IPC_CREAT | kChannelMode);
  if (msgqueue_id == -1) {
    std::perror("msgget");
    std::fflush(stdout);
    std::exit(1);
  }
  std::printf(" Created message-que, id: %d \n", msgqueue_id);

  createsem_(kVekHome);
  opensem_(sid, kVekHome);
  type = 1;
  // In a set taken over, a worker that runs with its member raised is still at a command (or
  // lowers a raise that no command followed): lowering the member under it would let its own
  // lowering cancel the raise of the next command for it.
  for (int32_t member : {acq_member, scan_member}) {
    memb = member;
    if (set_created || !(worker_running(memb) && getval_(sid, memb) > 0)) locksem_(sid, memb);
  }
  // Nothing is pending now, so a command still queued is one whose worker died or never ran.
  if (int32_t dropped = withdraw_commands(); dropped > 0) {
    std::printf(" Old commands dropped from the queue: %d \n", dropped);
  }
  std::printf(" Created semaphore, id: %d \n", sid);
  memb = -1;

  rt::sleep_seconds(kStartWait);
  const int32_t empty = 0;
  std::memcpy(messhm, &empty, sizeof empty);
  // Lines lost before this console are gone with the text it just dropped; a count left by a
  // console that was killed would otherwise have the workers drop every line.
  semun no_lines_lost{};
  no_lines_lost.val = kNoLinesLost;
  semctl(sid, spare_member, SETVAL, no_lines_lost);

  char line[kLineChars + 1];
  for (;;) {
    std::printf("VEK->");
    if (!gettxt(line)) {
      // Nobody left to type: leave the workers and every channel as they are.
      std::fflush(stdout);
      return 0;
    }
    std::string keyword = keyword_of(line);
    if (keyword == "EXIT") std::strcpy(line, "END");
    if (keyword == "CMDF") {
      run_command_file(line, messhm);
      continue;
    }
    int32_t served = process_cmd(line);
    show_messages(messhm);
    if (served == kEnded) break;
  }
  finish();
}

}  // namespace vekmgr

int main() { return vekmgr::run(); }

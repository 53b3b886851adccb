// acq_main.cpp - vek-usb, the acquisition program: start-up and the command loop.
//
// Start-up, in this order: the program's lock (a second copy, or a missing installation
// directory or key file, ends the program before anything is touched), the help file, the log
// VEKLOG (unit 3, appending), event_ring (and the slot where its last writer stopped), a
// 2 s wait (so that the console, started at the same moment, has made its channels), the
// semaphore set, the command queue, messhm, the message record LLL and the Ctrl-C hook.  A
// channel that cannot be had ends the program with status 1 before any command is read, so the
// loop never works through a missing semaphore set, queue or segment; an event_ring that this
// start made goes with it, while one that was there before (and may still be attached) stays.
//
// The loop serves one line at a time: comment lines, LON, LOF, END and H here, every other line
// in the dispatcher fx2_io.  After each line taken from the queue it lowers acq_member, which
// ends the console's wait; END ends the program without lowering it.  END is recognised on the
// first three characters of the first field, the way the console starts its END dialogue, so
// every line the console confirms as END (ENDH, ENDX, ...) ends this program too.  A Ctrl-C only
// marks the interrupt word of LLL, which the loop blanks again for every line.  SIGHUP and
// SIGTERM end the program as END does, between two passes of the loop, after a line that names
// the signal: the run that is going on keeps its last record and its tape file mark.

#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "acquire/DML1.h"
#include "acquire/IPC.h"
#include "acquire/aquisi_setup.h"
#include "acquire/check_buf.h"
#include "acquire/endsignal.h"
#include "acquire/fx2_io.h"
#include "acquire/get_input.h"
#include "acquire/mess_log.h"
#include "acquire/tape_func.h"
#include "histio/get_decf77err.h"
#include "lib/breakhook.h"
#include "lib/postnote.h"
#include "lib/upshift1.h"
#include "platform/iounits.h"
#include "platform/waits.h"
#include "support/gread.h"
#include "support/proglock.h"
#include "vek_home.h"

namespace {

constexpr int32_t kHelpUnit = 1;
constexpr int32_t kLogUnit = 3;
constexpr int32_t kTerminalUnit = 6;
constexpr int32_t kStartWaitSeconds = 2;

constexpr char kProgram[] = "vek-usb";
constexpr char kHelpPath[] = "doc/VEKHLP";
constexpr char kLogName[] = "VEKLOG";
constexpr char kHelpMissing[] = " HELP file not found";
constexpr char kTypeH[] = " Type H for Help on Commands";
constexpr char kEndText[] = " VEK - Terminando ...";
constexpr char kEndsOnHangup[] = " ** vek-usb ends on SIGHUP (its terminal closed)";
constexpr char kEndsOnTerm[] = " ** vek-usb ends on SIGTERM";
constexpr char kNoEventRing[] = " vek-usb: event_ring cannot be created or attached";
constexpr char kNoSemaphores[] = " vek-usb: command_semaphores not found - vekmgr must be running";
constexpr char kNoQueue[] = " vek-usb: command queue not available - vekmgr must be running";
constexpr char kNoMesshm[] = " vek-usb: messhm not found - vekmgr must be running";

bool help_open = false;
bool made_event_ring = false;  // this start created event_ring (it was not there before)

std::string home_path(std::string_view name) { return std::string(kVekHome) + std::string(name); }

// Ends start-up for a channel the program cannot work without, removing the event_ring that
// this start made: nobody else would.  A channel that is there but refused (another user's)
// is named with the system's text instead of the missing-channel line.
[[noreturn]] void missing_channel(const char* text, const char* channel, int error) {
  if (error == EACCES || error == EPERM) {
    std::printf(" %s: access to %s refused: %s\n", kProgram, channel, std::strerror(error));
  } else {
    std::printf("%s\n", text);
  }
  if (made_event_ring) removeshm_(IPC.ring_id);
  std::fflush(stdout);
  std::exit(1);
}

// Whether this process created the segment (a segment left by an earlier run was not).
bool created_here(int32_t shm_id) {
  shmid_ds status{};
  return shm_id != -1 && shmctl(shm_id, IPC_STAT, &status) == 0 && status.shm_cpid == getpid();
}

// The run time's report of a failed open, then the end of the program.
[[noreturn]] void open_failed(const char* name, int32_t status) {
  std::array<char, 80> text;
  get_decf77err(status, text);
  std::string_view report(text.data(), text.size());
  report = report.substr(0, report.find_last_not_of(' ') + 1);
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %.*s\n", name, static_cast<int>(report.size()), report.data());
  std::exit(1);
}

void start_up() {
  // The key file of messhm is checked too, so that a missing one is named as such instead of
  // as a console that does not run.
  const int own_key = open_key_file(kProgram, kVekHome, kAcquisitionKeyFile);
  close(open_key_file(kProgram, kVekHome, kMesshmKeyFile));
  hold_program_lock(kProgram, own_key);

  rt::OpenSpec help{rt::FileStatus::Old, rt::Access::Sequential, rt::Form::Formatted, 0, true};
  help_open = rt::unit_open(kHelpUnit, home_path(kHelpPath), help) == rt::kIosOk;
  if (!help_open) rt::unit_write_line(kTerminalUnit, kHelpMissing);

  rt::OpenSpec log{rt::FileStatus::Append, rt::Access::Sequential, rt::Form::Formatted, 0, false};
  if (int32_t status = rt::unit_open(kLogUnit, kLogName, log); status != rt::kIosOk) {
    open_failed(kLogName, status);
  }

  IPC.ring = createshm_(IPC.ring_id, home_path(kEventRingKeyFile).c_str());
  const int ring_error = errno;
  made_event_ring = created_here(IPC.ring_id);
  if (IPC.ring == nullptr) missing_channel(kNoEventRing, "event_ring", ring_error);
  resume_ring();

  rt::sleep_seconds(kStartWaitSeconds);

  opensem_(IPC.sem_id, home_path("").c_str());
  if (IPC.sem_id == -1) missing_channel(kNoSemaphores, "command_semaphores", errno);
  create_message_(IPC.queue_id, home_path("").c_str());
  if (IPC.queue_id == -1) missing_channel(kNoQueue, "command queue", errno);
  IPC.messhm = open_mess_shm_(home_path(kMesshmKeyFile).c_str());
  if (IPC.messhm == nullptr) missing_channel(kNoMesshm, "messhm", errno);

  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.tag, "VEK     ", sizeof LLL.tag);
  LLL.terminal_unit = kTerminalUnit;
  LLL.log_unit = kLogUnit;
  std::memcpy(LLL.log_switch, "LOF ", sizeof LLL.log_switch);
  std::memset(LLL.interrupt_word, ' ', sizeof LLL.interrupt_word);

  breakhook();
  hook_end_signals();

  rt::unit_write_line(kTerminalUnit, kTypeH);
}

// Puts text in the message of LLL, blank to its end.
void set_message(std::string_view text) {
  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.message, text.data(), std::min(text.size(), sizeof LLL.message));
}

// Four blanks, "COM " or "*" in column 1.
bool is_comment(std::span<const char, 80> line) {
  std::string_view head(line.data(), 4);
  return head == "    " || head == "COM " || line[0] == '*';
}

// The line (80 characters and 32 blanks) to the log only while the commands come from the
// console, else through mess_log.
void echo(std::span<const char, 80> line) {
  set_message(std::string_view(line.data(), line.size()));
  if (DML1.command_input_unit == DML1.console_unit) {
    constexpr int32_t kNoTerminal = 0;
    postnote(kNoTerminal, LLL.log_unit);
  } else {
    mess_log(LLL.terminal_unit, LLL.log_unit);
  }
}

// Each help line, cut to 80 characters, on the program's own terminal behind one blank.
void show_help() {
  if (!help_open) return;
  rt::unit_rewind(kHelpUnit);
  std::array<char, 80> help_line;
  while (rt::unit_read_line(kHelpUnit, help_line) == rt::kIosOk) {
    std::string shown(1, ' ');
    shown.append(help_line.data(), help_line.size());
    rt::unit_write_line(kTerminalUnit, shown);
  }
}

// A run still going on is closed on its output first, so its last partial record is kept; a file
// mark that failed is tried once more before the drive is closed.  Ended by a signal (sig above
// 0), the program first says which, and exits with 128 + sig, as a shell reports a program that
// a signal ended; END exits with 0.
[[noreturn]] void end_program(int sig = 0) {
  if (sig != 0) {
    set_message(sig == SIGHUP ? kEndsOnHangup : kEndsOnTerm);
    mess_log(LLL.terminal_unit, LLL.log_unit);
  }
  close_run_for_end();
  settle_owed_mark();
  removeshm_(IPC.ring_id);
  set_message(kEndText);
  mess_log(LLL.terminal_unit, LLL.log_unit);
  std::exit(sig == 0 ? 0 : 128 + sig);
}

// Serves one command line held in ML01.
void serve(std::span<char, 80> line) {
  upshift1(line);
  std::memset(LLL.interrupt_word, ' ', sizeof LLL.interrupt_word);

  if (is_comment(line)) {
    if (DML1.command_input_unit != DML1.console_unit) echo(line);
    return;
  }
  echo(line);

  constexpr int32_t kFirstColumn = 1;
  constexpr int32_t kLastColumn = 80;
  gread(line, ML01.fields, ML01.types, ML01.count, kFirstColumn, kLastColumn, ML01.dropped);

  std::array<char, 4> done;
  done.fill(' ');
  int32_t error = 0;
  std::string_view keyword(ML01.fields[0], 4);
  if (keyword == "LON " || keyword == "LOF ") std::memcpy(LLL.log_switch, keyword.data(), 4);
  if (keyword.substr(0, 3) == "END") end_program();
  if (keyword == "H   ") {
    show_help();
    std::memcpy(done.data(), "YES ", 4);
  }
  if (std::string_view(done.data(), 4) != "YES ") fx2_io(done, error);
}

}  // namespace

int main() {
  // A write past the file-size limit then fails with EFBIG and takes the full disk's path
  // (whole records kept, the console told) instead of killing the program mid-record.
  std::signal(SIGXFSZ, SIG_IGN);
  start_up();
  std::span<char, 80> line(ML01.line);
  for (;;) {
    LineSource source = get_input(line);
    if (source == LineSource::end_signal) end_program(end_signal());
    serve(line);
    if (source == LineSource::queue) locksem_(IPC.sem_id, acq_member);
  }
}

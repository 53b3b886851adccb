// tape_func.cpp - the run bookkeeping of the output and the tape commands.
//
// A run written to tape is one 256-byte run_header block, one 32768-byte block per
// output_record, and one file mark at STOP; nothing is written between runs and the tape is
// never rewound on its own, so runs follow each other on the tape.  The mounted flag is kept
// here: 1 after a MOUN that opened the drive, 0 at start, at every MOUN attempt and at DISM.
// The output name, the output-on flag, the run number and the title survive STOP and serve the
// next RUN.  Tape failures are shown on the program's own terminal and never stop a run; the
// first failed write of a run (run_header, record or file mark) also reaches the console.
//
// A run goes whole to one medium, the one that the last of FILA, MOUN and TAPE ON chose (SFILA's
// Medium), never to the tape by its output name, which FILA may set to "TAPE" as a root: its
// run_header, records and file mark to the tape, or its records to its event_file.
//
// Every run must be a tape file of its own, since readers split runs at the marks.  So a file mark
// that failed at STOP is owed, with the drive's position where the run ended: a RUN that finds
// the tape there writes the mark before its header, and is refused (code 11) when it fails again.
// A tape command writes it there too before it moves the tape, so that BACK crosses that run's
// mark and not the one before it; when it fails again the tape moves all the same and the debt is
// kept.  BOT and SKIP write a mark missing behind the last data of the tape by themselves (the
// drive's position tells it, also after a restart); one they fail to write is owed where it
// failed, like STOP's.  A RUN elsewhere adds no mark (it would make an empty tape file); a RUN
// before that position writes over the unmarked run, says which run is lost, and ends the debt.
// END tries the mark once where the run ended.  The debt belongs to the tape it was owed on: a
// position means nothing on another tape, so DISM (after its own try) and a MOUN that opens the
// drive anew forget it, and nothing is written or said on its account there; when that tape is
// back, BOT or SKIP finds its last run without a mark, as after a restart.  A RUN with the tape
// as medium and no tape mounted is refused with code 10 before anything changes, since its data
// would go nowhere.  "/dev/st0" rewinds whenever the drive is closed, at every end of the
// program too: a MOUN, or a failed tape command, that leaves the tape at its beginning says that
// a RUN there writes over the tape.

#include "acquire/tape_func.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "acquire/SFILA.h"
#include "acquire/TAPE.h"
#include "acquire/buf_out.h"
#include "acquire/colfield.h"
#include "acquire/open_fil.h"
#include "acquire/postline.h"
#include "acquire/tape_err.h"
#include "acquire/tape_hand.h"
#include "acquire/vek_io_err.h"
#include "lib/nextgap.h"
#include "lib/upshift.h"
#include "platform/iounits.h"
#include "support/gread.h"
#include "support/milv.h"
#include "support/mt.h"

namespace {

constexpr int32_t kTitleWidth = 40;
constexpr int32_t kGapFirst = 6;       // the blank before the title is looked for in
constexpr int32_t kGapLast = 10;       // columns 6 to 10 of the line,
constexpr int32_t kTitleDefault = 12;  // else the title starts in column 12

constexpr char kNoTape[] = " ** RUN refused: the output is on and no tape is mounted (MOUN, or FILA)";
constexpr char kAtBeginning[] =
    " ** Tape at its beginning: a RUN writes over it; BOT goes behind its last run";
constexpr char kBotMarked[] = " ** BOT: the last run on the tape had no file mark; written now";
constexpr char kMarkLeft[] =
    " ** File mark of the last run not written: BOT writes it after the next MOUN";
constexpr char kMarkNotWritten[] = " ** File mark of the last run not written: BOT writes it";
constexpr char kRunLost[] = " lost: it has no file mark and this RUN writes over it";

bool mounted = false;
bool mark_owed = false;  // the file mark of the last run on the mounted tape failed
int32_t owed_at = -1;    // the drive's position where that run ended (-1: unknown)
int32_t owed_run = 0;    // that run's number; 0 for a run of an earlier vek-usb

// The tape that owes a mark may have left the drive: its position means nothing on another
// tape.  Its last run is found without a mark by BOT or SKIP when it is back.
void forget_owed_mark() {
  mark_owed = false;
  owed_at = -1;
  owed_run = 0;
}

// True when the drive stands where the run that owes its mark ended.
bool at_owed_mark() { return owed_at >= 0 && tape_position() == owed_at; }

// A file mark failed where the drive stands: it is owed there, for the run given.
void owe_mark(int32_t run) {
  mark_owed = true;
  owed_at = tape_position();
  owed_run = run;
}

// What became of an owed mark that was to be written where the drive stands.
enum class OwedMark { elsewhere, written, failed };

// Writes the owed mark when the drive stands where its run ended, which pays the debt; a mark
// that fails again prints the tape error line and stays owed.  Must be called with a mark owed.
OwedMark write_owed_mark() {
  if (!at_owed_mark()) return OwedMark::elsewhere;
  const int32_t result = tape_hand("EOF");
  if (result == kTapeOk) {
    mark_owed = false;
    return OwedMark::written;
  }
  tape_err(result);
  return OwedMark::failed;
}

void post_run_line() {
  post_line(" ** RUN " + int_field(SFILA.run_number, 5) + "  " +
            shown_text(SFILA.header.title, kTitleWidth));
}

void run(int32_t& code) {
  if (SFILA.output_on != 0 && output_to_tape() && !mounted) {
    post_line(kNoTape);  // code 10's own text speaks of tape commands, not of a missing tape
    code = kErrTapeState;
    return;
  }
  if (SFILA.output_on != 0 && output_to_tape() && mark_owed) {
    const OwedMark owed = write_owed_mark();
    if (owed == OwedMark::failed) {
      code = kErrTapeFailed;
      return;
    }
    const int32_t here = owed == OwedMark::elsewhere ? tape_position() : -1;
    if (here >= 0 && here < owed_at) {
      // This run is written over the unmarked one, which the operator positioned past as if it
      // were marked: it is lost, and said so.
      post_line((owed_run != 0 ? " ** Run " + int_field(owed_run, 5)
                               : std::string(" ** Last run on the tape")) +
                kRunLost);
      mark_owed = false;
    }
  }
  SFILA.records_written = 0;
  SFILA.fill = 0;
  int32_t number = 0;
  float real = 0.0f;
  int32_t kind = 0;
  milv(std::span<const char, 8>(ML01.fields[1]), number, real, kind, code);
  if (number < 1) {
    // Wraps instead of overflowing after the largest run number.
    SFILA.run_number = static_cast<int32_t>(static_cast<uint32_t>(SFILA.run_number) + 1u);
  } else {
    SFILA.run_number = number;
    if (std::string_view(ML01.fields[2], 4) != "    ") {
      const int32_t gap = nextgap(std::span<const char>(ML01.line), kGapFirst, kGapLast);
      const int32_t first = gap > 0 ? gap + 1 : kTitleDefault;
      std::memcpy(SFILA.header.title, ML01.line + (first - 1), kTitleWidth);
    }
  }
  if (SFILA.output_on == 0) return;
  buf_out_new_run();
  post_run_line();
  SFILA.header.run_number = SFILA.run_number;
  if (output_to_tape()) {
    int32_t written = 0;
    int32_t status = 0;
    mt_write_(TAPE.descriptor, &SFILA.header, sizeof SFILA.header, written, status);
    if (status != 0) report_tape_failure(status);
  }
}

void stop() {
  if (SFILA.output_on == 0) return;
  post_run_line();
  if (output_to_tape()) {
    const int32_t result = tape_hand("EOF");
    mark_owed = false;
    if (result != kTapeOk) {
      owe_mark(SFILA.run_number);
      report_tape_failure(result);
    }
  } else {
    rt::unit_close(kEventFileUnit);
  }
}

void switch_output() {
  upshift(std::span<char>(ML01.line));
  constexpr int32_t kFirstColumn = 1;
  constexpr int32_t kLastColumn = 80;
  gread(std::span<const char>(ML01.line), ML01.fields, ML01.types, ML01.count, kFirstColumn,
        kLastColumn, ML01.dropped);
  const std::string_view setting(ML01.fields[1], 4);
  if (setting == "ON  " || setting == "LIG ") {
    // The tape is mounted (checked before): it becomes the medium, also after FILA with a root.
    SFILA.output_on = 1;
    choose_medium(Medium::tape);
    std::memset(SFILA.output_name, ' ', sizeof SFILA.output_name);
    std::memcpy(SFILA.output_name, kTapeOutputName, sizeof kTapeOutputName - 1);
  }
  if (setting == "OFF " || setting == "DES ") SFILA.output_on = 0;
}

void mount(int32_t& code) {
  SFILA.tape_records = 0;
  mounted = false;
  choose_medium(Medium::tape);
  std::memset(SFILA.output_name, ' ', sizeof SFILA.output_name);
  const int32_t result = tape_hand("MOUN");
  if (!tape_kept_at_mount()) forget_owed_mark();
  if (result == kTapeOk) {
    mounted = true;
    std::memcpy(SFILA.output_name, kTapeOutputName, sizeof kTapeOutputName - 1);
    if (tape_at_beginning()) post_line(kAtBeginning);
  } else {
    tape_err(result);
    code = kErrTapeFailed;
  }
}

void move(std::string_view word, int32_t& code) {
  if (word == "DISM") mounted = false;
  bool failed = false;     // a request of this command failed
  bool mark_left = false;  // a file mark this command should have written is still missing
  if (mark_owed) {
    const OwedMark owed = write_owed_mark();
    if (owed == OwedMark::written && word == "BOT") post_line(kBotMarked);
    if (owed == OwedMark::failed) failed = mark_left = true;
  }
  int32_t result = kTapeOk;
  if (word == "BOT" || word == "SKIP") {
    bool missing = false;
    result = word == "BOT" ? tape_bot(missing) : tape_skip(missing);
    if (missing && result == kTapeOk) {
      post_line(kBotMarked);
      mark_owed = false;
    } else if (missing) {
      owe_mark(mark_owed && at_owed_mark() ? owed_run : 0);
      mark_left = true;
    }
  } else {
    result = tape_hand(word);
  }
  if (result != kTapeOk) {
    tape_err(result);
    failed = true;
  }
  if (mark_left) post_line(word == "DISM" ? kMarkLeft : kMarkNotWritten);
  if (word == "DISM") forget_owed_mark();
  if (failed) {
    code = kErrTapeFailed;
    if (tape_at_beginning()) post_line(kAtBeginning);
  }
}

}  // namespace

void tape_func(std::string_view word, int32_t& code) {
  code = 0;
  std::string w(word.substr(0, 4));
  w.resize(4, ' ');
  if (w == "MONT") w = "MOUN";
  if (w == "FITA") w = "TAPE";

  if (w == "RUN ") return run(code);
  if (w == "STOP") return stop();
  if (!mounted && w != "MOUN") {
    code = kErrTapeState;
    return;
  }
  if (w == "TAPE") return switch_output();
  if (w == "MOUN") return mount(code);
  if (w == "BOT " || w == "REW " || w == "SKIP" || w == "BACK" || w == "DISM") {
    move(w.substr(0, w.find_last_not_of(' ') + 1), code);
  }
}

void settle_owed_mark() {
  if (!mark_owed || write_owed_mark() == OwedMark::written) return;
  post_line(kMarkLeft);
}

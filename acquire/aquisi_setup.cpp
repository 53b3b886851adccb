// aquisi_setup.cpp - the board side of RUN, CONT, STOP and PAUS.
//
// The run state is the pair (SETUP's loaded flag, AQ1's acquiring flag); acquiring is never 1
// while nothing is loaded.  Beside it this module keeps whether a run is open: from a RUN that
// started until its STOP.  PAUS leaves the run open and CONT goes on with it; after STOP the
// run's event_file is closed and its tape file ended with a file mark, so a CONT there would
// write blocks that belong to no run, and it is refused like a STOP with nothing to stop.
// Likewise a RUN whose output could not be prepared (no event_file, no tape to write to, a
// file mark owed that fails again, a bad run number) is not started, so no block is read that
// no output would take; a RUN whose run number is a word is refused before anything changes.
// A RUN after PAUS first closes the paused run as STOP would.  The results of the board
// commands are not examined: the interface prints its own lines about them.

#include "acquire/aquisi_setup.h"

#include <cstdio>
#include <string>

#include "acquire/EVENT.h"
#include "acquire/IPC.h"
#include "acquire/SETUP.h"
#include "acquire/SFILA.h"
#include "acquire/buf_out.h"
#include "acquire/colfield.h"
#include "acquire/open_fil.h"
#include "acquire/tape_func.h"
#include "acquire/vek_io_err.h"
#include "fx2/fx2-iolib.h"
#include "platform/iounits.h"
#include "support/gread.h"
#include "support/ipctool.h"
#include "support/milv.h"

namespace {

constexpr int32_t kTerminalUnit = 6;
constexpr int kDrainBytes = 256;
constexpr int32_t kDumpPerLine = 6;
constexpr char kDumpIndent[] = "     ";

// The board commands, each in a 12-character field: the text, a NUL and blanks.
constexpr char kStartBoard[12] = {'s', 'b', 'u', 'l', 'k', ':', '1', ',', 'R', '\0', ' ', ' '};
constexpr char kStopBoard[12] = {'s', 'b', 'u', 'l', 'k', ':', '1', ',', 'S', '\0', ' ', ' '};

bool run_open = false;

void clear_slot_headers() {
  const slot_header empty{};
  for (int32_t k = 0; k < kRingSlots; ++k) writeshm_(IPC.ring, &empty, sizeof empty, k);
}

// The second drain read's byte count, the count word, then the count word and the words after
// it (count / 2 + 1 of them, at most the 256 of the transfer area) in hexadecimal, six a line.
void show_drain(int second) {
  rt::unit_write_line(kTerminalUnit, " " + std::to_string(second));
  rt::unit_write_line(kTerminalUnit, " " + std::to_string(EVENT.count));
  const auto* words = reinterpret_cast<const uint16_t*>(&EVENT);
  const int32_t shown = std::min<int32_t>(EVENT.count / 2 + 1, kTransferWords + 1);
  std::string line = kDumpIndent;
  for (int32_t i = 0; i < shown; ++i) {
    line += " " + hex_field(words[i], 4);
    if ((i + 1) % kDumpPerLine == 0 || i + 1 == shown) {
      rt::unit_write_line(kTerminalUnit, line);
      line.clear();
    }
  }
}

// A paused run that a new RUN replaces, or a run at END, is closed as STOP closes a run: its last record written
// and its tape file ended, so no data are lost and every run on tape ends in a file mark.
void close_paused_run() {
  if (SFILA.output_on != 0) buf_out({}, -1);
  int32_t ignored = 0;
  tape_func("STOP", ignored);
  run_open = false;
}

// True when field 2 of the RUN line is blank or a number.  A word there refuses the RUN before
// anything changes: the run number is not used up, a paused run stays paused, and the refusal
// is the same whether the output is on or off (milv has posted its own line).
bool run_number_readable() {
  int32_t number = 0;
  float real = 0.0f;
  int32_t kind = 0;
  int32_t status = 0;
  milv(std::span<const char, 8>(ML01.fields[1]), number, real, kind, status);
  return status == 0;
}

void start_board(int32_t& acquiring) {
  cmd_proc_(1, kStartBoard);
  get_fx2buff_(kDrainBytes, &EVENT);
  const int second = get_fx2buff_(kDrainBytes, &EVENT);
  show_drain(second);
  acquiring = 1;
}

}  // namespace

void aquisi_setup(std::string_view command, int32_t& acquiring, int32_t& code) {
  code = 0;
  const std::string_view word = command.substr(0, 4);
  if (word == "RUN " || word == "CONT") {
    if (acquiring != 0) {
      code = kErrAcquiring;
      return;
    }
    if (SETUP.loaded == 0) {
      code = kErrNotLoaded;
      return;
    }
    if (word == "CONT" && !run_open) {
      code = kErrNotAcquiring;
      return;
    }
    if (word == "RUN ") {
      if (!run_number_readable()) {
        code = kErrParameters;
        return;
      }
      if (run_open) close_paused_run();
      clear_slot_headers();
      tape_func("RUN ", code);
      if (code != 0) return;  // no tape to write to, or the last run's file mark failed again
      if (SFILA.output_on != 0) open_fil(code);
      if (code != 0) return;
    }
    start_board(acquiring);
    run_open = true;
    return;
  }
  if (word == "STOP" || word == "PAUS") {
    if (acquiring == 0) {
      code = kErrNotAcquiring;
      return;
    }
    cmd_proc_(1, kStopBoard);
    acquiring = 0;
    if (word == "STOP") run_open = false;
  }
}

bool run_going_on() { return run_open; }

void close_run_for_end() {
  if (run_open) close_paused_run();
}

// fx2_io.cpp - the command dispatcher of the acquisition program.
//
// The keyword is exactly the first four characters of the first field: a three-letter keyword
// must be followed by a blank, and characters after the fourth do not count (STATUS is STAT,
// RUNX nothing).  Each row below makes its own state checks, hands the command to the routine
// that serves it and leaves a code; every recognised line that ends with a code is reported in
// one place, the same way for all.  The dispatcher keeps no state between lines: the run state
// lives in AQ1, SETUP, TIMER and BIPSET, the output state in SFILA.
//
// FILA, the tape commands and FIM change the medium of the runs; they are refused from a RUN until
// its STOP, while the run is paused as well as while it acquires.
//
// Run control done here, around aquisi_setup: after a RUN that started, the run's bookkeeping
// (buffers received 0, the data rate measured anew, the start time logged and kept for the timed
// run, the bell and STAT); after STOP, CONT and PAUS their time line, and CONT measures the rate
// anew too; after STOP its closing steps (a last board read passed on, the partial record
// flushed, the run closed on tape or disk, the status lines).

#include "acquire/fx2_io.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "acquire/AQ1.h"
#include "acquire/BIPSET.h"
#include "acquire/SFILA.h"
#include "acquire/TIMER.h"
#include "acquire/aquis.h"
#include "acquire/aquisi_setup.h"
#include "acquire/buf_out.h"
#include "acquire/check_buf.h"
#include "acquire/colfield.h"
#include "acquire/gettim.h"
#include "acquire/load_fx2.h"
#include "acquire/open_fil.h"
#include "acquire/postline.h"
#include "acquire/pumpstep.h"
#include "acquire/read_fif.h"
#include "acquire/read_sca.h"
#include "acquire/status.h"
#include "acquire/tape_func.h"
#include "acquire/vek_io_err.h"
#include "platform/clocktext.h"
#include "platform/iounits.h"
#include "support/gread.h"
#include "support/milv.h"

namespace {

constexpr int32_t kInputUnit = 5;
constexpr char kRunStart[] = "    Inicio: ";
constexpr char kConfirm[] = " Confirma? (S/N):";

bool any_of(std::string_view keyword, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), keyword) != words.end();
}

// The integer of field 2 (milv): 0 for a blank field, 0 and code 1 for a word that is not a
// number, the integer part of a number with a fraction.
int32_t second_field(int32_t& code) {
  int32_t integer = 0;
  float real = 0.0f;
  int32_t kind = 0;
  milv(std::span<const char, 8>(ML01.fields[1]), integer, real, kind, code);
  return integer;
}

// True when field 2 holds only the last characters of a longer number.  milv has refused it as
// a malformed number; unlike a word, whose meaning (no bell, no limit, the default dump) the
// operator may rely on, a mistyped long number must leave the setting as it was.
bool second_field_cut() { return gread_cut(std::span<const char, 8>(ML01.fields[1])); }

std::string time_text(const std::tm& now) {
  return int_field(now.tm_hour, 2, 2) + ":" + int_field(now.tm_min, 2, 2) + ":" +
         int_field(now.tm_sec, 2, 2);
}

void run(int32_t& code) {
  aquisi_setup("RUN ", AQ1.acquiring, code);
  if (code != 0) return;
  AQ1.buffers = 0;
  restart_rate();
  const std::tm now = rt::local_now();
  post_line(kRunStart + time_text(now));
  TIMER.run_start = day_seconds(now.tm_hour, now.tm_min, now.tm_sec);
  BIPSET.reference = TIMER.run_start;
  TIMER.run_start_minutes = ((now.tm_mday * 24) + now.tm_hour) * 60 + now.tm_min;
}

// STOP's closing steps: the last block the board still has, the partial record, the run's end
// on tape or disk, and the status lines.  The last read does not enter the data rate.
void close_run(int32_t& code) {
  int32_t data = 0;
  int64_t uncounted = 0;
  aquis(data, uncounted);
  if (data != 0) check_buf();
  if (SFILA.output_on != 0) buf_out({}, -1);
  tape_func("STOP", code);
  status();
}

void run_control(std::string_view keyword, int32_t& code) {
  aquisi_setup(keyword, AQ1.acquiring, code);
  if (code != 0) return;
  post_line("    " + std::string(keyword) + ": " + time_text(rt::local_now()));
  if (keyword == "CONT") restart_rate();
  if (keyword == "STOP") close_run(code);
}

// FIM: the tape dismounted once the operator confirms at this program's own terminal.  An
// answer line that cannot be read (end of input) is no confirmation.  True when confirmed.
bool fim() {
  post_line(kConfirm);
  std::array<char, 80> answer;
  if (rt::unit_read_line(kInputUnit, answer) != rt::kIosOk) return false;
  if (answer[0] != 'S' && answer[0] != 's') return false;
  int32_t outcome = 0;
  tape_func("DISM", outcome);
  return true;
}

void bell_interval(int32_t& code) {
  const int32_t n = second_field(code);
  if (second_field_cut()) return;
  BIPSET.interval = n >= 1 ? n : kBellNever;
  BIPSET.reference = TIMER.run_start;
}

// The limit in seconds, held at the largest 32-bit value rather than overflowing.
void time_limit(std::string_view keyword, int32_t& code) {
  const int64_t n = second_field(code);
  if (second_field_cut()) return;
  const int64_t unit = keyword == "DELH" ? 3600 : keyword == "DELM" ? 60 : 1;
  constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  constexpr int64_t kSmallest = std::numeric_limits<int32_t>::min();
  TIMER.limit = static_cast<int32_t>(std::clamp(n * unit, kSmallest, kLargest));
  TIMER.run_start = kArmedRunStart;
}

}  // namespace

void fx2_io(std::span<char, 4> done, int32_t& code) {
  std::fill(done.begin(), done.end(), ' ');
  code = 0;
  const std::string_view keyword(ML01.fields[0], 4);
  const bool acquiring = AQ1.acquiring != 0;
  // The medium changes only between runs: a paused run goes on with CONT on the same tape or file.
  const bool medium_fixed = acquiring || run_going_on();
  bool recognised = true;

  if (any_of(keyword, {"RSC ", "ZSC "})) {
    read_sca(keyword);
  } else if (any_of(keyword, {"LDAV", "LDAC"})) {
    if (acquiring) {
      code = kErrAcquiring;
    } else {
      load_fx2(code);
    }
  } else if (keyword == "STAT") {
    status();
  } else if (keyword == "FILA") {
    if (medium_fixed) {
      code = kErrAcquiring;
    } else {
      open_fil(code);
    }
  } else if (any_of(keyword,
                    {"TAPE", "BOT ", "REW ", "DISM", "SKIP", "BACK", "MONT", "MOUN", "FITA"})) {
    if (medium_fixed) {
      code = kErrAcquiring;
    } else {
      tape_func(keyword, code);
    }
  } else if (keyword == "RUN ") {
    run(code);
  } else if (any_of(keyword, {"STOP", "CONT", "PAUS"})) {
    run_control(keyword, code);
  } else if (keyword == "RFIF") {
    const int32_t n = second_field(code);
    if (!second_field_cut()) read_fif(n);
  } else if (keyword == "FIM ") {
    if (medium_fixed) {
      // Reported here at once, with the code left at 0, so the line is logged once.
      int32_t refused = kErrAcquiring;
      vek_io_err(refused);
    } else if (fim()) {
      recognised = false;
    }
  } else if (keyword == "BIP ") {
    bell_interval(code);
  } else if (any_of(keyword, {"DELS", "DELM", "DELH"})) {
    time_limit(keyword, code);
  } else {
    recognised = false;
  }

  if (!recognised) return;
  constexpr char kYes[] = "YES ";
  std::copy(kYes, kYes + 4, done.begin());
  if (code != 0) vek_io_err(code);
}

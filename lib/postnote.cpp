// postnote.cpp - posting of the message record to the terminal and the log.
//
// A log_line is: one blank, tag characters 1-7, the date dd-Mmm-yy, two blanks, the time
// hh:mm:ss, two blanks, then message groups 1 to N, where N is the last of groups 1-26 that is
// not four blanks (1 when all are).  Message characters 105-112 never reach the log, and 80-112
// never reach the terminal.  The message is always blank when postnote returns.

#include "lib/postnote.h"

#include <cstring>
#include <string>

#include "platform/clocktext.h"
#include "platform/iounits.h"

namespace {

constexpr LLL_t initial_lll() {
  LLL_t r{};
  for (char& c : r.message) c = ' ';
  for (char& c : r.tag) c = ' ';
  r.terminal_unit = 6;
  r.log_unit = 3;
  for (int i = 0; i < 4; ++i) r.log_switch[i] = "LOF "[i];
  for (char& c : r.interrupt_word) c = ' ';
  return r;
}

}  // namespace

LLL_t LLL = initial_lll();

namespace {

constexpr int kLogGroups = 26;   // groups of 4 characters that can reach the log
constexpr int kLogTries = 10;    // writes of one log_line before giving up
constexpr int kTerminalText = 79;

// Kept from the last log attempt.
char last_date[9];
char last_time[8];
int tries;

std::string terminal_line() {
  std::string line(1, ' ');
  line.append(LLL.message, kTerminalText);
  return line;
}

// Columns 1 to 27 of a log_line: blank, tag 1-7, date, two blanks, time.
std::string log_head() {
  std::string head(1, ' ');
  head.append(LLL.tag, 7);
  head.append(last_date, sizeof last_date);
  head.append("  ");
  head.append(last_time, sizeof last_time);
  return head;
}

int used_groups() {
  for (int n = kLogGroups; n >= 1; --n) {
    if (std::memcmp(&LLL.message[(n - 1) * 4], "    ", 4) != 0) return n;
  }
  return 1;
}

void write_log(int32_t log) {
  std::tm now = rt::local_now();
  rt::date_text(now, last_date);
  rt::time_text(now, last_time);
  std::string line = log_head();
  line.append("  ");
  line.append(LLL.message, static_cast<std::size_t>(used_groups()) * 4);

  for (tries = 1; tries <= kLogTries; ++tries) {
    if (rt::unit_write_line(log, line) <= 0) return;
  }
  int32_t terminal = LLL.terminal_unit;
  rt::unit_write_line(terminal, " 10 FAILURES WRITING FOLLOWING TO LOG-FILE");
  rt::unit_write_line(terminal, log_head());
  rt::unit_write_line(terminal, terminal_line());
}

}  // namespace

void postnote(const int32_t& terminal, const int32_t& log) {
  if (terminal > 0) rt::unit_write_line(terminal, terminal_line());
  if (log > 0 && std::memcmp(LLL.log_switch, "LON ", 4) == 0) write_log(log);
  std::memset(LLL.message, ' ', sizeof LLL.message);
}

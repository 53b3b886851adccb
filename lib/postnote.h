// postnote.h - the message record LLL and its posting routine.
//
// Every routine that has something to tell the operator builds its text in the message of LLL
// and calls postnote (library routines) or the program's mess_log (workers), which writes it to
// the terminal, to the log as a log_line while logging is on, and blanks the message.
#pragma once

#include <cstdint>

// LLL, the message record (136 bytes):
//   offset   0  message          112 characters (28 groups of 4), blank-padded
//   offset 112  program tag        8 characters ("VEK     ", "VEKSOR  ")
//   offset 120  terminal unit     32-bit, 6
//   offset 124  log unit          32-bit, 3
//   offset 128  log switch         4 characters, "LON " = on
//   offset 132  interrupt word     4 characters, "XXXX" after Ctrl-C
struct LLL_t {
  char message[112];
  char tag[8];
  int32_t terminal_unit;
  int32_t log_unit;
  char log_switch[4];
  char interrupt_word[4];
};
static_assert(sizeof(LLL_t) == 136, "LLL is 136 bytes");

// The message record of this program.  At start: message and tag blank, units 6 and 3, log
// switch "LOF ", interrupt word blank; the main program sets its tag.
extern LLL_t LLL;

// Posts the message of LLL: the terminal line (a blank and characters 1-79) to unit terminal
// when it is above 0; a log_line to unit log when it is above 0 and the log switch is "LON ",
// tried up to 10 times, then reported in three lines on LLL's terminal unit.  The message is
// blank afterwards in every case.  Cannot fail.
void postnote(const int32_t& terminal, const int32_t& log);

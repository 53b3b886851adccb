// usersubs.h - the scan program's user hooks and their table USER.
//
// The hooks are where an experiment adds its own processing: usercmp runs for the UCOM command,
// usersub1 to usersub3 for the exit codes 1 to 3 of the compiled histogram program, in the
// middle of an event's program, and may change the event's parameters.  An experiment may
// replace the bodies, keeping these interfaces.  The delivered hooks feed a table of values into
// parameters 1 to 7.
#pragma once

#include <cstdint>

#include "scan/pvall.h"
#include "support/gread.h"

// USER (32772 bytes):
//   offset      0  table   16384 signed 16-bit entries, entry k (1-based) at table[k - 1];
//                          all 0 at start
//   offset  32768  next    32-bit, the entry that usersub1 takes next; 1 at start
inline constexpr int32_t kUserTableEntries = 16384;
struct USER_t {
  int16_t table[kUserTableEntries];
  int32_t next;
};
static_assert(sizeof(USER_t) == 32772, "USER is 16384 half-words and one word");
extern USER_t USER;

// UCOM: prints " Iniciando tabela de numeros aleatorios..." on the terminal, fills the table with
// 4095 and restarts the index at 1; the command record is not read.  status := 0.
void usercmp(const ML01_t& command, int32_t& status);

// Exit code 1: parameters 1 to 7 := table entries next to next + 6; next advances by 7 and
// starts again at 1 when fewer than seven entries remain from it.
void usersub1(param_array_t& parameters);

// Exit code 2: returns at once.
void usersub2(param_array_t& parameters);

// Exit code 3: returns at once.
void usersub3(param_array_t& parameters);

// SETUP.h - the board program of the acquisition program.
#pragma once

#include <cstdint>

// SETUP (84 bytes), 0 and empty at start:
//   offset 0  loaded flag    signed 32-bit: 1 while a board program is loaded; cleared at the
//                            start of every load, set when the load succeeds
//   offset 4  program name   80 characters: the board command of the last load, "prg:" and the
//                            Intel-hex file name, a NUL at its first blank
struct SETUP_t {
  int32_t loaded;
  char name[80];
};
static_assert(sizeof(SETUP_t) == 84, "SETUP is 84 bytes");

extern SETUP_t SETUP;

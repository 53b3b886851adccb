// TAPE.h - the descriptor of the tape drive.
#pragma once

#include <cstdint>

// TAPE (4 bytes): the descriptor set at every MOUN, -1 when the open was refused, 0 before the
// first MOUN (which is why nothing may take 0 here for an open drive without asking tape_hand).
struct TAPE_t {
  int32_t descriptor;
};
static_assert(sizeof(TAPE_t) == 4, "TAPE is 4 bytes");

extern TAPE_t TAPE;

// TAPE.cpp - the tape drive descriptor, 0 before the first MOUN.

#include "acquire/TAPE.h"

TAPE_t TAPE{};

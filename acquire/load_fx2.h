// load_fx2.h - loading the 8051 program of the FX2 board (LDAV, LDAC).
#pragma once

#include <cstdint>

// Loads the Intel-hex file named after the command word of ML01's line.  code := 0 and SETUP's
// loaded flag := 0 first.  The companion file <name>.sca (".sca" when the name has no
// extension) is opened as unit 13, created empty when absent; then the board command "prg:" +
// name (".ihx" when the name has no extension) is built in SETUP's program name, printed on
// standard output behind 10 blanks, and the board is reset, opened and programmed.  Only a load
// that the board accepts lets the 8051 run and sets the loaded flag to 1; a program that did not
// load whole leaves the 8051 held in reset.  A missing file name gives code 1 (pathform's
// message); a companion file that cannot be opened, a name that does not make a prg command, or
// a program the board rejects posts " Error Loading EH Program... " and leaves the flag 0.
void load_fx2(int32_t& code);

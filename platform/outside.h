// outside.h - small routines the library calls that lie outside its own modules.
#pragma once

#include <cstdint>

// Used length of a blank-padded text of len characters: the position (1-based) of its last
// character that is neither blank nor NUL; 0 for an empty or all-blank text.
int32_t strlen_(const char* text, int32_t len);

// The current local date: cells[0] day of the month, cells[1] month 1-12, cells[2] full year.
void idate(int32_t cells[3]);

// The current local time: cells[0] hour 0-23, cells[1] minute, cells[2] second.
void itime(int32_t cells[3]);

// tape_err.h - the tape error line.
#pragma once

#include <cstdint>

// The start of the tape error line; the status follows in decimal.
inline constexpr char kTapeErrorText[] = " Tape Error = ";

// Prints " Tape Error = " and status in decimal as one line on the program's own output; nothing
// goes to messhm or the log.  Cannot fail.
void tape_err(const int32_t& status);

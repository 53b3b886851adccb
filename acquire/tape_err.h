// tape_err.h - the tape error line.
#pragma once

#include <cstdint>

// Prints " Tape Error = " and status in decimal as one line on the program's own output; nothing
// goes to messhm or the log.  Cannot fail.
void tape_err(const int32_t& status);

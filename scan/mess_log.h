// mess_log.h - the scan program's message routine.
#pragma once

#include <cstdint>
#include <string_view>

// Posts the message of LLL: when terminal is above 0 it is first appended to messhm (so that the
// console shows it after the command), then postnote writes it to the terminal and, while
// logging is on, to the log, and blanks it.  Without an attached messhm nothing is appended.
// Callers pass LLL's terminal and log units.  Cannot fail.
void mess_log(const int32_t& terminal, const int32_t& log);

// Posts text, blank-padded and cut to the 112 characters of LLL's message, through mess_log with
// LLL's terminal and log units.  Cannot fail.
void log_text(std::string_view text);

// status.h - the acquisition program's four status lines (STAT, and the end of every STOP).
#pragma once

// Posts four lines through mess_log: the time of day and the run (number, first 20 title
// characters); acquiring with the elapsed hours and minutes or stopped, and the board program;
// the output with its records and the tape use, and the buffers received; the data rate in
// kB/s.  Reads the global records and the clock, changes nothing else.  Cannot fail.
void status();

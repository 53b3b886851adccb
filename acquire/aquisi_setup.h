// aquisi_setup.h - the board side of RUN, CONT, STOP and PAUS.
#pragma once

#include <cstdint>
#include <string_view>

// command is RUN, CONT, STOP or PAUS (4 characters, blank-padded); acquiring is AQ1's flag, read
// and written; code := 0 first.
//   RUN, CONT  refused with code 2 while acquiring, 3 while no board program is loaded, and (CONT
//              only) 4 while no run is open to go on with (none since start, or STOP since).
//              RUN first closes a paused run (its last record flushed, tape_func STOP), then
//              prepares a new run: the 15 slot headers of event_ring cleared, tape_func RUN,
//              open_fil while the output is on; when that leaves a code, the run does not start.
//              Then the board is started ("sbulk:1,R"), drained by two 256-byte reads whose byte
//              count, count word and words are printed on standard output, and acquiring := 1.
//   STOP, PAUS refused with code 4 while not acquiring; else the board is stopped ("sbulk:1,S")
//              and acquiring := 0.  STOP also closes the run for CONT.
// Any other command changes nothing.
void aquisi_setup(std::string_view command, int32_t& acquiring, int32_t& code);

// True from a RUN that started until its STOP (or the RUN that replaces it): while the run
// acquires and while it is paused.  Cannot fail.
bool run_going_on();

// Closes the run that is going on, acquiring or paused, as STOP closes it on the output: the
// partial output record written while the output is on, then tape_func STOP (the run line, a
// file mark on tape or the event_file closed).  The board is not told.  For the end of the
// program; nothing is done when no run is going on.
void close_run_for_end();

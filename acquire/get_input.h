// get_input.h - the acquisition program's wait for its next command.
#pragma once

#include <span>

// Where a command line came from: the command queue (the console raised acq_member for it and
// waits until it is lowered again) or an expired time limit of a run (nobody raised the member);
// end_signal brings no line: SIGHUP or SIGTERM asked the program to end.
enum class LineSource { queue, time_limit, end_signal };

// Runs the passes of the main loop until a command is there and returns it in line: 80
// characters, a shorter text filled with blanks, every NUL byte turned into a blank.  Each pass
// runs the board step (one board block passed on while acquiring, else a 0.1 s sleep), the clock
// step and the time-limit check: an expired limit returns "STOP" (the rest blank) as a
// time_limit line.  Then it reads acq_member; a raised member makes it take the next type-1
// command_message, waiting for it when none is queued yet.  A receive that fails (interrupted
// by a signal, queue removed) takes no line: the member is still raised, so a later pass tries
// again.  Each pass first looks whether an ending signal has come (end_signal): then it returns
// end_signal at once, line blank.  Needs the channels of IPC.
LineSource get_input(std::span<char, 80> line);

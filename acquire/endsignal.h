// endsignal.h - the signals that end the acquisition program the way END does.
#pragma once

// Installs the handler of SIGHUP (the program's terminal closed) and SIGTERM (a shutdown, a kill
// by pid): it only notes the signal, and the main loop ends the program at its next pass.  A
// read that waits when one arrives (FIM's answer on the program's own input) returns at once,
// so the note is seen within one pass of the loop.  Cannot fail.
void hook_end_signals();

// The first ending signal that arrived (SIGHUP or SIGTERM), 0 while none has.  Cannot fail.
int end_signal();

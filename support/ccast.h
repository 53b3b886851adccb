// ccast.h - the acquisition program's Ctrl-C (SIGINT) handler.
#pragma once

// Marks the interrupt word of LLL with "XXXX", installs itself again (breakhook) and stops the
// interval timer.  Runs in signal context and touches nothing else.  Cannot fail.
void ccast();

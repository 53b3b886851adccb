// breakhook.h - installs the acquisition program's Ctrl-C handler.
#pragma once

// Installs ccast for SIGINT (signal 2) through the run time's signal routine, to be called every
// time the signal arrives.  Async-signal-safe: ccast calls it to install itself again.  Cannot
// fail.
void breakhook();

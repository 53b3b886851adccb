// fx2-iolib.h - the acquisition program's door to the FX2 board: fx2dev, entry points and the
// text command interpreter.
//
// A command text is name[:arg[,arg...]] ending in a NUL byte; the commands are reset, run, prg,
// delay, dram, set, dbuf, dbulk, sbulk, fbulk, bench_bulk, altif and ctrl.  Texts go to standard
// error, except " PROG = ...", "usbdev opened OK" and "Error opening usbdev" (standard output).
#pragma once

#include <cstddef>
#include <cstdio>

#include "fx2/fx2access.h"

// The one board of the program: built before main (not connected, automatic alternate setting),
// its destructor registered then, so that an open handle is closed at a normal exit.
extern CypressFX2Device fx2dev;

// Initialises libusb, scans busses and devices and opens the first 04b4:8613 device in fx2dev
// (closing any open handle).  0 open; 1 any failure (its line written).
int initfx2_();
// Holds the 8051 in reset.  0 done; 1 failed or not connected.
int resetfx2_();
// Lets the 8051 run.  0 done; 1 failed or not connected.
int runfx2_();
// One interrupt read of at most size bytes from endpoint 0x86 into area (500 ms): bytes received
// (0 to size) or -1.  A size below 0 reads nothing.
int get_fx2buff_(int size, void* area);
// Runs the interpreter on text (NUL-terminated; text_length is not used).  The error sum.
int prgfx2_(const char* text, size_t text_length = 0);
// Runs the interpreter on text and returns 0 whatever its result.
int write_fx2buff_(const char* text);
// Carries out one command text (NUL-terminated, never changed); number is not used.  The error
// sum: 0 when everything went well, else the count of failures.
int cmd_proc_(int number, const char* text);
// Returns when pointer is non-null; otherwise writes "malloc failed" and exits with status 1.
void CheckMalloc(void* pointer);
// Lists every device of every bus of libusb's bus list on stream, one line each.
void USBDumpBusses(std::FILE* stream);

// scancmd.h - the commands of the scan program.
#pragma once

#include <cstdint>
#include <span>

// What the main loop does after a command.
enum class ScanNext { go_on, end };

// Serves the command line in ML01: upper-cases the command word, splits the line into the
// fields of ML01 and dispatches on the first four characters of field 1:
//   "LON " / "LOF "  log switch of LLL (the log file VEKSORLOG, unit 3, is opened on first use)
//   "ZBUC"           clears the event, rejected and block counters of STATT
//   "UCOM"           usercmp; a non-zero status logs the syntax-error text
//   "ZERO"           zero(ALL, all or the number in field 2)
//   "HUP "           hup
//   "HAC "           loads a program and a histogram file and starts histogramming
//   "ENDH"           hup, then as END
//   "END "           end_scan, and ScanNext::end
//   "STAT"           logs the status line
// anything else prints " SCAN: Command not reconized..." on the terminal.  The caller lowers
// scan_member afterwards (for END just before the program ends).
ScanNext serve_command();

// The STAT line into the 112-character message field: " Buffers: ", blocks in 6 columns,
// " - ", events / 1000 in 8 columns and "k" (events / 1000000 and "M" once events / 1000 is above
// 10000), " Processed, ", two blanks, rejected events in 8 columns, " Rejected. "; a number
// that does not fit its columns is shown as asterisks.  Blank to the end of the field.
void stat_line(std::span<char, 112> message);

// The steps of END before scan_member is lowered: while a marker name is set, deletes the
// marker file; while a segment is attached, detaches and removes the histogram segments; then
// prints "VekHist - Terminando...".
void end_scan();

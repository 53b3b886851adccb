// buf_out.h - packing board data into output_record units and writing them out.
#pragma once

#include <cstdint>
#include <span>

// output_record (32768 bytes, the unit written to tape or to a run's event_file): 16384
// little-endian 16-bit event_stream words, no header.  The data words of successive blocks go in
// back to back, in arrival order, without their count words; a block that does not fit is split
// across two records.  A record written by a flush has zero words after its last data word.
inline constexpr int32_t kRecordWords = 16384;
struct output_record {
  uint16_t words[kRecordWords];
};
static_assert(sizeof(output_record) == 32768, "output_record is 32768 bytes");

// count 0 or more: appends the first count words (at most words.size()) to the output record
// being filled (SFILA's fill pointer) and writes every record as soon as it is full, leaving the
// buffer empty.  count below 0: fills the rest of the record with zero words, writes it, and
// empties the buffer (an empty buffer gives a record of 16384 zero words).
// A record goes to the tape (tape_io) while the tape is the medium (output_to_tape), else to the
// run's event_file (unit kEventFileUnit).  A failed tape write is reported with report_tape_failure
// and counts in neither SFILA's records written nor its tape records.  A failed event_file write leaves
// the file cut back to its whole records and open for appending; the system's text of the
// error goes to the terminal and the log (reportstat), and the first failure after
// buf_out_new_run also through mess_log to the console; only records that reached the file
// count in records written.  The data of a failed record are lost.
void buf_out(std::span<const uint16_t> words, const int32_t& count);

// A new run's output begins: its first failed event_file or tape write is told to the console
// again.
void buf_out_new_run();

// Reports a failed tape write of status (a system error number, 999, or a tape_hand result): the
// first failed write of the run (event_file or tape, since buf_out_new_run) posts the tape error
// line " Tape Error = <status>" through mess_log, so the console hears of it; every later one
// prints it on the terminal only (tape_err).  Cannot fail.
void report_tape_failure(int32_t status);

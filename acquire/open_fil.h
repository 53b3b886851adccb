// open_fil.h - the FILA command and the event_file of each disk run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "acquire/buf_out.h"

// The I/O unit on which the event_file of the current run is open.
inline constexpr int32_t kEventFileUnit = 12;

// event_file (one disk file per run, in the working directory): the run's output_record units,
// each one framed record of 32776 bytes, with no header record:
//   bytes     0-3      record length 32768, signed 32-bit little-endian
//   bytes     4-32771  the output_record
//   bytes 32772-32775  record length 32768 again
// The run-time unit writes the frame; this is the image of one record in the file.
struct event_file_record {
  int32_t length_before;
  output_record record;
  int32_t length_after;
};
static_assert(sizeof(event_file_record) == 32776, "an event_file record is 32776 bytes");
static_assert(offsetof(event_file_record, record) == 4, "the data follow the length word");

// code := 0 first.  With "FILA" as field 1 of ML01: the output goes off with a blank name and no
// medium; a root (the first 20 characters of fields 2 to 6 side by side, stored in F_ROOT) whose
// field 2 has a word in its first four characters chooses the disk as medium and switches the
// output on with the root as name, whatever the root reads ("TAPE" too).
// With any other field 1 (RUN), when the output is on and the disk is the medium: closes the last
// event_file and creates the run's new one, named root + run number + ".fil" (a root of more
// than 13 characters cut to 13, a run number above 9999 reset to 1, each with its message),
// posts " ** File <name> Has been Opened" and sets the output on; records written and the fill
// pointer := 0.  A file that exists or cannot be created gives code 7; the output stays on for
// the next RUN.
void open_fil(int32_t& code);

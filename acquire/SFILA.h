// SFILA.h - the output state of the runs and the run_header of tape runs.
#pragma once

#include <cstddef>
#include <cstdint>

// run_header (256 bytes, one tape block at the start of every run written to tape):
//   bytes   0- 47  zero
//   bytes  48- 87  run title, 40 characters as typed (zero until a RUN first sets a title)
//   bytes  88-127  zero
//   bytes 128-131  run number, signed 32-bit little-endian
//   bytes 132-255  zero
struct run_header {
  char zero_head[48];
  char title[40];
  char zero_middle[40];
  int32_t run_number;
  char zero_tail[124];
};
static_assert(sizeof(run_header) == 256, "run_header is 256 bytes");
static_assert(offsetof(run_header, title) == 48 && offsetof(run_header, run_number) == 128,
              "run_header field offsets");

// SFILA (356 bytes), all zero bytes at start:
//   offset   0  output name      80 characters: "TAPE" blank-padded while the tape is the medium,
//                                the run's event_file name while a disk file is, blanks after
//                                FILA without a root or a failed MOUN
//   offset  80  output on        signed 32-bit: 1 = the run's data are written
//   offset  84  run number       signed 32-bit: the current or last run
//   offset  88  records written  signed 32-bit: output_record units written in the run
//   offset  92  fill pointer     signed 32-bit: 16-bit words already in the record being filled
//   offset  96  tape records     signed 32-bit: output_record units written to tape since MOUN
//   offset 100  header           the run_header of the run
struct SFILA_t {
  char output_name[80];
  int32_t output_on;
  int32_t run_number;
  int32_t records_written;
  int32_t fill;
  int32_t tape_records;
  run_header header;
};
static_assert(sizeof(SFILA_t) == 356, "SFILA is 356 bytes");

// The output name shown while the tape is the medium of the runs.
inline constexpr char kTapeOutputName[] = "TAPE";

extern SFILA_t SFILA;

// The medium of the runs' data: the one that the last of FILA (the disk with a root, none
// without), MOUN and TAPE ON (the tape) chose; none at start.  A run goes whole to it: run_header,
// records and file mark to the tape, or records to the run's event_file.  Kept apart from the
// output name, which FILA may set to any root, "TAPE" too.
enum class Medium { none, disk, tape };

// Chooses the medium of the next runs.  Cannot fail.
void choose_medium(Medium medium);
// True while the tape is the medium.  Cannot fail.
bool output_to_tape();
// True while the disk is the medium (FILA gave a root).  Cannot fail.
bool disk_output();

// vekhistlib.h - the loader of compiled histogram programs (mil_file) and its records.
//
// A mil_file is a sequential file of records, each framed by its 32-bit little-endian byte
// length before and after the data.  The loader takes the first 256 bytes of every record it
// reads (64 32-bit words or 128 16-bit words, little-endian) and passes over the rest; a record
// shorter than 256 bytes is a read failure.  Record order:
//   1                          header (64 signed 32-bit words, numbered from 1)
//   4 / 11 / 4                 dropped when header word 16 / 17 / 18 is above 0
//   header word 7  (JHPREC)    the JHP table
//   header word 8  (MILREC)    the program, 128 half-words per record, into MMM from word 1
//   header word 9  (GATREC)    gate tables, into MMM from word IGATOF + 1 (header word 12)
//   header word 10 (MAPREC)    map tables, into MMM from word IMAPOF + 1 (header word 13)
// Header word 20 holds "SCAN" (bytes 76-79) in a file made for histogramming, word 11 (LY) at
// most 1023, word 1 the parameters per event, word 5 the size of the his_file in 16384-byte units.
//
// In the file every operand is byte-based: a parameter is a byte offset into the event's
// parameter array, a distance or table offset a count of bytes, a list length is stored
// negated.  chilcon turns them in place into 1-based parameter numbers, word distances and
// positive lengths, as the interpreter of the scan program reads them.
//
// The routines report through the program's message routine mess_log, which every program that
// links this module supplies, and read the program's file table DML1 (luget).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/hist/tallyfetch.h"

// MMM, the loaded program store: 131072 signed 16-bit words, word k (1-based) at word[k - 1].
// Program from word 1, gate tables from IGATOF + 1, map tables from IMAPOF + 1.
inline constexpr int32_t kProgramWords = 131072;
struct MMM_t {
  int16_t word[kProgramWords];
};
static_assert(sizeof(MMM_t) == 262144, "MMM is 131072 half-words");
extern MMM_t MMM;

// YYY, the name of the mil_file: 80 characters, blank-padded (trailing blanks are not part of
// the name).
struct YYY_t {
  char name[80];
};
static_assert(sizeof(YYY_t) == 80, "YYY is 80 characters");
extern YYY_t YYY;

// MREC, the record counter of the mil_file: set to 1 by milopen; nothing reads it.
extern int32_t MREC;

// DML1, the file table (1772 bytes), slots 1 to 20; defined by each program that links luget:
//   offset    0  file names          20 x 80 characters
//   offset 1600  file type words     20 x 4 characters ("his " marks a histogram file set)
//   offset 1680  unit or descriptor  20 x 32-bit
//   offset 1760  command-input unit  32-bit
//   offset 1764  spare word          32-bit
//   offset 1768  console unit        32-bit
struct DML1_t {
  char file_name[20][80];
  char file_type[20][4];
  int32_t unit[20];
  int32_t command_input_unit;
  int32_t spare;
  int32_t console_unit;
};
static_assert(sizeof(DML1_t) == 1772, "DML1 is 1772 bytes");
extern DML1_t DML1;

// The program's message routine: posts the message of LLL (supplied by each program).
void mess_log(const int32_t& terminal, const int32_t& log);

// Header words (1-based) that the loader and the scan program read.
inline constexpr int32_t kMilHeaderWords = 64;
inline constexpr int32_t kMilRecordBytes = 256;
inline constexpr int32_t kMilUnit = 10;  // the I/O unit of the open mil_file

// Op codes of the compiled program (op code 16 ends it).
inline constexpr int16_t kEndProgram = 16;
inline constexpr int16_t STPAR = 17;
inline constexpr int16_t LDPAR = 18;
inline constexpr int16_t SHIFT = 19;
inline constexpr int16_t ADPAR = 20;
inline constexpr int16_t MULC = 21;
inline constexpr int16_t RLIST = 22;
inline constexpr int16_t RTAB2 = 23;
inline constexpr int16_t AXIS1 = 24;
inline constexpr int16_t AXISN = 25;
inline constexpr int16_t INCHW = 26;
inline constexpr int16_t INCFW = 27;
inline constexpr int16_t LDCON = 28;
inline constexpr int16_t MAPLU = 29;
inline constexpr int16_t GATE = 30;
inline constexpr int16_t JUMP = 31;
inline constexpr int16_t ENDEV = 32;
inline constexpr int16_t BITST = 33;
inline constexpr int16_t JTAB = 34;

// Opens the file named in YYY as unit 10 (existing, sequential, framed records, read-only) and
// sets MREC to 1.  Status 0, or 1 after logging " ERROR TRYING TO OPEN MIL-FILE - ZSTAT = " with
// the run time's open status in upper-case hexadecimal in 8 columns through mess_log.
void milopen(int32_t& status);

// Reads the next record of unit 10 into buffer (its first 256 bytes; the rest of a longer record
// is passed over).  End of file, a record shorter than 256 bytes (status 67) or any I/O error
// logs "ERROR READING IN MIL-FILE - IOS =" with the status in 4 columns through mess_log; the
// buffer then holds what the failed read left in it.  Never reads or writes past the buffer.
void redmil(std::span<std::byte, kMilRecordBytes> buffer);

// Converts the operands of the program in MMM in place, walking the instructions from word 1
// while the op code's word is at most nw; an op code outside 17 to 34 ends the walk.  The walk
// also ends, leaving the rest unconverted, at an instruction that would reach past word 131072
// and at a JTAB whose list length (from the last RLIST, RTAB2 or GATE) is negative.  Reports
// nothing.
void chilcon(const int32_t& nw);

// Maps a unit code ("    ", "N   ", "O   ", "P   ", "Q   ", "R   " or "S   ") to its DML1 slot
// s (8, 8, 10, 18, 12, 14, 16): kind := the slot's file-type word; unit := the slot's unit word
// when that word is "his ", else s; next := s + 1; status 0.  Any other code: status 1, kind
// blank, unit and next unchanged.
void luget(std::span<const char, 4> code, int32_t& unit, int32_t& next, std::span<char, 4> kind,
           int32_t& status);


// tallyfetch under the name the scan program calls it by: the same arguments and behaviour.
void tallyfetchd(const int32_t& lud, const int32_t& luh, const int32_t& id,
                 std::span<const int32_t> idx, const int32_t& nch, std::span<int16_t> idat,
                 int32_t& status);

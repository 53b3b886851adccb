// tallyfetch.h - the histogram reader: DIR and the channels of one histogram of a file set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// DIR, the directory fields of one histogram (88 signed 32-bit words, numbered from 1).  Header
// words are the 32-bit words of drr_file record 1; entry half-words and entry words those of the
// histogram's drr_entry, numbered from 1; 16-bit fields are sign-extended.
//   words  1-4   header7_10    header words 7 to 10
//   word   5     header11      header word 11
//   word   6     header12      header word 12
//   words  7-10  group1        entry half-words 3-6 (first per-dimension group)
//   words 11-14  length        dimension lengths: word 11 is entry half-word 11 for one
//                              dimension, else highest - lowest + 1 of dimension 1 (0 below one
//                              dimension); words 12-14 highest - lowest + 1 of dimensions 2-4,
//                              0 for a dimension the histogram does not have
//   word  15     dimensions    number of dimensions
//   word  16     halfwords     half-words per channel
//   word  17     size          the histogram's length in half-words: word 16 times the product
//                              of highest - lowest + 1 over its dimensions
//   word  18     word18        not set
//   word  19     offset        0-based half-word offset in the his_file (entry word 12)
//   word  20     header5       header word 5
//   word  21     histograms    header word 4, the number of histograms as stored
//   words 22-25  group2        entry half-words 7-10
//   words 26-29  group3        entry half-words 11-14
//   words 30-33  lowest        lowest stored channel of dimensions 1-4
//   words 34-37  highest       highest stored channel of dimensions 1-4
//   words 38-41  entry19_22    entry words 19-22
//   words 42-61  header13_32   header words 13-32
//   words 62-71  entry23_32    entry words 23-32
//   words 72-77  entry13_18    entry words 13-18
//   words 78-87  message       40-character text of a failing hisio call, unchanged otherwise
//   word  88     word88        not set
struct DIR_t {
  int32_t header7_10[4];
  int32_t header11;
  int32_t header12;
  int32_t group1[4];
  int32_t length[4];
  int32_t dimensions;
  int32_t halfwords;
  int32_t size;
  int32_t word18;
  int32_t offset;
  int32_t header5;
  int32_t histograms;
  int32_t group2[4];
  int32_t group3[4];
  int32_t lowest[4];
  int32_t highest[4];
  int32_t entry19_22[4];
  int32_t header13_32[20];
  int32_t entry23_32[10];
  int32_t entry13_18[6];
  char message[40];
  int32_t word88;
};
static_assert(sizeof(DIR_t) == 88 * 4, "DIR is 88 words");
static_assert(offsetof(DIR_t, size) == 16 * 4 && offsetof(DIR_t, offset) == 18 * 4 &&
                  offsetof(DIR_t, header13_32) == 41 * 4 && offsetof(DIR_t, message) == 77 * 4,
              "DIR words at their numbers");

extern DIR_t DIR;

// Reads the directory of the file set on unit lud (descriptor luh) afresh and fills DIR: the
// header words always, the entry words when id >= 1 (id <= 0 asks for the header only).  nch
// channels go to idat (room for nch x half-words per channel), nch 0 asks for DIR only:
//   - one dimension: idx[0] is the first channel wanted, numbered so that 1 is channel number
//     0; the window may reach outside the stored range, whose channels come out as 0;
//   - other dimensions: one index per dimension relative to the stored range (1 = the lowest
//     stored channel), read as a straight run by hisio.
// status: 0 or the hisio status 1 to 6 (its text in DIR.message); 2 also when idat cannot hold
// the window.  Logs nothing itself.
void tallyfetch(const int32_t& lud, const int32_t& luh, const int32_t& id,
                std::span<const int32_t> idx, const int32_t& nch, std::span<int16_t> idat,
                int32_t& status);

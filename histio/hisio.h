// hisio.h - the histogram directory (drr_file) and the channels of one histogram.
//
// A histogram file set is a his_file of 16-bit half-words and a drr_file that names each
// histogram by a 32-bit ID and says where its channels lie.  Both are little-endian.
//
// his_file: 512-byte records; record k holds half-words 256(k-1)+1 to 256k (1-based).  A
// histogram starts at the 0-based half-word offset of its drr_entry; its channels follow with
// dimension 1 varying fastest, 1 half-word each (16-bit channels) or 2 (32-bit, low half first).
//
// drr_file: direct access, 128-byte records:
//   record 1            drr_header
//   records 2 to N+1    one drr_entry each; the entry of the ID at list position p is record p+1
//   records N+2 on      the ID list, (N+31)/32 records of 32 signed 32-bit IDs
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int32_t kDrrRecordBytes = 128;
inline constexpr int32_t kHisRecordBytes = 512;
inline constexpr int32_t kHisioMaxHistograms = 6144;
inline constexpr char kDrrMagic[12] = {'P', 'A', 'V', 'R', 'O', 'D', 'I', 'R', '0', '0', '0', '1'};

// drr_file record 1 (128 bytes); header words are its 32-bit words numbered from 1:
//   offset  0  magic       "PAVRODIR0001" (header words 1-3)
//   offset 12  histograms  number of histograms N (header word 4)
//   offset 16  words       header words 5 to 32, passed on to callers
struct drr_header {
  char magic[12];
  int32_t histograms;
  int32_t words[28];
};
static_assert(sizeof(drr_header) == kDrrRecordBytes, "drr_file header record is 128 bytes");

// drr_entry (128 bytes, one histogram); entry half-words and words numbered from 1:
//   offset  0  dimensions      1 to 4 (half-word 1)
//   offset  2  halfwords       half-words per channel, 1 or 2 (half-word 2)
//   offset  4  group1[4]       per-dimension values (half-words 3-6)
//   offset 12  group2[4]       per-dimension values (half-words 7-10)
//   offset 20  group3[4]       per-dimension values (half-words 11-14); group3[0] is the length
//                              that the histogram reader reports for one dimension
//   offset 28  lowest[4]       lowest stored channel of each dimension (half-words 15-18)
//   offset 36  highest[4]      highest stored channel of each dimension (half-words 19-22)
//   offset 44  offset          0-based half-word offset in the his_file (entry word 12)
//   offset 48  words[20]       entry words 13 to 32, passed on to callers
// LENG(k) = highest - lowest + 1 (32-bit arithmetic); index 1 of a dimension is its lowest
// stored channel.
struct drr_entry {
  int16_t dimensions;
  int16_t halfwords;
  int16_t group1[4];
  int16_t group2[4];
  int16_t group3[4];
  int16_t lowest[4];
  int16_t highest[4];
  int32_t offset;
  int32_t words[20];
};
static_assert(sizeof(drr_entry) == kDrrRecordBytes, "drr_entry is 128 bytes");
static_assert(offsetof(drr_entry, lowest) == 28 && offsetof(drr_entry, highest) == 36 &&
                  offsetof(drr_entry, offset) == 44 && offsetof(drr_entry, words) == 48,
              "drr_entry fields at their file offsets");

// Statuses of hisio and their 40-character texts (hisio_errors[status - 1]).
inline constexpr int32_t kHisioNoId = 1;
inline constexpr int32_t kHisioBadChannel = 2;
inline constexpr int32_t kHisioDirectoryError = 3;
inline constexpr int32_t kHisioReadError = 4;
inline constexpr int32_t kHisioWriteError = 5;
inline constexpr int32_t kHisioBadMode = 6;
extern const std::array<std::array<char, 40>, 6> hisio_errors;

// One call on the directory of unit lud (direct access, 128-byte records; 1-20 to have a flag
// in SHAREDMEM) and the his_file on descriptor luh.  mode:
//   "INIT"  reads the header and the ID list afresh; ihed := the header record.  Also done
//           first, whatever the mode, on the first call of the process.
//   "DIR "  idat := n = min(nch, histograms) as a 32-bit value, then the first n IDs as 32-bit
//           values (low half first); n is further held to what idat has room for.
//   "READ"  ihed := the entry of id; when nch >= 1, idat := h * nch half-words (h the half-words
//           per channel) from the channel at idx (one 1-based index per dimension), from the
//           hisspace that unit lud watches (opened on shared memory, or its SHAREDMEM flag set)
//           while the space holds the set the unit was opened on (fetch_shared in tallyfiles.h:
//           otherwise this fetch reads the his_file that tallyfiles keeps for the unit, the first
//           such fetch with its two lines), else from the his_file (luh, or that kept one when
//           luh is negative).
//   "RITE"  as READ, but writes idat to the his_file (never to shared memory), keeping every
//           half-word outside the run.
// status: 0, or 1 no such ID, 2 an index outside 1..LENG(k) or a run that idat cannot hold,
// 3 directory unreadable (run-time text posted) or bad magic, 4 data read failed (also a run
// outside the attached space), 5 data write failed, 6 unknown mode.  On failure msger := the
// status's text; on success msger is left alone.  More than 6144 histograms: a message is
// posted and only the first 6144 are served.
void hisio(std::span<const char, 4> mode, const int32_t& lud, const int32_t& luh, const int32_t& id,
           std::span<const int32_t> idx, const int32_t& nch, std::span<int32_t, 32> ihed,
           std::span<int16_t> idat, int32_t& status, std::span<char, 40> msger);

// initum.cpp - loading the compiled histogram program of HAC.
//
// The header is checked before anything else is read or changed: a file that is not a
// histogramming program, or that would not fit the scan program's stores (the image in the
// 64 MiB space, the JHP table in VVV, the parameters in the param_array, every program, gate
// and map record inside MMM), is refused whole, so the program, the decoder set-up and the
// image size of the last good HAC stay as they were.  The header's counts are taken into locals
// first: the records skipped after it are read into the header buffer.

#include "scan/initum.h"

#include <cstring>
#include <span>
#include <string_view>

#include "lib/hist/vekhistlib.h"
#include "lib/postnote.h"
#include "platform/iounits.h"
#include "scan/load_his.h"
#include "scan/mess_log.h"

HHH_t HHH{};
VVV_t VVV{};

namespace {

constexpr char kImproperType[] = "IMPROPER .MIL-TYPE FOR HISTOGRAMMING TASK";
constexpr char kBeyondLimits[] = "MIL-FILE EXCEEDS THE LIMITS OF THE SCAN PROGRAM";

constexpr int32_t kWordsPerRecord = kMilRecordBytes / 2;  // 128 half-words
constexpr int32_t kHalfWordsPerUnit = 8192;               // 16384 bytes
constexpr int32_t kLargestLy = 1023;

// The header record, kept between calls.
int32_t header[kMilHeaderWords];

// Header word k (1-based).
int32_t H(int k) { return header[k - 1]; }

std::span<std::byte, kMilRecordBytes> header_bytes() {
  return std::as_writable_bytes(std::span<int32_t, kMilHeaderWords>(header));
}

// True when count records of 128 words from word first + 1 of MMM stay inside it (a count of 0
// or below reads nothing and always fits).
bool fits_program_store(int64_t first, int64_t count) {
  if (count <= 0) return true;
  return first >= 0 && first + count * kWordsPerRecord <= kProgramWords;
}

// count records of 128 half-words into MMM from word first + 1.
void read_into_program_store(int64_t first, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    std::span<int16_t, kWordsPerRecord> words(MMM.word + first + int64_t{i} * kWordsPerRecord,
                                              kWordsPerRecord);
    redmil(std::as_writable_bytes(words));
  }
}

}  // namespace

void initum(int32_t& status) {
  status = 0;
  // A header that cannot be read must not pass as the previous load's header.
  std::memset(header, 0, sizeof header);
  redmil(header_bytes());

  const bool scan_type = std::memcmp(&header[19], "SCAN", 4) == 0 && H(11) <= kLargestLy;
  if (!scan_type) {
    log_text(kImproperType);
    rt::unit_close(kMilUnit);
    status = 1;
    return;
  }

  const int32_t npar = H(1);
  const int32_t units = H(5);
  const int32_t jhp_records = H(7);
  const int32_t program_records = H(8);
  const int32_t gate_records = H(9);
  const int32_t map_records = H(10);
  const int32_t gate_offset = H(12);
  const int32_t map_offset = H(13);
  const bool skip_nban = H(16) > 0;
  const bool skip_ngset = H(17) > 0;
  const bool skip_ngxn = H(18) > 0;

  const bool fits = npar <= kMaxParameters && units >= 0 && units <= kMaxImageUnits &&
                    jhp_records <= kMaxJhpRecords && fits_program_store(0, program_records) &&
                    fits_program_store(gate_offset, gate_records) &&
                    fits_program_store(map_offset, map_records);
  if (!fits) {
    log_text(kBeyondLimits);
    rt::unit_close(kMilUnit);
    status = 1;
    return;
  }

  HHH.npar = npar;
  HHH.half4 = H(4) / 2;
  HHH.word3 = H(3);
  XXX.words = units * (kHalfWordsPerUnit / 2);
  XXX.records = units * (kHalfWordsPerUnit / 256);

  constexpr int kNbanRecords = 4;
  constexpr int kNgsetRecords = 11;
  constexpr int kNgxnRecords = 4;
  const int skipped = (skip_nban ? kNbanRecords : 0) + (skip_ngset ? kNgsetRecords : 0) +
                      (skip_ngxn ? kNgxnRecords : 0);
  for (int i = 0; i < skipped; ++i) redmil(header_bytes());

  for (int32_t i = 0; i < jhp_records; ++i) redmil(std::span<std::byte, 256>(VVV.jhp));

  std::memset(MMM.word, 0, sizeof MMM.word);
  read_into_program_store(0, program_records);
  read_into_program_store(gate_offset, gate_records);
  read_into_program_store(map_offset, map_records);

  rt::unit_close(kMilUnit);
  HHH.twice = HHH.half4 * 2;
  const int32_t program_words = program_records > 0 ? program_records * kWordsPerRecord : 0;
  chilcon(program_words);
}

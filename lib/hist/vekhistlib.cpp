// vekhistlib.cpp - the loader of compiled histogram programs: milopen, redmil, chilcon, luget,
// and tallyfetchd, the histogram reader under its second entry name.
//
// The loader reads a mil_file record by record on unit 10 (the scan program drives it, one
// redmil per record) and converts the loaded program in MMM once per load.  Invariants:
//   - redmil never stores more than the 256 bytes of its buffer, whatever length a record's
//     frame claims (the run-time layer reads at most the buffer and skips the rest);
//   - chilcon touches only words 1 to 131072 of MMM: an instruction whose words would reach
//     past the store ends the walk before anything of it is converted;
//   - chilcon always ends: every instruction it converts advances the walk by at least two
//     words, and a JTAB with a negative list length (which would not advance it) ends the walk.
// Converting twice would halve the operands twice, so the program is read from its file anew
// before every conversion.

#include "lib/hist/vekhistlib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "lib/postnote.h"
#include "platform/iounits.h"

MMM_t MMM{};
YYY_t YYY = [] {
  YYY_t name{};
  std::memset(name.name, ' ', sizeof name.name);
  return name;
}();
int32_t MREC = 0;

namespace {

constexpr char kOpenFailed[] = " ERROR TRYING TO OPEN MIL-FILE - ZSTAT = ";
constexpr char kReadFailed[] = "ERROR READING IN MIL-FILE - IOS =";

// The run time's status for a record shorter than the loader's 256 bytes.
constexpr int32_t kIosShortRecord = 67;

// Puts text into the message of LLL, blank to its end, and logs it.
void log_message(std::string_view text) {
  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.message, text.data(), std::min(text.size(), sizeof LLL.message));
  mess_log(LLL.terminal_unit, LLL.log_unit);
}

// Word k (1-based) of MMM; the caller keeps k within 1 to 131072.
int16_t& word(int64_t k) { return MMM.word[k - 1]; }

// A byte offset halved toward zero in 16-bit arithmetic.
void halve(int64_t k) { word(k) = static_cast<int16_t>(word(k) / 2); }

// A byte offset into the parameter array turned into a 1-based parameter number.
void to_parameter(int64_t k) { word(k) = static_cast<int16_t>(word(k) / 2 + 1); }

// Words k and k + 1, low half first, halved toward zero as one signed 32-bit value.
void halve_pair(int64_t k) {
  uint32_t bits = static_cast<uint16_t>(word(k)) | uint32_t{static_cast<uint16_t>(word(k + 1))} << 16;
  int32_t halved = static_cast<int32_t>(bits) / 2;
  word(k) = static_cast<int16_t>(halved & 0xFFFF);
  word(k + 1) = static_cast<int16_t>(static_cast<uint32_t>(halved) >> 16);
}

// The list length word of RLIST and RTAB2, stored negated, made positive; it becomes L.
int32_t negate_length(int64_t k) {
  word(k) = static_cast<int16_t>(-word(k));
  return word(k);
}

}  // namespace

void milopen(int32_t& status) {
  status = 0;
  MREC = 1;
  std::string_view name(YYY.name, sizeof YYY.name);
  std::size_t last = name.find_last_not_of(' ');
  name = last == std::string_view::npos ? std::string_view() : name.substr(0, last + 1);
  rt::OpenSpec spec{rt::FileStatus::Old, rt::Access::Sequential, rt::Form::Unformatted, 0, true};
  int32_t zstat = rt::unit_open(kMilUnit, name, spec);
  if (zstat == rt::kIosOk) return;
  char text[sizeof kOpenFailed + 8];
  std::snprintf(text, sizeof text, "%s%8X", kOpenFailed, static_cast<unsigned>(zstat));
  log_message(text);
  status = 1;
}

void redmil(std::span<std::byte, kMilRecordBytes> buffer) {
  int32_t got = 0;
  int32_t ios = rt::unit_read_record(kMilUnit, buffer, got);
  if (ios == rt::kIosOk && got < kMilRecordBytes) ios = kIosShortRecord;
  if (ios == rt::kIosOk) return;
  char text[sizeof kReadFailed + 12];
  std::snprintf(text, sizeof text, "%s%4d", kReadFailed, static_cast<int>(ios));
  log_message(text);
}

void chilcon(const int32_t& nw) {
  int32_t list_length = 0;  // L: from the last RLIST, RTAB2 or GATE, for the next JTAB
  int64_t p = 1;
  while (p <= nw && p <= kProgramWords) {
    int64_t length = 0;
    switch (word(p)) {
      case STPAR: case LDPAR: case SHIFT: case ADPAR: case MULC: case LDCON: case JUMP:
        length = 2;
        break;
      case RLIST: case MAPLU: length = 8; break;
      case RTAB2: length = 12; break;
      case AXIS1: case AXISN: case GATE: case BITST: length = 6; break;
      case INCHW: case INCFW: length = 4; break;
      case ENDEV:
        if (p + 1 > kProgramWords) return;
        length = word(p + 1) > 3 ? 4 : 2;
        break;
      case JTAB:
        if (list_length < 0) return;
        length = list_length % 2 == 0 ? list_length + 2 : list_length + 1;
        break;
      default:
        return;
    }
    if (p + length - 1 > kProgramWords) return;

    switch (word(p)) {
      case STPAR: case LDPAR: case ADPAR:
        to_parameter(p + 1);
        break;
      case RLIST:
        to_parameter(p + 1);
        halve(p + 2);
        halve(p + 3);
        list_length = negate_length(p + 5);
        halve_pair(p + 6);
        break;
      case RTAB2:
        to_parameter(p + 1);
        halve(p + 2);
        halve(p + 3);
        list_length = negate_length(p + 5);
        to_parameter(p + 7);
        halve_pair(p + 10);
        break;
      case AXIS1: case AXISN:
        halve(p + 1);
        to_parameter(p + 3);
        break;
      case MAPLU:
        to_parameter(p + 1);
        halve(p + 2);
        halve(p + 3);
        halve_pair(p + 6);
        break;
      case GATE:
        to_parameter(p + 1);
        halve(p + 2);
        halve(p + 3);
        list_length = static_cast<int16_t>(word(p + 4) + 1);
        break;
      case JUMP:
        halve(p + 1);
        break;
      case BITST:
        to_parameter(p + 1);
        halve(p + 2);
        halve(p + 3);
        halve(p + 4);
        break;
      case JTAB:
        for (int64_t k = p + 1; k <= p + list_length; ++k) halve(k);
        break;
      default:  // SHIFT, MULC, INCHW, INCFW, LDCON, ENDEV: nothing to convert
        break;
    }
    p += length;
  }
}

void luget(std::span<const char, 4> code, int32_t& unit, int32_t& next, std::span<char, 4> kind,
           int32_t& status) {
  struct Slot {
    char code;
    int32_t slot;
  };
  static constexpr Slot kSlots[] = {{' ', 8},  {'N', 8},  {'O', 10}, {'P', 18},
                                    {'Q', 12}, {'R', 14}, {'S', 16}};
  status = 0;
  std::memset(kind.data(), ' ', kind.size());
  if (code[1] != ' ' || code[2] != ' ' || code[3] != ' ') {
    status = 1;
    return;
  }
  for (const Slot& entry : kSlots) {
    if (entry.code != code[0]) continue;
    const int32_t s = entry.slot;
    std::memcpy(kind.data(), DML1.file_type[s - 1], kind.size());
    unit = std::string_view(kind.data(), kind.size()) == "his " ? DML1.unit[s - 1] : s;
    next = s + 1;
    return;
  }
  status = 1;
}

void tallyfetchd(const int32_t& lud, const int32_t& luh, const int32_t& id,
                 std::span<const int32_t> idx, const int32_t& nch, std::span<int16_t> idat,
                 int32_t& status) {
  tallyfetch(lud, luh, id, idx, nch, idat, status);
}

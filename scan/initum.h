// initum.h - loading the compiled histogram program of HAC, and the records it fills.
#pragma once

#include <cstddef>
#include <cstdint>

// HHH, taken from the mil_file header (seven signed 32-bit words):
//   word 1  npar        parameters per event (header word 1), read by pvsetup
//   word 2  half4       header word 4 / 2
//   word 3  twice       twice word 2, set once the program records are loaded
//   word 4  word3       header word 3
//   words 5-7           not set
struct HHH_t {
  int32_t npar;
  int32_t half4;
  int32_t twice;
  int32_t word3;
  int32_t unset[3];
};
static_assert(sizeof(HHH_t) == 28, "HHH is seven words");
extern HHH_t HHH;

// VVV, the JHP record of the mil_file (256 bytes); nothing reads it.
struct VVV_t {
  std::byte jhp[256];
};
static_assert(sizeof(VVV_t) == 256, "VVV is one 256-byte record");
extern VVV_t VVV;

// Limits of a mil_file that the scan program takes: the image fits the 64 MiB histogram space,
// one JHP record, the parameters fit the param_array, every record lies inside MMM.
inline constexpr int32_t kMaxImageUnits = 4096;  // header word 5, 16384-byte units
inline constexpr int32_t kMaxJhpRecords = 1;
inline constexpr int32_t kMaxParameters = 512;

// Reads the header and the program of the mil_file that milopen has opened on unit 10 into HHH,
// VVV, MMM (cleared first) and the image size of XXX, closes the file and converts the program
// (chilcon).  status 0 when the program is loaded.  status 1, after logging
// "IMPROPER .MIL-TYPE FOR HISTOGRAMMING TASK" (header word 20 not "SCAN" or word 11 above 1023)
// or "MIL-FILE EXCEEDS THE LIMITS OF THE SCAN PROGRAM" (a limit above broken, header word 5
// below 0, or gate or map records at a negative offset) through mess_log: nothing but the header
// is read, the file is closed and HHH, MMM and XXX keep what they held.  A record count below 0
// reads no record.  Read failures are logged by redmil and the
// load goes on with what the buffer holds.
void initum(int32_t& status);

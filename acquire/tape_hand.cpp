// tape_hand.cpp - one operation on the tape drive.
//
// The drive is opened once per MOUN and stays open until the next MOUN or the end of the
// program.  A tape drive takes one open at a time, so a MOUN first closes the descriptor that
// an earlier MOUN opened; without that, a tape dismounted with DISM could never be mounted again
// in the same program.  TAPE holds 0 before the first MOUN, which is a valid descriptor number
// (standard input), so whether there is a drive to close is kept here, not read from TAPE.

#include "acquire/tape_hand.h"

#include <cstring>
#include <span>

#include "acquire/TAPE.h"
#include "lib/nulseal.h"
#include "support/mt.h"

namespace {

constexpr char kDrive[] = "/dev/st0";
constexpr int32_t kDriveField = 20;
constexpr int32_t kVariableBlocks = 0;
constexpr int32_t kOneMark = 1;

bool drive_open = false;

int32_t mount() {
  if (drive_open) mt_close_(TAPE.descriptor);
  char name[kDriveField + 1] = {};  // the field and room for the NUL of a full name
  std::memset(name, ' ', kDriveField);
  std::memcpy(name, kDrive, sizeof kDrive - 1);
  nulseal(std::span<char>(name, kDriveField));
  mt_openrw_(name, TAPE.descriptor);
  drive_open = TAPE.descriptor >= 0;
  int32_t status = 0;
  mt_blk_(TAPE.descriptor, kVariableBlocks, status);
  return status;
}

// Spaces forward mark by mark until the driver refuses; whatever stops it counts as success.
int32_t to_end_of_data() {
  int32_t status = 0;
  do {
    mt_ff_(TAPE.descriptor, kOneMark, status);
  } while (status == 0);
  return 0;
}

}  // namespace

int32_t tape_hand(std::string_view word) {
  const std::string_view w = word.substr(0, word.find_last_not_of(' ') + 1);
  int32_t status = -1;
  if (w == "MOUN") {
    status = mount();
  } else if (w == "EOF") {
    mt_weof_(TAPE.descriptor, status);
  } else if (w == "BOT") {
    status = to_end_of_data();
  } else if (w == "REW") {
    mt_rew_(TAPE.descriptor, status);
  } else if (w == "SKIP") {
    mt_ff_(TAPE.descriptor, kOneMark, status);
  } else if (w == "BACK") {
    mt_bf_(TAPE.descriptor, kOneMark, status);
  } else if (w == "DISM") {
    mt_rewul_(TAPE.descriptor, status);
  }
  return status + kTapeOk;
}

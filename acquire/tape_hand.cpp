// tape_hand.cpp - one operation on the tape drive.
//
// The drive is opened once per MOUN and stays open until the program ends.  "/dev/st0" is the
// rewinding device: closing it rewinds the tape, and the next run would then be written over the
// first.  So a MOUN that finds the drive still open with its tape loaded keeps that descriptor
// and leaves the tape where it is; only after DISM, or when the open drive no longer takes a
// request (its tape taken out by hand, another tape put in), is the descriptor closed and the
// drive opened anew; that close rewinds no tape of a run: the drive has none, or one just put in.  TAPE
// holds 0 before the first MOUN, which is a valid descriptor number (standard input), so whether
// there is a drive to close is kept here, not read from TAPE.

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

bool drive_open = false;  // TAPE holds a descriptor of the drive
bool unloaded = false;    // DISM has rewound and unloaded the tape since the open

int32_t mount() {
  int32_t status = 0;
  if (drive_open && !unloaded) {
    // Setting the block size moves no tape; when the drive takes it, its tape is still loaded.
    mt_blk_(TAPE.descriptor, kVariableBlocks, status);
    if (status == 0) return status;
  }
  if (drive_open) mt_close_(TAPE.descriptor);
  char name[kDriveField + 1] = {};  // the field and room for the NUL of a full name
  std::memset(name, ' ', kDriveField);
  std::memcpy(name, kDrive, sizeof kDrive - 1);
  nulseal(std::span<char>(name, kDriveField));
  mt_openrw_(name, TAPE.descriptor);
  drive_open = TAPE.descriptor >= 0;
  unloaded = false;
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

bool tape_at_beginning() {
  int32_t at = 0;
  int32_t status = 0;
  mt_atbot_(TAPE.descriptor, at, status);
  return status == 0 && at == 1;
}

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
    unloaded = true;
    mt_rewul_(TAPE.descriptor, status);
  }
  return status + kTapeOk;
}

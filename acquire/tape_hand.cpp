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
bool kept = false;        // the last MOUN kept the loaded tape

int32_t mount() {
  int32_t status = 0;
  kept = false;
  if (drive_open && !unloaded) {
    // Setting the block size moves no tape; when the drive takes it, its tape is still loaded.
    mt_blk_(TAPE.descriptor, kVariableBlocks, status);
    kept = status == 0;
    if (kept) return status;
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

}  // namespace

bool tape_kept_at_mount() { return kept; }

int32_t tape_position() {
  int32_t block = -1;
  int32_t status = 0;
  mt_tell_(TAPE.descriptor, block, status);
  return block;
}

namespace {

// What one forward spacing over a file mark met.
struct Spacing {
  int32_t status = 0;       // the spacing's: 0, or -1 when the driver refused it
  bool missing = false;     // it passed data at the end that no file mark ends
  int32_t mark_status = 0;  // the mark then written there
};

// When the driver refuses the spacing but it still moved the tape, it passed data that no file
// mark ends (a run whose mark failed) and stopped at the end of the data: the mark is written
// there, so that a run added behind it is a tape file of its own.  The drive's position tells it,
// so this holds after a restart too.  A position that cannot be read writes nothing: a mark in the
// wrong place would cut data off.
Spacing space_forward() {
  Spacing s;
  const int32_t before = tape_position();
  mt_ff_(TAPE.descriptor, kOneMark, s.status);
  if (s.status == 0) return s;
  const int32_t after = tape_position();
  if (before < 0 || after <= before) return s;
  s.missing = true;
  mt_weof_(TAPE.descriptor, s.mark_status);
  return s;
}

}  // namespace

int32_t tape_bot(bool& missing) {
  Spacing s;
  do {
    s = space_forward();
  } while (s.status == 0);
  missing = s.missing;
  return missing ? s.mark_status + kTapeOk : kTapeOk;
}

int32_t tape_skip(bool& missing) {
  const Spacing s = space_forward();
  missing = s.missing;
  return (missing ? s.mark_status : s.status) + kTapeOk;
}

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
    bool missing = false;
    return tape_bot(missing);
  } else if (w == "REW") {
    mt_rew_(TAPE.descriptor, status);
  } else if (w == "SKIP") {
    bool missing = false;
    return tape_skip(missing);
  } else if (w == "BACK") {
    mt_bf_(TAPE.descriptor, kOneMark, status);
  } else if (w == "DISM") {
    unloaded = true;
    mt_rewul_(TAPE.descriptor, status);
  }
  return status + kTapeOk;
}

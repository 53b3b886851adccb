// tape_hand.h - one operation on the tape drive.
#pragma once

#include <cstdint>
#include <string_view>

// The status of a tape operation plus 256: 256 is success, 255 a request the driver refused.
inline constexpr int32_t kTapeOk = 256;

// Carries out the operation named by word (3 or 4 characters, compared blank-padded) on TAPE's
// descriptor and returns its status + 256:
//   MOUN  selects variable block size on the drive that an earlier MOUN opened, which leaves its
//         tape where it is; after DISM, before the first MOUN, or when that drive refuses, opens
//         "/dev/st0" for reading and writing into TAPE instead (closing the earlier descriptor)
//         and then selects variable block size; a refused open gives 255
//   EOF   one file mark          BOT   as tape_bot
//   REW   rewinds                SKIP  spaces forward over one file mark
//   BACK  spaces back over one file mark
//   DISM  rewinds and unloads (the descriptor stays open)
// Any other word touches nothing and returns 255.
int32_t tape_hand(std::string_view word);

// True when the drive of TAPE says its tape stands at its beginning (MTIOCGET, GMT_BOT); false
// when it does not or cannot say.
bool tape_at_beginning();

// BOT: spaces forward over file marks until the driver refuses.  When the refused spacing still
// moved the tape (data at the end that no file mark ends), writes one file mark there: marked :=
// true when it did; the result is that mark's status + 256, else 256 whatever stopped the
// spacing.
int32_t tape_bot(bool& marked);

// The drive's logical block address (MTIOCPOS: file marks count as blocks), or -1 when the
// drive of TAPE cannot say.
int32_t tape_position();

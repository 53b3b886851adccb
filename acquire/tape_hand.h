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
//   REW   rewinds                SKIP  as tape_skip
//   BACK  spaces back over one file mark
//   DISM  rewinds and unloads (the descriptor stays open)
// Any other word touches nothing and returns 255.
int32_t tape_hand(std::string_view word);

// True when the last MOUN found the drive open with its tape loaded and kept it where it was;
// false when it opened the drive anew (the tape in it may be another one) or before any MOUN.
bool tape_kept_at_mount();

// True when the drive of TAPE says its tape stands at its beginning (MTIOCGET, GMT_BOT); false
// when it does not or cannot say.
bool tape_at_beginning();

// BOT: spaces forward over file marks until the driver refuses.  When the refused spacing still
// moved the tape, it passed data at the end that no file mark ends (the last run's mark is
// missing): one file mark is written there, missing := true, and the result is that mark's status
// + 256.  Else missing := false and the result is 256, whatever stopped the spacing.
int32_t tape_bot(bool& missing);

// SKIP: spaces forward over one file mark.  When the driver refuses it at the end of the data
// after it passed data that no file mark ends, the mark is written there as BOT writes it:
// missing := true and the result is that mark's status + 256 (256: the tape stands behind the new
// mark, as behind any mark SKIP crosses).  Else missing := false and the result is the spacing's
// status + 256.
int32_t tape_skip(bool& missing);

// The drive's logical block address (MTIOCPOS: file marks count as blocks), or -1 when the
// drive of TAPE cannot say.
int32_t tape_position();

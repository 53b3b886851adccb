// read_fif.h - the board-buffer dump (RFIF n).
#pragma once

#include <cstdint>

// After a 1 s wait reads one block of at most 512 bytes from the board.  A read of 2 bytes or
// less prints " NWR = " and its result on standard output and ends.  Otherwise prints " NWR = "
// and the block's word count (count word / 2), then walks the block's words up to the smaller
// of n (at most 256) and that count, one event at a time (up to and with a 0xFFFF word, at most
// 40 words), and posts each event through mess_log as lines of up to 15 words in hexadecimal; at
// least one event (its first word) is shown.  While acquiring, the block then goes on to the ring
// and the output (pass_on).  Cannot fail.
void read_fif(const int32_t& n);

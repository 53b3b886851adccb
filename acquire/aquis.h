// aquis.h - one read of the board's data endpoint into the transfer area.
#pragma once

#include <cstdint>

// Reads one block of at most 512 bytes from the board into EVENT's transfer area.  A read of
// more than 2 bytes is data: data := 1, AQ1's buffers received grows by 1 and the count word is
// added to byte_sum.  Anything else (nothing, a lone count word, a time-out, a failure): data
// := 0 after a 10 ms sleep.  In both cases EVENT's size := count word / 2 toward zero, never
// more than the data words the reads have delivered.  Cannot fail.
void aquis(int32_t& data, int64_t& byte_sum);

// A block that a display read from the board (bytes, n the read's result) while AQ1 says
// acquiring: when n is above 2 it is copied into EVENT's transfer area (at most 512 bytes),
// counted as aquis counts a block (into the rate's byte sum) and passed on with check_buf, so no
// block read during a run is lost.  Nothing otherwise.  Cannot fail.
void pass_on(const void* bytes, int n);

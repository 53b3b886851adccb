// aquis.cpp - one read of the board's data endpoint into the transfer area.
//
// The board states a block's size in its count word.  The count word is not checked against the
// read, so a count that claims more words than the read brought would pass on words of an older
// block (or past the transfer area): the size is therefore held to the data words the last data
// read delivered, which is never more than the 255 of the area.  A read without data leaves the
// area and that bound as the last block left them.

#include "acquire/aquis.h"

#include <algorithm>
#include <cstring>

#include "acquire/AQ1.h"
#include "acquire/EVENT.h"
#include "acquire/check_buf.h"
#include "acquire/pumpstep.h"
#include "fx2/fx2-iolib.h"
#include "support/ipctool.h"

namespace {

constexpr int32_t kNoDataMicroseconds = 10000;

// Data words that the last read with data delivered after its count word.
int32_t delivered = 0;

// Counts a block of n bytes (above 2) that is in the transfer area.
void count_block(int n, int64_t& byte_sum) {
  ++AQ1.buffers;
  byte_sum += EVENT.count;
  delivered = (n - 2) / 2;
}

}  // namespace

void aquis(int32_t& data, int64_t& byte_sum) {
  const int n = get_fx2buff_(kTransferBytes, &EVENT);
  if (n > 2) {
    data = 1;
    count_block(n, byte_sum);
  } else {
    data = 0;
    usleep_(kNoDataMicroseconds);
  }
  EVENT.size = std::min<int32_t>(EVENT.count / 2, delivered);
}

void pass_on(const void* bytes, int n) {
  if (AQ1.acquiring == 0 || n <= 2) return;
  const int taken = std::min(n, kTransferBytes);
  std::memcpy(&EVENT, bytes, static_cast<std::size_t>(taken));
  count_block(taken, RATE.byte_sum);
  EVENT.size = std::min<int32_t>(EVENT.count / 2, delivered);
  check_buf();
}

// zero.cpp - zeroing the whole histogram image or one histogram.
//
// The range of one histogram comes from its drr_entry, which is outside input: it is zeroed only
// when it lies inside the image that HAC loaded (half-words 1 to 2 x XXX.words), computed in 64
// bits so that no offset or length can wrap into a different range.
//
// The wait before the channels are cleared keeps the event ring served: a reader that slept
// instead would leave the ring full for most of it at the board's top rates, and the blocks
// refused meanwhile would be lost to every histogram, not only to those zeroed.  The blocks
// taken during the wait are decoded before the clear, so a zeroed range holds only what came
// after it, as it would after a plain wait.

#include "scan/zero.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "lib/hist/tallyarena.h"
#include "lib/hist/vekhistlib.h"
#include "lib/postnote.h"
#include "scan/get_input.h"
#include "scan/load_his.h"
#include "scan/mess_log.h"

namespace {

constexpr char kNotOpened[] = "  Arquivo deve ser antes aberto com comando HAC";
constexpr char kNoId[] = "  ID not found in HIS-file";
constexpr char kBadArgument[] = "  Argumento (All/ID) Invalido    ";
constexpr char kOutside[] = "  Histogram outside HIS image - not zeroed";
constexpr char kTooLarge[] = "  HIS muito grande. Vai dar problema...";

constexpr int32_t kDirectoryNotOpen = 3;
constexpr int32_t kIdNotFound = 1;
constexpr int32_t kLargeImageWords = 33554430;
constexpr int32_t kZeroWaitMicroseconds = 20000;

void zero_range(int64_t first, int64_t last) {
  if (XXX.words > kLargeImageWords) std::printf("%s\n", kTooLarge);
  ring_serve(kZeroWaitMicroseconds);
  if (last < first) return;
  mem_zot_hw_(static_cast<int32_t>(first), static_cast<int32_t>(last));
}

}  // namespace

void zero(const int32_t& id) {
  if (id == -1) {
    zero_range(1, 2 * int64_t{XXX.words});
    return;
  }
  if (id < 1) {
    log_text(kBadArgument);
    return;
  }
  int32_t status = 0;
  const int32_t no_channels = 0;
  tallyfetchd(XXX.drr_unit, XXX.his_fd, id, std::span<const int32_t>(), no_channels,
              std::span<int16_t>(), status);
  if (status == kDirectoryNotOpen) {
    log_text(kNotOpened);
    return;
  }
  if (status == kIdNotFound) {
    log_text(kNoId);
    return;
  }
  if (status != 0) {
    log_text(std::string_view(DIR.message, sizeof DIR.message));
    return;
  }
  const int64_t first = int64_t{DIR.offset} + 1;
  const int64_t last = int64_t{DIR.offset} + DIR.size;
  if (last >= first && (first < 1 || last > 2 * int64_t{XXX.words})) {
    log_text(kOutside);
    return;
  }
  zero_range(first, last);
}

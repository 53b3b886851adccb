// histread.cpp - prints the channels of one histogram of a histogram file set, read through the
// vek-usb histogram reader: from the his_file, or from the live hisspace while a scan program
// holds the set in shared memory (its shm_marker names the segments).
//
// Usage: histread <file>.his <id> <first> <count>
//   for a one-dimensional histogram; first counts its channels so that 1 is channel number 0; the
//   window may reach outside the stored channels, which then read 0.
// Prints the histogram's shape, then one line per channel: its number and its count.  Status 0,
// 1 when the set or the histogram cannot be read (the reason on standard error), 2 on bad usage.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vek-usb/lib/hist/tallyfetch.h>
#include <vek-usb/lib/hist/tallyfiles.h>
#include <vek-usb/lib/hist/tallyview.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: histread <file>.his <id> <first> <count>\n");
    return 2;
  }
  std::array<char, 80> name;  // a blank-padded name field
  name.fill(' ');
  std::memcpy(name.data(), argv[1], std::min<std::size_t>(std::strlen(argv[1]), name.size()));
  const int32_t id = std::atoi(argv[2]);
  const std::array<int32_t, 4> idx = {std::atoi(argv[3]), 1, 1, 1};
  const int32_t count = std::atoi(argv[4]);
  if (count < 1) {
    std::fprintf(stderr, "histread: the count must be 1 or more\n");
    return 2;
  }

  const int32_t lu = 1;  // I/O unit of the drr_file
  int32_t luh = -1;      // descriptor of the his_file (-1 when the set is in shared memory)
  int32_t status = 0;
  tallyview(name, luh, lu, status);
  if (status != 0) {
    std::fprintf(stderr, "histread: cannot open the file set of %s\n", argv[1]);
    return 1;
  }

  std::vector<int16_t> channels(2 * static_cast<std::size_t>(count));  // room for 32-bit ones
  tallyfetch(lu, luh, id, idx, count, channels, status);
  int result = 0;
  if (status != 0) {
    std::fprintf(stderr, "histread: %.40s\n", DIR.message);
    result = 1;
  } else {
    std::printf("histogram %d: %d dimension(s), %d half-word(s) per channel, channels %d to %d\n",
                id, DIR.dimensions, DIR.halfwords, DIR.lowest[0], DIR.highest[0]);
    for (int32_t c = 0; c < count; ++c) {
      int32_t value = channels[c];
      if (DIR.halfwords == 2) {  // a 32-bit channel: two half-words, the low one first
        const uint32_t low = static_cast<uint16_t>(channels[2 * c]);
        const uint32_t high = static_cast<uint16_t>(channels[2 * c + 1]);
        value = static_cast<int32_t>(low | high << 16);
      }
      std::printf("%d %d\n", idx[0] - 1 + c, value);
    }
  }

  const std::array<char, 4> close = {'C', 'L', 'O', 'S'};
  const std::array<char, 4> read_only = {'R', 'O', ' ', ' '};
  tallyfiles(close, name, lu, luh, read_only, status);
  return result;
}

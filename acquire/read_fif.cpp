// read_fif.cpp - the board-buffer dump (RFIF n).
//
// The block area has 258 words, two more than one read fills: the walk may look at the word
// after the last one asked for (word 257 of the area when 256 words are shown), and that word
// must lie inside the area.  Words that the read did not deliver show what the area held before
// (zero when nothing was ever read there); the dump shows the area, not only the read.  A block
// read during a run goes on to the ring and the output after it has been shown, as the data
// pump's blocks do.

#include "acquire/read_fif.h"

#include <algorithm>
#include <string>
#include <vector>

#include "acquire/aquis.h"
#include "acquire/colfield.h"
#include "acquire/postline.h"
#include "fx2/fx2-iolib.h"
#include "platform/iounits.h"
#include "platform/waits.h"

namespace {

constexpr int32_t kTerminalUnit = 6;
constexpr int32_t kMostWords = 256;
constexpr int kBlockBytes = 512;
constexpr std::size_t kEventWords = 40;
constexpr std::size_t kWordsPerLine = 15;
constexpr uint16_t kEventEnd = 0xFFFF;
constexpr char kNwr[] = " NWR = ";

uint16_t block[kMostWords + 2] = {};

void show_event(const std::vector<uint16_t>& event) {
  for (std::size_t first = 0; first < event.size(); first += kWordsPerLine) {
    std::string line;
    const std::size_t last = std::min(event.size(), first + kWordsPerLine);
    for (std::size_t i = first; i < last; ++i) line += " " + hex_field(event[i], 4);
    post_line(line);
  }
}

}  // namespace

void read_fif(const int32_t& n) {
  const int32_t most = std::min(n, kMostWords);
  rt::sleep_seconds(1);
  const int got = get_fx2buff_(kBlockBytes, block);
  if (got <= 2) {
    rt::unit_write_line(kTerminalUnit, kNwr + std::to_string(got));
    return;
  }
  const int32_t words = static_cast<int16_t>(block[0]) / 2;
  rt::unit_write_line(kTerminalUnit, kNwr + std::to_string(words));
  const int32_t last = std::min(most, words);

  // p is the position of the next word after the count word: block[p].
  int32_t p = 1;
  std::vector<uint16_t> event;
  event.reserve(kEventWords);
  do {
    event.clear();
    event.push_back(block[p++]);
    if (event.front() != kEventEnd) {
      while (p <= last && event.size() < kEventWords) {
        event.push_back(block[p++]);
        if (event.back() == kEventEnd) break;
      }
    }
    show_event(event);
  } while (p < last);
  pass_on(block, got);
}

// install_fixture.cpp - the histogram file set that the installed-library test reads, and what
// the outside program must print of it.
//
// Usage: install_fixture make <name>
//          writes <name>.his and <name>.drr (histfixture's byte forms)
//        install_fixture expect <id> <first> <count>
//          prints what histread prints for that request, computed here from the stored values
//
// Two one-dimensional histograms: ID 10 in 16-bit channels 100 to 199 from half-word offset 64,
// signed counts; ID 20 in 32-bit channels 0 to 49 from half-word offset 1000, counts that need
// both half-words, some negative.  Channels outside the stored range read 0.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/tools/histfixture.h"

namespace {

struct Stored {
  int32_t id;
  int32_t halfwords;  // per channel
  int32_t lowest;
  int32_t highest;
  int32_t offset;  // 0-based half-word offset in the his_file
};

constexpr Stored kSixteen = {10, 1, 100, 199, 64};
constexpr Stored kThirtyTwo = {20, 2, 0, 49, 1000};
constexpr std::size_t kHisHalfWords = 1280;  // five whole records of 512 bytes

int32_t count_of(const Stored& h, int32_t channel) {
  if (channel < h.lowest || channel > h.highest) return 0;
  if (h.halfwords == 1) return (channel * 37) % 30011 - 15000;
  return channel * 100003 - 2000000;
}

// The value of his_file half-word k (1-based).
int32_t half_word(int64_t k) {
  for (const Stored* h : {&kSixteen, &kThirtyTwo}) {
    const int64_t first = h->offset + 1;
    const int64_t last = h->offset + int64_t{h->halfwords} * (h->highest - h->lowest + 1);
    if (k < first || k > last) continue;
    const int64_t place = k - first;
    const int32_t value = count_of(*h, h->lowest + static_cast<int32_t>(place / h->halfwords));
    if (h->halfwords == 1) return value;
    const uint32_t bits = static_cast<uint32_t>(value);
    return static_cast<int32_t>(place % 2 == 0 ? bits & 0xFFFF : bits >> 16);
  }
  return 0;
}

int make(const std::string& name) {
  histfixture::Directory directory;
  for (const Stored* s : {&kSixteen, &kThirtyTwo}) {
    histfixture::Histogram h;
    h.id = s->id;
    h.dimensions = 1;
    h.halfwords = s->halfwords;
    h.lowest = {s->lowest, 0, 0, 0};
    h.highest = {s->highest, 0, 0, 0};
    h.group3 = {s->highest - s->lowest + 1, 0, 0, 0};  // entry half-word 11: the length
    h.offset = s->offset;
    directory.histograms.push_back(h);
  }
  histfixture::write_file(name + ".drr", histfixture::drr_bytes(directory));
  histfixture::write_file(name + ".his", histfixture::his_bytes(kHisHalfWords, half_word));
  return 0;
}

int expect(int32_t id, int32_t first, int32_t count) {
  const Stored& h = id == kSixteen.id ? kSixteen : kThirtyTwo;
  std::printf("histogram %d: 1 dimension(s), %d half-word(s) per channel, channels %d to %d\n",
              id, h.halfwords, h.lowest, h.highest);
  for (int32_t c = first - 1; c < first - 1 + count; ++c) std::printf("%d %d\n", c, count_of(h, c));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "make" && argc == 3) return make(argv[2]);
  if (what == "expect" && argc == 5 &&
      (std::atoi(argv[2]) == kSixteen.id || std::atoi(argv[2]) == kThirtyTwo.id))
    return expect(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr,
               "usage: install_fixture make <name> | install_fixture expect <id> <first> "
               "<count>\n");
  return 2;
}

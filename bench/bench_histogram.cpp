// bench_histogram.cpp - pvall against a hand-written loop that makes the same increments.
//
// Both run, in one process, over the same ring-slot blocks of a board-like event stream and
// histogram into a space of the scan program's real size (64 MiB).  The program is of the usual
// shape: four 16-bit and two 32-bit one-dimensional histograms, a 16-bit and a 32-bit
// two-dimensional one, and a gated 32-bit histogram.  The hand-written loop keeps the decoder's
// rules (headers, skip marks, values beyond NPAR rejected, events across blocks), the hit
// counters and every axis test of the program, so it is the pace that plain C++ sets for the same
// work; its image and counters are checked against pvall's before anything is timed.
//
// Prints, for each side, the best thread CPU time over the repetitions as ns per event and ns
// per increment (an increment is one add to the space: a channel or a parameter hit counter),
// and the ratio pvall / hand-written: of the best times, and the median of the ratios of runs
// taken in turn.  Exit status 1 when the two disagree.

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/hist/tallyarena.h"
#include "lib/hist/vekhistlib.h"
#include "scan/STATT.h"
#include "scan/initum.h"
#include "scan/pvall.h"

namespace {

constexpr int32_t kSpaceRequest = 67108860;  // what HAC asks for: one segment of 64 MiB
constexpr int32_t kSpaceHalfWords = (kSpaceRequest + 4) / 2;
constexpr int32_t kBlockWords = 4094;  // one full ring slot
constexpr int32_t kBlocks = 512;
constexpr int32_t kNpar = 8;
constexpr int kRepetitions = 41;  // a number on the command line sets another

// Half-word offsets of the histograms (32-bit ones at even offsets).
constexpr int32_t kOneD16[4] = {100000, 200000, 300000, 400000};  // p1..p4, 4096 channels
constexpr int32_t kOneD32[2] = {1000000, 2000000};                // p5, p6, 4096 channels
constexpr int32_t kTwoD16 = 5000000;   // p1 >> 3 by p2 >> 3, 512 x 512
constexpr int32_t kTwoD32 = 20000000;  // p7 >> 4 by p8 >> 4, 256 x 256
constexpr int32_t kGated32 = 30000000; // p4 while 1000 <= p3 <= 3000, 4096 channels

int16_t lo(int32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
int16_t hi(int32_t v) { return static_cast<int16_t>(static_cast<uint32_t>(v) >> 16); }

// The program in converted form (1-based parameters, word distances).
std::vector<int16_t> program() {
  std::vector<int16_t> p;
  // AXIS1 p into 4096 channels, then INCHW or INCFW at offset; fail skips the increment.
  auto one_d = [&](int16_t par, int16_t inc, int32_t offset) {
    p.insert(p.end(), {AXIS1, 10, 0, par, 0, 4096, inc, 0, lo(offset), hi(offset)});
  };
  for (int k = 0; k < 4; ++k) one_d(static_cast<int16_t>(k + 1), INCHW, kOneD16[k]);
  for (int k = 0; k < 2; ++k) one_d(static_cast<int16_t>(k + 5), INCFW, kOneD32[k]);
  auto two_d = [&](int16_t px, int16_t py, int16_t shift, int16_t channels, int16_t inc,
                   int32_t offset) {
    p.insert(p.end(), {AXIS1, 16, shift, px, 0, channels, AXISN, 10, shift, py, 0, channels, inc,
                       0, lo(offset), hi(offset)});
  };
  two_d(1, 2, 3, 512, INCHW, kTwoD16);
  two_d(7, 8, 4, 256, INCFW, kTwoD32);
  // GATE p3 in 1000..3000: outside jumps over the gated histogram (16 words on).
  p.insert(p.end(), {GATE, 3, 16, 6, 3000, 1000});
  one_d(4, INCFW, kGated32);
  p.insert(p.end(), {ENDEV, 0, 16, 0});
  return p;
}

// Reproducible random numbers (xorshift64*).
struct Random {
  uint64_t state = 88172645463325252ULL;
  uint32_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<uint32_t>((state * 2685821657736338717ULL) >> 32);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

// A board-like stream: each event a header for parameter 1 and NPAR values; some events start
// at parameter 3, a few carry a skip mark, a few a value beyond NPAR.  Values spread over 0 to
// about 4600, so some fall outside the 4096 channels.  Events run across block boundaries.
std::vector<std::vector<int16_t>> make_blocks() {
  Random r;
  std::vector<int16_t> stream;
  while (stream.size() < static_cast<std::size_t>(kBlocks) * kBlockWords) {
    const uint32_t pick = r.below(64);
    const int first = pick < 6 ? 3 : 1;
    stream.push_back(static_cast<int16_t>(0x8000 + first));
    for (int k = first; k <= kNpar; ++k) {
      if (pick == 6 && k == 4) stream.push_back(static_cast<int16_t>(0x8000));
      stream.push_back(static_cast<int16_t>(r.below(2300) + r.below(2300)));
    }
    if (pick == 7) stream.push_back(static_cast<int16_t>(r.below(4096)));  // parameter 9
    stream.push_back(static_cast<int16_t>(-1));
  }
  std::vector<std::vector<int16_t>> blocks;
  for (int b = 0; b < kBlocks; ++b) {
    auto first = stream.begin() + static_cast<long>(b) * kBlockWords;
    blocks.emplace_back(first, first + kBlockWords);
  }
  return blocks;
}

// ---- the hand-written loop ------------------------------------------------------------------

struct Hand {
  std::vector<int16_t> image = std::vector<int16_t>(kSpaceHalfWords);
  int16_t par[kNpar];
  int32_t state = kSkipping;  // as after HAC
  int64_t events = 0;
  int64_t rejected = 0;
  int64_t increments = 0;

  Hand() { std::fill(std::begin(par), std::end(par), int16_t{-1}); }

  void add_hw(int64_t k) { ++image[static_cast<std::size_t>(k - 1)]; }  // 1-based
  void add_fw(int64_t k) {  // two half-words of the image, read and written as bytes
    std::byte* at = reinterpret_cast<std::byte*>(image.data()) + 4 * (k - 1);
    uint32_t w;
    std::memcpy(&w, at, sizeof w);
    w += 1u;
    std::memcpy(at, &w, sizeof w);
  }
  void reset() { std::fill(std::begin(par), std::end(par), int16_t{-1}); }

  // Channel of value v shifted right by s in n channels, or -1.
  static int32_t axis(int32_t v, int s, int32_t n) {
    if (v < 0) return -1;
    v >>= s;
    return v < n ? v : -1;
  }

  template <bool kCount>
  void event() {
    ++events;
    for (int k = 0; k < kNpar; ++k) {
      if (par[k] != -1) {
        add_fw(k + 1);
        if (kCount) ++increments;
      }
    }
    auto hw = [&](int64_t k) {
      add_hw(k);
      if (kCount) ++increments;
    };
    auto fw = [&](int64_t k) {
      add_fw(k);
      if (kCount) ++increments;
    };
    for (int k = 0; k < 4; ++k) {
      if (int32_t c = axis(par[k], 0, 4096); c >= 0) hw(kOneD16[k] + c + 1);
    }
    for (int k = 0; k < 2; ++k) {
      if (int32_t c = axis(par[k + 4], 0, 4096); c >= 0) fw(kOneD32[k] / 2 + c + 1);
    }
    if (int32_t x = axis(par[0], 3, 512); x >= 0) {
      if (int32_t y = axis(par[1], 3, 512); y >= 0) hw(kTwoD16 + 512 * x + y + 1);
    }
    if (int32_t x = axis(par[6], 4, 256); x >= 0) {
      if (int32_t y = axis(par[7], 4, 256); y >= 0) fw(kTwoD32 / 2 + 256 * x + y + 1);
    }
    if (par[2] >= 1000 && par[2] <= 3000) {
      if (int32_t c = axis(par[3], 0, 4096); c >= 0) fw(kGated32 / 2 + c + 1);
    }
  }

  template <bool kCount = false>
  __attribute__((noinline)) void block(const int16_t* words, int32_t n) {
    int32_t s = state;
    for (int32_t i = 0; i < n; ++i) {
      const uint16_t w = static_cast<uint16_t>(words[i]);
      if (w < 0x8000) {
        if (s < 0) continue;
        if (s < kNpar) {
          par[s++] = static_cast<int16_t>(w);
        } else {
          ++rejected;
          reset();
          s = kSkipping;
        }
      } else if (w == 0xFFFF) {
        if (s >= 0) {
          event<kCount>();
          reset();
        }
        s = kSearching;
      } else if (w == 0x8000) {
        if (s >= 0) reset();
        s = kSkipping;
      } else if (s != kSkipping) {
        s = w - 0x8001;
      }
    }
    state = s;
  }
};

// ---- timing ---------------------------------------------------------------------------------

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void start_pvall() {
  STATT.active = 1;
  STATT.events = STATT.rejected = STATT.buffers = 0;
  HHH_t hhh{};
  hhh.npar = kNpar;
  pvsetup(hhh);
  prscrub();
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRepetitions;
  int32_t status = -1;
  mem_get_hisspace_(kSpaceRequest, status);
  if (status != 0 || hisspace_bytes() != int64_t{2} * kSpaceHalfWords) {
    std::fprintf(stderr, "no histogram space of 64 MiB\n");
    return 1;
  }
  const std::vector<int16_t> words = program();
  std::memset(MMM.word, 0, sizeof MMM.word);
  std::memcpy(MMM.word, words.data(), words.size() * sizeof(int16_t));
  const std::vector<std::vector<int16_t>> blocks = make_blocks();

  // One pass of each from zero: the images and the counters must agree.
  start_pvall();
  for (const auto& b : blocks) pvall(b, kBlockWords);
  Hand hand;
  for (const auto& b : blocks) hand.block<true>(b.data(), kBlockWords);
  std::vector<int16_t> image(kSpaceHalfWords);
  for (int32_t k = 0; k < kSpaceHalfWords; k += 256) mem_read_hw_(image.data() + k, k + 1, 256);
  if (image != hand.image || STATT.events != hand.events || STATT.rejected != hand.rejected ||
      STATT.buffers != kBlocks) {
    std::fprintf(stderr, "pvall and the hand-written loop disagree\n");
    return 1;
  }
  const int64_t events = hand.events;
  const int64_t rejected = hand.rejected;
  const int64_t increments = hand.increments;

  // The two take turns, so each pair of runs sees the same machine; on a shared machine the
  // median of the pairs' ratios is steadier than the ratio of the best times.
  double best_pvall = 1e300;
  double best_hand = 1e300;
  std::vector<double> ratios;
  for (int rep = 0; rep < repetitions; ++rep) {
    double t0 = thread_seconds();
    for (const auto& b : blocks) pvall(b, kBlockWords);
    double t1 = thread_seconds();
    for (const auto& b : blocks) hand.block(b.data(), kBlockWords);
    double t2 = thread_seconds();
    best_pvall = std::min(best_pvall, t1 - t0);
    best_hand = std::min(best_hand, t2 - t1);
    ratios.push_back((t1 - t0) / (t2 - t1));
  }
  std::sort(ratios.begin(), ratios.end());

  std::printf("%d blocks of %d words, %lld events (%lld rejected), %lld increments "
              "(%.2f per event), space of %d half-words\n",
              kBlocks, kBlockWords, static_cast<long long>(events),
              static_cast<long long>(rejected),
              static_cast<long long>(increments),
              static_cast<double>(increments) / static_cast<double>(events), kSpaceHalfWords);
  std::printf("%-14s %10s %14s\n", "", "ns/event", "ns/increment");
  std::printf("%-14s %10.2f %14.2f\n", "pvall", 1e9 * best_pvall / events,
              1e9 * best_pvall / increments);
  std::printf("%-14s %10.2f %14.2f\n", "hand-written", 1e9 * best_hand / events,
              1e9 * best_hand / increments);
  std::printf("ratio pvall / hand-written: %.2f of the best times, %.2f median of %d pairs\n",
              best_pvall / best_hand, ratios[ratios.size() / 2], repetitions);
  return 0;
}

// bench_scan.cpp - throughput of the event decoder and the histogram-program interpreter.
//
// One full ring slot (4094 words) of events is decoded per iteration, with a program of the
// usual shape (two one-dimensional histograms and a two-dimensional one, each behind its axis
// checks) running on every event; the histogram space is a private block.  Reported: blocks,
// events and words per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/hist/tallyarena.h"
#include "lib/hist/vekhistlib.h"
#include "scan/STATT.h"
#include "scan/initum.h"
#include "scan/pvall.h"

namespace {

constexpr int32_t kBlockWords = 4094;

// w0  AXIS1 p1 into 1024 channels (fail to w10);   w6  INCHW at 1000
// w10 AXIS1 p2 >> 2 into 256 channels (fail to w26); w16 AXISN p3 >> 4 into 64 channels
// w22 INCFW at 10000 (a 256 x 64 32-bit histogram)
// w26 GATE p4 in 100..2000 (outside to w38);        w32 AXIS1 p4 into 4096, w38 INCHW at 50000
// w42 ENDEV 0
const std::vector<int16_t> kProgram = {
    AXIS1, 10, 0, 1, 0, 1024,  INCHW, 0, 1000, 0,
    AXIS1, 16, 2, 2, 0, 256,   AXISN, 10, 4, 3, 0, 64, INCFW, 0, 10000, 0,
    GATE, 4, 16, 6, 2000, 100, AXIS1, 10, 0, 4, 0, 4096, INCHW, 0, static_cast<int16_t>(50000 & 0xFFFF), 0,
    ENDEV, 0,
};

// A block of events of four parameters each, headers on every parameter.
std::vector<int16_t> make_block(int32_t& events) {
  std::vector<int16_t> block;
  uint32_t x = 12345;
  events = 0;
  while (block.size() + 9 <= kBlockWords) {
    for (int k = 1; k <= 4; ++k) {
      x = x * 1103515245u + 12345u;
      block.push_back(static_cast<int16_t>(0x8000 + k));
      block.push_back(static_cast<int16_t>((x >> 16) % 1100));
    }
    block.push_back(-1);
    ++events;
  }
  return block;
}

void BM_DecodeAndInterpretBlock(benchmark::State& state) {
  int32_t status = 0;
  mem_get_hisspace_(1 << 20, status);
  if (status != 0) {
    state.SkipWithError("no histogram space");
    return;
  }
  std::memset(MMM.word, 0, sizeof MMM.word);
  std::memcpy(MMM.word, kProgram.data(), kProgram.size() * sizeof(int16_t));
  STATT.active = 1;
  HHH_t hhh{};
  hhh.npar = 4;
  pvsetup(hhh);
  int32_t events = 0;
  const std::vector<int16_t> block = make_block(events);
  const int32_t words = static_cast<int32_t>(block.size());
  for (auto _ : state) {
    pvall(block, words);
    benchmark::ClobberMemory();
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  state.counters["events/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * events, benchmark::Counter::kIsRate);
  state.counters["words/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * words, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndInterpretBlock);

// The decoder alone: the program ends every event at once.
void BM_DecodeBlock(benchmark::State& state) {
  int32_t status = 0;
  mem_get_hisspace_(1 << 20, status);
  std::memset(MMM.word, 0, sizeof MMM.word);
  MMM.word[0] = ENDEV;
  STATT.active = 1;
  HHH_t hhh{};
  hhh.npar = 4;
  pvsetup(hhh);
  int32_t events = 0;
  const std::vector<int16_t> block = make_block(events);
  const int32_t words = static_cast<int32_t>(block.size());
  for (auto _ : state) {
    pvall(block, words);
    benchmark::ClobberMemory();
  }
  state.counters["events/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * events, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeBlock);

}  // namespace

BENCHMARK_MAIN();

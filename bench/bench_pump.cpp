// bench_pump.cpp - the data pump's work per board block: the block into the next event_ring slot
// (data, then slot_header) and into the output record, with full records written to a disk
// event_file.  The board delivers a block of up to 512 bytes every few hundred microseconds at
// most, so this work must stay far below that.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "acquire/EVENT.h"
#include "acquire/IPC.h"
#include "acquire/SFILA.h"
#include "acquire/check_buf.h"
#include "acquire/open_fil.h"
#include "platform/iounits.h"

namespace {

std::vector<unsigned char> ring(131072);

// A full block of 255 words, as the board sends one.
void place_block() {
  EVENT.count = 2 * kTransferWords;
  for (int i = 0; i < kTransferWords; ++i) EVENT.data[i] = static_cast<uint16_t>(0x8001 + i);
  EVENT.size = kTransferWords;
}

// The scan program's part: the slot just filled is emptied again, so every block finds a free
// slot (the dearer case for the writer).
void empty_last_slot() {
  const int32_t k = (EVENT.next_slot + kRingSlots - 1) % kRingSlots;
  std::memset(ring.data() + 4 * k, 0, 4);
}

void BM_BlockIntoRing(benchmark::State& state) {
  IPC.ring = ring.data();
  SFILA.output_on = 0;
  for (auto _ : state) {
    place_block();
    check_buf();
    empty_last_slot();
    benchmark::DoNotOptimize(ring.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * kTransferWords);
}
BENCHMARK(BM_BlockIntoRing);

void BM_BlockIntoRingAndEventFile(benchmark::State& state) {
  IPC.ring = ring.data();
  const std::string path = "/tmp/bench_pump_" + std::to_string(::getpid()) + ".fil";
  std::remove(path.c_str());
  const rt::OpenSpec spec{rt::FileStatus::New, rt::Access::Sequential, rt::Form::Unformatted, 0,
                          false};
  if (rt::unit_open(kEventFileUnit, path, spec) != rt::kIosOk) {
    state.SkipWithError("cannot create the event file");
    return;
  }
  std::memset(SFILA.output_name, ' ', sizeof SFILA.output_name);
  std::memcpy(SFILA.output_name, "BENCH", 5);
  SFILA.output_on = 1;
  SFILA.fill = 0;
  SFILA.records_written = 0;
  for (auto _ : state) {
    place_block();
    check_buf();
    empty_last_slot();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * kTransferWords);
  state.counters["records_written"] = static_cast<double>(SFILA.records_written);
  rt::unit_close(kEventFileUnit, true);
}
BENCHMARK(BM_BlockIntoRingAndEventFile);

}  // namespace

BENCHMARK_MAIN();

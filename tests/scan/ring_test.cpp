// ring_test.cpp - the ring reader over an event_ring laid out in this process's memory, and
// against the acquisition program's ring writer in a process of its own over a real segment.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <new>
#include <string>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "lib/hist/tallyarena.h"
#include "scan/IPC.h"
#include "scan/STATT.h"
#include "scan/get_input.h"
#include "scan/load_his.h"
#include "scan/pvall.h"
#include "scan/zero.h"
#include "tests/scan/scan_testing.h"
#include "tests/tools/ring_hammer.h"

extern char** environ;

namespace {

// The writer's word for its next slot k: the tag 0x5257 in the high half, k in the low half.
int32_t writer_word(int32_t k) { return 0x5257 << 16 | k; }

class RingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ring_.assign(kEventRingBytes, std::byte{0});
    IPC.ring = ring_.data();
    IPC.next_slot = 0;
    RING.busy_looks = 0;
    int32_t status = -1;
    mem_get_hisspace_(4092, status);
    ASSERT_EQ(status, 0);
    scantest::load_program({ENDEV, 0});
    STATT.active = 1;
    STATT.events = STATT.rejected = STATT.buffers = 0;
    HHH_t hhh{};
    hhh.npar = 4;
    pvsetup(hhh);
  }
  void TearDown() override { IPC.ring = nullptr; }

  // A full slot k with the given words, laid out as vek-usb's writer does: data from byte
  // 64 + 8188k, then the writer's word at byte 122884 naming the next slot k + 1, then the header
  // at byte 4k.  A writer that keeps the ring's protocol but not the word (keeps_word false)
  // leaves the word as it is.
  void fill(int k, const std::vector<int16_t>& words, int16_t count, bool keeps_word = true) {
    std::memcpy(ring_.data() + 64 + 8188 * k, words.data(), words.size() * 2);
    if (keeps_word) set_writer((k + 1) % 15);
    int16_t header[2] = {1, count};
    std::memcpy(ring_.data() + 4 * k, header, sizeof header);
  }

  void set_writer(int32_t next) { set_word(writer_word(next)); }
  void set_word(int32_t word) { std::memcpy(ring_.data() + 122884, &word, sizeof word); }

  slot_header header(int k) {
    slot_header h{};
    std::memcpy(&h, ring_.data() + 4 * k, sizeof h);
    return h;
  }

  std::vector<std::byte> ring_;
};

TEST_F(RingTest, AFullSlotIsCopiedClearedAndDecoded) {
  std::vector<int16_t> words = {-1, static_cast<int16_t>(0x8001), 7, 8, -1,
                                static_cast<int16_t>(0x8002), 9, -1};
  fill(3, words, static_cast<int16_t>(words.size()));
  for (int k = 0; k < 4; ++k) ring_look();
  EXPECT_EQ(header(3).full, 0);
  EXPECT_EQ(header(3).words, 0);
  EXPECT_EQ(RING.words, static_cast<int32_t>(words.size()));
  EXPECT_EQ(std::vector<int16_t>(RING.block, RING.block + words.size()), words);
  EXPECT_EQ(STATT.buffers, 1);
  EXPECT_EQ(STATT.events, 2);
  EXPECT_EQ(IPC.next_slot, 4);
}

TEST_F(RingTest, TheLastSlotIsFollowedByTheFirst) {
  std::vector<int16_t> words(4094, 5);  // a slot's whole data area
  words.front() = -1;
  words[1] = static_cast<int16_t>(0x8001);
  words.back() = -1;
  fill(14, words, 4094);
  IPC.next_slot = 14;
  ring_look();
  EXPECT_EQ(IPC.next_slot, 0);
  EXPECT_EQ(RING.words, 4094);
  EXPECT_EQ(STATT.rejected, 1);  // values past parameter 4
  EXPECT_EQ(header(14).full, 0);
}

// A look at an empty ring rests, briefly: the first block after an idle time is taken within
// about a millisecond.  (The bounds are far apart: a rest is at least the time asked for, and 80
// rests of half a millisecond stay well under 2 s even on a loaded machine, while a rest of
// 0.2 s after every sixth look would take 2.6 s.)  After a full slot the rests are shorter
// still, for a while, since more blocks are on the way.
TEST_F(RingTest, AnEmptyRingRestsBrieflyAtEachLook) {
  constexpr int kLooks = 80;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kLooks; ++k) ring_look();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(IPC.next_slot, 0);  // an empty ring: the reader waits where the next block lands
  EXPECT_GE(took, kLooks * std::chrono::microseconds(kRingIdleRestMicroseconds));
  EXPECT_LT(took, std::chrono::seconds(2));

  fill(5, {-1}, 1);
  ring_look();  // slot 0 empty, slot 5 full: the reader goes there, without a rest
  EXPECT_EQ(IPC.next_slot, 5);
  EXPECT_EQ(RING.busy_looks, 0);
  ring_look();
  EXPECT_EQ(IPC.next_slot, 6);
  EXPECT_EQ(STATT.buffers, 1);
  EXPECT_EQ(RING.busy_looks, kRingBusyLooks);
  // Right after a block the looks do not rest at all (nor count); then the brief rests follow.
  std::this_thread::sleep_for(std::chrono::microseconds(kRingSpinMicroseconds));
  for (int k = 0; k < kRingBusyLooks; ++k) ring_look();
  EXPECT_EQ(RING.busy_looks, 0);  // the brief rests are over: idle again
  fill(6, {-1}, 1);
  ring_look();
  EXPECT_EQ(RING.busy_looks, kRingBusyLooks);
  EXPECT_EQ(STATT.buffers, 2);
}

// The writer fills slot 7 and then slot 8 while the reader waits at the empty slot 7: the
// blocks come out in the writer's order, so an event that spans them is decoded whole.
TEST_F(RingTest, BlocksWrittenWhileTheReaderWaitsAreReadInOrder) {
  IPC.next_slot = 7;
  ring_look();
  EXPECT_EQ(IPC.next_slot, 7);
  const int16_t header1 = static_cast<int16_t>(0x8001);
  fill(7, {-1, header1, 11}, 3);  // the event starts in the first block ...
  fill(8, {12, -1}, 2);           // ... and ends in the second
  ring_look();
  ring_look();
  EXPECT_EQ(STATT.buffers, 2);
  EXPECT_EQ(STATT.events, 1);
  EXPECT_EQ(STATT.rejected, 0);
  EXPECT_EQ(header(7).full, 0);
  EXPECT_EQ(header(8).full, 0);
  EXPECT_EQ(IPC.next_slot, 9);
}

// A reader that was set back (HAC) while the writer went on elsewhere finds the oldest block.
TEST_F(RingTest, AnEmptySlotLeadsToTheFirstFullOneAfterIt) {
  IPC.next_slot = 0;
  fill(12, {-1}, 1);
  fill(13, {-1}, 1);
  ring_look();
  EXPECT_EQ(IPC.next_slot, 12);
  ring_look();
  ring_look();
  EXPECT_EQ(STATT.buffers, 2);
  EXPECT_EQ(IPC.next_slot, 14);
}

// Where the reader starts again after HAC: at the first slot of the run of full slots; with
// every slot empty at the writer's next slot (the word after slot 14's data area, byte 122884),
// or where it stands when no writer stored that word (no tag, or a slot outside 0 to 14); with
// every slot full where it stands.
TEST_F(RingTest, RestartGoesToTheOldestFullSlot) {
  struct Case {
    const char* name;
    std::vector<int> full;
    int32_t at;
    int32_t expected;
    int32_t word = 0;  // as stored at byte 122884
  };
  const std::vector<Case> cases = {
      {"wrapped, reader at 0", {10, 11, 12, 13, 14, 0, 1, 2, 3}, 0, 10, writer_word(4)},
      {"wrapped, reader at the oldest", {10, 11, 12, 13, 14, 0, 1, 2, 3}, 10, 10, writer_word(4)},
      {"wrapped, reader at an empty slot", {10, 11, 12, 13, 14, 0, 1, 2, 3}, 7, 10, writer_word(4)},
      {"wrapped, reader inside the run", {10, 11, 12, 13, 14, 0, 1, 2, 3}, 1, 10, writer_word(4)},
      {"not wrapped", {0, 1, 2, 3, 4}, 0, 0, writer_word(5)},
      {"one block", {14}, 2, 14},
      {"empty ring, reader where the writer goes on", {}, 6, 6, writer_word(6)},
      {"empty ring, reader at 0, writer at 9", {}, 0, 9, writer_word(9)},
      {"empty ring, writer at 0", {}, 6, 0, writer_word(0)},
      {"empty ring, a word no writer stored", {}, 6, 6, 0},
      {"empty ring, a slot number without the tag", {}, 6, 6, 9},
      {"empty ring, the tag with slot 15", {}, 6, 6, writer_word(15)},
      {"empty ring, writer's word negative", {}, 6, 6, -1},
      {"full ring", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 4, 4, writer_word(9)},
      {"slot word out of range", {3, 4, 5}, 99, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ring_.assign(kEventRingBytes, std::byte{0});
    for (int k : c.full) fill(k, {-1}, 1, false);
    set_word(c.word);
    IPC.next_slot = c.at;
    ring_restart();
    EXPECT_EQ(IPC.next_slot, c.expected);
    for (int k : c.full) EXPECT_EQ(header(k).full, 1) << k;  // nothing is read or emptied
  }
  IPC.ring = nullptr;
  IPC.next_slot = 5;
  ring_restart();
  EXPECT_EQ(IPC.next_slot, 5);
}

// After a restart on a wrapped ring the blocks come out in the writer's order, so events that
// span blocks are decoded whole: one event runs from slot 14 into slot 0.
TEST_F(RingTest, AfterARestartAWrappedRingIsReadInOrder) {
  const int16_t h1 = static_cast<int16_t>(0x8001);
  const int16_t h2 = static_cast<int16_t>(0x8002);
  fill(13, {-1, h1, 5, -1, h1}, 5);  // the second event starts here ...
  fill(14, {6, h2}, 2);              // ... goes on here ...
  fill(0, {7, -1, h1, 8}, 4);        // ... and ends here; the next one is still open
  prscrub();
  IPC.next_slot = 0;
  ring_restart();
  EXPECT_EQ(IPC.next_slot, 13);
  for (int k = 0; k < 3; ++k) ring_look();
  EXPECT_EQ(STATT.buffers, 3);
  EXPECT_EQ(STATT.events, 2);
  EXPECT_EQ(STATT.rejected, 0);
  EXPECT_EQ(param_array.entry[0], 8);  // the open event holds only its own value
  EXPECT_EQ(param_array.entry[1], -1);
  EXPECT_EQ(IPC.next_slot, 1);
}

// The writer's next slot, not the reader's, says where the oldest block is.  The reader waits
// at slot 5, every block before it taken.  Then either RUN empties the slots while blocks 5, 6
// and 7 of the last run were still unread (the writer goes on at slot 8), or a vek-usb is killed
// after storing its next slot 6 but before slot 5's header (the next vek-usb goes on at slot 6).
// The new blocks come round to slot 5 before the reader looks again: it takes them all in the
// order they were written, whatever blocks the ring still held from before.
TEST_F(RingTest, TheReaderTakesTheBlocksInTheWritersOrder) {
  struct Case {
    const char* name;
    std::vector<int> old_full;  // slots still full of older blocks, in the order written
    int32_t writer;             // where the writer goes on
    int32_t reader;
    int blocks;                 // written from the writer's slot on
  };
  const std::vector<Case> cases = {
      {"RUN emptied 3 unread slots, 13 blocks", {}, 8, 5, 13},
      {"RUN emptied 3 unread slots, a full ring", {}, 8, 5, 15},
      {"RUN emptied 14 unread slots, 2 blocks", {}, 4, 5, 2},
      {"killed before slot 5's header, 15 blocks", {}, 6, 5, 15},
      {"killed before slot 5's header, 14 blocks", {}, 6, 5, 14},
      {"killed before slot 12's header, older blocks unread", {10, 11}, 13, 10, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ring_.assign(kEventRingBytes, std::byte{0});
    STATT.buffers = 0;
    int16_t number = 0;  // each block holds its number, in the order written
    for (int k : c.old_full) fill(k, {number++}, 1);
    set_writer(c.writer);
    for (int b = 0; b < c.blocks; ++b) fill((c.writer + b) % 15, {number++}, 1);
    IPC.next_slot = c.reader;
    std::vector<int16_t> taken;
    for (int look = 0; look < 60 && static_cast<int>(taken.size()) < number; ++look) {
      const int32_t before = STATT.buffers;
      ring_look();
      if (STATT.buffers != before) taken.push_back(RING.block[0]);
    }
    std::vector<int16_t> written(static_cast<std::size_t>(number));
    for (int16_t b = 0; b < number; ++b) written[static_cast<std::size_t>(b)] = b;
    EXPECT_EQ(taken, written);
  }
}

// A writer that keeps the ring's protocol (data, then header; slots in ring order, each once it
// is empty) but never stores the writer's word: the word holds what a new segment holds (0) or
// something without the tag.  The reader waits at its own slot, every block before it taken,
// while the writer fills that slot and wraps past slot 14 into slots it emptied: the blocks come
// out in the order written.  (A word of 0 read as "the writer is at slot 0" would send the reader
// to slot 0 first, ahead of older blocks in the slots before the wrap.)
TEST_F(RingTest, AWriterThatDoesNotKeepTheWordIsReadInOrder) {
  struct Case {
    const char* name;
    int32_t word;
    int32_t reader;  // where the writer goes on, too
    int blocks;
  };
  const std::vector<Case> cases = {
      {"a new segment's 0, reader at 12, 4 blocks", 0, 12, 4},
      {"a new segment's 0, reader at 12, a full ring", 0, 12, 15},
      {"a new segment's 0, reader at 1, a full ring", 0, 1, 15},
      {"a slot number without the tag, reader at 13, 5 blocks", 2, 13, 5},
      {"the tag with slot 15, reader at 9, 10 blocks", writer_word(15), 9, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ring_.assign(kEventRingBytes, std::byte{0});
    STATT.buffers = 0;
    set_word(c.word);
    for (int16_t b = 0; b < c.blocks; ++b) fill((c.reader + b) % 15, {b}, 1, false);
    IPC.next_slot = c.reader;
    std::vector<int16_t> taken;
    for (int look = 0; look < 60 && static_cast<int>(taken.size()) < c.blocks; ++look) {
      const int32_t before = STATT.buffers;
      ring_look();
      if (STATT.buffers != before) taken.push_back(RING.block[0]);
    }
    std::vector<int16_t> written(static_cast<std::size_t>(c.blocks));
    for (int16_t b = 0; b < c.blocks; ++b) written[static_cast<std::size_t>(b)] = b;
    EXPECT_EQ(taken, written);
    int32_t word = 0;
    std::memcpy(&word, ring_.data() + 122884, sizeof word);
    EXPECT_EQ(word, c.word);  // the reader never writes it
  }
}

// ZERO ALL while the ring holds blocks: its wait takes them out (the writer is not refused for
// it), and they are decoded before the channels are cleared, so the whole image is zero after.
TEST_F(RingTest, ZeroKeepsTheRingServedDuringItsWait) {
  const XXX_t saved = XXX;
  XXX.words = 1024;  // the 4096 bytes of the space made in SetUp
  const int16_t h1 = static_cast<int16_t>(0x8001);
  const int16_t h2 = static_cast<int16_t>(0x8002);
  fill(0, {-1, h1, 3, h2, 4, -1}, 6);
  for (int k = 1; k < 6; ++k) fill(k, {h1, static_cast<int16_t>(k), -1}, 3);
  const std::vector<int16_t> counted(2048, 7);
  mem_write_hw_(counted.data(), 1, 2048);
  zero(-1);
  EXPECT_EQ(STATT.buffers, 6);
  EXPECT_EQ(STATT.events, 6);
  for (int k = 0; k < kRingSlots; ++k) EXPECT_EQ(header(k).full, 0) << k;
  std::vector<int16_t> image(2048, 1);
  mem_read_hw_(image.data(), 1, 2048);
  EXPECT_EQ(image, std::vector<int16_t>(2048, 0));
  XXX = saved;
}

TEST_F(RingTest, AWordCountOutsideTheSlotDropsTheBlock) {
  for (int16_t count : {int16_t{4095}, int16_t{-1}, int16_t{-32768}}) {
    SCOPED_TRACE(count);
    IPC.next_slot = 2;
    fill(2, {-1, static_cast<int16_t>(0x8001), 7, -1}, count);
    testing::internal::CaptureStdout();
    ring_look();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  SCAN: slot word count out of range - block dropped\n");
    EXPECT_EQ(header(2).full, 0);
    EXPECT_EQ(STATT.buffers, 0);
    EXPECT_EQ(STATT.events, 0);
  }
}

TEST_F(RingTest, BlocksAreEmptiedWhileHistogrammingIsOff) {
  STATT.active = 0;
  fill(0, {-1, static_cast<int16_t>(0x8001), 7, -1}, 4);
  ring_look();
  EXPECT_EQ(header(0).full, 0);
  EXPECT_EQ(STATT.buffers, 0);
}

// The writer (the acquisition program's check_buf, in ring_writer) and the reader (ring_look,
// here) hammer one event_ring in two processes, the writer offering numbered blocks as fast as
// the ring takes them: every block comes out once, whole and in order, and the writer was
// refused only while the ring held 15 blocks not yet taken out.  A slot header that either side
// stored in two halves could be seen full again after the reader's clear (a block twice), or
// cleared over a block just written (a block lost).
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kHammerBlocks = 500000;
#else
constexpr uint64_t kHammerBlocks = 3000000;
#endif

class Segment {
 public:
  explicit Segment(std::size_t bytes) : id_(shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600)) {
    if (id_ >= 0) at_ = shmat(id_, nullptr, 0);
  }
  ~Segment() {
    if (at_ != reinterpret_cast<void*>(-1)) shmdt(at_);
    if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
  }
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;
  int id() const { return id_; }
  void* at() const { return at_ == reinterpret_cast<void*>(-1) ? nullptr : at_; }

 private:
  int id_;
  void* at_ = reinterpret_cast<void*>(-1);
};

TEST_F(RingTest, AWriterAndAReaderInTwoProcessesPassEveryBlockOnceWholeAndInOrder) {
  Segment ring(kEventRingBytes);
  Segment control_segment(sizeof(ringhammer::Control));
  ASSERT_NE(ring.at(), nullptr);
  ASSERT_NE(control_segment.at(), nullptr);
  auto* control = new (control_segment.at()) ringhammer::Control{};
  IPC.ring = ring.at();

  const std::string ring_id = std::to_string(ring.id());
  const std::string control_id = std::to_string(control_segment.id());
  const std::string blocks = std::to_string(kHammerBlocks);
  char* argv[] = {const_cast<char*>(RING_WRITER_PATH), const_cast<char*>(ring_id.c_str()),
                  const_cast<char*>(control_id.c_str()), const_cast<char*>(blocks.c_str()),
                  nullptr};
  pid_t writer = -1;
  ASSERT_EQ(posix_spawn(&writer, RING_WRITER_PATH, nullptr, nullptr, argv, environ), 0);

  uint64_t taken = 0;
  uint64_t wrong = 0;
  std::string first_wrong;
  int status = -1;
  bool writer_ended = false;
  int64_t empty_looks = 0;  // in a row; only a writer that stopped for good leaves the ring
  while (taken < kHammerBlocks && empty_looks < 100000) {  // empty that long
    const int32_t before = STATT.buffers;
    ring_look();
    if (STATT.buffers == before) {
      ++empty_looks;
      if (!writer_ended && waitpid(writer, &status, WNOHANG) == writer) writer_ended = true;
      if (writer_ended && empty_looks > 1000) break;
      continue;
    }
    empty_looks = 0;
    const int32_t words = ringhammer::block_words(taken);
    bool whole = RING.words == words;
    for (int32_t i = 0; whole && i < words; ++i) {
      whole = static_cast<uint16_t>(RING.block[i]) == ringhammer::block_word(taken, i);
    }
    if (!whole && wrong++ == 0) {
      first_wrong = "block " + std::to_string(taken) + " came as " + std::to_string(RING.words) +
                    " words numbered " +
                    std::to_string(static_cast<uint16_t>(RING.block[0]) |
                                   uint32_t{static_cast<uint16_t>(RING.block[1])} << 15);
    }
    ++taken;
    control->read.store(taken, std::memory_order_release);
  }
  if (!writer_ended) {
    if (taken < kHammerBlocks) kill(writer, SIGKILL);
    waitpid(writer, &status, 0);
  }
  IPC.ring = nullptr;

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(taken, kHammerBlocks);
  EXPECT_EQ(wrong, 0u) << first_wrong;
  EXPECT_EQ(control->accepted, kHammerBlocks);
  EXPECT_EQ(control->refused_not_full, 0u) << "of " << control->refused << " refusals";
  EXPECT_EQ(STATT.buffers, static_cast<int32_t>(taken));
  EXPECT_EQ(STATT.events, 0);  // the blocks hold values only
  for (int k = 0; k < kRingSlots; ++k) {
    slot_header h{};
    std::memcpy(&h, static_cast<const std::byte*>(ring.at()) + 4 * k, sizeof h);
    EXPECT_EQ(h.full, 0) << k;
  }
  std::printf("%llu blocks, %llu refused while the ring was full\n",
              static_cast<unsigned long long>(taken),
              static_cast<unsigned long long>(control->refused));
}

}  // namespace

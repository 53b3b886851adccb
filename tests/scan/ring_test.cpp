// ring_test.cpp - the ring reader over an event_ring laid out in this process's memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/hist/tallyarena.h"
#include "scan/IPC.h"
#include "scan/STATT.h"
#include "scan/get_input.h"
#include "scan/pvall.h"
#include "tests/scan/scan_testing.h"

namespace {

class RingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ring_.assign(kEventRingBytes, std::byte{0});
    IPC.ring = ring_.data();
    IPC.next_slot = 0;
    RING.empty_looks = 0;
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

  // A full slot k with the given words, laid out as the writer does: header at byte 4k, data
  // from byte 64 + 8188k.
  void fill(int k, const std::vector<int16_t>& words, int16_t count) {
    std::memcpy(ring_.data() + 64 + 8188 * k, words.data(), words.size() * 2);
    int16_t header[2] = {1, count};
    std::memcpy(ring_.data() + 4 * k, header, sizeof header);
  }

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

TEST_F(RingTest, ASixthEmptyLookSleepsAndAFullSlotDoesNotCount) {
  for (int k = 0; k < 5; ++k) ring_look();
  EXPECT_EQ(RING.empty_looks, 5);
  fill(5, {-1}, 1);
  ring_look();  // full: neither counted nor reset
  EXPECT_EQ(RING.empty_looks, 5);
  ring_look();  // the sixth empty look: sleep, start again
  EXPECT_EQ(RING.empty_looks, 0);
  EXPECT_EQ(STATT.buffers, 1);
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

}  // namespace

// ring_resume_test.cpp - the ring writer's next slot, kept in event_ring past the ring's data
// areas, and its take-up by a writer started again; over an event_ring image in this process.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "acquire/BIPSET.h"
#include "acquire/EVENT.h"
#include "acquire/IPC.h"
#include "acquire/SFILA.h"
#include "acquire/check_buf.h"

namespace {

constexpr std::size_t kWriterWordByte = 122884;  // just past slot 14's data area

// The writer's word for its next slot k: the tag 0x5257 in the high half, k in the low half.
int32_t tagged(int32_t k) { return 0x5257 << 16 | k; }

class RingResume : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ring_ = IPC.ring;
    saved_output_ = SFILA.output_on;
    saved_bell_ = BIPSET;
    ring_.assign(131072, 0);
    IPC.ring = ring_.data();
    SFILA.output_on = 0;
    EVENT = {};
  }
  void TearDown() override {
    IPC.ring = saved_ring_;
    SFILA.output_on = saved_output_;
    BIPSET = saved_bell_;  // each block taken restarts the bell's reference
    EVENT = {};
  }

  int32_t writer_word() const {
    int32_t v = 0;
    std::memcpy(&v, ring_.data() + kWriterWordByte, sizeof v);
    return v;
  }
  void set_writer_word(int32_t v) { std::memcpy(ring_.data() + kWriterWordByte, &v, sizeof v); }

  // Offers a block of the given words as the board step does.
  void offer(const std::vector<uint16_t>& words) {
    std::memcpy(EVENT.data, words.data(), 2 * words.size());
    EVENT.count = static_cast<int16_t>(2 * words.size());
    EVENT.size = static_cast<int32_t>(words.size());
    check_buf();
  }

  std::vector<unsigned char> ring_;
  void* saved_ring_ = nullptr;
  int32_t saved_output_ = 0;
  BIPSET_t saved_bell_{};
};

// A writer started on a ring takes up the slot the word names; a word that no writer stored (a
// new segment's 0, a number without the tag, the tag with a slot outside 0 to 14) gives slot 0.
TEST_F(RingResume, AWriterStartedAgainTakesUpTheSlotTheWordNames) {
  const struct {
    int32_t word;
    int32_t slot;
  } cases[] = {{tagged(0), 0}, {tagged(9), 9}, {tagged(14), 14}, {0, 0},        {9, 0},
               {tagged(15), 0}, {-1, 0},        {0x7FFFFFFF, 0}, {0x52560009, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    set_writer_word(c.word);
    EVENT.next_slot = 5;
    resume_ring();
    EXPECT_EQ(EVENT.next_slot, c.slot);
  }
}

// Each block the ring takes leaves the next slot, tagged, in the word (14 wrapping to 0); a
// block whose slot is still full leaves it as it was.  Nothing else past slot 14's data area is
// written.  Little-endian, the word's bytes are the slot, 0, 0x57 and 0x52.
TEST_F(RingResume, EachBlockTheRingTakesLeavesTheNextSlotInTheWord) {
  EVENT.next_slot = 13;
  offer({1, 2, 3});
  EXPECT_EQ(writer_word(), tagged(14));
  const unsigned char bytes[4] = {14, 0, 0x57, 0x52};
  EXPECT_EQ(std::memcmp(ring_.data() + kWriterWordByte, bytes, 4), 0);
  offer({4, 5});
  EXPECT_EQ(writer_word(), tagged(0));
  EXPECT_EQ(EVENT.next_slot, 0);
  int16_t header[2] = {};
  std::memcpy(header, ring_.data() + 4 * 14, sizeof header);
  EXPECT_EQ(header[0], 1);
  EXPECT_EQ(header[1], 2);

  const int16_t full[2] = {1, 7};
  std::memcpy(ring_.data(), full, sizeof full);  // slot 0 still holds a block
  offer({6, 7, 8});
  EXPECT_EQ(EVENT.next_slot, 0);
  EXPECT_EQ(writer_word(), tagged(0));

  for (std::size_t at = kWriterWordByte + 4; at < ring_.size(); ++at) {
    ASSERT_EQ(ring_[at], 0) << "byte " << at;
  }
}

}  // namespace

// decoder_test.cpp - the event decoder against a reference decoder written here, over hand-made
// and generated event_stream words cut into blocks at every place.

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <map>
#include <random>
#include <vector>

#include "lib/hist/tallyarena.h"
#include "scan/STATT.h"
#include "scan/pvall.h"
#include "tests/scan/scan_testing.h"
#include "tests/tools/scanfixture.h"
#include "vek_home.h"

namespace {

constexpr int32_t kNpar = 4;
constexpr int32_t kSpaceBytes = 4096;

// The test program (converted form):
//   w0   AXIS1  fail +10, shift 0, parameter 1, minimum 0, 64 channels
//   w6   INCHW  offset 100                     -> half-word 101 + p1
//   w10  AXIS1  fail +16, shift 1, parameter 2, minimum 0, 32 channels
//   w16  AXISN  fail +10, shift 0, parameter 3, minimum 2, 16 channels
//   w22  INCFW  offset 400                     -> full word 201 + (p2 >> 1) * 16 + (p3 - 2)
//   w26  ENDEV 0
const std::vector<int16_t> kProgram = {
    AXIS1, 10, 0, 1, 0, 64,
    INCHW, 0, 100, 0,
    AXIS1, 16, 1, 2, 0, 32,
    AXISN, 10, 0, 3, 2, 16,
    INCFW, 0, 400, 0,
    ENDEV, 0,
};

// --- The reference -------------------------------------------------------------------------------

using Event = std::map<int, int>;  // parameter -> value, present parameters only

struct Reference {
  std::vector<Event> events;
  int rejected = 0;
};

// The event_stream format's state table, one word at a time, starting in the skipping state
// (where HAC leaves the decoder).
struct ReferenceDecoder {
  enum { searching, skipping, inside } state = skipping;
  int npar = 0;
  int next = 0;  // 0-based index of the parameter the next value fills
  Event current;
  Reference out;

  // True when w ends an event, which is then the last of out.events.
  bool step(uint16_t w) {
    bool ended = false;
    if (w == 0xFFFF) {
      if (state == inside) {
        out.events.push_back(current);
        ended = true;
      }
      state = searching;
      current.clear();
    } else if (w == 0x8000) {
      state = skipping;
      current.clear();
    } else if (w > 0x8000) {
      if (state != skipping) {
        state = inside;
        next = w - 0x8001;
      }
    } else if (state == inside) {
      if (next < npar) {
        current[next + 1] = w;
        ++next;
      } else {
        ++out.rejected;
        current.clear();
        state = skipping;
      }
    }
    return ended;
  }
};

Reference reference_decode(const std::vector<uint16_t>& words, int npar) {
  ReferenceDecoder decoder;
  decoder.npar = npar;
  for (uint16_t w : words) decoder.step(w);
  return decoder.out;
}

// The same over blocks, for a program that is bad for the events that bad() names: such an
// event is counted, then the rest of its block is dropped.  The next block begins inside an
// event (skipping it) when the decoder, following the dropped rest from the bad event's end
// with nothing counted, would stand inside or skipping an event at the block's end.
struct BadCount {
  int events = 0;    // events whose program was bad
  int searched = 0;  // of them, those after which the next block begins searching
};

template <typename Bad>
Reference reference_decode_blocks(const std::vector<std::vector<uint16_t>>& blocks, int npar,
                                  Bad bad, BadCount& count) {
  ReferenceDecoder decoder;
  decoder.npar = npar;
  for (const std::vector<uint16_t>& block : blocks) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (!decoder.step(block[i]) || !bad(decoder.out.events.back())) continue;
      ++count.events;
      ReferenceDecoder rest;
      rest.state = ReferenceDecoder::searching;
      rest.npar = npar;
      for (std::size_t j = i + 1; j < block.size(); ++j) rest.step(block[j]);
      decoder.state = rest.state == ReferenceDecoder::searching ? ReferenceDecoder::searching
                                                                 : ReferenceDecoder::skipping;
      if (decoder.state == ReferenceDecoder::searching) ++count.searched;
      decoder.current.clear();
      break;
    }
  }
  return decoder.out;
}

// The histogram image the reference events give with the test program.
class Image {
 public:
  Image() : half_(kSpaceBytes / 2, 0) {}
  void add_hw(int k) { half_[k - 1] = static_cast<int16_t>(half_[k - 1] + 1); }
  void add_fw(int k) {
    uint32_t v = static_cast<uint16_t>(half_[2 * k - 2]) |
                 uint32_t{static_cast<uint16_t>(half_[2 * k - 1])} << 16;
    ++v;
    half_[2 * k - 2] = static_cast<int16_t>(v & 0xFFFF);
    half_[2 * k - 1] = static_cast<int16_t>(v >> 16);
  }
  const std::vector<int16_t>& half_words() const { return half_; }

 private:
  std::vector<int16_t> half_;
};

// ran: whether the program ran to its end for the event (the hit counters are counted anyway).
template <typename Ran>
Image expected_image(const Reference& ref, Ran ran) {
  Image image;
  for (const Event& e : ref.events) {
    for (const auto& [k, v] : e) {
      if (k <= kNpar) image.add_fw(k);
    }
    if (!ran(e)) continue;
    if (e.count(1) && e.at(1) < 64) image.add_hw(101 + e.at(1));
    if (e.count(2) && e.count(3)) {
      int x = e.at(2) >> 1;
      int y = e.at(3) - 2;
      if (x < 32 && y >= 0 && y < 16) image.add_fw(201 + x * 16 + y);
    }
  }
  return image;
}

Image expected_image(const Reference& ref) {
  return expected_image(ref, [](const Event&) { return true; });
}

// --- The decoder under test ----------------------------------------------------------------------

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t status = -1;
    mem_get_hisspace_(kSpaceBytes - 4, status);
    ASSERT_EQ(status, 0);
    scantest::load_program(kProgram);
  }

  // HAC's set-up of the decoder, with histogramming on and the counters at 0.
  void start(int32_t npar) {
    mem_zero_hisspace_(-1);
    STATT.active = 1;
    STATT.events = STATT.rejected = STATT.buffers = 0;
    HHH_t hhh{};
    hhh.npar = npar;
    pvsetup(hhh);
    prscrub();
  }

  void feed(const std::vector<uint16_t>& words, std::size_t from, std::size_t to) {
    std::vector<int16_t> block;
    for (std::size_t i = from; i < to; ++i) block.push_back(static_cast<int16_t>(words[i]));
    pvall(block, static_cast<int32_t>(block.size()));
  }

  std::vector<int16_t> space() {
    std::vector<int16_t> out(kSpaceBytes / 2);
    mem_read_hw_(out.data(), 1, static_cast<int32_t>(out.size()));
    return out;
  }

  void expect_matches(const Reference& ref) {
    EXPECT_EQ(STATT.events, static_cast<int32_t>(ref.events.size()));
    EXPECT_EQ(STATT.rejected, ref.rejected);
    EXPECT_EQ(space(), expected_image(ref).half_words());
  }
};

// Each line is one case the stream format names.
const std::vector<uint16_t> kHandMade = {
    0x0005, 0x8001, 0x0007, 0xFFFF,  // the event in progress at HAC is skipped
    0x1234, 0x2345, 0xFFFF,          // searching: values and end words are ignored
    0x8001, 10, 3, 0xFFFF,           // p1 = 10, p2 = 3
    0x8003, 5, 0x8001, 20, 0xFFFF,   // a header moves the fill position: p3 = 5, p1 = 20
    0x8005, 10, 11, 0x8002, 7, 0xFFFF,  // a value for parameter 5 rejects the event
    0x8002, 9, 9, 9, 9, 8, 0xFFFF,   // the fourth value runs past NPAR: rejected
    0x8001, 1, 0x8000, 2, 0xFFFF,    // a skip mark drops the event, counted nowhere
    0x8000, 0x8001, 3, 0xFFFF,       // a skip mark while searching skips the next event too
    0x8004, 6, 0xFFFF, 0xFFFF,       // the second end word is ignored
    0x8002, 0xFFFF,                  // a header and an end word: counted, all absent
    0x8001, 40, 63, 7, 15, 0xFFFF,   // every parameter, both histograms
    0x8001, 64, 0x7FFF, 2, 0xFFFF,   // p1 beyond the first axis, p2 beyond the second
    0x8001, 63, 62, 18, 0xFFFF,      // p3 = 18 beyond the third axis
    0x8002, 62, 1, 0xFFFF,           // p3 = 1 below its minimum
    0x8002, 0, 17, 0xFFFF,           // the last channel of the second histogram's row 0
};

TEST_F(DecoderTest, HandMadeStreamMatchesTheReferenceInOneBlock) {
  Reference ref = reference_decode(kHandMade, kNpar);
  ASSERT_EQ(ref.events.size(), 9u);  // the hand count of the lines above
  ASSERT_EQ(ref.rejected, 2);
  start(kNpar);
  feed(kHandMade, 0, kHandMade.size());
  expect_matches(ref);
  EXPECT_EQ(STATT.buffers, 1);
}

TEST_F(DecoderTest, EventsSplitAtAnyWordDecodeAsOne) {
  Reference ref = reference_decode(kHandMade, kNpar);
  for (std::size_t cut = 0; cut <= kHandMade.size(); ++cut) {
    SCOPED_TRACE(cut);
    start(kNpar);
    feed(kHandMade, 0, cut);
    feed(kHandMade, cut, kHandMade.size());
    expect_matches(ref);
    EXPECT_EQ(STATT.buffers, 2);
  }
}

TEST_F(DecoderTest, GeneratedStreamInRandomBlocksMatchesTheReference) {
  std::mt19937 random(20240611);
  std::vector<uint16_t> words;
  for (int i = 0; i < 60000; ++i) {
    int pick = static_cast<int>(random() % 100);
    if (pick < 12) {
      words.push_back(static_cast<uint16_t>(0x8001 + random() % 6));  // parameters 1 to 6
    } else if (pick < 20) {
      words.push_back(0xFFFF);
    } else if (pick < 21) {
      words.push_back(0x8000);
    } else if (pick < 23) {
      words.push_back(static_cast<uint16_t>(0x8007 + random() % 0x7FF7));  // far headers
    } else if (pick < 28) {
      words.push_back(static_cast<uint16_t>(random() % 0x8000));  // any value
    } else {
      words.push_back(static_cast<uint16_t>(random() % 80));
    }
  }
  Reference ref = reference_decode(words, kNpar);
  ASSERT_GT(ref.events.size(), 300u);  // the stream exercises every path many times
  ASSERT_GT(ref.rejected, 100);

  start(kNpar);
  std::size_t at = 0;
  int blocks = 0;
  while (at < words.size()) {
    std::size_t size = 1 + random() % 4094;
    std::size_t to = std::min(words.size(), at + size);
    feed(words, at, to);
    at = to;
    ++blocks;
  }
  expect_matches(ref);
  EXPECT_EQ(STATT.buffers, blocks);
}

// The test program behind two gates: p1 of 100 to 199 runs into an op code that does not
// exist, p1 of 200 to 299 into ENDEV 4; any other event runs the test program.
//   w0   GATE p1, outside +6, inside +14, upper 199, lower 100
//   w6   GATE p1, outside +10, inside +6, upper 299, lower 200
//   w12  ENDEV 4
//   w14  99
//   w16  the test program
std::vector<int16_t> behind_bad_gates() {
  std::vector<int16_t> program = {GATE, 1, 6, 14, 199, 100, GATE, 1, 10, 6, 299, 200,
                                  ENDEV, 4, 99, 0};
  program.insert(program.end(), kProgram.begin(), kProgram.end());
  return program;
}

bool bad_event(const Event& e) { return e.count(1) && e.at(1) >= 100 && e.at(1) <= 299; }

TEST_F(DecoderTest, BadProgramsInAGeneratedStreamOfSmallBlocksMatchTheReference) {
  scantest::load_program(behind_bad_gates());
  std::mt19937 random(20250307);
  std::vector<uint16_t> words;
  for (int i = 0; i < 200000; ++i) {
    int pick = static_cast<int>(random() % 100);
    if (pick < 12) {
      words.push_back(static_cast<uint16_t>(0x8001 + random() % 2));
    } else if (pick < 22) {
      words.push_back(0xFFFF);
    } else if (pick < 23) {
      words.push_back(0x8000);
    } else if (pick < 35) {
      words.push_back(static_cast<uint16_t>(100 + random() % 200));  // a bad p1 when first
    } else {
      words.push_back(static_cast<uint16_t>(random() % 80));
    }
  }
  // Blocks of 1 to 40 words, half of them cut right after an end word.
  std::vector<std::vector<uint16_t>> blocks;
  std::size_t at = 0;
  while (at < words.size()) {
    std::size_t to = std::min(words.size(), at + 1 + random() % 40);
    if (random() % 2 == 0) {
      while (to < words.size() && words[to - 1] != 0xFFFF) ++to;
    }
    blocks.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(at),
                        words.begin() + static_cast<std::ptrdiff_t>(to));
    at = to;
  }
  BadCount bad;
  Reference ref = reference_decode_blocks(blocks, kNpar, bad_event, bad);
  ASSERT_GT(bad.events, 300);  // every path many times
  ASSERT_GT(bad.searched, 200);
  ASSERT_GT(bad.events - bad.searched, 50);

  start(kNpar);
  testing::internal::CaptureStdout();
  for (const std::vector<uint16_t>& block : blocks) feed(block, 0, block.size());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(STATT.events, static_cast<int32_t>(ref.events.size()));
  EXPECT_EQ(STATT.rejected, ref.rejected);
  EXPECT_EQ(space(), expected_image(ref, [](const Event& e) { return !bad_event(e); })
                         .half_words());
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), bad.events);
  EXPECT_EQ(STATT.buffers, static_cast<int32_t>(blocks.size()));
}

TEST_F(DecoderTest, NothingHappensWhileHistogrammingIsOff) {
  start(kNpar);
  STATT.active = 0;
  feed(kHandMade, 0, kHandMade.size());
  EXPECT_EQ(STATT.buffers, 0);
  EXPECT_EQ(STATT.events, 0);
  EXPECT_EQ(space(), std::vector<int16_t>(kSpaceBytes / 2, 0));
}

TEST_F(DecoderTest, ResetCoversNparRoundedUpToEvenOnly) {
  // The program stores 77 in parameter 6 and 55 in parameter 4 for every event.
  scantest::load_program({LDCON, 77, STPAR, 6, LDCON, 55, STPAR, 4, ENDEV, 0});
  start(3);
  feed({0xFFFF, 0x8001, 1, 2, 3, 0xFFFF}, 0, 6);
  EXPECT_EQ(STATT.events, 1);
  EXPECT_EQ(param_array.entry[3], -1);  // entry 4 is reset with entries 1 to 3
  EXPECT_EQ(param_array.entry[5], 77);  // entry 6 survives into the next event
  EXPECT_EQ(param_array.entry[0], -1);
}

TEST_F(DecoderTest, NparAbove512RejectsValuesBeyondTheArray) {
  start(600);
  std::vector<uint16_t> words = {0xFFFF, 0x8200, 1, 2, 0xFFFF};  // parameter 512, then 513
  feed(words, 0, words.size());
  EXPECT_EQ(STATT.rejected, 1);
  EXPECT_EQ(STATT.events, 0);
  words = {0x8200, 9, 0xFFFF};  // parameter 512 alone is fine
  feed(words, 0, words.size());
  EXPECT_EQ(STATT.events, 1);
}

// NPAR at either end of its 32-bit range: the pair count of INNARDS is worked out without an
// overflow, and the decoder still keeps to the 512 entries.
TEST_F(DecoderTest, NparAtTheLimitsOf32Bits) {
  struct Case {
    int32_t npar;
    int32_t pairs;  // (NPAR + 1) / 2 - 1, truncating toward zero
  };
  for (const Case c : {Case{INT32_MAX, 1073741823}, Case{INT32_MAX - 1, 1073741822},
                       Case{INT32_MIN, -1073741824}, Case{INT32_MIN + 1, -1073741824}}) {
    SCOPED_TRACE(c.npar);
    start(c.npar);
    EXPECT_EQ(INNARDS.npar, c.npar);
    EXPECT_EQ(INNARDS.pairs, c.pairs);
    const std::vector<uint16_t> words = {0xFFFF, 0x8200, 1, 0xFFFF, 0x8200, 1, 2, 0xFFFF};
    feed(words, 0, words.size());
    EXPECT_EQ(STATT.events, c.npar > 0 ? 1 : 0);
    EXPECT_EQ(STATT.rejected, 2 - STATT.events);
  }
}

TEST_F(DecoderTest, WordCountIsHeldToTheBlock) {
  start(kNpar);
  std::vector<int16_t> block = {-1, static_cast<int16_t>(0x8001), 10, -1};
  pvall(block, 1000);
  EXPECT_EQ(STATT.events, 1);
  pvall(block, -5);
  EXPECT_EQ(STATT.events, 1);
  EXPECT_EQ(STATT.buffers, 2);
}

TEST_F(DecoderTest, ABadProgramDropsTheRestOfTheBlockOnly) {
  // NPAR 4: LDPAR 1; GATE on p1, outside +6, inside +8, upper 100, lower 0; JUMP 0 (a zero
  // distance, a bad op); AXIS1 fail +10, shift 0, p1, minimum 0, 200 channels; INCHW offset
  // 100; ENDEV 0.  p1 = 500 runs into the JUMP; p1 = 6 and 7 give half-words 107 and 108.
  scantest::load_program({LDPAR, 1, GATE, 1, 6, 8, 100, 0, JUMP, 0,
                          AXIS1, 10, 0, 1, 0, 200, INCHW, 0, 100, 0, ENDEV, 0});
  start(kNpar);
  feed({0xFFFF}, 0, 1);
  testing::internal::CaptureStdout();
  feed({0x8001, 0x01F4, 0xFFFF, 0x8001, 0x0005, 0xFFFF}, 0, 6);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " BAD MIL CODE\n");
  EXPECT_EQ(STATT.events, 1);  // the event is counted before its program runs
  EXPECT_EQ(param_array.entry[0], -1);
  // The dropped rest ended at an event's end: the next block starts at an event.
  feed({0x8001, 0x0006, 0xFFFF, 0x8001, 0x0007, 0xFFFF}, 0, 6);
  EXPECT_EQ(STATT.events, 3);
  EXPECT_EQ(mem_get_value_hw_(107), 1);
  EXPECT_EQ(mem_get_value_hw_(108), 1);
  EXPECT_EQ(mem_get_value_hw_(106), 0) << "nothing of the dropped rest is histogrammed";
}

TEST_F(DecoderTest, AfterABadProgramTheNextBlockIsSkippedIntoOnlyWhereTheDroppedEventGoesOn) {
  // GATE: p1 == 9 jumps to ENDEV 0, anything else to an op code that does not exist; with
  // p1 = 9, p2 and p3 fill the second histogram of the test program's image.
  scantest::load_program({GATE, 1, 6, 8, 9, 9, 99, 0, ENDEV, 0});
  struct Case {
    const char* name;
    std::vector<uint16_t> bad;   // a block whose first event's program is bad
    std::vector<uint16_t> next;  // the block after it
    int32_t events;              // events counted in the two blocks
  };
  const std::vector<Case> cases = {
      {"the bad event ends the block", {0x8001, 5, 0xFFFF}, {0x8001, 9, 0xFFFF}, 2},
      {"the rest ends at an event's end", {0x8001, 5, 0xFFFF, 0x8001, 9, 0xFFFF},
       {0x8001, 9, 0xFFFF}, 2},
      {"values after the rest's last end word start no event",
       {0x8001, 5, 0xFFFF, 0x8001, 9, 0xFFFF, 3, 4}, {0x8001, 9, 0xFFFF}, 2},
      {"the rest ends inside an event", {0x8001, 5, 0xFFFF, 0x8001, 9},
       {3, 0xFFFF, 0x8001, 9, 0xFFFF}, 2},
      {"the rest ends on a header", {0x8001, 5, 0xFFFF, 0x8002}, {0x8001, 9, 0xFFFF}, 1},
      {"the rest ends in a skipped event", {0x8001, 5, 0xFFFF, 0x8000, 0x8001},
       {0x8001, 9, 0xFFFF, 0x8001, 9, 0xFFFF}, 2},
      {"an event that goes on over more than one block",
       {0x8001, 5, 0xFFFF, 0x8001, 9, 0xFFFF, 0x8003}, {0x8001, 9, 0x8001, 9}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(kNpar);
    feed({0xFFFF}, 0, 1);
    testing::internal::CaptureStdout();
    feed(c.bad, 0, c.bad.size());
    feed(c.next, 0, c.next.size());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " BAD MIL CODE\n");
    EXPECT_EQ(STATT.events, c.events);
    EXPECT_EQ(STATT.rejected, 0);
  }
}

// A program whose first op code does not exist, loaded by real HACs into the real histogram
// segment: its first failure after each HAC reaches the console through messhm, every failure
// the terminal.
class BadProgramAfterHac : public ::testing::Test {
 protected:
  void SetUp() override {
    scantest::scan_message_record();
    fixture::MilFile mil;
    mil.header.word(1) = 2;  // parameters per event
    mil.header.word(5) = 1;  // a his_file of 16384 bytes
    mil.header.word(11) = 1023;
    mil.program = {99, 0, ENDEV, 0, 16};
    fixture::write_mil_file(dir.file("bad.mil"), mil);
    fixture::write_his_file(dir.file("bad.his"), std::vector<int16_t>(8192, 0));
    fixture::write_drr_file(dir.file("bad.drr"), {});
  }
  void TearDown() override { scantest::remove_histogram_segments(); }

  // One block of two events; the terminal output.
  std::string two_events() {
    const std::vector<int16_t> block = {-1, static_cast<int16_t>(0x8001), 5, -1,
                                        static_cast<int16_t>(0x8001), 6, -1};
    testing::internal::CaptureStdout();
    pvall(block, static_cast<int32_t>(block.size()));
    return testing::internal::GetCapturedStdout();
  }

  scantest::TempDir dir{"scbad"};
  scantest::Messhm messhm;
};

TEST_F(BadProgramAfterHac, TheFirstBadOpCodeAfterEachHacIsPostedToTheConsole) {
  ASSERT_NE(scantest::serve("HAC " + dir.file("bad")).output.find("Acquisition Started"),
            std::string::npos);
  ASSERT_TRUE(messhm.lines().empty());

  // The program stops at its first word; the rest of the block is dropped.  The posted line
  // reaches the terminal as every posted message does, in its 80 columns.
  const std::string posted = std::string(" BAD MIL CODE").append(67, ' ') + "\n";
  EXPECT_EQ(two_events(), posted);
  EXPECT_EQ(messhm.lines(), std::vector<std::string>{"BAD MIL CODE"});
  EXPECT_EQ(two_events(), " BAD MIL CODE\n");
  EXPECT_EQ(two_events(), " BAD MIL CODE\n");
  EXPECT_EQ(messhm.lines(), std::vector<std::string>{"BAD MIL CODE"}) << "posted once per HAC";
  EXPECT_EQ(STATT.events, 3);

  messhm.clear();
  ASSERT_NE(scantest::serve("HAC " + dir.file("bad")).output.find("Acquisition Started"),
            std::string::npos);
  // The events counted (the hit counters) were not written back: the HAC says it drops them.
  EXPECT_EQ(messhm.lines(),
            std::vector<std::string>(
                {"  Counts not written back are dropped by this HAC (HUP first keeps them):",
                 " HISNAM: " + dir.file("bad.his")}));
  messhm.clear();
  EXPECT_EQ(two_events(), posted);
  EXPECT_EQ(two_events(), " BAD MIL CODE\n");
  EXPECT_EQ(messhm.lines(), std::vector<std::string>{"BAD MIL CODE"}) << "again after HAC";
}

}  // namespace

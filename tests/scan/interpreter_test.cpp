// interpreter_test.cpp - the op codes of the compiled histogram program on small programs.
//
// Programs are written in converted form (1-based parameters, word distances counted from the
// instruction's own first word).  Most end in a tail that stores ACCUM into parameters 100
// (low half) and 101 (high half), outside the reset range, so each case reads back the ACCUM
// its instructions left.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/hist/tallyarena.h"
#include "scan/STATT.h"
#include "scan/pvall.h"
#include "scan/usersubs.h"
#include "tests/scan/scan_testing.h"

namespace {

constexpr int32_t kSpaceBytes = 4096;  // 2048 half-words
constexpr int32_t kNpar = 8;
constexpr int16_t kUnreached = 0x5A5A;

// ACCUM into parameters 100 and 101, then the end of the event's program.
const std::vector<int16_t> kTail = {STPAR, 100, SHIFT, -16, STPAR, 101, ENDEV, 0};

std::vector<int16_t> with_tail(std::vector<int16_t> body) {
  body.insert(body.end(), kTail.begin(), kTail.end());
  return body;
}

using Params = std::map<int, int>;

class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t status = -1;
    mem_get_hisspace_(kSpaceBytes - 4, status);
    ASSERT_EQ(status, 0);
  }

  // Runs program on events with the given parameters, all in one block; the terminal output.
  std::string run(const std::vector<int16_t>& program, const std::vector<Params>& events) {
    scantest::load_program(program);
    mem_zero_hisspace_(-1);
    STATT.active = 1;
    STATT.events = STATT.rejected = STATT.buffers = 0;
    HHH_t hhh{};
    hhh.npar = kNpar;
    pvsetup(hhh);
    param_array.entry[99] = param_array.entry[100] = kUnreached;
    std::vector<int16_t> block = {-1};  // leaves the skipping state HAC would set
    for (const Params& event : events) {
      for (const auto& [k, v] : event) {
        block.push_back(static_cast<int16_t>(0x8000 + k));
        block.push_back(static_cast<int16_t>(v));
      }
      if (event.empty()) block.push_back(static_cast<int16_t>(0x8001));  // all absent
      block.push_back(-1);
    }
    testing::internal::CaptureStdout();
    pvall(block, static_cast<int32_t>(block.size()));
    return testing::internal::GetCapturedStdout();
  }

  int32_t accum(const std::vector<int16_t>& program, const Params& event = {}) {
    std::string out = run(program, {event});
    EXPECT_EQ(out, "");
    EXPECT_NE(param_array.entry[99], kUnreached) << "the tail was not reached";
    return static_cast<int32_t>(static_cast<uint16_t>(param_array.entry[99]) |
                                uint32_t{static_cast<uint16_t>(param_array.entry[100])} << 16);
  }

  int16_t half_word(int k) { return static_cast<int16_t>(mem_get_value_hw_(k)); }

  // Every half-word of the space except those listed is 0.
  void expect_only(const std::map<int, int>& set) {
    for (int k = 1; k <= kSpaceBytes / 2; ++k) {
      int expected = set.count(k) ? set.at(k) : 0;
      ASSERT_EQ(half_word(k), expected) << "half-word " << k;
    }
  }
};

TEST_F(InterpreterTest, LoadsStoresAndArithmetic) {
  struct Case {
    const char* name;
    std::vector<int16_t> body;
    Params event;
    int32_t accum;
  };
  const std::vector<Case> cases = {
      {"LDCON sign-extends", {LDCON, -300}, {}, -300},
      {"LDPAR of a present parameter", {LDPAR, 2}, {{2, 300}}, 300},
      {"LDPAR of an absent parameter is invalid", {LDPAR, 2}, {{1, 5}}, -1},
      {"LDPAR outside the array reads as absent", {LDCON, 4, LDPAR, 513}, {}, -1},
      {"LDPAR of parameter 0 reads as absent", {LDCON, 4, LDPAR, 0}, {}, -1},
      {"ADPAR adds a present parameter", {LDCON, 5, ADPAR, 1}, {{1, 7}}, 12},
      {"ADPAR of an absent parameter invalidates", {LDCON, 5, ADPAR, 3}, {{1, 7}}, -1},
      {"ADPAR leaves an invalid ACCUM alone", {LDCON, -5, ADPAR, 1}, {{1, 7}}, -5},
      {"MULC", {LDCON, 3, MULC, -7}, {}, -21},
      {"MULC keeps the low 32 bits",
       {LDCON, 32767, MULC, 32767, MULC, 4}, {}, -262140},
      {"SHIFT left", {LDCON, 3, SHIFT, 4}, {}, 48},
      {"SHIFT by 32 gives 0", {LDCON, 3, SHIFT, 32}, {}, 0},
      {"SHIFT by -32 gives 0", {LDCON, -1, SHIFT, -32}, {}, 0},
      {"SHIFT right fills with zeros", {LDCON, -1, SHIFT, -1}, {}, 2147483647},
      {"SHIFT right by 31", {LDCON, -1, SHIFT, -31}, {}, 1},
      {"STPAR stores the low half, LDPAR reads it back",
       {LDCON, 1, SHIFT, 16, ADPAR, 1, STPAR, 20, LDPAR, 20}, {{1, 9}}, 9},
      {"STPAR of an invalid ACCUM marks the parameter absent",
       {LDCON, -1, STPAR, 1, LDCON, 0, ADPAR, 1}, {{1, 40}}, -1},
      {"STPAR outside the array stores nothing",
       {LDCON, 77, STPAR, 0, STPAR, 513, STPAR, -1, LDPAR, 1}, {{1, 40}}, 40},
      // w0 LDCON 1, w2 JUMP +4 to the tail at w6, past w4 LDCON 2
      {"JUMP skips forward", {LDCON, 1, JUMP, 4, LDCON, 2}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accum(with_tail(c.body), c.event), c.accum);
  }
}

TEST_F(InterpreterTest, AxisChannelNumbers) {
  // w0 LDCON a, w2 AXISN fail +6 (the tail, with -1), shift, p1, minimum, channels; w8 tail.
  auto axis = [](int16_t start, int16_t shift, int16_t minimum, int16_t channels) {
    return with_tail({LDCON, start, AXISN, 6, shift, 1, minimum, channels});
  };
  struct Case {
    std::vector<int16_t> program;
    Params event;
    int32_t accum;
  };
  const std::vector<Case> cases = {
      {axis(0, 0, 10, 100), {{1, 9}}, -1},
      {axis(0, 0, 10, 100), {{1, 10}}, 0},
      {axis(0, 0, 10, 100), {{1, 109}}, 99},
      {axis(0, 0, 10, 100), {{1, 110}}, -1},
      {axis(3, 0, 10, 100), {{1, 15}}, 305},       // ACCUM x channels + d
      {axis(-1, 0, 0, 100), {{1, 5}}, -1},         // an invalid ACCUM fails
      {axis(0, 0, 0, 100), {{2, 5}}, -1},          // an absent parameter fails
      {axis(0, 2, 0, 100), {{1, 401}}, -1},        // 401 >> 2 = 100: beyond
      {axis(0, 2, 0, 101), {{1, 401}}, 100},
      {axis(0, -3, 0, 100), {{1, 5}}, 40},         // a negative count shifts left
      {axis(0, 16, 0, 100), {{1, 5}}, 0},          // a count of 16 gives 0
      {axis(0, 0, 0, -1), {{1, 32767}}, 32767},    // 65535 channels (unsigned)
      {axis(0, 0, 0, 0), {{1, 0}}, -1},            // no channel at all
      {axis(0, -1, 0, 100), {{1, 0x4000}}, -1},    // shifted into the sign: no channel
      {axis(0, 0, -5, 100), {{1, 7}}, 7},          // minimum <= 0: no subtraction
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(accum(cases[i].program, cases[i].event), cases[i].accum);
  }
  // AXIS1 starts from 0 whatever ACCUM held.
  EXPECT_EQ(accum(with_tail({LDCON, -1, AXIS1, 6, 0, 1, 0, 100}), {{1, 42}}), 42);
}

TEST_F(InterpreterTest, RangeListsAndTables) {
  // w0 LDCON a; w2 RLIST p1, fail +8, success +8 (both the tail), step 5, N, table +16;
  // w10 tail (8 words); w18 the table: (10, 0), (20, 11), (40, 30).
  auto rlist = [](int16_t start, int16_t n) {
    std::vector<int16_t> p = {LDCON, start, RLIST, 1, 8, 8, 5, n, 16, 0};
    p.insert(p.end(), kTail.begin(), kTail.end());
    p.insert(p.end(), {10, 0, 20, 11, 40, 30});
    return p;
  };
  struct Case {
    std::vector<int16_t> program;
    Params event;
    int32_t accum;
  };
  const std::vector<Case> cases = {
      {rlist(100, 3), {{1, 5}}, 100},   // first range
      {rlist(100, 3), {{1, 11}}, 105},  // second, lower limit inclusive
      {rlist(100, 3), {{1, 40}}, 110},  // third, upper limit inclusive
      {rlist(100, 3), {{1, 25}}, -1},   // between ranges: below the third's lower limit
      {rlist(100, 3), {{1, 41}}, -1},   // beyond the last range
      {rlist(100, 2), {{1, 35}}, -1},   // only two ranges looked at
      {rlist(100, 0), {{1, 5}}, -1},    // no range
      {rlist(100, 3), {{2, 5}}, -1},    // absent parameter
      {rlist(-2, 3), {{1, 5}}, -1},     // invalid ACCUM
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(accum(cases[i].program, cases[i].event), cases[i].accum);
  }

  // A table that lies outside the program store fails the lookup instead of reading it.
  std::vector<int16_t> outside = {LDCON, 100, RLIST, 1, 8, 8, 5, 3, -50, -1};
  outside.insert(outside.end(), kTail.begin(), kTail.end());
  EXPECT_EQ(accum(outside, {{1, 5}}), -1);
}

TEST_F(InterpreterTest, TwoDimensionalRangeTable) {
  // w0 LDCON 1000; w2 RTAB2 p1, fail +12, success +12, step 7, N 2, shift s, column p2, -, C 3,
  // table +20; w14 tail; w22 the table, row by row, (upper, lower) per column c:
  //   row 0: (10, 0) (20, 0) (30, 0)     row 1: (100, 11) (100, 21) (100, 31)
  auto rtab = [](int16_t shift) {
    std::vector<int16_t> p = {LDCON, 1000, RTAB2, 1, 12, 12, 7, 2, shift, 2, 0, 3, 20, 0};
    p.insert(p.end(), kTail.begin(), kTail.end());
    p.insert(p.end(), {10, 0, 20, 0, 30, 0, 100, 11, 100, 21, 100, 31});
    return p;
  };
  struct Case {
    int16_t shift;
    Params event;
    int32_t accum;
  };
  const std::vector<Case> cases = {
      {0, {{1, 15}, {2, 1}}, 1000},   // row 0 of column 1
      {0, {{1, 15}, {2, 0}}, 1007},   // beyond row 0 of column 0, inside row 1
      {0, {{1, 21}, {2, 1}}, 1007},
      {0, {{1, 25}, {2, 2}}, 1000},
      {0, {{1, 101}, {2, 2}}, -1},    // beyond the last row
      {0, {{1, 15}, {2, 3}}, -1},     // column beyond C
      {0, {{1, 15}}, -1},             // column parameter absent
      {0, {{2, 1}}, -1},              // value absent
      {1, {{1, 25}, {2, 5}}, 1000},   // column 5 >> 1 = 2
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(accum(rtab(cases[i].shift), cases[i].event), cases[i].accum);
  }
}

TEST_F(InterpreterTest, MapLookup) {
  // w0 LDCON 500; w2 MAPLU p1, fail +8, success +8, shift, size 4, table +16; w10 tail;
  // w18 the map: -1, 7, 8, 9.
  auto maplu = [](int16_t shift, int32_t offset) {
    std::vector<int16_t> p = {LDCON, 500, MAPLU, 1, 8, 8, shift, 4,
                              static_cast<int16_t>(offset & 0xFFFF),
                              static_cast<int16_t>(offset >> 16)};
    p.insert(p.end(), kTail.begin(), kTail.end());
    p.insert(p.end(), {-1, 7, 8, 9});
    return p;
  };
  struct Case {
    int16_t shift;
    int32_t offset;
    Params event;
    int32_t accum;
  };
  const std::vector<Case> cases = {
      {2, 16, {{1, 4}}, 7},       // 4 >> 2 = 1
      {2, 16, {{1, 15}}, 9},      // 15 >> 2 = 3
      {2, 16, {{1, 0}}, -1},      // a negative map word has no channel
      {2, 16, {{1, 16}}, -1},     // 16 >> 2 = 4, not below the size
      {2, 16, {{2, 1}}, -1},      // absent parameter
      {-1, 16, {{1, 0x4000}}, -1},  // shifted into the sign: nothing before the table is read
      {0, -10, {{1, 1}}, -1},     // a table before the program store
      {0, 200000, {{1, 1}}, -1},  // a table after it
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    EXPECT_EQ(accum(maplu(c.shift, c.offset), c.event), c.accum);
  }
}

TEST_F(InterpreterTest, GatesBitTestsAndJumpTables) {
  // GATE p1 upper 20, lower lo: w0 GATE outside +6, inside +10; w6 LDCON 1, w8 JUMP +4;
  // w10 LDCON 2; w12 tail.
  auto gate = [](int16_t lower) {
    return with_tail({GATE, 1, 6, 10, 20, lower, LDCON, 1, JUMP, 4, LDCON, 2});
  };
  EXPECT_EQ(accum(gate(10), {{1, 10}}), 2);
  EXPECT_EQ(accum(gate(10), {{1, 20}}), 2);
  EXPECT_EQ(accum(gate(10), {{1, 9}}), 1);
  EXPECT_EQ(accum(gate(10), {{1, 21}}), 1);
  EXPECT_EQ(accum(gate(0), {{2, 5}}), 1);   // absent (-1) is below a lower limit of 0
  EXPECT_EQ(accum(gate(-1), {{2, 5}}), 2);  // ... and compared like any value

  // BITST p1 mask 0x00F0: w0 BITST +6 (mixed), +10 (none), +14 (all); w6 LDCON 1, JUMP +10;
  // w10 LDCON 2, JUMP +6; w14 LDCON 3, JUMP +2; the tail at w18.
  std::vector<int16_t> bits = {BITST, 1, 6, 10, 14, 0x00F0, LDCON, 1, JUMP, 10,
                               LDCON, 2, JUMP, 6, LDCON, 3, JUMP, 2};
  bits.insert(bits.end(), kTail.begin(), kTail.end());
  EXPECT_EQ(accum(bits, {{1, 0}}), 2);
  EXPECT_EQ(accum(bits, {{1, 0x0030}}), 3);
  EXPECT_EQ(accum(bits, {{1, 0x0130}}), 1);
  EXPECT_EQ(accum(bits, {{2, 1}}), 2);

  // w0 LDPAR p1; w2 JTAB +4 +8 +12 (3 entries, 4 words); w6 LDCON 10, JUMP +8; w10 LDCON 11,
  // JUMP +4; w14 LDCON 12; w16 tail.
  std::vector<int16_t> table = with_tail(
      {LDPAR, 1, JTAB, 4, 8, 12, LDCON, 10, JUMP, 8, LDCON, 11, JUMP, 4, LDCON, 12});
  EXPECT_EQ(accum(table, {{1, 0}}), 10);
  EXPECT_EQ(accum(table, {{1, 1}}), 11);
  EXPECT_EQ(accum(table, {{1, 2}}), 12);
}

TEST_F(InterpreterTest, IncrementsAddressTheSpaceFromOne) {
  // INCHW with ACCUM 3 and offset 100 increments half-word 104 and leaves 103.
  EXPECT_EQ(accum(with_tail({LDCON, 3, INCHW, 0, 100, 0})), 103);
  expect_only({{104, 1}});
  // INCFW with ACCUM 3 and offset 100 increments full word 54 (half-words 107 and 108).
  EXPECT_EQ(accum(with_tail({LDCON, 3, INCFW, 0, 100, 0})), 106);
  expect_only({{107, 1}});
  // A full word carries into its high half: ACCUM 0 and offset 10 give full word 6.
  accum(with_tail({LDCON, 0, INCFW, 0, 10, 0}));
  mem_set_value_fw_(6, 0xFFFF);
  std::vector<int16_t> block = {static_cast<int16_t>(0x8001), 1, -1};
  pvall(block, 3);
  EXPECT_EQ(mem_get_value_fw_(6), 0x10000);
}

TEST_F(InterpreterTest, IncrementsOutsideTheSpaceOrWithAnInvalidAccumWriteNothing) {
  struct Case {
    const char* name;
    std::vector<int16_t> body;
  };
  const std::vector<Case> cases = {
      {"half-word beyond the space", {LDCON, 0, INCHW, 0, 2048, 0}},
      {"full word beyond the space", {LDCON, 0, INCFW, 0, 2048, 0}},
      {"offset far beyond", {LDCON, 0, INCHW, 0, 0, 0x4000}},
      {"negative channel", {LDCON, 0, INCHW, 0, -5, -1}},
      {"invalid ACCUM", {LDCON, -1, INCHW, 0, 100, 0}},
      {"invalid ACCUM, full word", {LDCON, -1, INCFW, 0, 100, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    accum(with_tail(c.body));
    expect_only({});
  }
  // The last half-word of the space is still reachable.
  accum(with_tail({LDCON, 0, INCHW, 0, 2047, 0}));
  expect_only({{2048, 1}});
}

TEST_F(InterpreterTest, HitCountersAndAccumCarryAcrossEventsOfABlock) {
  // Each event's program adds 100 to ACCUM before its increment: the second event of the block
  // starts from the first one's ACCUM; the next block starts from 0 again.
  std::vector<int16_t> program = {INCHW, 0, 100, 0, ENDEV, 0};
  run(program, {{{1, 1}, {3, 2}}, {{3, 5}}});
  // Hit counters: parameter 1 once (full word 1), parameter 3 twice (full word 3).
  expect_only({{1, 1}, {5, 2}, {101, 1}, {201, 1}});
  run(program, {{{2, 1}}});
  expect_only({{3, 1}, {101, 1}});
}

TEST_F(InterpreterTest, ExitCodesCallTheHooks) {
  const USER_t saved = USER;  // the hook tests expect the table's start values
  for (int k = 0; k < kUserTableEntries; ++k) USER.table[k] = static_cast<int16_t>(k + 1);
  USER.next = 1;
  // ENDEV 1: parameters 1 to 7 from the table, visible to the rest of the program.
  EXPECT_EQ(accum(with_tail({ENDEV, 1, LDPAR, 3})), 3);
  EXPECT_EQ(USER.next, 8);
  EXPECT_EQ(accum(with_tail({ENDEV, 1, LDPAR, 7})), 14);
  // ENDEV 2 and 3 leave the event as it was.
  EXPECT_EQ(accum(with_tail({ENDEV, 2, ENDEV, 3, LDPAR, 3}), {{3, 33}}), 33);
  // ENDEV 4 is a bad exit code: the rest of the block is dropped.
  std::string out = run({ENDEV, 4}, {{{1, 1}}, {{1, 2}}});
  EXPECT_EQ(out, " BAD MIL EXIT CODE\n");
  EXPECT_EQ(STATT.events, 1);
  USER = saved;
}

TEST_F(InterpreterTest, ProgramsThatWouldNeverEndOrLeaveTheStoreAreBad) {
  struct Case {
    const char* name;
    std::vector<int16_t> program;
  };
  std::vector<int16_t> full;  // LDCON in every word pair of MMM, no ENDEV
  while (full.size() < static_cast<std::size_t>(kProgramWords)) {
    full.push_back(LDCON);
    full.push_back(1);
  }
  std::vector<int16_t> late = full;  // an RLIST whose words would reach past the store
  late[kProgramWords - 4] = RLIST;
  std::vector<int16_t> far_table(full);  // a JTAB whose entry lies past the store
  far_table[kProgramWords - 4] = LDCON;
  far_table[kProgramWords - 3] = 5;
  far_table[kProgramWords - 2] = JTAB;
  const std::vector<Case> cases = {
      {"unknown op code", {LDCON, 1, 99, 0}},
      {"op code 16", {16, 0}},
      {"zero distance", {JUMP, 0, ENDEV, 0}},
      {"zero distance in a gate", {GATE, 1, 0, 0, 5, 0, ENDEV, 0}},
      {"jump table with an invalid ACCUM", {LDCON, -1, JTAB, 2, ENDEV, 0}},
      {"running off the end of the store", full},
      {"an instruction reaching past the store", late},
      {"a jump-table entry past the store", far_table},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.program, {{{1, 1}}}), " BAD MIL CODE\n");
  }
}


TEST_F(InterpreterTest, HistogramBodiesInARow) {
  // w0  AXIS1 p1 into 16 channels (fail to w10), w6 INCHW at 100;
  // w10 AXIS1 p2 >> 1 from 2 into 8 (fail to w26), w16 AXISN p3 into 4 (fail to w26),
  // w22 INCFW at 200; then the tail at w26.
  const std::vector<int16_t> program = with_tail({AXIS1, 10, 0, 1, 0, 16, INCHW, 0, 100, 0,
                                                  AXIS1, 16, 1, 2, 2, 8, AXISN, 10, 0, 3, 0, 4,
                                                  INCFW, 0, 200, 0});
  // p1 3: half-word 104.  p2 9 gives 2, p3 2: ACCUM 2 x 4 + 2 = 10, INCFW 2 x 10 + 200 = 220,
  // full word 111 (half-words 221 and 222).  Hit counters 1 to 3.
  EXPECT_EQ(accum(program, {{1, 3}, {2, 9}, {3, 2}}), 220);
  expect_only({{1, 1}, {3, 1}, {5, 1}, {104, 1}, {221, 1}});
  // p1 16 is beyond 16 channels, p2 3 gives 1, below the minimum: nothing, ACCUM invalid.
  EXPECT_EQ(accum(program, {{1, 16}, {2, 3}}), -1);
  expect_only({{1, 1}, {3, 1}});
  // The first histogram counts; p3 4 is beyond the second axis.
  EXPECT_EQ(accum(program, {{1, 0}, {2, 4}, {3, 4}}), -1);
  expect_only({{1, 1}, {3, 1}, {5, 1}, {101, 1}});
  // The second histogram alone; its ACCUM is the one left.
  EXPECT_EQ(accum(program, {{2, 5}, {3, 3}}), 2 * (0 * 4 + 3) + 200);
  expect_only({{3, 1}, {5, 1}, {207, 1}});
}

TEST_F(InterpreterTest, HistogramOffsetsThatWrapOrGoBelowZero) {
  struct Case {
    const char* name;
    int32_t offset;
    int value;
    int32_t accum;
    std::map<int, int> set;  // half-words besides the hit counter of parameter 1
  };
  const std::vector<Case> cases = {
      {"a negative offset and a channel below it", -5, 3, -2, {}},
      {"a negative offset reaching the space", -5, 9, 4, {{5, 1}}},
      {"a sum beyond the space", 0x7FFFFFF0, 15, 0x7FFFFFFF, {}},
      {"a sum that wraps", 0x7FFFFFFF, 1, INT32_MIN, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto low = static_cast<int16_t>(c.offset & 0xFFFF);
    const auto high = static_cast<int16_t>(static_cast<uint32_t>(c.offset) >> 16);
    EXPECT_EQ(accum(with_tail({AXIS1, 10, 0, 1, 0, 16, INCHW, 0, low, high}), {{1, c.value}}),
              c.accum);
    std::map<int, int> set = c.set;
    set[1] += 1;
    expect_only(set);
  }
}

TEST_F(InterpreterTest, AJumpIntoAHistogramBodyStartsThere) {
  // w0 LDCON 7; w2 GATE p1 in 0..5: inside to w8, outside to w14; w8 AXIS1 p1 into 16 (fail to
  // w18); w14 INCHW at 100; w18 the tail.
  const std::vector<int16_t> program =
      with_tail({LDCON, 7, GATE, 1, 12, 6, 5, 0, AXIS1, 10, 0, 1, 0, 16, INCHW, 0, 100, 0});
  EXPECT_EQ(accum(program, {{1, 3}}), 103);
  expect_only({{1, 1}, {104, 1}});
  EXPECT_EQ(accum(program, {{1, 9}}), 107);  // ACCUM 7 from LDCON straight to INCHW
  expect_only({{1, 1}, {108, 1}});
}

TEST_F(InterpreterTest, AProgramChangedBetweenBlocksRunsAsItNowStands) {
  std::vector<int16_t> block = {static_cast<int16_t>(0x8001), 3, -1};
  // AXIS1 p1 into 16 (fail to w10), INCHW at 100, ENDEV 0.
  EXPECT_EQ(run({AXIS1, 10, 0, 1, 0, 16, INCHW, 0, 100, 0, ENDEV, 0}, {{{1, 3}}}), "");
  expect_only({{1, 1}, {104, 1}});
  MMM.word[8] = 200;  // the INCHW offset
  pvall(block, 3);
  expect_only({{1, 2}, {104, 1}, {204, 1}});

  // A word that was a bad op code when control first reached it is read again later.
  // w0 GATE p1 in 0..5: inside to w6 (ENDEV 0), outside to w100 (nothing there yet).
  EXPECT_EQ(run({GATE, 1, 100, 6, 5, 0, ENDEV, 0}, {{{1, 9}}}), " BAD MIL CODE\n");
  MMM.word[100] = ENDEV;
  MMM.word[101] = 0;
  testing::internal::CaptureStdout();
  block = {-1, static_cast<int16_t>(0x8001), 9, -1};  // the bad code left the decoder skipping
  pvall(block, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(STATT.events, 2);
}

// ---- runs of histogram bodies against a model of the instructions taken one by one ----------

// One histogram body: AXIS1 (and AXISN when y_channels > 0), then INCHW or INCFW; a failing
// axis leads just past the increment.
struct Body {
  int16_t x_par, x_shift, x_minimum;
  int32_t x_channels;  // 0 to 65535
  int16_t y_par, y_shift, y_minimum;
  int32_t y_channels;  // 0: one axis
  int16_t increment;   // INCHW or INCFW
  int32_t offset;
};

std::vector<int16_t> words_of(const Body& b) {
  const auto low = static_cast<int16_t>(b.offset & 0xFFFF);
  const auto high = static_cast<int16_t>(static_cast<uint32_t>(b.offset) >> 16);
  const auto xc = static_cast<int16_t>(static_cast<uint16_t>(b.x_channels));
  const auto yc = static_cast<int16_t>(static_cast<uint16_t>(b.y_channels));
  if (b.y_channels == 0) {
    return {AXIS1, 10, b.x_shift, b.x_par, b.x_minimum, xc, b.increment, 0, low, high};
  }
  return {AXIS1, 16, b.x_shift, b.x_par, b.x_minimum, xc,
          AXISN, 10, b.y_shift, b.y_par, b.y_minimum, yc, b.increment, 0, low, high};
}

// The space and ACCUM as the instructions would leave them, taken one at a time as written.
struct Model {
  std::vector<uint16_t> half;  // half-word k at half[k - 1]
  int32_t acc = 0;

  uint32_t full(int64_t k) const {
    return half[2 * k - 2] | uint32_t{half[2 * k - 1]} << 16;
  }
  void add_full(int64_t k) {
    const uint32_t v = full(k) + 1u;
    half[2 * k - 2] = static_cast<uint16_t>(v);
    half[2 * k - 1] = static_cast<uint16_t>(v >> 16);
  }
  // A shifted value, or -1 when the axis fails; negative shifted values fail too.
  static int32_t channel(int32_t v, int16_t shift, int16_t minimum, int32_t channels) {
    if (v < 0) return -1;
    uint32_t bits = static_cast<uint16_t>(v);
    if (shift >= 16 || shift <= -16) {
      bits = 0;
    } else if (shift > 0) {
      bits >>= shift;
    } else {
      bits <<= -shift;
    }
    const int32_t shifted = static_cast<int16_t>(bits & 0xFFFF);
    const int32_t d = minimum > 0 ? static_cast<int16_t>(shifted - minimum) : shifted;
    return d < 0 || d >= channels ? -1 : d;
  }
  static int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

  void body(const Body& b, const std::map<int, int>& p) {
    auto value = [&](int k) { return p.count(k) ? p.at(k) : -1; };
    acc = 0;
    const int32_t x = channel(value(b.x_par), b.x_shift, b.x_minimum, b.x_channels);
    if (x < 0) {
      acc = -1;
      return;
    }
    acc = x;
    if (b.y_channels > 0) {
      const int32_t y = channel(value(b.y_par), b.y_shift, b.y_minimum, b.y_channels);
      if (y < 0) {
        acc = -1;
        return;
      }
      acc = wrap(int64_t{acc} * b.y_channels + y);
    }
    const int32_t before = acc;
    const int64_t hw = static_cast<int64_t>(half.size());
    if (b.increment == INCHW) {
      acc = wrap(int64_t{acc} + b.offset);
      if (before >= 0 && acc >= 0 && acc + 1 <= hw) ++half[acc];
    } else {
      acc = wrap(2 * int64_t{acc} + b.offset);
      if (before >= 0 && acc >= 0 && acc / 2 + 1 <= hw / 2) add_full(acc / 2 + 1);
    }
  }
};

// Runs bodies followed by the tail on every event in one block, from a space that starts as
// image; checks every half-word, the events counted and the ACCUM of the last event against
// the model.
void expect_as_the_model(const std::vector<Body>& bodies, const std::vector<Params>& events,
                         const std::vector<uint16_t>& image) {
  std::vector<int16_t> program;
  for (const Body& b : bodies) {
    const std::vector<int16_t> w = words_of(b);
    program.insert(program.end(), w.begin(), w.end());
  }
  scantest::load_program(with_tail(program));
  for (int k = 1; k <= kSpaceBytes / 2; k += 2) {
    mem_set_value_fw_((k + 1) / 2, static_cast<int32_t>(image[k - 1] | uint32_t{image[k]} << 16));
  }
  STATT.active = 1;
  STATT.events = STATT.rejected = STATT.buffers = 0;
  HHH_t hhh{};
  hhh.npar = kNpar;
  pvsetup(hhh);
  std::vector<int16_t> block = {-1};
  Model model{image};
  for (const Params& event : events) {
    for (const auto& [k, v] : event) {
      block.push_back(static_cast<int16_t>(0x8000 + k));
      block.push_back(static_cast<int16_t>(v));
    }
    if (event.empty()) block.push_back(static_cast<int16_t>(0x8001));
    block.push_back(-1);
    for (int k = 1; k <= kNpar; ++k) {
      if (event.count(k)) model.add_full(k);
    }
    for (const Body& b : bodies) model.body(b, event);
  }
  testing::internal::CaptureStdout();
  pvall(block, static_cast<int32_t>(block.size()));
  ASSERT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(STATT.events, static_cast<int32_t>(events.size()));
  const int32_t acc = static_cast<int32_t>(static_cast<uint16_t>(param_array.entry[99]) |
                                           uint32_t{static_cast<uint16_t>(param_array.entry[100])}
                                               << 16);
  EXPECT_EQ(acc, model.acc);
  for (int k = 1; k <= kSpaceBytes / 2; ++k) {
    ASSERT_EQ(static_cast<uint16_t>(mem_get_value_hw_(k)), model.half[k - 1]) << "half-word " << k;
  }
}

TEST_F(InterpreterTest, RunsOfHistogramBodiesOfEveryShapeLeaveTheImageOfTheInstructions) {
  // Bodies of every shape in one run: 16- and 32-bit, one and two axes, shifted and with
  // minimums, reaching beyond the end of the space, a 32-bit one at an odd offset, and some
  // that cannot be taken the short way (a left shift, a negative offset, a sum that wraps).
  const std::vector<Body> bodies = {
      {1, 0, 0, 16, 0, 0, 0, 0, INCHW, 100},
      {2, 2, 3, 10, 0, 0, 0, 0, INCHW, 150},
      {3, 0, 0, 16, 0, 0, 0, 0, INCFW, 200},
      {4, 0, 0, 4, 0, 0, 0, 0, INCFW, 301},
      {4, 1, 1, 3, 0, 0, 0, 0, INCFW, 311},
      {1, 1, 0, 8, 2, 0, 2, 5, INCHW, 400},
      {4, 0, 0, 4, 3, 2, 0, 4, INCFW, 500},
      {1, 0, 0, 16, 0, 0, 0, 0, INCHW, 2040},         // channels 8 to 15 beyond the space
      {3, 0, 0, 16, 0, 0, 0, 0, INCFW, 2030},         // full words 1016 to 1031
      {2, 0, 0, 32, 1, 0, 0, 32, INCHW, 1030},        // rows past the end of the space
      {2, 0, -3, 40, 0, 0, 0, 0, INCHW, 700},         // a minimum of 0 or below: no subtraction
      {4, -1, 0, 16, 0, 0, 0, 0, INCHW, 600},         // a left shift
      {1, 0, 0, 16, 0, 0, 0, 0, INCHW, -5},           // a negative offset
      {1, 0, 0, 16, 0, 0, 0, 0, INCFW, 0x7FFFFFF0},   // sums that wrap
      {1, 0, 0, 65535, 0, 0, 0, 0, INCHW, 800},       // the most channels
      {7, 0, 0, 16, 0, 0, 0, 0, INCHW, 900},          // a parameter never present
      {1, 0, 0, 0, 0, 0, 0, 0, INCHW, 950},           // no channels
  };
  // Values at and around every limit, and absent parameters.
  const std::vector<std::vector<int>> values = {
      {-1, 0, 1, 7, 15, 16, 17, 1017, 32767},      // p1
      {-1, 0, 11, 12, 31, 32, 39, 51, 52, 36, 37}, // p2
      {-1, 0, 3, 4, 15, 16, 17},                   // p3
      {-1, 0, 3, 4, 7, 8, 0x4000, 0x7FFF},         // p4
  };
  std::vector<Params> events;
  uint32_t r = 12345;
  auto next = [&](std::size_t n) {
    r = r * 1103515245u + 12345u;
    return (r >> 16) % n;
  };
  for (int e = 0; e < 400; ++e) {
    Params p;
    for (std::size_t k = 0; k < values.size(); ++k) {
      const int v = values[k][next(values[k].size())];
      if (v >= 0) p[static_cast<int>(k) + 1] = v;
    }
    events.push_back(p);
  }
  // 32-bit channels one below a carry into their high half-word, 16-bit ones about to wrap.
  std::vector<uint16_t> image(kSpaceBytes / 2, 0);
  for (int k = 201; k <= 240; k += 2) image[k - 1] = 0xFFFF;
  for (int k = 501; k <= 540; k += 2) image[k - 1] = 0xFFFF;
  for (int k = 101; k <= 116; ++k) image[k - 1] = 0xFFFF;
  // Each body last in turn, so that the ACCUM left by every shape is read by the tail.
  std::vector<Body> order = bodies;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE("rotation " + std::to_string(i));
    expect_as_the_model(order, events, image);
    std::rotate(order.begin(), order.begin() + 1, order.end());
  }
}

// A 16-bit channel that is the low half of a 32-bit channel of the same run: a 16-bit add wraps
// without a carry, a 32-bit add carries, so the image depends on the order of the two.
TEST_F(InterpreterTest, BodiesOfBothWidthsOnOneChannelAddInProgramOrder) {
  // The case as an experiment met it: every channel 0xFFFF, NPAR 1, p1 = 3; INCFW at 8 adds to
  // full word 8 (half-words 15 and 16), then INCHW at 11 to half-word 15.
  scantest::load_program({AXIS1, 10, 0, 1, 0, 16, INCFW, 0, 8, 0,
                          AXIS1, 10, 0, 1, 0, 16, INCHW, 0, 11, 0, ENDEV, 0});
  for (int k = 1; k <= kSpaceBytes / 4; ++k) mem_set_value_fw_(k, -1);
  STATT.active = 1;
  HHH_t hhh{};
  hhh.npar = 1;
  pvsetup(hhh);
  std::vector<int16_t> block = {-1, static_cast<int16_t>(0x8001), 3, -1};
  pvall(block, static_cast<int32_t>(block.size()));
  EXPECT_EQ(STATT.events, 1);
  EXPECT_EQ(half_word(15), 1);
  EXPECT_EQ(half_word(16), 0);
  EXPECT_EQ(mem_get_value_fw_(1), 0);  // the hit counter of p1 carried as well

  // The same against the model, in either order, with 2-D bodies and a body that is not taken
  // the short way (a negative offset) among bodies of the other width, and with bodies of both
  // widths that do not meet.
  std::vector<uint16_t> image(kSpaceBytes / 2, 0xFFFF);
  const std::vector<Params> events = {{{1, 3}}, {{1, 3}, {2, 1}}, {{1, 4}, {2, 0}}, {{2, 2}},
                                      {{1, 3}, {2, 1}}, {}};
  const Body fw8 = {1, 0, 0, 16, 0, 0, 0, 0, INCFW, 8};
  const Body hw11 = {1, 0, 0, 16, 0, 0, 0, 0, INCHW, 11};
  const Body hw_plane = {1, 0, 0, 8, 2, 0, 0, 4, INCHW, 2};        // half-words 3 to 34
  const Body hw_below = {1, 0, 0, 16, 0, 0, 0, 0, INCHW, -2};      // half-words 1 to 14
  const Body fw_plane = {2, 0, 0, 4, 1, 0, 0, 8, INCFW, 40};       // half-words 41 to 104
  const Body hw_apart = {2, 0, 0, 16, 0, 0, 0, 0, INCHW, 200};
  for (const std::vector<Body>& run : std::vector<std::vector<Body>>{
           {fw8, hw11}, {hw11, fw8}, {hw_plane, fw8, hw11}, {fw8, hw_plane}, {fw_plane, hw_plane},
           {hw_plane, fw_plane, hw_apart}, {fw8, hw_below}, {hw_below, fw8}, {fw_plane, hw_apart}}) {
    SCOPED_TRACE(testing::PrintToString(run.size()) + " bodies, the first at " +
                 testing::PrintToString(run.front().offset));
    expect_as_the_model(run, events, image);
  }
}

TEST_F(InterpreterTest, TheAccumThatHistogramBodiesLeaveIsThereWhereverItIsRead) {
  // A run of two bodies (AXIS1 p1 into 16 at 100, AXIS1 p2 into 16 at 200) from w6, ending at
  // w26: what the second leaves must reach an instruction that reads ACCUM after tests, jumps,
  // a hook or the end of the event.
  const std::vector<int16_t> bodies = {AXIS1, 10, 0, 1, 0, 16, INCHW, 0, 100, 0,
                                       AXIS1, 10, 0, 2, 0, 16, INCHW, 0, 200, 0};
  auto program = [&](std::vector<int16_t> before, std::vector<int16_t> after) {
    before.insert(before.end(), bodies.begin(), bodies.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  // Straight on through a gate, a jump and a bit test.
  const std::vector<int16_t> lead = {LDCON, 1, LDCON, 2, LDCON, 3};
  EXPECT_EQ(accum(with_tail(program(lead, {GATE, 1, 6, 6, 5, 0, JUMP, 2, BITST, 2, 6, 6, 6, 1})),
                  {{1, 3}, {2, 4}}),
            204);
  EXPECT_EQ(accum(with_tail(program(lead, {GATE, 1, 6, 6, 5, 0})), {{1, 3}, {2, 16}}), -1);
  // Through a hook that leaves the event as it was.
  EXPECT_EQ(accum(with_tail(program(lead, {ENDEV, 2})), {{2, 9}}), 209);
  // ADPAR reads it.
  EXPECT_EQ(accum(with_tail(program(lead, {ADPAR, 1})), {{1, 3}, {2, 5}}), 208);
  // Into the next event's program: w0 GATE p8 in 1..1 goes to the tail at w28 (inside) or to
  // the run at w6 (outside), which ends the event at w26.  The second event, with p8 1, stores
  // the ACCUM that the first one's run left.
  const std::vector<int16_t> next_event =
      with_tail(program({GATE, 8, 6, 28, 1, 1}, {ENDEV, 0}));
  run(next_event, {{{1, 3}, {2, 7}}, {{8, 1}}});
  EXPECT_EQ(param_array.entry[99], 207);
  EXPECT_EQ(param_array.entry[100], 0);
  expect_only({{1, 1}, {3, 1}, {15, 1}, {104, 1}, {208, 1}});
  run(next_event, {{{1, 3}, {2, 16}}, {{8, 1}}});
  EXPECT_EQ(param_array.entry[99], -1);
  EXPECT_EQ(param_array.entry[100], -1);
}

}  // namespace

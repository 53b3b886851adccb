// Tests of the scaler display (RSC, ZSC) and the board-buffer dump (RFIF) against the simulated
// board: the requests it sends, the numbers on the program's own output and the lines posted.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "acquire/read_fif.h"
#include "acquire/read_sca.h"
#include "tests/acquire/acq_testing.h"

namespace {

using acqtest::AcqTest;

std::string counts_row(int first, const std::vector<uint32_t>& counts) {
  std::string row = " ";
  char piece[32];
  for (int k = first; k < first + 6; ++k) {
    std::snprintf(piece, sizeof piece, "%2d:%8u| ", k, counts[static_cast<std::size_t>(k)]);
    row += piece;
  }
  return row.substr(0, row.size() - 1);  // messhm keeps a line up to its last non-blank
}

// Rates are single precision: (count - previous count) / 2000.
std::string rates_row(int first, const std::vector<float>& rates) {
  std::string row = " ";
  char piece[32];
  for (int k = first; k < first + 6; ++k) {
    std::snprintf(piece, sizeof piece, "%2d:%7.2f| ", k,
                  static_cast<double>(rates[static_cast<std::size_t>(k)]));
    row += piece;
  }
  return row.substr(0, row.size() - 1);
}

class Displays : public AcqTest {
 protected:
  void board_with(const std::vector<uint16_t>& stream, int block_bytes) {
    acqtest::Bytes bytes;
    for (uint16_t w : stream) acqtest::put16(bytes, w);
    write_file("stream", std::string(bytes.begin(), bytes.end()));
    configure({{"FX2BOARD_STREAM", path("stream")},
               {"FX2BOARD_BLOCK_BYTES", std::to_string(block_bytes)}});
    load_firmware();
    fx2test::capture([] { cmd_proc_(1, "sbulk:1,R"); });
    clear_trace();
  }
  // The lines of standard output, without the terminal copies of posted lines (which begin
  // with two blanks or are blank-padded to 80 characters).
  static std::vector<std::string> own_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (const auto& l : fx2test::lines_of(out)) {
      if (l.size() != 80) lines.push_back(l);
    }
    return lines;
  }
};

TEST_F(Displays, RscAsksForEachScalerAndShowsCountsAndTheirChange) {
  std::vector<uint16_t> stream;
  for (uint16_t i = 0; i < 25; ++i) {
    stream.insert(stream.end(), {0x8001, i, 0xFFFF});
  }
  board_with(stream, 32);  // blocks of 15 words
  // Three blocks, read the way the data pump reads them; the board counts blocks, event ends
  // and words.
  uint16_t area[256];
  fx2test::capture([&] {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(get_fx2buff_(512, area), 32);
    cmd_proc_(1, "sbulk:1,S");
  });
  clear_trace();

  const auto out = fx2test::capture([] { read_sca("RSC "); });
  const auto writes = fx2test::starting(trace(), "usb_bulk_write");
  ASSERT_EQ(writes.size(), 24u);
  for (const auto& w : writes) EXPECT_NE(w.find("size=1 timeout="), std::string::npos) << w;
  for (const auto& w : writes) EXPECT_NE(w.find("data=4e = 1"), std::string::npos) << w;
  std::vector<std::string> numbers;
  for (int i = 0; i < 24; ++i) {  // two readings of twelve scalers
    numbers.push_back(" -1");  // the second read: nothing more from a stopped board
    numbers.push_back(" 48");  // the reply's count word, left in the reply area
  }
  EXPECT_EQ(own_lines(out.out), numbers);

  const std::vector<uint32_t> counts = {3, 15, 45, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto lines = messages();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "     COUNTS");
  EXPECT_EQ(lines[1], counts_row(0, counts));
  EXPECT_EQ(lines[2], counts_row(6, counts));
  EXPECT_EQ(lines[3], "      RATES");

  const std::vector<float> still(12, 0.0f);
  EXPECT_EQ(lines[4], rates_row(0, still)) << "a stopped board: nothing changed between readings";
  EXPECT_EQ(lines[5], rates_row(6, still));

  // Two more blocks: the counts grow, but the rates are changes within one display, not since
  // the last one.
  fx2test::capture([&] {
    cmd_proc_(1, "sbulk:1,R");
    for (int i = 0; i < 2; ++i) ASSERT_EQ(get_fx2buff_(512, area), 32);
    cmd_proc_(1, "sbulk:1,S");
  });
  fx2test::capture([] { read_sca("RSC "); });
  const std::vector<uint32_t> later = {5, 25, 75, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  lines = messages();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], counts_row(0, later));
  EXPECT_EQ(lines[4], rates_row(0, still));
  EXPECT_EQ(lines[5], rates_row(6, still));
}

TEST_F(Displays, RscOnABoardThatDoesNotAnswerStillShowsItsLines) {
  configure({});
  fx2test::capture([] { initfx2_(); });  // open, but no program runs: requests go unanswered
  clear_trace();
  const auto out = fx2test::capture([] { read_sca("RSC "); });
  EXPECT_EQ(fx2test::starting(trace(), "usb_bulk_write").size(), 24u);
  const auto own = own_lines(out.out);
  ASSERT_EQ(own.size(), 48u);
  for (std::size_t i = 0; i < own.size(); i += 2) EXPECT_EQ(own[i], " -1");
  EXPECT_EQ(messages().size(), 6u);
}

TEST_F(Displays, ZscAndOtherWordsDoNothing) {
  configure({});
  for (const char* word : {"ZSC ", "RSCX", "STAT"}) {
    const auto out = fx2test::capture([&] { read_sca(word); });
    EXPECT_EQ(out.out, "");
    EXPECT_TRUE(messages().empty());
  }
  EXPECT_TRUE(trace().empty());
}

TEST_F(Displays, RfifShowsTheEventsOfOneBlockUpToTheWordsAskedFor) {
  const std::vector<uint16_t> block = {1, 2,      0xFFFF, 3,  4,      5,  0xFFFF, 6,  7,  8,
                                       9, 0xFFFF, 10,     11, 0xFFFF, 12, 0xFFFF, 13, 14, 15};
  std::vector<uint16_t> stream = block;
  // A second block: an event of 45 words without its end, then the start of another.
  for (uint16_t i = 1; i <= 45; ++i) stream.push_back(static_cast<uint16_t>(0x100 + i));
  stream.insert(stream.end(), {0xFFFF, 0xABCD});
  board_with(stream, 42);

  auto out = fx2test::capture([] { read_fif(20); });
  EXPECT_EQ(own_lines(out.out), std::vector<std::string>{" NWR = 20"});
  EXPECT_EQ(messages(), (std::vector<std::string>{"    1    2 FFFF", "    3    4    5 FFFF",
                                                  "    6    7    8    9 FFFF", "    A    B FFFF",
                                                  "    C FFFF", "    D    E    F"}));
}

TEST_F(Displays, RfifCutsEventsAtFortyWords) {
  std::vector<uint16_t> stream;
  for (uint16_t i = 1; i <= 45; ++i) stream.push_back(static_cast<uint16_t>(0x100 + i));
  stream.insert(stream.end(), {0xFFFF, 0xABCD});
  board_with(stream, 512);
  const auto out = fx2test::capture([] { read_fif(300); });
  EXPECT_EQ(own_lines(out.out), std::vector<std::string>{" NWR = 47"});
  std::vector<std::string> expected(3);
  for (int i = 1; i <= 40; ++i) {
    char w[8];
    std::snprintf(w, sizeof w, " %4X", 0x100 + i);
    expected[static_cast<std::size_t>((i - 1) / 15)] += w;
  }
  // Word 41 begins the next event; the walk ends before the last word, 47.
  expected.push_back("  129  12A  12B  12C  12D FFFF");
  EXPECT_EQ(messages(), expected);
}

TEST_F(Displays, RfifWithoutDataOnlySaysSo) {
  board_with({}, 512);
  const auto out = fx2test::capture([] { read_fif(10); });
  EXPECT_EQ(own_lines(out.out), std::vector<std::string>{" NWR = -1"});
  EXPECT_TRUE(messages().empty());
}

}  // namespace

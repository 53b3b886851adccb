// commands_test.cpp - the scan program's command words, the STAT line and ZERO's argument,
// before any histogram file is loaded.

#include "scan/scancmd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "lib/postnote.h"
#include "scan/STATT.h"
#include "support/gread.h"
#include "tests/scan/scan_testing.h"
#include "tests/tools/scanfixture.h"

namespace {

using scantest::Messhm;

using scantest::serve;
using scantest::Served;

// The STAT line as the command's description builds it, from its parts.
std::string spec_stat(const std::string& blocks6, const std::string& events8, char unit,
                      const std::string& rejected8) {
  // With widths 6, 8 and 8 the text is 62 characters long, as checked after the cases, and it ends
  // in a blank.
  return std::string(" ") + " Buffers: " + blocks6 + " - " + events8 + unit + " Processed, " +
         "  " + rejected8 + " " + "Rejected. ";
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The message record and the three counters are reset for every test; active is left as it
    // was.
    scantest::scan_message_record();
    STATT.events = STATT.rejected = STATT.buffers = 0;
  }
  Messhm messhm;
};

TEST(StatLine, CountsInTheirColumns) {
  struct Case {
    int32_t buffers, events, rejected;
    std::string expected;
  };
  // The cases show events counted in thousands, truncated (999 gives 0 k), switching to millions
  // above 10000 thousands: 10000999 gives 10000 k, 10001000 gives 10 M; a count too wide for its
  // column, such as 1000000 in 6 or -12345678 in 8, is printed as asterisks.
  const std::vector<Case> cases = {
      {0, 0, 0, spec_stat("     0", "       0", 'k', "       0")},
      {12, 999, 3, spec_stat("    12", "       0", 'k', "       3")},
      {999999, 10000999, 99999999, spec_stat("999999", "   10000", 'k', "99999999")},
      {1000000, 10001000, 100000000, spec_stat("******", "      10", 'M', "********")},
      {-5, 2147483647, -1234567, spec_stat("    -5", "    2147", 'M', "-1234567")},
      {-99999, 0, -12345678, spec_stat("-99999", "       0", 'k', "********")},
  };
  for (const Case& c : cases) {
    STATT.buffers = c.buffers;
    STATT.events = c.events;
    STATT.rejected = c.rejected;
    std::array<char, 112> message;
    stat_line(message);
    // The message is always 112 characters, blank-padded after the text.
    std::string expected = c.expected + std::string(112 - c.expected.size(), ' ');
    EXPECT_EQ(std::string(message.data(), message.size()), expected);
  }
  EXPECT_EQ(spec_stat("     0", "       0", 'k', "       0").size(), 62u);
}

TEST_F(CommandsTest, StatInAnyCaseAndStatusLogTheLine) {
  STATT.buffers = 4;
  STATT.events = 5000;
  STATT.rejected = 1;
  std::string line = spec_stat("     4", "       5", 'k', "       1");
  // The text ends in a blank, which messhm does not keep.
  line.pop_back();  // messhm takes a line up to its last non-blank character
  // Case does not matter, STATUS is accepted as well, and a word following the command is ignored.
  for (const char* word : {"stat", "STATUS", "Stat xyz"}) {
    messhm.clear();
    Served served = serve(word);
    EXPECT_EQ(served.next, ScanNext::go_on);
    ASSERT_EQ(messhm.lines().size(), 1u) << word;
    EXPECT_EQ(messhm.lines()[0], line);
  }
}

TEST_F(CommandsTest, UnknownWordsAreAnsweredOnTheTerminalOnly) {
  // Near misses such as "ZER 1" or "HAC2 x" only get the terminal answer, and nothing reaches
  // messhm.
  for (const char* word : {"HUPX", "ENDX", "HAC2 x", "ZER 1", "XYZ"}) {
    Served served = serve(word);
    EXPECT_EQ(served.output, "  SCAN: Command not reconized...\n") << word;
    EXPECT_EQ(served.next, ScanNext::go_on);
  }
  EXPECT_TRUE(messhm.lines().empty());
}

TEST_F(CommandsTest, ZbucClearsTheCounters) {
  STATT.buffers = 4;
  STATT.events = 5;
  STATT.rejected = 6;
  STATT.active = 1;
  serve("zbuc");
  EXPECT_EQ(STATT.buffers, 0);
  EXPECT_EQ(STATT.events, 0);
  EXPECT_EQ(STATT.rejected, 0);
  // zbuc clears only the three counters; active keeps its value.
  EXPECT_EQ(STATT.active, 1);
}

TEST_F(CommandsTest, UcomRunsTheHookWithoutAMessage) {
  Served served = serve("UCOM");
  EXPECT_EQ(served.output, "  Iniciando tabela de numeros aleatorios...\n");
  EXPECT_TRUE(messhm.lines().empty());
}

TEST_F(CommandsTest, ZeroArguments) {
  struct Case {
    const char* line;
    const char* logged;  // nullptr: nothing reaches messhm
  };
  // ALL and all are accepted but All is a syntax error, -1 is accepted while 0, -2 or no argument
  // are invalid, and a positive ID needs a file opened by HAC first; ZEROS is taken as ZERO.
  const std::vector<Case> cases = {
      {"ZERO", "  Argumento (All/ID) Invalido"},
      {"ZERO 0", "  Argumento (All/ID) Invalido"},
      {"ZERO -2", "  Argumento (All/ID) Invalido"},
      {"ZERO abc", "SYNTAX ERROR OR ILLEGAL COMMAND - IGNORED"},
      {"ZERO All", "SYNTAX ERROR OR ILLEGAL COMMAND - IGNORED"},
      {"ZERO 5", "  Arquivo deve ser antes aberto com comando HAC"},
      {"zero 5", "  Arquivo deve ser antes aberto com comando HAC"},
      {"ZERO ALL", nullptr},
      {"ZERO all", nullptr},
      {"ZERO -1", nullptr},
      {"ZEROS ALL", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    messhm.clear();
    serve(c.line);
    std::vector<std::string> lines = messhm.lines();
    if (c.logged == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.logged);
    }
  }
}

TEST_F(CommandsTest, HupBeforeHacWritesNothing) {
  Served served = serve("HUP");
  EXPECT_EQ(served.output, "  Updading Histograms on file...\n");
}

TEST_F(CommandsTest, EndBeforeHacTouchesNoSegment) {
  Served served = serve("END");
  // END ends the loop at once, while endh first prints the update line.
  EXPECT_EQ(served.next, ScanNext::end);
  EXPECT_EQ(served.output, " VekHist - Terminando...\n");
  served = serve("endh");
  EXPECT_EQ(served.next, ScanNext::end);
  EXPECT_EQ(served.output, "  Updading Histograms on file...\n VekHist - Terminando...\n");
}

TEST_F(CommandsTest, LonAndLofSwitchTheLog) {
  scantest::TempDir dir("scanlog");
  // The log file is written in the current directory, so the test moves into a scratch directory
  // and returns afterwards.
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  serve("LON");
  EXPECT_EQ(std::string(LLL.log_switch, 4), "LON ");
  serve("STAT");
  serve("lof");
  EXPECT_EQ(std::string(LLL.log_switch, 4), "LOF ");
  serve("STAT");
  std::vector<std::byte> log = fixture::read_bytes(dir.file("VEKSORLOG"));
  ASSERT_EQ(::chdir(saved), 0);
  std::string text(reinterpret_cast<const char*>(log.data()), log.size());
  // Only the STAT served while the log was on reaches the file, as a single line beginning "
  // VEKSOR ".
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);  // only the STAT while on
  EXPECT_EQ(text.rfind(" VEKSOR ", 0), 0u);
}

}  // namespace

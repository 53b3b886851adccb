// Tests of the command dispatcher: keyword matching, refusals and their MESS lines, the settings
// of BIP and the timed run, FIM, and the small routines vek_io_err and zlin.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "acquire/vek_io_err.h"
#include "acquire/zlin.h"
#include "tests/acquire/acq_testing.h"

namespace {

using acqtest::AcqTest;
using acqtest::refusal;

// The table of texts, typed here from the documented table.
const std::vector<std::string> kTexts = {
    "Erro na lista de parametros do comando",
    "Ignorado - Aquisicao em andamento",
    "Ignorado - Prog do EH nao foi carregado",
    "Ignorado - nao estava em aquisicao",
    "Erro na carga do programa do EH",
    "Comando nao identificado",
    "Erro abrindo arquivo .FIL",
    "HUP so  em STOP",
    "FILA ligado:  ZERO so  em STOP",
    "Comando Invalido para FITA",
    "Erro Executando Comando de FITA",
    "Codigo de Erro Invalido",
};

// For each code 1 to 12, vek_io_err must leave the caller's code as it was, post exactly one MESS
// line made by refusal from text k-1, and print one terminal line followed by a newline and a
// bell.
TEST_F(AcqTest, EachCodeReportsItsTextOnceWithABell) {
  for (int32_t k = 1; k <= 12; ++k) {
    int32_t code = k;
    const auto out = fx2test::capture([&] { vek_io_err(code); });
    EXPECT_EQ(code, k);
    // messages() empties messhm on every call, so each pass of the loop sees only the line its own
    // call posted.
    EXPECT_EQ(messages(),
              std::vector<std::string>{refusal(kTexts[static_cast<std::size_t>(k - 1)])});
    std::string padded = kTexts[static_cast<std::size_t>(k - 1)];
    padded.resize(40, ' ');
    // The terminal line: a blank, then the message's first 79 characters; then the bell.
    std::string terminal = "  ** ERRO EM VEK_IO: " + padded;
    // The prefix "  ** ERRO EM VEK_IO: " is 21 characters; with the text padded to 40 that makes
    // 61, and resize fills with blanks up to 80.
    terminal.resize(80, ' ');
    EXPECT_EQ(out.out, terminal + "\n\a") << "code " << k;
  }
}

// Any code above 12 or below 0 is rewritten to 12 in the caller's variable and reported with text
// 12; code 0 prints nothing and posts nothing.
TEST_F(AcqTest, CodesOutsideTheTableBecomeTwelveAndZeroIsSilent) {
  for (int32_t bad : {13, -1, 1000}) {
    int32_t code = bad;
    fx2test::capture([&] { vek_io_err(code); });
    EXPECT_EQ(code, 12);
    EXPECT_EQ(messages(), std::vector<std::string>{refusal("Codigo de Erro Invalido")});
  }
  int32_t zero = 0;
  const auto out = fx2test::capture([&] { vek_io_err(zero); });
  EXPECT_EQ(out.out, "");
  EXPECT_TRUE(messages().empty());
}

// zlin works on exactly 8 bytes and turns each blank into '0'; digits, letters, signs and dots
// stay where they are.
TEST(Zlin, BlanksBecomeZerosAndOtherCharactersStay) {
  char field[8] = {' ', ' ', '1', '2', ' ', ' ', ' ', ' '};
  zlin(field);
  EXPECT_EQ(std::string(field, 8), "00120000");
  char word[8] = {'A', ' ', '-', '7', '.', ' ', 'x', ' '};
  zlin(word);
  EXPECT_EQ(std::string(word, 8), "A0-7.0x0");
}

// Only the first four characters of the first field pick the command: "STATX" and "DELSX" serve as
// STAT and DELS, while "BIPS" and "DEL " match nothing; serve upper-cases the line, so "status"
// serves as STAT.
TEST_F(AcqTest, KeywordsAreTheFirstFourCharactersOfTheFirstField) {
  struct Case {
    const char* line;
    const char* done;
  };
  // Lines that need neither board nor files; unknown keywords are ignored without a message.
  const Case cases[] = {
      {"STAT", "YES "},   {"status", "YES "},  {"STATX", "YES "}, {"BIP 3", "YES "},
      {"BIPS 3", "    "}, {"RSCX", "    "},    {"ZSC", "YES "},   {"ZSC 4", "YES "},
      {"LON", "    "},    {"LOF", "    "},     {"INIT", "    "},  {"RUNX", "    "},
      {"HELP", "    "},   {"DELSX 1", "YES "}, {"DEL 1", "    "}, {"FIMX", "    "},
  };
  for (const Case& c : cases) {
    int32_t code = -5;
    std::string done;
    fx2test::capture([&] { done = serve(c.line, code); });
    EXPECT_EQ(done, c.done) << c.line;
    EXPECT_EQ(code, 0) << c.line;
    // Only a line left unserved must post nothing; the messages() call after it drains whatever a
    // served command posted, so the next case starts with messhm empty.
    if (std::string(c.done) == "    ") {
      EXPECT_TRUE(messages().empty()) << c.line;
    }
    messages();
  }
}

TEST_F(AcqTest, CommandsThatChangeTheRunOrTheMediumAreRefusedWhileAcquiring) {
  SETUP.loaded = 1;
  AQ1.acquiring = 1;
  // SFILA is compared byte for byte with memcmp, so any field a refused command touched shows up.
  const SFILA_t before = SFILA;
  for (const char* line : {"FILA ROOT", "RUN 7 TITLE", "CONT", "LDAV fw", "LDAC fw", "TAPE ON",
                           "FITA LIG", "BOT", "REW", "DISM", "SKIP", "BACK", "MOUN", "MONT"}) {
    int32_t code = 0;
    std::string done;
    const auto out = fx2test::capture([&] { done = serve(line, code); });
    // While acquiring, each of these commands answers YES with code 2, one refusal line and one
    // bell; the empty trace afterwards shows that none of them reached the board.
    EXPECT_EQ(done, "YES ") << line;
    EXPECT_EQ(code, 2) << line;
    EXPECT_EQ(messages(), std::vector<std::string>{refusal("Ignorado - Aquisicao em andamento")})
        << line;
    EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\a'), 1) << line;
    EXPECT_EQ(AQ1.acquiring, 1);
    EXPECT_EQ(SETUP.loaded, 1);
    EXPECT_EQ(std::memcmp(&SFILA, &before, sizeof SFILA), 0) << line;
  }
  EXPECT_TRUE(trace().empty()) << "a refused command reached the board";
}

TEST_F(AcqTest, RunAndContNeedABoardProgramAndStopAndPausARun) {
  struct Case {
    const char* line;
    int32_t code;
    const char* text;
  };
  // SETUP.loaded is 0 from SetUp, so RUN and CONT are refused with code 3; not acquiring, STOP,
  // PAUS and PAUSE (matched on PAUS) are refused with code 4.
  const Case cases[] = {
      {"RUN 1 TITLE", 3, "Ignorado - Prog do EH nao foi carregado"},
      {"CONT", 3, "Ignorado - Prog do EH nao foi carregado"},
      {"STOP", 4, "Ignorado - nao estava em aquisicao"},
      {"PAUS", 4, "Ignorado - nao estava em aquisicao"},
      {"PAUSE", 4, "Ignorado - nao estava em aquisicao"},
  };
  for (const Case& c : cases) {
    int32_t code = 0;
    fx2test::capture([&] { serve(c.line, code); });
    EXPECT_EQ(code, c.code) << c.line;
    EXPECT_EQ(messages(), std::vector<std::string>{refusal(c.text)}) << c.line;
    EXPECT_EQ(AQ1.acquiring, 0);
    EXPECT_EQ(SFILA.run_number, 0) << "a refused RUN counted a run";
  }
  EXPECT_TRUE(trace().empty());
}

TEST_F(AcqTest, BipSetsTheIntervalFromItsSecondField) {
  struct Case {
    const char* line;
    int32_t interval;
    int32_t code;
  };
  const Case cases[] = {
      {"BIP 5", 5, 0},    {"BIP 1", 1, 0},   {"BIP 0", 999999, 0},   {"BIP -3", 999999, 0},
      {"BIP", 999999, 0}, {"BIP 7.9", 7, 0}, {"BIP ABC", 999999, 1},
  };
  // BIPSET and run_start are reset before each case; BIP takes its interval from the second field
  // and copies run_start (3600) into reference, leaving late and needed alone.
  for (const Case& c : cases) {
    BIPSET = {42, 17, 3, 5};
    TIMER.run_start = 3600;
    int32_t code = 0;
    const auto out = fx2test::capture([&] { serve(c.line, code); });
    EXPECT_EQ(BIPSET.interval, c.interval) << c.line;
    EXPECT_EQ(BIPSET.reference, 3600) << c.line;
    EXPECT_EQ(BIPSET.late, 3) << c.line;
    EXPECT_EQ(BIPSET.needed, 5) << c.line;
    EXPECT_EQ(code, c.code) << c.line;
    if (c.code != 0) {
      // The number reader's own message reaches the terminal only; then the code-1 line.
      EXPECT_NE(out.out.find("Error decoding string: ABC      - 0-value returned"),
                std::string::npos)
          << out.out;
      EXPECT_EQ(messages(),
                std::vector<std::string>{refusal("Erro na lista de parametros do comando")});
    } else {
      EXPECT_TRUE(messages().empty()) << c.line;
    }
  }
}

TEST_F(AcqTest, DelsDelmDelhArmTheNextRun) {
  struct Case {
    const char* line;
    int32_t limit;
    int32_t code;
  };
  // DELM multiplies by 60 and DELH by 3600: DELM 2 gives 120 and DELH 3 gives 10800; DELH 1000000
  // would be 3600000000, past the 32-bit range, and is held at 2147483647.
  const Case cases[] = {
      {"DELS 10", 10, 0},
      {"DELM 2", 120, 0},
      {"DELH 3", 10800, 0},
      {"DELM 0", 0, 0},
      {"DELS -4", -4, 0},
      {"DELH X", 0, 1},
      {"DELH 1000000", 2147483647, 0},  // held at the largest limit instead of overflowing
  };
  for (const Case& c : cases) {
    TIMER = {99, 1234, 567};
    int32_t code = 0;
    fx2test::capture([&] { serve(c.line, code); });
    EXPECT_EQ(TIMER.limit, c.limit) << c.line;
    // Every DELx case, even the malformed "DELH X", sets run_start to 9999999, and
    // run_start_minutes keeps the 567 set before the case.
    EXPECT_EQ(TIMER.run_start, 9999999) << c.line;
    EXPECT_EQ(TIMER.run_start_minutes, 567) << c.line;
    EXPECT_EQ(code, c.code) << c.line;
    messages();
  }
}

// A number longer than its 8-character field would read as its last digits: it is refused with
// the malformed-number line, and the bell, the time limit and the board stay as they were.
TEST_F(AcqTest, ANumberLongerThanItsFieldIsRefusedAndChangesNothing) {
  // Each number is longer than 8 characters ("1000000003" has 10), so it cannot fit its field.
  const char* lines[] = {"BIP 1000000003", "DELS 1000000003", "DELM 123456789", "DELH 100000003",
                         "RFIF 123456789"};
  for (const char* line : lines) {
    BIPSET = {42, 17, 3, 5};
    TIMER = {99, 1234, 567};
    // The trace is cleared first, so the empty trace checked afterwards covers only this line's
    // command.
    clear_trace();
    int32_t code = 0;
    const auto out = fx2test::capture([&] { serve(line, code); });
    EXPECT_EQ(code, 1) << line;
    EXPECT_NE(out.out.find("Error decoding string: "), std::string::npos) << line << out.out;
    EXPECT_EQ(messages(),
              std::vector<std::string>{refusal("Erro na lista de parametros do comando")})
        << line;
    EXPECT_EQ(BIPSET.interval, 42) << line;
    EXPECT_EQ(BIPSET.reference, 17) << line;
    EXPECT_EQ(TIMER.limit, 99) << line;
    EXPECT_EQ(TIMER.run_start, 1234) << line;
    EXPECT_TRUE(trace().empty()) << line << ": the board was read";
  }
}

// FIM reads its answer from the program's own standard input.
class Fim : public AcqTest {
 protected:
  void answer(const std::string& text) {
    write_file("answer", text);
    // freopen points the program's stdin at the answer file; TearDown points it at /dev/null again
    // so a later test does not read what is left of this answer.
    ASSERT_NE(std::freopen(path("answer").c_str(), "r", stdin), nullptr);
  }
  void TearDown() override {
    std::freopen("/dev/null", "r", stdin);
    AcqTest::TearDown();
  }
};

TEST_F(Fim, AnythingButSLeavesTheTapeAloneAndIsReportedAsServed) {
  // An empty line, N, n, "yes" and an input with no line at all count as no: FIM answers YES with
  // code 0 and posts only the prompt.
  for (const char* text : {"\n", "N\n", "n\n", "yes\n", ""}) {
    answer(text);
    int32_t code = -1;
    std::string done;
    fx2test::capture([&] { done = serve("FIM", code); });
    EXPECT_EQ(done, "YES ") << '"' << text << '"';
    EXPECT_EQ(code, 0);
    EXPECT_EQ(messages(), std::vector<std::string>{" Confirma? (S/N):"});
  }
}

TEST_F(Fim, ConfirmedItDismountsAndReportsNothingWhatever) {
  // Both S and "sim" confirm; the refused dismount leaves done blank and rings no bell.
  for (const char* text : {"S\n", "sim\n"}) {
    answer(text);
    int32_t code = -1;
    std::string done;
    const auto out = fx2test::capture([&] { done = serve("FIM", code); });
    // No tape is mounted, so the dismount is refused (code 10) but not reported.
    EXPECT_EQ(done, "    ");
    EXPECT_EQ(messages(), std::vector<std::string>{" Confirma? (S/N):"});
    EXPECT_EQ(out.out.find('\a'), std::string::npos);
  }
}

TEST_F(Fim, WhileAcquiringIsRefusedOnceWithoutAsking) {
  answer("S\n");
  AQ1.acquiring = 1;
  SETUP.loaded = 1;
  int32_t code = -1;
  std::string done;
  // While acquiring, FIM posts the refusal without the prompt, answers YES with code 0 rather than
  // 2, and rings the bell once.
  const auto out = fx2test::capture([&] { done = serve("FIM", code); });
  EXPECT_EQ(done, "YES ");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(messages(), std::vector<std::string>{refusal("Ignorado - Aquisicao em andamento")});
  EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\a'), 1);
}

}  // namespace

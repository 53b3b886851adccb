// Tests of the message record, the log line and the error-text reporters, with a fixed clock.

#include "lib/postnote.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/errtexts.h"
#include "lib/redrawline.h"
#include "lib/reportflag.h"
#include "lib/reportrtl.h"
#include "lib/reportstat.h"
#include "tests/lib/logging_fixture.h"
#include "lib/stattext.h"
#include "platform/clocktext.h"
#include "platform/iounits.h"

namespace {

namespace fs = std::filesystem;

// Each test starts with logging to unit 3 through logtest::start_logging under a fixed clock,
// which gives the date and time in head. TearDown closes unit 3, removes the file, frees the clock
// and writes "LOF " into log_switch, so no log file, clock or logging switch carries over to the
// next test.
class Posting : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path = logtest::start_logging("vek_log_", 2024, 3, 5, 9, 7, 2);
  }
  void TearDown() override {
    rt::unit_close(3);
    fs::remove(log_path);
    rt::fix_clock(std::nullopt);
    // "LOF " switches logging off; NothingLoggedWhenOffOrUnitZero writes "LON " to switch it on.
    std::memcpy(LLL.log_switch, "LOF ", 4);
  }
  static void set_message(const std::string& text) {
    // The whole 112-character message is blanked first, so a longer earlier text never trails
    // behind a shorter new one.
    std::memset(LLL.message, ' ', sizeof LLL.message);
    std::memcpy(LLL.message, text.data(), text.size());
  }
  std::string log_text() const {
    // Binary mode keeps the line ends exactly as they were written.
    std::ifstream in(log_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Posts with LLL's units and returns what reached the terminal.
  static std::string post() {
    ::testing::internal::CaptureStdout();
    // postnote takes its text from LLL.message; the tests check that it blanks the message
    // afterwards.
    postnote(LLL.terminal_unit, LLL.log_unit);
    return ::testing::internal::GetCapturedStdout();
  }
  // 112 is the message's width; the tag field starts at offset 112.
  static bool message_blank() { return std::string(LLL.message, 112) == std::string(112, ' '); }

  // The log's 29-character line head: a blank, VEK, four blanks, the date, two blanks, the time
  // and two blanks.
  const std::string head = " VEK    05-Mar-24  09:07:02  ";
  std::string log_path;
};

TEST_F(Posting, TerminalAndLogLines) {
  set_message("RUN 12 STARTED");
  std::string terminal = post();
  // The terminal line is a leading blank and the message's first 79 characters. "RUN 12 STARTED"
  // has 14 characters, so 65 blanks follow and the line holds 80 characters before the newline.
  EXPECT_EQ(terminal, " RUN 12 STARTED" + std::string(79 - 14, ' ') + "\n");
  // The log rounds the text up to whole groups of four: 14 characters give (14 + 3) / 4 = 4
  // groups, which is 16 characters, so two trailing blanks.
  EXPECT_EQ(log_text(), head + "RUN 12 STARTED  \n");  // group 4 ends at character 16
  EXPECT_TRUE(message_blank());
}

TEST_F(Posting, BlankMessage) {
  set_message("");
  EXPECT_EQ(post(), std::string(80, ' ') + "\n");
  // Even an all-blank message logs one group of four blanks.
  EXPECT_EQ(log_text(), head + "    \n");
}

TEST_F(Posting, InkAtCharacter105AndLater) {
  std::string text(112, ' ');
  text[0] = 'A';
  text[78] = 'Y';   // character 79: last on the terminal
  text[79] = 'Z';   // character 80: never on the terminal
  text[103] = 'P';  // character 104: the end of group 26
  text[104] = 'Q';  // character 105: beyond the log's 26 groups
  set_message(text);
  std::string terminal = post();
  EXPECT_EQ(terminal, " " + text.substr(0, 79) + "\n");
  // 104 is 26 groups of 4; the Q at character 105 falls outside them.
  EXPECT_EQ(log_text(), head + text.substr(0, 104) + "\n");
}

// Opening the log for append must not change it. The first posting ends an unfinished last line,
// so each new log line starts on a line of its own.
TEST_F(Posting, ALogWhoseLastLineHasNoEndGetsTheNextLineOnALineOfItsOwn) {
  const struct {
    const char* what;
    std::string before;  // the log as an earlier session left it
    std::string after;   // the log after one more posting
  } cases[] = {
      {"last line without its end", "OLD LINE", "OLD LINE\n" + head + "NEW \n"},
      {"last line ended", "OLD LINE\n", "OLD LINE\n" + head + "NEW \n"},
      {"empty log", "", head + "NEW \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Unit 3 was opened by SetUp; it is closed before the file is rewritten so the next open sees
    // only c.before.
    rt::unit_close(3);
    // The temporary stream is closed at the end of the statement, before unit_open opens the file.
    std::ofstream(log_path, std::ios::binary | std::ios::trunc) << c.before;
    const rt::OpenSpec spec{rt::FileStatus::Append, rt::Access::Sequential, rt::Form::Formatted,
                            0, false};
    ASSERT_EQ(rt::unit_open(3, log_path, spec), 0);
    EXPECT_EQ(log_text(), c.before) << "opening the log changed it";
    set_message("NEW");
    post();
    set_message("NEXT");
    post();
    // "NEW" rounds up to one group; "NEXT" fills exactly one group.
    EXPECT_EQ(log_text(), c.after + head + "NEXT\n");
  }
}

TEST_F(Posting, NothingLoggedWhenOffOrUnitZero) {
  std::memcpy(LLL.log_switch, "LOF ", 4);
  set_message("ONE");
  post();
  // "LON " switches logging on for the rest of the test.
  std::memcpy(LLL.log_switch, "LON ", 4);
  set_message("TWO");
  ::testing::internal::CaptureStdout();
  postnote(LLL.terminal_unit, 0);
  ::testing::internal::GetCapturedStdout();
  // ONE is not logged because logging is off; TWO is not logged because the log unit is 0.
  EXPECT_EQ(log_text(), "");
  set_message("THREE");
  ::testing::internal::CaptureStdout();
  postnote(0, LLL.log_unit);  // the log only
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // "THREE" has 5 characters, so 2 groups or 8 characters; a terminal unit of 0 prints nothing.
  EXPECT_EQ(log_text(), head + "THREE   \n");
  EXPECT_TRUE(message_blank());
}

TEST_F(Posting, FailingLogUnitIsTriedTenTimesThenReported) {
  set_message("LOST LINE");
  // Nine injected failures make the log write fail nine times, and the tenth attempt succeeds.
  rt::unit_inject_write_failures(3, 9);  // the tenth write succeeds: no report
  std::string terminal = post();
  EXPECT_EQ(terminal, " LOST LINE" + std::string(70, ' ') + "\n");
  EXPECT_EQ(log_text(), head + "LOST LINE   \n");

  set_message("LOST LINE");
  // With ten failures every attempt fails. The terminal then gets the message, a count line, the
  // line head without its trailing blanks, and the message again.
  rt::unit_inject_write_failures(3, 10);
  terminal = post();
  std::string line = " LOST LINE" + std::string(70, ' ') + "\n";
  EXPECT_EQ(terminal, line + " 10 FAILURES WRITING FOLLOWING TO LOG-FILE\n" +
                          " VEK    05-Mar-24  09:07:02\n" + line);
  EXPECT_EQ(log_text(), head + "LOST LINE   \n");  // nothing further reached the log
  EXPECT_TRUE(message_blank());
}

TEST_F(Posting, ReportstatTexts) {
  // strerror's text comes from the C library, so the expected line is built at run time.
  std::string sys2 = std::string("SYSERRNO   2 :: ") + std::strerror(2);
  const struct {
    int32_t status;
    std::string text;
  } cases[] = {
      {2, sys2},
      {112, "f77ERRNO 112 :: incompehensible list input"},
      {997, "SYSMSG     :: tape write timeout"},
      {998, "SYSMSG     :: tape read timeout"},
      {999, "SYSMSG     :: eof"},
  };
  for (const auto& c : cases) {
    // The text alone, blank-padded: no NUL byte reaches a line.
    std::string expected = c.text + std::string(80 - c.text.size(), ' ');
    ASSERT_EQ(expected.size(), 80u);
    // The file is removed and unit 3 opened afresh, so each case's log holds only that case's
    // line.
    fs::remove(log_path);
    rt::OpenSpec spec{rt::FileStatus::Append, rt::Access::Sequential, rt::Form::Formatted, 0, false};
    ASSERT_EQ(rt::unit_open(3, log_path, spec), 0);
    std::string terminal;
    ::testing::internal::CaptureStdout();
    reportstat(c.status);
    terminal = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(terminal, " " + expected.substr(0, 79) + "\n") << c.status;
    // The log carries the message up to its last group that is not four blanks.
    const std::size_t groups = (c.text.size() + 3) / 4;
    EXPECT_EQ(log_text(), head + expected.substr(0, 4 * groups) + "\n") << c.status;
    // get_f77_error_ writes a NUL after its text; the posted line must not contain it.
    EXPECT_EQ(terminal.find('\0'), std::string::npos) << c.status;
  }
}

TEST_F(Posting, StatusWithoutTextAndStatusZero) {
  char field[80];
  std::memset(field, 'x', sizeof field);
  // 131 and 996 are statuses with no text, alongside zero and a negative status; stattext blanks
  // characters 1 to 77 for each of them.
  for (int32_t s : {131, 996, 0, -3}) {
    stattext(s, std::span<char, 80>(field));
    EXPECT_EQ(std::string(field, 77), std::string(77, ' ')) << s;
    EXPECT_EQ(std::string(field + 77, 3), "xxx") << s;  // characters 78 to 80 untouched
  }
  ::testing::internal::CaptureStdout();
  // A status of 0 posts nothing, through either reporter.
  reportstat(0);
  reportrtl(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(Posting, ReportflagCode) {
  int32_t code = 9;
  // A flag of 0 gives code 0 and posts nothing; a non-zero flag such as 5 gives code 4 and a
  // system-error line.
  reportflag(0, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log_text(), "");
  ::testing::internal::CaptureStdout();
  reportflag(5, code);
  std::string terminal = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 4);
  EXPECT_EQ(terminal.substr(0, 17), " SYSERRNO   5 :: ");
}

TEST_F(Posting, ReportrtlPostsTheRunTimeLine) {
  ::testing::internal::CaptureStdout();
  reportrtl(29);
  std::string terminal = ::testing::internal::GetCapturedStdout();
  // This line has a different layout from get_f77_error_'s: the status sits in three columns and
  // no blank comes before "::". Its 29 characters give 8 groups in the log, that is 32 characters
  // with three trailing blanks.
  std::string line = "f77ERRNO  29:: File not found";
  line.resize(80, ' ');
  EXPECT_EQ(terminal, " " + line.substr(0, 79) + "\n");
  EXPECT_EQ(log_text(), head + "f77ERRNO  29:: File not found   \n");
}

TEST(ErrTexts, F77ErrlistLetterForLetter) {
  // The texts of statuses 100 to 130, typed from the run time's list.
  const struct {
    int32_t status;
    const char* text;
  } rows[] = {
      {100, "error in format"},
      {101, "illegal unit number"},
      {102, "formatted io not allowed"},
      {103, "unformatted io not allowed"},
      {104, "direct io not allowed"},
      {105, "sequential io not allowed"},
      {106, "can't backspace file"},
      {107, "not used"},
      {108, "can't stat file"},
      {109, "unit not connected"},
      {110, "off end of record"},
      {111, "truncation failed in endfile"},
      {112, "incompehensible list input"},
      {113, "out of free space"},
      {114, "unit not connected"},
      {115, "read nexpected character"},
      {116, "blank logical input field"},
      {117, "not used"},
      {118, "not used"},
      {119, "not used"},
      {120, "not used"},
      {121, "not used"},
      {122, "not used"},
      {123, "not used"},
      {124, "not used"},
      {125, "not used"},
      {126, "new file exists"},
      {127, "can't find old file"},
      {128, "unknown system error"},
      {129, "requires seek ability"},
      {130, "illegal argument"},
  };
  ASSERT_EQ(std::size(rows), 31u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    // f77_errlist is indexed by status minus 100.
    EXPECT_STREQ(f77_errlist[row.status - 100], row.text);
    // The field: the text and a NUL, blanks to character 77, characters 78-80 untouched.
    const std::string text = "f77ERRNO " + std::to_string(row.status) + " :: " + row.text;
    char field[80];
    std::memset(field, 'x', sizeof field);
    get_f77_error_(row.status, field);
    // For status 100 the 31-character text is followed by a NUL and 45 blanks, ending at character
    // 77.
    EXPECT_EQ(std::string(field, 80),
              text + '\0' + std::string(76 - text.size(), ' ') + "xxx");
  }
}

TEST(ErrTexts, SysTextForEveryPositiveStatus) {
  char field[80];
  std::memset(field, 'x', sizeof field);
  // A status of 131 got only blanks from stattext.
  get_sys_error_(150, field);  // beyond stattext's range, but the builder still writes it
  EXPECT_EQ(std::string(field, 16), "SYSERRNO 150 :: ");
  get_sys_error_(0, field);
  EXPECT_EQ(std::string(field, 77), std::string(77, ' '));
}

TEST(Redrawline, WritesUpToTheNulAndACarriageReturn) {
  const char text[] = {'A', 'B', '\0', 'C'};
  ::testing::internal::CaptureStdout();
  // Output stops at the NUL; the C after it never prints, and a carriage return ends the output
  // instead of a newline.
  redrawline_(text);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "AB\r");
}

TEST(LLLRecord, StartValues) {
  EXPECT_EQ(std::string(LLL.interrupt_word, 4), "    ");
  // The offsets show the layout: the 112-character message, an 8-byte tag, the two 4-byte unit
  // numbers, the 4-character log_switch, then interrupt_word.
  EXPECT_EQ(offsetof(LLL_t, tag), 112u);
  EXPECT_EQ(offsetof(LLL_t, terminal_unit), 120u);
  EXPECT_EQ(offsetof(LLL_t, log_unit), 124u);
  EXPECT_EQ(offsetof(LLL_t, log_switch), 128u);
  EXPECT_EQ(offsetof(LLL_t, interrupt_word), 132u);
}

}  // namespace

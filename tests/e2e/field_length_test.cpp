// End-to-end tests of numbers longer than their 8-character command field: the real vekmgr,
// vek-usb with the simulated board preloaded, and vekhist.  A field keeps only the last eight
// characters of a longer number, which read as another number (DELS 1000000003 as 3 seconds,
// RUN 123456789 as run 23456789); each command that takes such a number refuses it with the
// line it gives any word that is not a number, and its setting or run number stays.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/board_session.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;

constexpr char kPrompt[] = "VEK->";
const std::string kBadParameters = " ** ERRO EM VEK_IO: Erro na lista de parametros do comando";
const std::string kSyntaxError = "SYNTAX ERROR OR ILLEGAL COMMAND - IGNORED";

// What the console prints after a command whose messhm text is the given lines: the frame
// "====\n %s ====\n" around them, then the prompt.
std::string framed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return "====\n " + text + " ====\n" + kPrompt;
}

// A worker's terminal line for a field the number reader refuses: the message in a line of 80
// columns after one blank.
std::string decoding_error(const std::string& field) {
  const std::string message = "Error decoding string: " + field + " - 0-value returned";
  return " " + message + std::string(79 - message.size(), ' ') + "\n";
}

int day_seconds(const std::smatch& m, int first) {
  return std::stoi(m[first]) * 3600 + std::stoi(m[first + 1]) * 60 + std::stoi(m[first + 2]);
}

class FieldLength : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<e2e::BoardSession>(
        e2e::scratch_dir(std::string("fields_") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name()),
        2000, false);
    ASSERT_TRUE(session_->ready());
    ASSERT_TRUE(session_->prepare()) << session_->console().output();
  }
  void TearDown() override { session_.reset(); }

  // Types a line and returns what the console printed for it, up to and with its next prompt.
  std::string answer(const std::string& line) {
    const std::size_t from = session_->console().output().size();
    EXPECT_TRUE(session_->type(line)) << session_->console().output();
    return session_->console().output().substr(from);
  }

  std::unique_ptr<e2e::BoardSession> session_;
};

TEST_F(FieldLength, ACutNumberIsRefusedAndChangesNothing) {
  // Each command that takes a number, its number one character too long or more, the console's
  // answer, and the refused field as the worker's terminal shows it.  DELS comes last: a limit
  // of 3 s that it would set must not hold for the RUN after it.
  struct Case {
    std::string line;
    std::string shown;
    bool by_scan;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"BIP 123456789", framed({kBadParameters}), false, "23456789"},
      {"DELH 100000002", framed({kBadParameters}), false, "00000002"},
      {"DELM 100000002", framed({kBadParameters}), false, "00000002"},
      {"ZERO 123456789", framed({kSyntaxError}), true, "23456789"},
      {"ZERO -12345678", framed({kSyntaxError}), true, "12345678"},
      {"DELS 1000000003", framed({kBadParameters}), false, "00000003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    e2e::Process& worker = c.by_scan ? session_->scan() : session_->acq();
    const int before = e2e::occurrences(worker.output(), decoding_error(c.field));
    EXPECT_EQ(answer(c.line), c.shown);
    EXPECT_TRUE(worker.wait_output(decoding_error(c.field), 10s, before + 1)) << worker.output();
  }

  // The run goes on past the 3 s that the cut DELS would have given it: STAT, again and again,
  // until vek-usb's clock is 5 s past the run's start, shows it acquiring every time.
  const std::string started = answer("RUN 5 five");
  std::smatch m;
  const std::regex inicio(R"(====\n     Inicio: (\d\d):(\d\d):(\d\d)\n ====\nVEK->)");
  ASSERT_TRUE(std::regex_match(started, m, inicio)) << started;
  const int start = day_seconds(m, 1);
  const std::regex acquiring(R"(====\n  (\d\d):(\d\d):(\d\d) Hs   Run    5 - five\n)"
                              R"(  EM ANDAMENTO: 00H 0\dM  -EH: [^\n]*\n[\s\S]*)");
  int elapsed = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (elapsed < 5 && std::chrono::steady_clock::now() < deadline) {
    const std::string stat = answer("STAT");
    ASSERT_TRUE(std::regex_match(stat, m, acquiring)) << stat;
    elapsed = (day_seconds(m, 1) - start + 86400) % 86400;
  }
  EXPECT_GE(elapsed, 5);
  const std::string stopped = answer("STOP");
  EXPECT_TRUE(std::regex_match(stopped, std::regex(R"(====\n     STOP: \d\d:\d\d:\d\d\n[\s\S]*)")))
      << stopped;

  // A run number of nine digits: refused, and the run number stays 5, so RUN alone is run 6.
  const int before = e2e::occurrences(session_->acq().output(), decoding_error("23456789"));
  EXPECT_EQ(answer("RUN 123456789 big number"), framed({kBadParameters}));
  EXPECT_TRUE(session_->acq().wait_output(decoding_error("23456789"), 10s, before + 1))
      << session_->acq().output();
  const std::string stat = answer("STAT");
  EXPECT_TRUE(std::regex_match(
      stat, std::regex(R"(====\n  \d\d:\d\d:\d\d Hs   Run    5 - five\n  PARADA: [\s\S]*)")))
      << stat;
  const std::string next = answer("RUN");
  EXPECT_TRUE(std::regex_match(next, inicio)) << next;
  const std::string next_stopped = answer("STOP");
  EXPECT_TRUE(std::regex_match(next_stopped,
                               std::regex(R"(====\n     STOP: [^\n]*\n)"
                                          R"( \d\d:\d\d:\d\d Hs   Run    6 - five\n[\s\S]*)")))
      << next_stopped;
  EXPECT_TRUE(session_->end());
}

}  // namespace

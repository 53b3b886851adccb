// End-to-end tests of the acquisition program's start-up and command loop: the real vekmgr and
// vek-usb over the channels of the test installation.
//
// Lines that the console does not route (comment lines, COMMENT, HELP) are handed to vek-usb
// the way the console hands a routed line over: raise acq_member, send a type-1 command_message
// with the text and its NUL, wait until the member is 0 again.  The test also plays the scan
// program's part at END by lowering scan_member, since no scan program runs here.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <csignal>
#include <algorithm>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kReady[] = " Type H for Help on Commands\n";
constexpr char kPrompt[] = "VEK->";

key_t key_of(const std::string& file, int letter) { return ftok((e2e::vek_home() + file).c_str(), letter); }

int semaphore_set() { return semget(key_of("", 's'), 0, 0); }

int member_value(int member) { return semctl(semaphore_set(), member, GETVAL); }

bool wait_member(int member, int value, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (member_value(member) != value) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void change_member(int member, int by) {
  sembuf op{static_cast<unsigned short>(member), static_cast<short>(by), IPC_NOWAIT};
  ASSERT_EQ(semop(semaphore_set(), &op, 1), 0) << std::strerror(errno);
}

// Hands one line to vek-usb as the console does and waits until it has been served.
void hand_over(const std::string& text) {
  int queue = msgget(key_of("", 'm'), 0);
  ASSERT_NE(queue, -1);
  ASSERT_EQ(member_value(0), 0);
  change_member(0, +1);
  struct {
    long mtype;
    char text[80];
  } message{1, {}};
  std::memcpy(message.text, text.data(), text.size());
  ASSERT_EQ(msgsnd(queue, &message, text.size() + 1, 0), 0) << std::strerror(errno);
  ASSERT_TRUE(wait_member(0, 0, 10s)) << "vek-usb did not lower acq_member after \"" << text << '"';
}

int messhm_count() {
  int id = shmget(key_of("messhm", 'M'), 0, 0);
  if (id == -1) return -1;
  void* at = shmat(id, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return -1;
  int32_t count;
  std::memcpy(&count, at, sizeof count);
  shmdt(at);
  return count;
}

bool event_ring_exists() { return shmget(key_of("vekshm", 'S'), 0, 0) != -1; }

std::vector<std::string> help_lines() {
  std::ifstream in(e2e::vek_home() + "doc/VEKHLP");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Everything the program has written so far, once its pipes have been quiet for a moment.
const std::string& settled(e2e::Process& process) {
  process.wait_output("\x01 never written", 300ms);
  return process.output();
}

class AcqSession : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::purge_channels();
    dir_ = e2e::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    acq_.reset();
    console_.reset();
    e2e::purge_channels();
  }

  e2e::Process::Options in_dir() const {
    e2e::Process::Options options;
    options.cwd = dir_;
    return options;
  }
  void start_console() { console_ = std::make_unique<e2e::Process>(e2e::program("console/vekmgr"), in_dir()); }
  void start_acq() { acq_ = std::make_unique<e2e::Process>(e2e::program("acquire/vek-usb"), in_dir()); }
  void wait_ready() {
    ASSERT_TRUE(console_->wait_output(kPrompt, 20s)) << console_->output();
    ASSERT_TRUE(acq_->wait_output(kReady, 20s)) << acq_->output() << acq_->error();
  }
  // Types a routed line at the console and waits for its next prompt.
  void at_console(const std::string& line) {
    int prompts = e2e::occurrences(settled(*console_), kPrompt);
    console_->type(line + "\n");
    ASSERT_TRUE(console_->wait_output(kPrompt, 20s, prompts + 1)) << console_->output();
  }

  std::string dir_;
  std::unique_ptr<e2e::Process> console_;
  std::unique_ptr<e2e::Process> acq_;
};

TEST_F(AcqSession, StartsAfterTheConsoleAndShowsEachHelpLineOnceOnItsOwnOutputOnly) {
  start_console();
  ASSERT_TRUE(console_->wait_output(kPrompt, 20s));
  start_acq();
  wait_ready();
  EXPECT_EQ(e2e::occurrences(settled(*acq_), " HELP file not found"), 0);
  EXPECT_TRUE(event_ring_exists());

  std::string before = settled(*console_);
  at_console("h");
  std::string answer = settled(*console_).substr(before.size());
  EXPECT_EQ(answer.find("===="), std::string::npos) << "help text reached messhm:\n" << answer;

  const auto lines = help_lines();
  ASSERT_FALSE(lines.empty());
  const std::string shown_help = settled(*acq_);
  for (const std::string& line : lines) {
    std::string shown = " " + line + std::string(80 - std::min<std::size_t>(line.size(), 80), ' ') + "\n";
    EXPECT_EQ(e2e::occurrences(shown_help, shown), 1) << "help line \"" << line << '"';
  }

  // Served by the loop itself: H leaves nothing in messhm; HELP goes to the dispatcher, which
  // does not know it, so the help is not shown again.
  ASSERT_EQ(messhm_count(), 0);
  hand_over("H");
  EXPECT_EQ(messhm_count(), 0);
  hand_over("HELP");
  EXPECT_EQ(messhm_count(), 0);
  EXPECT_EQ(e2e::occurrences(settled(*acq_), " " + lines.front()), 2) << acq_->output();
  EXPECT_TRUE(acq_->running());
}

TEST_F(AcqSession, StartsTogetherWithTheConsole) {
  start_console();
  start_acq();
  wait_ready();
  at_console("H");
  EXPECT_EQ(e2e::occurrences(settled(*acq_), " " + help_lines().back()), 1) << acq_->output();
  EXPECT_EQ(member_value(0), 0);
}

TEST_F(AcqSession, LogsEchoedCommandsWhileLoggingIsOnAndNeverCommentLines) {
  start_console();
  start_acq();
  wait_ready();

  hand_over("INIT");  // logging is off: not in the log
  at_console("LON");  // echoed while still off: not in the log
  hand_over("    text after four blanks");
  hand_over("com x");
  hand_over("*star");
  hand_over("COMMENT here");   // not a comment: COMM, so it is logged and reaches the dispatcher
  hand_over("   INIT");        // three leading blanks: a command, not a comment
  at_console("INIT");
  at_console("LOF");           // echoed while still on: logged
  hand_over("INIT");

  const std::vector<std::string> expected = {"COMMENT here", "   INIT ", "INIT", "LOF "};
  EXPECT_EQ(e2e::logged_messages(dir_ + "/VEKLOG"), expected);
  EXPECT_TRUE(acq_->running());
}

TEST_F(AcqSession, CtrlCLeavesTheProgramRunningAndServing) {
  start_console();
  start_acq();
  wait_ready();
  for (int round = 1; round <= 2; ++round) {
    acq_->send_signal(SIGINT);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(acq_->running()) << "Ctrl-C number " << round << " ended vek-usb";
    at_console("H");
    EXPECT_EQ(e2e::occurrences(settled(*acq_), " " + help_lines().front()), round);
  }
}

TEST_F(AcqSession, CtrlCWhileWaitingForTheMessageLosesNoCommand) {
  start_console();
  start_acq();
  wait_ready();
  const std::string first_help_line = " " + help_lines().front();

  // The member is raised before the message is sent, as the console does, and Ctrl-C comes
  // while vek-usb looks for the message that the raise announces.
  int queue = msgget(key_of("", 'm'), 0);
  struct {
    long mtype;
    char text[80];
  } message{1, "H"};
  change_member(0, +1);
  acq_->send_signal(SIGINT);
  ASSERT_EQ(msgsnd(queue, &message, 2, 0), 0);
  ASSERT_TRUE(wait_member(0, 0, 10s));
  ASSERT_TRUE(acq_->running());
  EXPECT_EQ(e2e::occurrences(settled(*acq_), first_help_line), 1);

  hand_over("H");
  EXPECT_EQ(e2e::occurrences(settled(*acq_), first_help_line), 2);
}

TEST_F(AcqSession, EndRemovesTheEventRingAndSaysSoAtTheConsole) {
  start_console();
  start_acq();
  wait_ready();
  ASSERT_TRUE(event_ring_exists());

  console_->type("END\n\n\n");  // confirm with an empty line, no histogram update
  EXPECT_EQ(acq_->wait_exit(20s), 0) << acq_->output();
  EXPECT_FALSE(event_ring_exists());

  ASSERT_TRUE(wait_member(1, 1, 20s)) << "the console did not hand END to the scan program";
  change_member(1, -1);  // the scan program's part
  EXPECT_NE(console_->wait_exit(20s), -1) << console_->output();
  EXPECT_EQ(e2e::occurrences(settled(*console_), "====\n  VEK - Terminando ...\n ====\n"), 1)
      << console_->output();
}

TEST_F(AcqSession, WithoutAConsoleEndsWithStatus1AndSaysWhy) {
  start_acq();
  EXPECT_EQ(acq_->wait_exit(20s), 1);
  EXPECT_EQ(e2e::occurrences(settled(*acq_),
                             " vek-usb: command_semaphores not found - vekmgr must be running\n"),
            1)
      << acq_->output();
  EXPECT_EQ(msgget(key_of("", 'm'), 0), -1) << "the queue is made after a missing semaphore set";
}

TEST_F(AcqSession, ALogThatCannotBeOpenedEndsTheProgramBeforeAnyChannel) {
  fs::create_directory(dir_ + "/VEKLOG");
  start_acq();
  EXPECT_NE(acq_->wait_exit(20s), 0);
  EXPECT_NE(acq_->error().find("VEKLOG: "), std::string::npos) << acq_->error();
  EXPECT_FALSE(event_ring_exists());
}

}  // namespace

// End-to-end tests of the command channels between the real programs: vekmgr, vek-usb with the
// simulated FX2 board preloaded and, where the scan side matters, vekhist, over the real queue,
// semaphore set and segments of the test installation.
//
// What these sessions hold the programs to: no command is left in the queue to be served as the
// answer to a later one; everything the console confirms as END ends both workers; a console
// waiting for a program that does not answer can be brought back to its prompt with Ctrl-C;
// command-file lines, the copies of invalid lines and oversized messages jam nothing; and
// vek-usb leaves no event_ring of its own behind when it cannot start.  Whatever happens to a
// program (killed, restarted, interrupted, started twice), every later command reaches the
// program it was typed for, in its turn, with its own answer; a program that cannot use the
// installation says why and makes nothing.

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/board_session.h"
#include "tests/e2e/harness.h"
#include "tests/tools/scanfixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::Process;

constexpr char kPrompt[] = "VEK->";
constexpr char kAcqReady[] = " Type H for Help on Commands\n";
constexpr char kScanReady[] = " ipc: Opening Shared Memory...\n";
const std::string kRefusedStop = " ** ERRO EM VEK_IO: Ignorado - nao estava em aquisicao";
const std::string kNoScanAnswer = " No answer from vekhist - command withdrawn\n";
const std::string kNoAcqAnswer = " No answer from vek-usb - command withdrawn\n";
const std::string kAcqAbandoned = " No answer from vek-usb - wait abandoned\n";
const std::string kAcqBusy = " vek-usb is still busy - waiting\n";
const std::string kScanNotRunning =
    " vekhist is not running - waiting for it (Ctrl-C gives the wait up)\n";
const std::string kAcqNotRunning =
    " vek-usb is not running - waiting for it (Ctrl-C gives the wait up)\n";
const std::string kLoweredRaise = " ipc: member 0 raised without a command - lowered\n";
const std::string kHupServed = "  Updading Histograms on file...\n";

key_t key_of(const std::string& file, int letter) {
  return ftok((e2e::vek_home() + file).c_str(), letter);
}
int queue_id() { return msgget(key_of("", 'm'), 0); }
int set_id() { return semget(key_of("", 's'), 0, 0); }
int member_value(int member) { return semctl(set_id(), member, GETVAL); }
bool event_ring_exists() { return shmget(key_of("vekshm", 'S'), 0, 0) != -1; }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

msqid_ds queue_status() {
  msqid_ds status{};
  msgctl(queue_id(), IPC_STAT, &status);
  return status;
}

// Takes every message of the given type out of the queue, oldest first.
std::vector<std::string> take_messages(long type) {
  std::vector<std::string> texts;
  struct {
    long mtype;
    char text[128];
  } message{};
  while (msgrcv(queue_id(), &message, sizeof message.text, type, IPC_NOWAIT) >= 0) {
    texts.emplace_back(message.text);
    std::memset(&message, 0, sizeof message);
  }
  return texts;
}

// Puts one message of the given type and exact text size (no NUL added) into the queue.
void put_message(long type, const std::string& text) {
  struct {
    long mtype;
    char text[256];
  } message{type, {}};
  ASSERT_LE(text.size(), sizeof message.text);
  std::memcpy(message.text, text.data(), text.size());
  ASSERT_EQ(msgsnd(queue_id(), &message, text.size(), IPC_NOWAIT), 0) << std::strerror(errno);
}

void raise_member(int member) {
  sembuf op{static_cast<unsigned short>(member), 1, IPC_NOWAIT};
  ASSERT_EQ(semop(set_id(), &op, 1), 0) << std::strerror(errno);
}

// The lines between the last "====\n " and " ====\n" of the console's text.
std::vector<std::string> shown_lines(const std::string& text) {
  const auto end = text.rfind(" ====\n");
  const auto start = text.rfind("====\n ", end);
  if (end == std::string::npos || start == std::string::npos) return {};
  std::istringstream in(text.substr(start + 6, end - start - 6));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class CommandChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::purge_channels();
    dir_ = e2e::scratch_dir(std::string("channels_") +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(dir_ + "/fw.ihx") << e2e::board_program_hex();
  }
  void TearDown() override {
    console_.reset();
    acq_.reset();
    scan_.reset();
    e2e::purge_channels();
  }

  Process::Options in_dir() const {
    Process::Options options;
    options.cwd = dir_;
    return options;
  }

  // The console, waited for up to its first prompt; the text it printed before is dropped from
  // what the tests compare (seen_ is where the next answer starts).
  void start_console() {
    console_ = std::make_unique<Process>(e2e::program("console/vekmgr"), in_dir());
    ASSERT_TRUE(console_->wait_output(kPrompt, 20s)) << console_->output() << console_->error();
    seen_ = console_->output().size();
  }
  void start_acq() {
    Process::Options options = in_dir();
    options.env["LD_PRELOAD"] = e2e::program("tests/sim/libfx2board.so");
    options.env["FX2BOARD_PACE_MS"] = "4";
    for (const auto& [name, value] : board_env_) options.env[name] = value;
    acq_ = std::make_unique<Process>(e2e::program("acquire/vek-usb"), options);
  }
  void wait_acq() {
    ASSERT_TRUE(acq_->wait_output(kAcqReady, 20s)) << acq_->output() << acq_->error();
  }
  void start_scan() { scan_ = std::make_unique<Process>(e2e::program("scan/vekhist"), in_dir()); }
  void wait_scan() {
    ASSERT_TRUE(scan_->wait_output(kScanReady, 20s, 2)) << scan_->output() << scan_->error();
  }
  // Console and vek-usb started together, and vekhist with them when with_scan.
  void start_all(bool with_scan) {
    start_console();
    start_acq();
    if (with_scan) start_scan();
    wait_acq();
    if (with_scan) wait_scan();
  }

  // What the console printed since the last call.
  std::string fresh_output() {
    const std::string& all = console_->output();
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

  // Types a line and waits for the next prompt; returns everything printed after the line.
  std::string type_line(const std::string& line, std::chrono::milliseconds timeout = 30s) {
    fresh_output();
    const int prompts = e2e::occurrences(console_->output(), kPrompt);
    console_->type(line + "\n");
    EXPECT_TRUE(console_->wait_output(kPrompt, timeout, prompts + 1))
        << "no prompt after \"" << line << "\":\n"
        << console_->output();
    return fresh_output();
  }
  // The messhm lines the console showed for a typed line.
  std::vector<std::string> at_console(const std::string& line) {
    return shown_lines(type_line(line));
  }

  // Types a line that the console routes to a worker that will not answer, lets the console
  // wait, then presses Ctrl-C; returns what the console printed after the line.
  std::string interrupt_wait(const std::string& line) {
    fresh_output();
    const int prompts = e2e::occurrences(console_->output(), kPrompt);
    console_->type(line + "\n");
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(e2e::occurrences(console_->output(), kPrompt), prompts) << "the console did not wait";
    console_->send_signal(SIGINT);
    EXPECT_TRUE(console_->wait_output(kPrompt, 10s, prompts + 1))
        << "Ctrl-C did not end the wait for \"" << line << "\":\n"
        << console_->output();
    return fresh_output();
  }

  // END, y and the update answer; every program ends, vek-usb and vekhist with status 0, and the
  // console removes the queue and the set.
  void end_all(const std::string& line, char update) {
    console_->type(line + "\ny\n" + std::string(1, update) + "\n");
    EXPECT_EQ(acq_->wait_exit(20s), 0) << acq_->output();
    EXPECT_EQ(scan_->wait_exit(20s), 0) << scan_->output();
    EXPECT_EQ(console_->wait_exit(20s), 0) << console_->output();
    EXPECT_FALSE(event_ring_exists());
    EXPECT_EQ(queue_id(), -1);
    EXPECT_EQ(set_id(), -1);
  }

  std::string dir_;
  std::map<std::string, std::string> board_env_;  // more settings of the simulated board
  std::size_t seen_ = 0;
  std::unique_ptr<Process> console_;
  std::unique_ptr<Process> acq_;
  std::unique_ptr<Process> scan_;
};

// A command that no worker took (its worker killed, or never running) is dropped by the next
// console, so every later command gets its own answer.
TEST_F(CommandChannels, ACommandNoWorkerTookIsNotServedAfterARestart) {
  start_all(false);

  // vek-usb stops before it takes RSC and is killed; the console waiting for it is killed too.
  acq_->send_signal(SIGSTOP);
  console_->type("RSC\n");
  ASSERT_TRUE(wait_until([] { return queue_status().msg_qnum == 1; }, 5s));
  acq_->send_signal(SIGKILL);
  EXPECT_EQ(acq_->wait_exit(), 128 + SIGKILL);
  console_->send_signal(SIGKILL);
  EXPECT_EQ(console_->wait_exit(), 128 + SIGKILL);
  EXPECT_EQ(member_value(0), 1);

  start_all(false);
  EXPECT_NE(console_->output().find(" Old commands dropped from the queue: 1 \n"),
            std::string::npos)
      << console_->output();
  EXPECT_EQ(at_console("STOP"), std::vector<std::string>{kRefusedStop});
  const auto table = at_console("RSC");
  ASSERT_FALSE(table.empty()) << console_->output();
  EXPECT_EQ(table.front(), "     COUNTS");

  // A scan command typed while vekhist is not running; the console is killed while it waits.
  console_->type("HUP\n");
  ASSERT_TRUE(wait_until([] { return queue_status().msg_qnum == 1; }, 5s));
  console_->send_signal(SIGKILL);
  EXPECT_EQ(console_->wait_exit(), 128 + SIGKILL);
  EXPECT_EQ(member_value(1), 1);
  // Lines lost that the killed console never said: the count is left in the set.
  ASSERT_EQ(semctl(set_id(), 2, SETVAL, 4), 0);

  // The same vek-usb goes on serving the new console, which starts the count of lost lines
  // afresh: the workers' lines reach it, and no loss of the old console's is said.
  start_console();
  EXPECT_NE(console_->output().find(" Old commands dropped from the queue: 1 \n"),
            std::string::npos);
  const auto counts = at_console("RSC");
  ASSERT_FALSE(counts.empty()) << console_->output();
  EXPECT_EQ(counts.front(), "     COUNTS");
  EXPECT_EQ(e2e::occurrences(console_->output(), "lines lost"), 0) << console_->output();
  EXPECT_EQ(member_value(2), 1);
  EXPECT_EQ(at_console("STOP"), std::vector<std::string>{kRefusedStop});
  EXPECT_EQ(take_messages(1), std::vector<std::string>{});

  start_scan();
  wait_scan();
  end_all("END", 'n');
}

// ENDH and ENDX start the END dialogue at the console; confirmed, they end vek-usb as END does
// (also in the middle of a recorded run) and vekhist with it.
TEST_F(CommandChannels, EveryLineConfirmedAsEndEndsBothWorkers) {
  const struct {
    std::string line;
    char update;
    std::string file;
  } cases[] = {{"ENDH", 'n', "RUNA"}, {"endx 1", 'n', "RUNB"}, {"ENDX", 'y', "RUNC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    e2e::purge_channels();
    start_all(true);
    EXPECT_TRUE(at_console("LDAV fw").empty());
    EXPECT_TRUE(at_console("FILA " + c.file).empty());
    ASSERT_EQ(at_console("RUN 1 ending run").size(), 3u) << console_->output();
    end_all(c.line, c.update);
    EXPECT_EQ(e2e::occurrences(acq_->output(), "  VEK - Terminando ..."), 1) << acq_->output();
    EXPECT_EQ(e2e::occurrences(scan_->output(), "VekHist - Terminando...\n"), 1) << scan_->output();
  }
}

// Ctrl-C is ignored at the prompt; during the wait for a worker it takes the command back,
// lowers the member, says which program did not answer and returns to the prompt.
TEST_F(CommandChannels, CtrlCAbandonsTheWaitForAProgramThatDoesNotAnswer) {
  start_all(false);
  console_->send_signal(SIGINT);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(console_->running());
  EXPECT_EQ(fresh_output(), "");

  // A scan command without vekhist.
  EXPECT_EQ(interrupt_wait("HUP"), kScanNotRunning + kNoScanAnswer + kPrompt);
  EXPECT_EQ(member_value(1), 0);
  EXPECT_EQ(queue_status().msg_qnum, 0u) << "the command was not taken back";

  // STAT: vek-usb's part is served and shown, the wait for vekhist's part abandoned.
  const std::string stat = interrupt_wait("STAT");
  const auto lines = shown_lines(stat);
  ASSERT_EQ(lines.size(), 4u) << stat;
  EXPECT_EQ(lines[1].substr(0, 9), "  PARADA:") << stat;
  EXPECT_EQ(stat.substr(0, stat.find("====\n")), kScanNotRunning + kNoScanAnswer);
  EXPECT_EQ(stat.substr(stat.find(" ====\n") + 6), kPrompt);
  EXPECT_EQ(member_value(1), 0);
  EXPECT_EQ(at_console("RSC").front(), "     COUNTS") << "vek-usb is served in step";

  // vek-usb stopped: its command is taken back, and after it goes on the next one is its own.
  acq_->send_signal(SIGSTOP);
  EXPECT_EQ(interrupt_wait("RSC"), kNoAcqAnswer + kPrompt);
  EXPECT_EQ(member_value(0), 0);
  acq_->send_signal(SIGCONT);
  EXPECT_EQ(at_console("STOP"), std::vector<std::string>{kRefusedStop});

  // A program that took its command and hangs over it: the wait is abandoned all the same.
  fresh_output();
  const int prompts = e2e::occurrences(console_->output(), kPrompt);
  console_->type("ZERO 1\n");
  ASSERT_TRUE(wait_until([] { return queue_status().msg_qnum == 1; }, 5s));
  EXPECT_EQ(take_messages(1), std::vector<std::string>{"ZERO 1"});
  std::this_thread::sleep_for(1500ms);
  console_->send_signal(SIGINT);
  ASSERT_TRUE(console_->wait_output(kPrompt, 10s, prompts + 1)) << console_->output();
  EXPECT_EQ(fresh_output(),
            kScanNotRunning + " No answer from vekhist - wait abandoned\n" + std::string(kPrompt));
  EXPECT_EQ(member_value(1), 0);

  // In a command file the rest of the file goes with the abandoned line.
  std::ofstream(dir_ + "/two.cmd") << "hup\nRSC\n";
  EXPECT_EQ(interrupt_wait("CMDF two.cmd"), kScanNotRunning + kNoScanAnswer + kPrompt);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(type_line(""), kPrompt) << "RSC of the file was served";

  // END without vekhist: vek-usb ends, the wait for vekhist is abandoned and the console ends.
  console_->type("END\ny\nn\n");
  EXPECT_EQ(acq_->wait_exit(20s), 0);
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(console_->running());
  console_->send_signal(SIGINT);
  EXPECT_EQ(console_->wait_exit(10s), 0);
  EXPECT_NE(console_->output().find(kNoScanAnswer), std::string::npos) << console_->output();
  EXPECT_EQ(queue_id(), -1);
  EXPECT_EQ(set_id(), -1);
  EXPECT_FALSE(event_ring_exists());
}

// A console waiting for a program that does not run (its lock is free) says so once per wait,
// naming the program and the Ctrl-C that gives the wait up; the wait goes on, and the command is
// served when the program starts.
TEST_F(CommandChannels, AWaitForAProgramThatDoesNotRunSaysSoOnceAndEndsWhenItStarts) {
  // STAT with vekhist not started: vek-usb's part is served, vekhist's waits for it.
  start_all(false);
  fresh_output();
  int prompts = e2e::occurrences(console_->output(), kPrompt);
  console_->type("STAT\n");
  ASSERT_TRUE(console_->wait_output(kScanNotRunning)) << console_->output();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(e2e::occurrences(console_->output(), kPrompt), prompts) << "the console did not wait";
  start_scan();
  ASSERT_TRUE(console_->wait_output(kPrompt, 20s, prompts + 1)) << console_->output();
  std::string answer = fresh_output();
  EXPECT_EQ(e2e::occurrences(answer, kScanNotRunning), 1) << answer;
  EXPECT_EQ(answer.find(kScanNotRunning), 0u) << answer;
  auto lines = shown_lines(answer);
  ASSERT_EQ(lines.size(), 5u) << answer;
  EXPECT_EQ(lines[4].substr(0, 11), "  Buffers: ");
  // A program that runs is not named.
  wait_scan();
  EXPECT_EQ(at_console("STAT").size(), 5u) << console_->output();
  EXPECT_EQ(e2e::occurrences(console_->output(), "is not running"), 1);

  // Both programs killed (their channels stay): a command for vek-usb waits for it and is served
  // by the copy started again.
  acq_->send_signal(SIGKILL);
  scan_->send_signal(SIGKILL);
  EXPECT_EQ(acq_->wait_exit(), 128 + SIGKILL);
  EXPECT_EQ(scan_->wait_exit(), 128 + SIGKILL);
  prompts = e2e::occurrences(console_->output(), kPrompt);
  console_->type("RSC\n");
  ASSERT_TRUE(console_->wait_output(kAcqNotRunning)) << console_->output();
  std::this_thread::sleep_for(2500ms);
  start_acq();
  ASSERT_TRUE(console_->wait_output(kPrompt, 20s, prompts + 1)) << console_->output();
  answer = fresh_output();
  EXPECT_EQ(answer.find(kAcqNotRunning), 0u) << answer;
  EXPECT_EQ(e2e::occurrences(answer, kAcqNotRunning), 1) << answer;
  lines = shown_lines(answer);
  ASSERT_FALSE(lines.empty()) << answer;
  EXPECT_EQ(lines.front(), "     COUNTS");

  // END, y, y as with the console alone: vek-usb killed again, its END taken back; the ENDH
  // waits for vekhist, said once, and a vekhist started then takes it and all ends.
  acq_->send_signal(SIGKILL);
  EXPECT_EQ(acq_->wait_exit(), 128 + SIGKILL);
  console_->type("END\ny\ny\n");
  ASSERT_TRUE(console_->wait_output(kScanNotRunning, 10s, 2)) << console_->output();
  answer = fresh_output();
  EXPECT_LT(answer.find(kNoAcqAnswer), answer.find("\n Update Histogramas?[n]")) << answer;
  EXPECT_LT(answer.find("\n Update Histogramas?[n]"), answer.find(kScanNotRunning)) << answer;
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(console_->running());
  start_scan();
  EXPECT_EQ(scan_->wait_exit(30s), 0) << scan_->output();
  EXPECT_EQ(e2e::occurrences(scan_->output(), "VekHist - Terminando...\n"), 1) << scan_->output();
  EXPECT_EQ(console_->wait_exit(20s), 0) << console_->output();
  EXPECT_EQ(e2e::occurrences(fresh_output(), kScanNotRunning), 0);
  EXPECT_EQ(queue_id(), -1);
  EXPECT_EQ(set_id(), -1);
}

// A command-file line of more than 78 characters keeps its first 78: a long RUN title that ends
// in STOP starts the run and does not stop it.
TEST_F(CommandChannels, ALongCommandFileLineLosesItsTail) {
  const std::string title(72, 'T');
  const std::string run_line = "RUN 1 " + title + "STOP";  // 82 characters, STOP from the 79th
  std::ofstream(dir_ + "/long.cmd") << "LDAV fw\n" << run_line << "\nBIP 5\n";
  start_all(true);
  EXPECT_EQ(type_line("CMDF long.cmd"), kPrompt);

  // The run is still going: the typed STOP stops it.
  const auto lines = at_console("STOP");
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_EQ(e2e::occurrences(all, kRefusedStop), 0) << all;
  EXPECT_EQ(e2e::occurrences(all, "    STOP: "), 1) << all;
  EXPECT_EQ(e2e::occurrences(all, "Run    1 - " + title.substr(0, 20) + "\n"), 1) << all;
  end_all("END", 'n');
}

// The copies of invalid lines (comment lines of command files among them) never fill the queue
// so far that the console or its commands wait.
TEST_F(CommandChannels, CopiesOfInvalidLinesNeverBlockTheConsole) {
  start_all(true);
  const msqid_ds empty = queue_status();
  const std::string invalid(78, 'X');
  const std::string comment = "* a comment";
  // Pairs of an invalid line and a comment line (79 and 12 bytes with their NULs), more than the
  // queue takes.
  const unsigned long pairs = empty.msg_qbytes / (invalid.size() + comment.size() + 2) + 10;
  {
    std::ofstream file(dir_ + "/many.cmd");
    for (unsigned long i = 0; i < pairs; ++i) file << invalid << '\n' << comment << '\n';
    file << "RSC\n";
  }
  const std::string served = type_line("CMDF many.cmd", 60s);
  EXPECT_EQ(e2e::occurrences(served, " Invalid Command \n"), static_cast<int>(2 * pairs));

  // A typed invalid line does not wait either, and the file's last line was served.
  const std::string typed = type_line("STILL INVALID");
  EXPECT_EQ(typed.substr(0, 18), " Invalid Command \n") << typed;
  const auto table = shown_lines(typed);
  ASSERT_FALSE(table.empty()) << typed;
  EXPECT_EQ(table.front(), "     COUNTS");

  const msqid_ds full = queue_status();
  EXPECT_LE(full.__msg_cbytes + 2 * 80, full.msg_qbytes) << "no room left for two commands";
  EXPECT_GT(full.__msg_cbytes + 2 * 80 + 80, full.msg_qbytes) << "copies dropped too early";
  const auto copies = take_messages(2);
  ASSERT_FALSE(copies.empty());
  EXPECT_EQ(copies[0], invalid);
  EXPECT_EQ(copies[1], comment);
  // Put them back as they were, so that the commands below meet the full queue.
  for (const auto& copy : copies) put_message(2, copy + '\0');

  // Commands still go through, END's two included.
  EXPECT_EQ(at_console("STOP"), std::vector<std::string>{kRefusedStop});
  end_all("END", 'n');
}

// A type-1 message longer than the 80-byte command field, put in the queue by anyone in the
// group, is cut to the field and served like any other; it jams neither worker.
TEST_F(CommandChannels, AnOversizedMessageIsCutToTheFieldAndServed) {
  start_all(true);
  raise_member(0);
  put_message(1, "STOP" + std::string(95, ' ') + "X");  // 100 bytes, no NUL
  ASSERT_TRUE(wait_until([] { return member_value(0) == 0; }, 10s)) << acq_->output();
  raise_member(1);
  put_message(1, "STAT" + std::string(150, ' ') + "Y");
  ASSERT_TRUE(wait_until([] { return member_value(1) == 0; }, 10s)) << scan_->output();
  EXPECT_EQ(take_messages(1), std::vector<std::string>{});

  const auto shown = at_console("RSC");
  ASSERT_GE(shown.size(), 3u) << console_->output();
  EXPECT_EQ(shown[0], kRefusedStop);
  EXPECT_EQ(shown[1].substr(0, 11), "  Buffers: ") << shown[1];
  EXPECT_EQ(shown[2], "     COUNTS");
  EXPECT_TRUE(acq_->running());
  EXPECT_TRUE(scan_->running());
  end_all("END", 'n');
}

// WAIS and WAIM say how long they wait; Ctrl-C ends the wait with a line and the console serves
// the next command at once: the one typed after it, or in a command file the line after the
// wait, so that a STOP there still ends the run the file started.
TEST_F(CommandChannels, CtrlCEndsAWaitAndTheNextCommandIsServed) {
  const std::string kEnded = " Wait ended by Ctrl-C\n";
  start_all(true);
  const struct {
    std::string line;
    std::string said;
  } waits[] = {
      {"WAIS 1000000", " Waiting 1000000 s (Ctrl-C ends the wait)\n"},
      {"waim 1000000003", " Waiting 1000000003 min (Ctrl-C ends the wait)\n"},
  };
  for (const auto& w : waits) {
    SCOPED_TRACE(w.line);
    fresh_output();
    const int prompts = e2e::occurrences(console_->output(), kPrompt);
    console_->type(w.line + "\n");
    ASSERT_TRUE(console_->wait_output(w.said)) << console_->output();
    console_->send_signal(SIGINT);
    ASSERT_TRUE(console_->wait_output(kPrompt, 10s, prompts + 1)) << console_->output();
    EXPECT_EQ(fresh_output(), w.said + kEnded + kPrompt);
    EXPECT_EQ(at_console("STOP"), std::vector<std::string>{kRefusedStop});
  }

  const std::string said = " Waiting 1000 min (Ctrl-C ends the wait)\n";
  std::ofstream(dir_ + "/timed.cmd") << "LDAV fw\nRUN 1 cut short\nWAIM 1000\nSTOP\n";
  fresh_output();
  const int prompts = e2e::occurrences(console_->output(), kPrompt);
  console_->type("CMDF timed.cmd\n");
  ASSERT_TRUE(console_->wait_output(said, 30s)) << console_->output();
  console_->send_signal(SIGINT);
  ASSERT_TRUE(console_->wait_output(kPrompt, 20s, prompts + 1)) << console_->output();
  EXPECT_EQ(fresh_output(), said + kEnded + kPrompt);
  std::string run;
  for (const auto& l : at_console("")) run += l + "\n";
  EXPECT_EQ(e2e::occurrences(run, "    STOP: "), 1) << run;
  EXPECT_EQ(e2e::occurrences(run, kRefusedStop), 0) << run;
  end_all("END", 'n');
}

// The line without its trailing blanks.
std::string trimmed(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// What vek-usb posted (and logged, with LON) since the log held logged_before lines, without the
// command lines it logs only; the log keeps at most 104 characters of a line.
std::vector<std::string> posted_since(const std::string& log, std::size_t logged_before,
                                      const std::vector<std::string>& commands) {
  std::vector<std::string> posted;
  const auto logged = e2e::logged_messages(log);
  for (std::size_t i = logged_before; i < logged.size(); ++i) {
    const std::string line = trimmed(logged[i]);
    if (std::find(commands.begin(), commands.end(), line) == commands.end()) {
      posted.push_back(line);
    }
  }
  return posted;
}

// The bytes the lines take in messhm: each with its newline, and the final NUL.
std::size_t messhm_bytes(const std::vector<std::string>& lines) {
  std::size_t bytes = 1;
  for (const auto& l : lines) bytes += l.size() + 1;
  return bytes;
}

// No line the workers post is lost without a word.  A command file's messages, far more than
// messhm holds, are all shown after the next typed line, in order: every line vek-usb logged for
// the file (STOP's among them) and the line of each of vekhist's three STATs.  A single command
// that posts more than messhm holds (RFIF 256 during a run) shows what fitted and, last, how
// many lines were lost: every line vek-usb logged for it is one or the other.
TEST(ConsoleMessages, NoLineThatAWorkerPostsIsLostWithoutAWord) {
  const std::string dir = e2e::scratch_dir("console_messages");
  const std::string log = dir + "/VEKLOG";
  e2e::BoardSession session(dir, 1000, true);
  ASSERT_TRUE(session.ready()) << session.console().output();
  ASSERT_TRUE(session.prepare()) << session.console().output() << session.scan().output();
  ASSERT_TRUE(session.type("LON")) << session.console().output();
  std::size_t logged_before = e2e::logged_messages(log).size();

  std::ofstream(dir + "/run.cmd")
      << "RUN 1 messages\nWAIS 2\nRSC\nSTAT\nZERO 2\nSTAT\nSTAT\nSTOP\n";
  ASSERT_TRUE(session.type("CMDF run.cmd", 120s)) << session.console().output();
  std::size_t from = session.console().output().size();
  ASSERT_TRUE(session.type("")) << session.console().output();
  std::string text = session.console().output().substr(from);
  std::vector<std::string> shown;
  for (const auto& l : shown_lines(text)) shown.push_back(trimmed(l));
  const auto posted = posted_since(log, logged_before, {"RUN 1 messages", "RSC", "STAT", "STOP"});
  auto next = shown.begin();
  for (const auto& line : posted) {
    next = std::find(next, shown.end(), line);
    ASSERT_TRUE(next != shown.end()) << "\"" << line << "\" not shown in its place:\n" << text;
    ++next;
  }
  // STOP's status lines (after its stop time) and the file line of each of the three STATs and
  // of STOP.
  EXPECT_EQ(e2e::occurrences(text, "    STOP: "), 1) << text;
  EXPECT_EQ(e2e::occurrences(text, "  PARADA: "), 1) << text;
  EXPECT_EQ(e2e::occurrences(text, "Recs.: "), 4) << text;
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                          [](const std::string& l) { return l.rfind("  Buffers: ", 0) == 0; }),
            3)
      << text;
  EXPECT_EQ(e2e::occurrences(text, "lines lost"), 0) << text;

  ASSERT_TRUE(session.type("RUN 2 dump")) << session.console().output();
  logged_before = e2e::logged_messages(log).size();
  from = session.console().output().size();
  ASSERT_TRUE(session.type("RFIF 256")) << session.console().output();
  text = session.console().output().substr(from);
  shown.clear();
  for (const auto& l : shown_lines(text)) shown.push_back(trimmed(l));
  const auto dumped = posted_since(log, logged_before, {"RFIF 256"});
  ASSERT_GT(messhm_bytes(dumped), 1020u) << "the dump must be more than messhm holds";
  ASSERT_FALSE(shown.empty()) << text;
  const std::size_t fitted = shown.size() - 1;
  ASSERT_LT(fitted, dumped.size()) << text;
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.end() - 1),
            std::vector<std::string>(dumped.begin(), dumped.begin() + static_cast<long>(fitted)));
  EXPECT_EQ(shown.back(),
            " ** messhm full - lines lost: " + std::to_string(dumped.size() - fitted));

  // Each loss is said once.
  EXPECT_EQ(member_value(2), 1) << "the lost lines said are still counted";
  from = session.console().output().size();
  ASSERT_TRUE(session.type("STOP")) << session.console().output();
  EXPECT_EQ(e2e::occurrences(session.console().output().substr(from), "lines lost"), 0);
  ASSERT_TRUE(session.end()) << session.console().output() << session.scan().output();
}

// vek-usb that cannot start for want of a console removes the event_ring it made, and only that
// one: a ring that was there before stays for whoever has it attached.
TEST_F(CommandChannels, AnAcquisitionProgramWithoutAConsoleLeavesNoEventRingOfItsOwn) {
  start_acq();
  EXPECT_EQ(acq_->wait_exit(20s), 1) << acq_->output();
  EXPECT_NE(acq_->output().find(" vek-usb: command_semaphores not found - vekmgr must be running\n"),
            std::string::npos)
      << acq_->output();
  EXPECT_FALSE(event_ring_exists());

  const int ring = shmget(key_of("vekshm", 'S'), 131072, IPC_CREAT | IPC_EXCL | 0660);
  ASSERT_NE(ring, -1);
  start_acq();
  EXPECT_EQ(acq_->wait_exit(20s), 1) << acq_->output();
  EXPECT_EQ(shmget(key_of("vekshm", 'S'), 0, 0), ring);
}

// --- Routing whatever happens to the programs --------------------------------------------------

// The line that names the program a second copy found running.
std::string already_running(const std::string& program, pid_t pid) {
  return " " + program + " is already running (pid " + std::to_string(pid) + ") - this copy ends\n";
}

// Types a command and waits until vek-usb has taken it out of the queue.  The console raises the
// member before it sends, so a raised member over an empty queue also holds before the command is
// sent; what tells that it was taken is a receive after it was typed.  The queue's times count in
// whole seconds, so the command is typed only once a second has begun after every earlier send
// and receive.
void hand_to_acq(Process& console, const std::string& line) {
  const msqid_ds before = queue_status();
  const time_t last = std::max(before.msg_stime, before.msg_rtime);
  while (std::time(nullptr) <= last) std::this_thread::sleep_for(20ms);
  const time_t typed = std::time(nullptr);
  console.type(line + "\n");
  ASSERT_TRUE(wait_until(
      [typed] {
        const msqid_ds now = queue_status();
        return now.msg_stime >= typed && now.msg_rtime >= typed && now.msg_qnum == 0 &&
               member_value(0) == 1;
      },
      10s));
}

// The RSC of a loaded board that is not running waits seconds for its scaler replies.  A Ctrl-C
// after vek-usb took it leaves the member to vek-usb: the next command for vek-usb waits for RSC
// to end and then gets its own answer, and so does every one after it; vekhist is served
// meanwhile.
TEST_F(CommandChannels, EveryCommandAfterAnAbandonedWaitGetsItsOwnAnswerInTurn) {
  start_all(true);
  EXPECT_TRUE(at_console("LDAV fw").empty());
  fresh_output();
  const int prompts = e2e::occurrences(console_->output(), kPrompt);
  hand_to_acq(*console_, "RSC");
  std::this_thread::sleep_for(2s);
  console_->send_signal(SIGINT);
  ASSERT_TRUE(console_->wait_output(kPrompt, 10s, prompts + 1)) << console_->output();
  EXPECT_EQ(fresh_output(), kAcqAbandoned + kPrompt);
  EXPECT_EQ(member_value(0), 1) << "the member was taken from the program that serves RSC";
  EXPECT_EQ(type_line("HUP"), kPrompt);
  EXPECT_TRUE(scan_->wait_output(kHupServed));
  EXPECT_EQ(member_value(0), 1) << "RSC ended before HUP could show that it did not wait";

  // STOP waits for RSC, then shows RSC's table and its own refusal, in that order.
  const std::string stop = type_line("STOP", 60s);
  EXPECT_EQ(stop.substr(0, kAcqBusy.size()), kAcqBusy) << stop;
  const auto after_stop = shown_lines(stop);
  ASSERT_GE(after_stop.size(), 2u) << stop;
  EXPECT_EQ(after_stop.front(), "     COUNTS");
  EXPECT_EQ(after_stop.back(), kRefusedStop);

  // RSC again: its own table, nobody else's answer.
  const auto rsc = at_console("RSC");
  ASSERT_FALSE(rsc.empty()) << console_->output();
  EXPECT_EQ(rsc.front(), "     COUNTS");
  for (const auto& l : rsc) EXPECT_NE(l, kRefusedStop);
  EXPECT_EQ(at_console("STOP"), std::vector<std::string>{kRefusedStop});
  EXPECT_EQ(take_messages(1), std::vector<std::string>{});
  EXPECT_EQ(member_value(0), 0);
}

// END after vek-usb was killed during a run: the END meant for vek-usb is taken back, vekhist
// gets its ENDH, writes the histograms back and ends as after any END.
TEST_F(CommandChannels, EndAfterTheAcquisitionProgramDiedWritesTheHistogramsBack) {
  // One 16-bit histogram of parameter 1 and one 32-bit of parameter 2 in an image of 8192
  // half-words (one unit) that starts at zero.
  constexpr int16_t kAxis1 = 24, kIncHw = 26, kIncFw = 27, kEndev = 32, kEnd = 16;
  constexpr std::size_t kImageBytes = 2 * 8192;
  fixture::MilFile mil;
  mil.header.word(1) = 3;
  mil.header.word(5) = 1;
  mil.program = {kAxis1, 20, 0, fixture::byte_param(1), 0, 256, kIncHw, 0, 1000, 0,
                 kAxis1, 20, 0, fixture::byte_param(2), 0, 128, kIncFw, 0, 2000, 0,
                 kEndev, 0, kEnd};
  fixture::write_mil_file(dir_ + "/run7.mil", mil);
  fixture::write_his_file(dir_ + "/run7.his", std::vector<int16_t>(kImageBytes / 2, 0));
  fixture::DrrHistogram h10;
  h10.id = 10;
  h10.highest[0] = 255;
  h10.offset = 1000;
  fixture::write_drr_file(dir_ + "/run7.drr", {h10});

  board_env_["FX2BOARD_PARAMS"] = "2";
  start_all(true);
  EXPECT_TRUE(at_console("HAC run7").empty());
  ASSERT_TRUE(scan_->wait_output("  Histogramming Acquisition Started...\n")) << scan_->output();
  EXPECT_TRUE(at_console("LDAV fw").empty());
  EXPECT_TRUE(at_console("FILA RUNA").empty());
  ASSERT_EQ(at_console("RUN 1 killed run").size(), 3u) << console_->output();

  const int segment = shmget(key_of("scanshm", 'Y'), 0, 0);
  ASSERT_NE(segment, -1);
  const auto* space = static_cast<const unsigned char*>(shmat(segment, nullptr, SHM_RDONLY));
  ASSERT_NE(space, reinterpret_cast<const unsigned char*>(-1));
  auto image = [space] { return std::vector<unsigned char>(space, space + kImageBytes); };
  const std::vector<unsigned char> zero(kImageBytes, 0);
  ASSERT_TRUE(wait_until([&] { return image() != zero; }, 20s)) << "nothing histogrammed";

  acq_->send_signal(SIGKILL);
  EXPECT_EQ(acq_->wait_exit(), 128 + SIGKILL);
  // Once the ring is drained the histograms stay as they are.
  std::vector<unsigned char> counted = image();
  ASSERT_TRUE(wait_until(
      [&] {
        std::this_thread::sleep_for(1s);
        const auto now = image();
        const bool still = now == counted;
        counted = now;
        return still;
      },
      20s));
  shmdt(space);

  console_->type("END\ny\ny\n");
  EXPECT_EQ(scan_->wait_exit(30s), 0) << scan_->output();
  EXPECT_EQ(console_->wait_exit(30s), 0) << console_->output();
  EXPECT_NE(console_->output().find(kNoAcqAnswer), std::string::npos) << console_->output();
  EXPECT_EQ(e2e::occurrences(scan_->output(), kHupServed), 1)
      << scan_->output();
  EXPECT_EQ(e2e::occurrences(scan_->output(), "VekHist - Terminando...\n"), 1);
  std::ifstream his(dir_ + "/run7.his", std::ios::binary);
  std::vector<unsigned char> written(kImageBytes);
  his.read(reinterpret_cast<char*>(written.data()), static_cast<std::streamsize>(kImageBytes));
  EXPECT_TRUE(written == counted) << "the his_file does not hold the run's histograms";
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/run7.shm"));
  EXPECT_EQ(queue_id(), -1);
  EXPECT_EQ(set_id(), -1);
}

// END goes to vekhist only once vek-usb has taken its own: a vek-usb that does not take it keeps
// the END dialogue waiting (Ctrl-C takes the END back), and one that takes it late ends both.
TEST_F(CommandChannels, EndGoesToTheScanProgramOnlyAfterTheAcquisitionProgramTookItsOwn) {
  start_all(true);
  acq_->send_signal(SIGSTOP);
  fresh_output();
  const int prompts = e2e::occurrences(console_->output(), kPrompt);
  console_->type("END\ny\n");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(console_->output().find("Update Histogramas"), std::string::npos);
  EXPECT_TRUE(scan_->running()) << "vekhist took an END";
  console_->send_signal(SIGINT);
  ASSERT_TRUE(console_->wait_output(kPrompt, 10s, prompts + 1)) << console_->output();
  EXPECT_NE(fresh_output().find(kNoAcqAnswer), std::string::npos);
  EXPECT_EQ(member_value(0), 0);
  EXPECT_EQ(take_messages(1), std::vector<std::string>{});
  acq_->send_signal(SIGCONT);
  EXPECT_EQ(at_console("STOP"), std::vector<std::string>{kRefusedStop});
  EXPECT_TRUE(scan_->running());

  acq_->send_signal(SIGSTOP);
  console_->type("END\ny\ny\n");
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(scan_->running()) << "vekhist was handed its END before vek-usb took its own";
  acq_->send_signal(SIGCONT);
  EXPECT_EQ(acq_->wait_exit(20s), 0) << acq_->output();
  EXPECT_EQ(scan_->wait_exit(20s), 0) << scan_->output();
  EXPECT_EQ(e2e::occurrences(scan_->output(), kHupServed), 1) << scan_->output();
  EXPECT_EQ(console_->wait_exit(20s), 0) << console_->output();
  EXPECT_EQ(queue_id(), -1);
}

// A program killed over its command, started again: the member it left raised neither keeps
// commands waiting nor sends the next ones to the wrong program; nor does a member raised by a
// console that was killed before it could send the command.
TEST_F(CommandChannels, AProgramKilledOverItsCommandLeavesNoCommandMisrouted) {
  start_all(true);
  auto both_answer_stat = [this] {
    const auto lines = at_console("STAT");
    ASSERT_EQ(lines.size(), 5u) << console_->output();
    EXPECT_EQ(lines[1].substr(0, 9), "  PARADA:");
    EXPECT_EQ(lines[4].substr(0, 11), "  Buffers: ");
  };

  // As the operator met it: RSC taken, vek-usb killed and started again, the wait abandoned.
  EXPECT_TRUE(at_console("LDAV fw").empty());
  fresh_output();
  int prompts = e2e::occurrences(console_->output(), kPrompt);
  hand_to_acq(*console_, "RSC");
  acq_->send_signal(SIGKILL);
  EXPECT_EQ(acq_->wait_exit(), 128 + SIGKILL);
  start_acq();
  console_->send_signal(SIGINT);
  ASSERT_TRUE(console_->wait_output(kPrompt, 10s, prompts + 1)) << console_->output();
  // The killed copy may be seen not running between the kill and the new copy's start.
  const std::string abandoned = fresh_output();
  EXPECT_TRUE(abandoned == kAcqAbandoned + kPrompt ||
              abandoned == kAcqNotRunning + kAcqAbandoned + kPrompt)
      << abandoned;
  wait_acq();
  EXPECT_TRUE(at_console("HUP").empty());
  EXPECT_TRUE(scan_->wait_output(kHupServed)) << "HUP did not reach vekhist";
  both_answer_stat();
  EXPECT_EQ(at_console("RSC").front(), "     COUNTS");

  // Killed and started again without a Ctrl-C: the new copy lowers the member its predecessor
  // left raised, which ends the console's wait.
  EXPECT_TRUE(at_console("LDAV fw").empty());
  prompts = e2e::occurrences(console_->output(), kPrompt);
  hand_to_acq(*console_, "RSC");
  acq_->send_signal(SIGKILL);
  EXPECT_EQ(acq_->wait_exit(), 128 + SIGKILL);
  start_acq();
  ASSERT_TRUE(console_->wait_output(kPrompt, 30s, prompts + 1)) << console_->output();
  wait_acq();
  EXPECT_TRUE(acq_->wait_output(kLoweredRaise)) << acq_->output();
  both_answer_stat();

  // A raise no command followed, left by a console killed between the two: the next console
  // leaves the member to vek-usb, which lowers it.
  console_->send_signal(SIGKILL);
  EXPECT_EQ(console_->wait_exit(), 128 + SIGKILL);
  raise_member(0);
  start_console();
  both_answer_stat();
  EXPECT_EQ(e2e::occurrences(acq_->output(), kLoweredRaise), 2) << acq_->output();

  // The same raise under a running console: the scan program's command waits until vek-usb has
  // lowered it, and goes to vekhist.
  raise_member(0);
  EXPECT_TRUE(at_console("HUP").empty());
  EXPECT_TRUE(scan_->wait_output(kHupServed, 10s, 2)) << "HUP did not reach vekhist";
  EXPECT_EQ(e2e::occurrences(acq_->output(), kLoweredRaise), 3) << acq_->output();
  both_answer_stat();
  EXPECT_EQ(take_messages(1), std::vector<std::string>{});
  end_all("END", 'n');
}

// A second copy of any program ends at once, names the copy that runs and touches nothing of the
// session; a copy started after the first was killed takes over.
TEST_F(CommandChannels, ASecondCopyOfAnyProgramEndsAtOnceAndTouchesNothing) {
  start_all(true);
  // Something for the console to show later, left in messhm by a command file.
  std::ofstream(dir_ + "/stop.cmd") << "STOP\n";
  EXPECT_EQ(type_line("CMDF stop.cmd"), kPrompt);
  const int messhm_id = shmget(key_of("messhm", 'M'), 0, 0);
  const auto* messhm = static_cast<const char*>(shmat(messhm_id, nullptr, SHM_RDONLY));
  ASSERT_NE(messhm, reinterpret_cast<const char*>(-1));
  const std::string messages(messhm, 1024);
  const int queue = queue_id();
  const int set = set_id();
  const int ring = shmget(key_of("vekshm", 'S'), 0, 0);

  const std::string copies = e2e::scratch_dir("second_copies");
  const struct {
    std::string program;
    std::string name;
    pid_t running;
  } cases[] = {{"console/vekmgr", "vekmgr", console_->pid()},
               {"acquire/vek-usb", "vek-usb", acq_->pid()},
               {"scan/vekhist", "vekhist", scan_->pid()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Process::Options options;
    options.cwd = copies;
    options.env["LD_PRELOAD"] = e2e::program("tests/sim/libfx2board.so");
    Process copy(e2e::program(c.program), options);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(copy.wait_exit(10s), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the copy did not end at once";
    EXPECT_NE(copy.output().find(already_running(c.name, c.running)), std::string::npos)
        << copy.output();
  }
  EXPECT_TRUE(std::filesystem::is_empty(copies)) << "a copy made files";
  EXPECT_EQ(std::string(messhm, 1024), messages);
  shmdt(messhm);
  EXPECT_EQ(queue_id(), queue);
  EXPECT_EQ(set_id(), set);
  EXPECT_EQ(shmget(key_of("vekshm", 'S'), 0, 0), ring);
  EXPECT_EQ(member_value(0), 0);
  EXPECT_EQ(member_value(1), 0);

  // The session goes on as before; the console shows what was left for it.
  const auto shown = at_console("STAT");
  ASSERT_EQ(shown.size(), 6u) << console_->output();
  EXPECT_EQ(shown.front(), kRefusedStop);
  EXPECT_EQ(shown.back().substr(0, 11), "  Buffers: ");

  // Copies started after the first ones were killed take over.
  acq_->send_signal(SIGKILL);
  EXPECT_EQ(acq_->wait_exit(), 128 + SIGKILL);
  start_acq();
  wait_acq();
  EXPECT_EQ(at_console("STOP"), std::vector<std::string>{kRefusedStop});
  scan_->send_signal(SIGKILL);
  EXPECT_EQ(scan_->wait_exit(), 128 + SIGKILL);
  // A command typed before the new copy starts waits for it, as ever.
  fresh_output();
  const int prompts = e2e::occurrences(console_->output(), kPrompt);
  console_->type("HUP\n");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(e2e::occurrences(console_->output(), kPrompt), prompts) << "HUP did not wait";
  start_scan();
  ASSERT_TRUE(console_->wait_output(kPrompt, 20s, prompts + 1)) << console_->output();
  EXPECT_TRUE(scan_->wait_output(kHupServed));
  console_->send_signal(SIGKILL);
  EXPECT_EQ(console_->wait_exit(), 128 + SIGKILL);
  start_console();
  EXPECT_TRUE(at_console("HUP").empty());
  EXPECT_TRUE(scan_->wait_output(kHupServed, 10s, 2));
  end_all("END", 'n');
}

// Renames the test installation for the life of the object.
class InstallationAway {
 public:
  InstallationAway() : home_(e2e::vek_home()), away_(home_.substr(0, home_.size() - 1) + ".away") {
    std::filesystem::rename(home_, away_);
  }
  ~InstallationAway() { std::filesystem::rename(away_, home_); }
  InstallationAway(const InstallationAway&) = delete;
  InstallationAway& operator=(const InstallationAway&) = delete;

 private:
  std::string home_;
  std::string away_;
};

// Removes every channel made under the key that a failed ftok gives.
void purge_failed_key_channels() {
  const key_t failed = static_cast<key_t>(-1);
  if (int id = msgget(failed, 0); id != -1) msgctl(id, IPC_RMID, nullptr);
  if (int id = semget(failed, 0, 0); id != -1) semctl(id, 0, IPC_RMID);
  if (int id = shmget(failed, 0, 0); id != -1) shmctl(id, IPC_RMID, nullptr);
}

// Without the installation directory each program ends at start with a line that names it and
// makes no channel (none under the key that a failed ftok gives).
TEST_F(CommandChannels, WithoutTheInstallationDirectoryEveryProgramSaysSoAndMakesNothing) {
  purge_failed_key_channels();
  {
    InstallationAway away;
    for (const std::string name : {"vekmgr", "vek-usb", "vekhist"}) {
      SCOPED_TRACE(name);
      const std::string path = name == "vekmgr"    ? "console/vekmgr"
                               : name == "vek-usb" ? "acquire/vek-usb"
                                                   : "scan/vekhist";
      Process::Options options = in_dir();
      options.env["LD_PRELOAD"] = e2e::program("tests/sim/libfx2board.so");
      Process program(e2e::program(path), options);
      EXPECT_EQ(program.wait_exit(10s), 1);
      EXPECT_NE(program.output().find(" " + name + ": installation directory " + e2e::vek_home() +
                                      ": No such file or directory\n"),
                std::string::npos)
          << program.output();
    }
  }
  const key_t failed = static_cast<key_t>(-1);
  EXPECT_EQ(msgget(failed, 0), -1);
  EXPECT_EQ(semget(failed, 0, 0), -1);
  EXPECT_EQ(shmget(failed, 0, 0), -1);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/VEKLOG"));
}

// A worker of another user, refused the channels (mode 0660), says that access was refused, with
// the system's text, and leaves nothing of its own.
TEST_F(CommandChannels, AWorkerRefusedAChannelSaysAccessWasRefused) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run a worker as another user";
  }
  {
    // The build tree may lie below a directory that only root may enter (a clone in a private
    // temporary directory): then the other user cannot even start the programs.
    Process::Options options;
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                    "test -x \"$1\" && test -x \"$2\" && test -r \"$3\"", "sh",
                    e2e::program("acquire/vek-usb"), e2e::program("scan/vekhist"),
                    e2e::vek_home() + "vekshm"};
    Process probe("/usr/bin/setpriv", options);
    if (probe.wait_exit(10s) != 0) {
      GTEST_SKIP() << "another user cannot reach the programs or " << e2e::vek_home();
    }
  }
  std::filesystem::permissions(dir_, std::filesystem::perms::all);
  auto as_nobody = [this](const std::string& program) {
    Process::Options options = in_dir();
    options.env["LD_PRELOAD"] = e2e::program("tests/sim/libfx2board.so");
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", e2e::program(program)};
    return std::make_unique<Process>("/usr/bin/setpriv", options);
  };

  start_console();
  auto acq = as_nobody("acquire/vek-usb");
  EXPECT_EQ(acq->wait_exit(20s), 1);
  EXPECT_NE(acq->error().find(" ipc: Semaphore set cannot be opened: Permission denied\n"),
            std::string::npos)
      << acq->error();
  EXPECT_NE(acq->output().find(
                " vek-usb: access to command_semaphores refused: Permission denied\n"),
            std::string::npos)
      << acq->output();
  EXPECT_EQ(acq->output().find("does not exist"), std::string::npos) << acq->output();
  EXPECT_FALSE(event_ring_exists());

  start_acq();
  wait_acq();
  auto scan = as_nobody("scan/vekhist");
  EXPECT_EQ(scan->wait_exit(20s), 1);
  EXPECT_NE(scan->output().find(" vekhist: access to event_ring refused: Permission denied\n"),
            std::string::npos)
      << scan->output();
  EXPECT_EQ(at_console("STOP"), std::vector<std::string>{kRefusedStop});
}

}  // namespace

namespace {

// The line a removal tool prints for a program of its installation that runs.
std::string tool_refused(const std::string& tool, const std::string& program, pid_t pid) {
  return " " + tool + ": " + program + " is running (pid " + std::to_string(pid) +
         ") - nothing removed\n";
}

struct ToolResult {
  int status;
  std::string output;
};

ToolResult run_tool(const std::string& tool) {
  Process p(e2e::program("console/" + tool));
  p.close_input();
  const int status = p.wait_exit();
  return {status, p.output() + p.error()};
}

// The number after "  Buffers: " in vekhist's STAT line among the lines shown; -1 without one.
long scan_buffers(const std::vector<std::string>& shown) {
  long blocks = -1;
  for (const std::string& line : shown) {
    if (std::sscanf(line.c_str(), "  Buffers: %ld", &blocks) == 1) return blocks;
  }
  return -1;
}

}  // namespace

// Without the installation (its directory or a key file) neither removal tool acts on the key
// that a failed ftok gives: each names what is missing, ends with status 1, and objects under
// that key stay.
TEST_F(CommandChannels, WithoutTheInstallationTheRemovalToolsSaySoAndTouchNothing) {
  purge_failed_key_channels();
  const key_t failed = static_cast<key_t>(-1);
  const int queue = msgget(failed, IPC_CREAT | 0600);
  const int segment = shmget(failed, 4096, IPC_CREAT | 0600);
  ASSERT_NE(queue, -1);
  ASSERT_NE(segment, -1);
  const std::string home = e2e::vek_home();
  const std::string no_such = ": No such file or directory\n";
  const struct {
    std::string tool;
    std::string key_file;  // the one moved away; empty: the whole directory
    std::string line;
  } cases[] = {
      {"qpurge", "", " qpurge: installation directory " + home + no_such},
      {"segpurge", "", " segpurge: installation directory " + home + no_such},
      {"segpurge", "vekshm", " segpurge: key file " + home + "vekshm" + no_such},
      {"qpurge", "scanshm", " qpurge: key file " + home + "scanshm" + no_such},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " without " + (c.key_file.empty() ? "its directory" : c.key_file));
    ToolResult r;
    if (c.key_file.empty()) {
      InstallationAway away;
      r = run_tool(c.tool);
    } else {
      const std::string file = home + c.key_file;
      std::filesystem::rename(file, file + ".away");
      r = run_tool(c.tool);
      std::filesystem::rename(file + ".away", file);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.line);
    EXPECT_EQ(msgget(failed, 0), queue);
    EXPECT_EQ(shmget(failed, 0, 0), segment);
  }
  purge_failed_key_channels();
}

// qpurge while the suite runs removes nothing and names the programs that run: the session goes
// on answering, also after the console was killed and started again.
TEST_F(CommandChannels, TheQueueToolLeavesTheQueueOfARunningSessionAlone) {
  start_all(true);
  const int queue = queue_id();
  ToolResult r = run_tool("qpurge");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, tool_refused("qpurge", "vekmgr", console_->pid()) +
                          tool_refused("qpurge", "vek-usb", acq_->pid()) +
                          tool_refused("qpurge", "vekhist", scan_->pid()));
  EXPECT_EQ(queue_id(), queue);
  auto shown = at_console("STAT");
  EXPECT_EQ(shown.size(), 5u) << console_->output();
  EXPECT_GE(scan_buffers(shown), 0) << console_->output();

  console_->send_signal(SIGKILL);
  EXPECT_EQ(console_->wait_exit(), 128 + SIGKILL);
  r = run_tool("qpurge");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, tool_refused("qpurge", "vek-usb", acq_->pid()) +
                          tool_refused("qpurge", "vekhist", scan_->pid()));
  EXPECT_EQ(queue_id(), queue);
  start_console();
  shown = at_console("STAT");
  EXPECT_EQ(shown.size(), 5u) << console_->output();
  EXPECT_GE(scan_buffers(shown), 0) << console_->output();
  EXPECT_EQ(console_->output().find("No answer"), std::string::npos) << console_->output();
  end_all("END", 'n');

  // With nothing running it removes the queue as ever.
  ASSERT_NE(msgget(key_of("", 'm'), IPC_CREAT | 0660), -1);
  r = run_tool("qpurge");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(queue_id(), -1);
}

// segpurge while a worker runs keeps event_ring: a vek-usb killed and started again opens the
// ring that vekhist reads, and its next run is histogrammed.
TEST_F(CommandChannels, TheSegmentToolLeavesTheRingOfARunningSessionAlone) {
  Process make(e2e::program("tests/tools/make_demo_histograms"), {{"make", "demo"}, {}, dir_});
  ASSERT_EQ(make.wait_exit(30s), 0) << make.output() << make.error();
  start_all(true);
  EXPECT_TRUE(at_console("HAC demo").empty());
  ASSERT_TRUE(scan_->wait_output("  Histogramming Acquisition Started...\n")) << scan_->output();
  EXPECT_TRUE(at_console("LDAV fw").empty());
  EXPECT_TRUE(at_console("ZBUC").empty());
  const int ring = shmget(key_of("vekshm", 'S'), 0, 0);
  ASSERT_NE(ring, -1);

  ToolResult r = run_tool("segpurge");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, tool_refused("segpurge", "vek-usb", acq_->pid()) +
                          tool_refused("segpurge", "vekhist", scan_->pid()));
  EXPECT_EQ(shmget(key_of("vekshm", 'S'), 0, 0), ring);

  acq_->send_signal(SIGKILL);
  EXPECT_EQ(acq_->wait_exit(), 128 + SIGKILL);
  r = run_tool("segpurge");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, tool_refused("segpurge", "vekhist", scan_->pid()));
  start_acq();
  wait_acq();
  EXPECT_EQ(shmget(key_of("vekshm", 'S'), 0, 0), ring);
  EXPECT_TRUE(at_console("LDAV fw").empty());
  const auto started = at_console("RUN 1 after segpurge");
  ASSERT_EQ(started.size(), 1u) << console_->output();
  EXPECT_EQ(started.front().substr(0, 12), "    Inicio: ") << console_->output();
  std::this_thread::sleep_for(2s);
  at_console("STOP");
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(scan_buffers(at_console("STAT")), 0) << console_->output();
  end_all("END", 'n');
}

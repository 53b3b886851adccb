// End-to-end tests of the manager console: the real vekmgr over the real channels of the test
// installation, with worker doubles serving acq_member and scan_member.
//
// Each test starts from no channels at all and costs one console start (3 s) plus about a second
// per routed line, so the sessions below each cover several behaviours.

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::Process;

const std::string kHome = e2e::vek_home();
const std::string kMesshmPath = kHome + "messhm";

int queue_id() { return msgget(ftok(kHome.c_str(), 'm'), 0); }
int set_id() { return semget(ftok(kHome.c_str(), 's'), 0, 0); }
int messhm_id() { return shmget(ftok(kMesshmPath.c_str(), 'M'), 0, 0); }

std::vector<int> member_values() {
  std::vector<int> values;
  for (int member = 0; member < 3; ++member) values.push_back(semctl(set_id(), member, GETVAL));
  return values;
}

// Takes every message of the given type out of the queue, oldest first.
std::vector<std::string> take_messages(long type) {
  std::vector<std::string> texts;
  struct {
    long mtype;
    char text[80];
  } message{};
  for (;;) {
    std::memset(&message, 0, sizeof message);
    ssize_t n = msgrcv(queue_id(), &message, sizeof message.text, type, IPC_NOWAIT);
    if (n < 0) break;
    EXPECT_GT(n, 0);
    EXPECT_EQ(message.text[n - 1], '\0') << "a message travels with its NUL";
    texts.emplace_back(message.text);
  }
  return texts;
}

unsigned long queued_count() {
  msqid_ds status{};
  if (msgctl(queue_id(), IPC_STAT, &status) != 0) return 0;
  return status.msg_qnum;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The console's start-up text when it made every channel itself.
std::string fresh_start_text(int queue, int set) {
  return "VEK-Gerente \nCreated messhm\n Created message-que, id: " + std::to_string(queue) +
         " \n vekmgr: Attempting to create new semaphore set with 3 members\n"
         " Created semaphore, id: " +
         std::to_string(set) + " \n";
}

std::string frame(const std::string& text) { return "====\n " + text + " ====\n"; }

const std::string kAskEnd = "\n Realmente Deseja Finalizar Aquisicao?[y]";
const std::string kAskUpdate = "\n Update Histogramas?[n]";
const std::string kInvalid = " Invalid Command \n";
const std::string kPrompt = "VEK->";

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::purge_channels();
    dir = e2e::scratch_dir(std::string("console_") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    console.reset();
    acq.reset();
    scan.reset();
    e2e::purge_channels();
  }

  // Starts the console and waits for its first prompt (after the 3 s start wait).
  void start_console() {
    Process::Options options;
    options.cwd = dir;
    console = std::make_unique<Process>(e2e::program("console/vekmgr"), options);
    prompts = 1;
    ASSERT_TRUE(console->wait_output(kPrompt, 10s)) << console->output() << console->error();
  }

  // Starts a double for each worker; delays are how long each takes over a command.
  void start_workers(int acq_delay_ms = 0, int scan_delay_ms = 0) {
    acq = std::make_unique<Process>(
        e2e::program("tests/tools/worker_double"),
        Process::Options{{"0", dir + "/acq.rec", "A", std::to_string(acq_delay_ms)}, {}, dir});
    scan = std::make_unique<Process>(
        e2e::program("tests/tools/worker_double"),
        Process::Options{{"1", dir + "/scan.rec", "S", std::to_string(scan_delay_ms)}, {}, dir});
    ASSERT_TRUE(acq->wait_output("ready\n")) << acq->error();
    ASSERT_TRUE(scan->wait_output("ready\n")) << scan->error();
  }

  // Types one line and waits until the console prompts again.
  void serve(const std::string& line, std::chrono::milliseconds timeout = 20s) {
    console->type(line + "\n");
    ++prompts;
    ASSERT_TRUE(console->wait_output(kPrompt, timeout, prompts))
        << "no prompt after \"" << line << "\":\n"
        << console->output();
  }

  std::vector<std::string> acq_lines() { return lines_of(dir + "/acq.rec"); }
  std::vector<std::string> scan_lines() { return lines_of(dir + "/scan.rec"); }

  std::string dir;
  std::unique_ptr<Process> console;
  std::unique_ptr<Process> acq;
  std::unique_ptr<Process> scan;
  int prompts = 0;
};

TEST_F(Console, RoutesEachWordAndShowsTheWorkersMessages) {
  start_console();
  const int queue = queue_id();
  const int set = set_id();
  ASSERT_NE(queue, -1);
  ASSERT_NE(set, -1);
  EXPECT_EQ(member_values(), (std::vector<int>{0, 0, 1})) << "both workers' members lowered";
  console->send_signal(SIGINT);  // ignored
  start_workers();

  const std::string long_title(80, 't');
  const struct {
    std::string line;
    std::string shown;  // what follows the line on the terminal, before the next prompt
  } lines[] = {
      {"h", frame("A h\n")},
      {"HX", kInvalid},
      {"H ", kInvalid},
      {"hup", frame("S hup\n")},
      {"RUNX 1", frame("A RUNX 1\n")},
      {"STAX", frame("A STAX\n")},
      {"LDAC fw.hex", frame("A LDAC fw.hex\n")},
      {"stat", frame("A stat\nS stat\n")},
      {"lof", frame("A lof\n")},
      {"DELS 5", frame("A DELS 5\n")},
      {"zbuc", frame("S zbuc\n")},
      {"RUN 7 " + long_title + "STOP", frame("A RUN 7 " + long_title.substr(0, 72) + "\n")},
      {"", ""},
      {"WAIM", ""},
      {"WAIS -5", ""},
  };
  std::string expected = fresh_start_text(queue, set) + kPrompt;
  for (const auto& l : lines) {
    serve(l.line);
    expected += l.shown + kPrompt;
  }

  // A line a worker leaves while nobody waits for it is shown after the next typed line, also
  // after one the console serves itself.
  int shm = shmget(ftok(kMesshmPath.c_str(), 'M'), 0, 0);
  ASSERT_NE(shm, -1);
  char* messhm = static_cast<char*>(shmat(shm, nullptr, 0));
  ASSERT_NE(messhm, reinterpret_cast<char*>(-1));
  const char left[] = "TIMED STOP\n";
  const int32_t count = sizeof left;  // text and its NUL
  std::memcpy(messhm + 4, left, sizeof left);
  std::memcpy(messhm, &count, 4);
  auto before = std::chrono::steady_clock::now();
  serve("wais 2");
  EXPECT_GE(std::chrono::steady_clock::now() - before, 2s);
  expected += " Waiting 2 s (Ctrl-C ends the wait)\n" + frame("TIMED STOP\n") + kPrompt;
  int32_t count_after = -1;
  std::memcpy(&count_after, messhm, 4);
  EXPECT_EQ(count_after, 0) << "messhm is emptied after it is shown";
  shmdt(messhm);

  // End of input at the END question declines it, end of input at the prompt ends the console.
  console->type("END\n");
  console->close_input();
  EXPECT_EQ(console->wait_exit(10s), 0);
  expected += kAskEnd + kPrompt;
  EXPECT_EQ(console->output(), expected);
  EXPECT_EQ(console->error(), "");

  EXPECT_EQ(acq_lines(),
            (std::vector<std::string>{"h", "RUNX 1", "STAX", "LDAC fw.hex", "stat", "lof", "DELS 5",
                                      "RUN 7 " + long_title.substr(0, 72)}));
  EXPECT_EQ(scan_lines(), (std::vector<std::string>{"hup", "stat", "zbuc"}));

  // Everything stays as it was: workers, queue (with the copies of the invalid lines), set.
  EXPECT_TRUE(acq->running());
  EXPECT_TRUE(scan->running());
  EXPECT_EQ(queue_id(), queue);
  EXPECT_EQ(set_id(), set);
  EXPECT_EQ(member_values(), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(take_messages(1), std::vector<std::string>{});
  EXPECT_EQ(take_messages(2), (std::vector<std::string>{"HX", "H "}));
}

TEST_F(Console, TakesOverLeftChannelsAndEndsOnTwoEmptyAnswers) {
  // A killed console's channels: messhm with a text in it, a set with its own values.
  int shm = shmget(ftok(kMesshmPath.c_str(), 'M'), 1024, IPC_CREAT | 0660);
  ASSERT_NE(shm, -1);
  char* messhm = static_cast<char*>(shmat(shm, nullptr, 0));
  const char left[] = "LEFT OVER\n";
  const int32_t count = sizeof left;
  std::memcpy(messhm + 4, left, sizeof left);
  std::memcpy(messhm, &count, 4);
  const int set = semget(ftok(kHome.c_str(), 's'), 3, IPC_CREAT | 0660);
  ASSERT_NE(set, -1);
  const int preset[3] = {1, 0, 0};
  for (int m = 0; m < 3; ++m) semctl(set, m, SETVAL, preset[m]);

  start_console();
  const int queue = queue_id();
  EXPECT_EQ(set_id(), set);
  // The workers' members as they were; spare_member, the count of messhm lines lost, starts
  // afresh at 1 with the text the console drops.
  EXPECT_EQ(member_values(), (std::vector<int>{0, 0, 1}));
  int32_t count_now = -1;
  std::memcpy(&count_now, messhm, 4);
  EXPECT_EQ(count_now, 0);
  shmdt(messhm);
  start_workers(0, 1500);

  serve("");
  console->type("END\n");
  ASSERT_TRUE(console->wait_output(kAskEnd));
  // Declined: nothing sent, not even a copy.
  console->type("n\n");
  ++prompts;
  ASSERT_TRUE(console->wait_output(kPrompt, 10s, prompts));
  EXPECT_EQ(queued_count(), 0u);

  // EXIT is served as the line END; an empty answer takes the bracketed one (y, then n).
  console->type("exit\n\n\n");
  EXPECT_EQ(console->wait_exit(20s), 0);
  EXPECT_EQ(console->output(),
            "VEK-Gerente \nmesshm exists - opening as client\nCreated messhm\n"
            " Created message-que, id: " +
                std::to_string(queue) +
                " \n vekmgr: Attempting to create new semaphore set with 3 members\n"
                " Created semaphore, id: " +
                std::to_string(set) + " \n" + kPrompt + kPrompt + kAskEnd + kPrompt + kAskEnd +
                kAskUpdate + frame("A END\nS END\n") + "vekmgr: Semaphore set removed\n");
  EXPECT_EQ(console->error(),
            "vekmgr: Semaphore set already exists!\n"
            "vekmgr: Semaphore resources exhausted (no lock)!\n");
  EXPECT_EQ(acq_lines(), std::vector<std::string>{"END"});
  EXPECT_EQ(scan_lines(), std::vector<std::string>{"END"});
  EXPECT_EQ(queue_id(), -1);
  EXPECT_EQ(set_id(), -1);
  EXPECT_NE(messhm_id(), -1) << "messhm stays for the next console";
}

TEST_F(Console, EndConfirmedWithUpdateSendsEndhToTheScanProgram) {
  start_console();
  const int queue = queue_id();
  const int set = set_id();
  start_workers();
  console->type("endx 1\nyes please\nY\n");
  EXPECT_EQ(console->wait_exit(20s), 0);
  EXPECT_EQ(console->output(), fresh_start_text(queue, set) + kPrompt + kAskEnd + kAskUpdate +
                                   frame("A endx 1\nS ENDH 1\n") +
                                   "vekmgr: Semaphore set removed\n");
  EXPECT_EQ(console->error(), "");
  EXPECT_EQ(acq_lines(), std::vector<std::string>{"endx 1"});
  EXPECT_EQ(scan_lines(), std::vector<std::string>{"ENDH 1"});
  EXPECT_EQ(acq->wait_exit(), 0);
  EXPECT_EQ(scan->wait_exit(), 0);
  EXPECT_EQ(queue_id(), -1);
  EXPECT_EQ(set_id(), -1);
  EXPECT_NE(messhm_id(), -1);
}

TEST_F(Console, CommandFiles) {
  const std::string stop_line = "STOP" + std::string(74, 'x');  // 78 characters
  std::ofstream(dir + "/empty.cmd").close();
  std::ofstream(dir + "/lines.cmd") << "run 1\n\nexit\ncmdf x\nhup\nBOGUS\n"
                                    << stop_line << "HUP tail\n";
  const std::string forty(40, 'n');
  std::ofstream(dir + "/" + forty) << "lof\n";
  std::ofstream(dir + "/end.cmd") << "ZERO 1\nEND\nRUN 99\n";

  start_console();
  const int queue = queue_id();
  const int set = set_id();
  start_workers(300, 0);

  // A file that does not open is named, with the reason, on the line after the error line; a
  // name longer than 40 characters is refused, not cut to a name that may open another file.
  const std::string cmd_error = " Error Opening CMD-File \n ";
  const std::string not_found = std::string(": ") + std::strerror(ENOENT) + "\n";
  serve("CMDF missing.cmd");
  serve("CMDF");
  serve("cmdf empty.cmd");
  // Each line waited for like a typed one; messages are shown after the next typed line.
  serve("CMDF lines.cmd");
  serve("CMDF " + forty + "zz");
  serve("CMDF " + forty);
  EXPECT_EQ(take_messages(2), (std::vector<std::string>{"exit", "cmdf x", "BOGUS"}));
  serve("");
  EXPECT_EQ(acq_lines(), (std::vector<std::string>{"run 1", stop_line, "lof"}));
  EXPECT_EQ(scan_lines(), (std::vector<std::string>{"hup"})) << "the tail of a long line is dropped";

  // END inside a file asks on the terminal and ends the console after that line.
  console->type("CMDF end.cmd\n\ny\n");
  EXPECT_EQ(console->wait_exit(20s), 0);
  EXPECT_EQ(console->output(),
            fresh_start_text(queue, set) + kPrompt + cmd_error + "\"missing.cmd\"" + not_found +
                kPrompt + cmd_error + "\"\"" + not_found + kPrompt + kPrompt + kInvalid +
                kInvalid + kInvalid + kPrompt + cmd_error + "\"" + forty +
                "zz\": name longer than 40 characters\n" + kPrompt + kPrompt +
                frame("A run 1\nS hup\nA " + stop_line + "\nA lof\n") + kPrompt +
                kAskEnd + kAskUpdate + "vekmgr: Semaphore set removed\n");
  EXPECT_EQ(console->error(), "") << "a member raised again before the worker lowered it";
  EXPECT_EQ(acq_lines(), (std::vector<std::string>{"run 1", stop_line, "lof", "END"}));
  EXPECT_EQ(scan_lines(), (std::vector<std::string>{"hup", "ZERO 1", "ENDH"}));
  EXPECT_EQ(queue_id(), -1);
  EXPECT_EQ(set_id(), -1);
}

TEST_F(Console, EndsWhenMesshmCannotBeOpened) {
  // A segment under messhm's key that is too small to be messhm.
  int shm = shmget(ftok(kMesshmPath.c_str(), 'M'), 100, IPC_CREAT | 0660);
  ASSERT_NE(shm, -1);
  Process console(e2e::program("console/vekmgr"));
  EXPECT_EQ(console.wait_exit(10s), 1);
  EXPECT_EQ(console.output(),
            "VEK-Gerente \nmesshm exists - opening as client\nERROR Opening messhm\n");
  EXPECT_EQ(queue_id(), -1);
  EXPECT_EQ(set_id(), -1);
}

}  // namespace

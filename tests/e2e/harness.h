// harness.h - drives the real programs of the suite for end-to-end tests.
//
// A Process runs one program with its standard input, output and error on pipes; the test types
// lines, waits for texts to appear and checks exit statuses.  purge_channels() removes every
// System V object of the test installation so that each test starts from nothing.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// Path of a built program (console/vekmgr, acquire/vek-usb, ...) in this build tree.
std::string program(std::string_view relative);

// The test installation directory (ends in "/").
std::string vek_home();

// A fresh empty directory for one test's working files.
std::string scratch_dir(std::string_view name);

// Removes the command queue, the semaphore set and every segment keyed under vek_home().
void purge_channels();

// Waits until condition() holds, looking again every 10 ms; false when timeout passes first.
template <typename Condition>
bool wait_for(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits until every slot of the test installation's event_ring is empty (vekhist has taken
// every block the ring held); false on timeout or when there is no ring.
bool ring_emptied(std::chrono::milliseconds timeout);

class Process {
 public:
  struct Options {
    std::vector<std::string> args;               // argv[1..]
    std::map<std::string, std::string> env;      // added to (or replacing in) the environment
    std::string cwd;                              // working directory; empty = inherited
  };

  Process(const std::string& path, const Options& options);
  Process(const std::string& path) : Process(path, Options{}) {}
  ~Process();  // kills the program if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Writes text to the program's standard input.
  void type(std::string_view text);
  // Closes the program's standard input (end of file).
  void close_input();

  // Waits until standard output (or error) holds text at least count times; false on timeout.
  bool wait_output(std::string_view text, std::chrono::milliseconds timeout = 10s, int count = 1);
  bool wait_error(std::string_view text, std::chrono::milliseconds timeout = 10s, int count = 1);

  // Everything read so far (after collecting what is waiting in the pipes).
  const std::string& output();
  const std::string& error();

  // Waits for the program to end; its exit status, 128 + signal for a signal, -1 on timeout.
  int wait_exit(std::chrono::milliseconds timeout = 10s);
  bool running();

  void send_signal(int sig);

 private:
  void pump(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  int status_ = -1;
  bool exited_ = false;
  std::string output_;
  std::string error_;
};

// A small 8051 program for the simulated board as an Intel-hex text (LJMP 0006; SJMP $), for
// LDAV.
std::string board_program_hex();

// Counts the occurrences of needle in text.
int occurrences(std::string_view text, std::string_view needle);

// The message parts of the log_lines of vek-usb's log at path, oldest first.  A line without a
// log_line's head (" VEK    ", date, time) is kept whole, so that a comparison shows it.
std::vector<std::string> logged_messages(const std::string& path);

}  // namespace e2e

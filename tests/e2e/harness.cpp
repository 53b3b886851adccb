// harness.cpp - drives the real programs of the suite for end-to-end tests.

#include "tests/e2e/harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <regex>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vek_home.h"

// execve is handed this environment, so the variables that setenv adds in the child reach the
// program.
extern char** environ;

namespace e2e {

std::string program(std::string_view relative) {
  return std::string(VEK_BUILD_DIR) + "/" + std::string(relative);
}

std::string vek_home() { return kVekHome; }

std::string scratch_dir(std::string_view name) {
  std::filesystem::path dir = std::filesystem::path(VEK_BUILD_DIR) / "tests-scratch" / name;
  // A directory left by an earlier run of the same test is removed first, so each test starts with
  // an empty directory.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

bool ring_emptied(std::chrono::milliseconds timeout) {
  // Size 0 and no flags only look up a segment that already exists; a missing one, or a missing
  // vekshm file under which ftok fails, gives false.
  const int ring_id = shmget(ftok((vek_home() + "vekshm").c_str(), 'S'), 0, 0);
  if (ring_id == -1) return false;
  auto* ring = static_cast<const unsigned char*>(shmat(ring_id, nullptr, SHM_RDONLY));
  if (ring == reinterpret_cast<const unsigned char*>(-1)) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool empty = false;
  for (;;) {
    empty = true;
    // Reads the first 16-bit value of each of the first 15 four-byte slots; the loop stops at the
    // first nonzero one.
    for (int k = 0; k < 15 && empty; ++k) {
      int16_t full = 0;
      std::memcpy(&full, ring + 4 * k, sizeof full);
      empty = full == 0;
    }
    // On timeout this returns the last look, false while any slot is still nonzero.
    if (empty || std::chrono::steady_clock::now() >= deadline) break;
    usleep(10000);
  }
  shmdt(ring);
  return empty;
}

void purge_channels() {
  std::string home = vek_home();
  // The queue and the semaphore set are keyed by the installation directory itself, while the
  // segments are keyed by files inside it.
  key_t key = ftok(home.c_str(), 'm');
  if (key != -1) {
    int id = msgget(key, 0);
    if (id != -1) msgctl(id, IPC_RMID, nullptr);
  }
  key = ftok(home.c_str(), 's');
  if (key != -1) {
    int id = semget(key, 0, 0);
    if (id != -1) semctl(id, 0, IPC_RMID);
  }
  const std::pair<const char*, int> segments[] = {
      {"messhm", 'M'}, {"vekshm", 'S'}, {"vekshm", 'X'}, {"scanshm", 'Y'}, {"scanshm", 'X'},
      {"scanshm", 'R'}};
  for (auto [file, letter] : segments) {
    key = ftok((home + file).c_str(), letter);
    // A file that does not exist makes ftok fail, and its segment is skipped.
    if (key == -1) continue;
    int id = shmget(key, 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
  }
}

Process::Process(const std::string& path, const Options& options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the unused pipe ends out of the exec'd program; dup2 onto 0, 1 and 2 gives
  // copies without that flag, so only those stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    std::abort();
  }
  // Typing into a program that has already ended must fail the write, not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  // Flushing before fork keeps output buffered in the test from being written a second time by the
  // child.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // An ignored signal would stay ignored across execve: the program gets the default actions
    // that a shell leaves, whatever the test ignores for itself.
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Exit codes 126 (chdir failed) and 127 (execve failed) come back through wait_exit like any
    // other exit status.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execve(path.c_str(), argv.data(), environ);
    _exit(127);
  }
  // The parent must close the child's ends, or read would never return 0 after the program ends.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

Process::~Process() {
  // Killing and then reaping leaves no zombie behind once the object is gone.
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void Process::type(std::string_view text) {
  std::size_t done = 0;
  while (in_ >= 0 && done < text.size()) {
    ssize_t n = write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored, writing to an ended program fails here and the rest of the text is
    // dropped quietly.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void Process::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Process::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  // poll skips negative descriptors, so a pipe already closed is not watched again; each call
  // reads at most 4096 bytes from each pipe.
  if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) (i == 0 ? output_ : error_).append(buffer, static_cast<std::size_t>(n));
    // A read of 0 is end of file: the descriptor is closed and marked -1, which ends the drain
    // loop in wait_exit.
    if (n == 0) {
      close(fds[i].fd);
      (i == 0 ? out_ : err_) = -1;
    }
  }
}

// The count is over the whole text read so far, so a caller waiting for a new line passes the
// earlier count plus one, as the tests do with before + 1.
static bool wait_in(std::string& text, std::string_view needle, int count,
                    std::chrono::milliseconds timeout, const std::function<void(std::chrono::milliseconds)>& pump) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (occurrences(text, needle) >= count) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pump(std::min(left, std::chrono::milliseconds(50)));
  }
}

bool Process::wait_output(std::string_view text, std::chrono::milliseconds timeout, int count) {
  return wait_in(output_, text, count, timeout, [this](auto t) { pump(t); });
}

bool Process::wait_error(std::string_view text, std::chrono::milliseconds timeout, int count) {
  return wait_in(error_, text, count, timeout, [this](auto t) { pump(t); });
}

const std::string& Process::output() {
  pump(std::chrono::milliseconds(0));
  return output_;
}

const std::string& Process::error() {
  pump(std::chrono::milliseconds(0));
  return error_;
}

int Process::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited_) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // A program killed by SIGKILL (9) gives 128 + 9 = 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    pump(std::chrono::milliseconds(20));
  }
  // Collect what the program wrote before it ended.
  while (out_ >= 0 || err_ >= 0) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // After the exit, the pipes are read until both are closed or 200 ms pass with nothing new.
    if (poll(fds, 2, 200) <= 0) break;
    pump(std::chrono::milliseconds(0));
  }
  return status_;
}

bool Process::running() {
  if (exited_) return false;
  // running() also reaps a program that has ended, so later calls see exited_.
  return wait_exit(std::chrono::milliseconds(0)) == -1;
}

void Process::send_signal(int sig) {
  // Once the program has been reaped its pid may belong to another process, so no signal is sent.
  if (!exited_) kill(pid_, sig);
}

std::string board_program_hex() {
  // One record: byte count, address, type, data and the two's complement checksum.
  auto record = [](unsigned address, unsigned type, std::vector<unsigned> data) {
    std::vector<unsigned> all = {static_cast<unsigned>(data.size()), address >> 8, address & 0xFF,
                                 type};
    all.insert(all.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (unsigned b : all) sum += b;
    // The checksum makes the record's bytes sum to 0 mod 256: for address 0x0006 with data 80 FE,
    // the sum is 2+0+6+0+0x80+0xFE = 0x186, which gives 0x7A and ":0200060080FE7A".
    all.push_back(-sum & 0xFF);
    std::string line = ":";
    char two[3];
    for (unsigned b : all) {
      std::snprintf(two, sizeof two, "%02X", b & 0xFF);
      line += two;
    }
    return line + "\n";
  };
  return record(0x0000, 0, {0x02, 0x00, 0x06}) + record(0x0006, 0, {0x80, 0xFE}) +
         record(0, 1, {});
}

int occurrences(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

std::vector<std::string> logged_messages(const std::string& path) {
  static const std::regex head(
      R"(^ VEK    \d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d  \d\d:\d\d:\d\d  )");
  // A file that cannot be opened gives an empty vector.
  std::ifstream in(path);
  std::vector<std::string> messages;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    messages.push_back(std::regex_search(line, m, head)
                           ? line.substr(static_cast<std::size_t>(m.length(0)))
                           : line);
  }
  return messages;
}

}  // namespace e2e

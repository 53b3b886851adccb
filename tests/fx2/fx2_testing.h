// fx2_testing.h - shared fixture of the FX2 tests: the simulated board, its trace, and the
// capture of standard output and standard error around one call.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "fx2/fx2-iolib.h"
#include "tests/sim/fx2board.h"
#include "tests/tools/scratch_root.h"

extern char** environ;

namespace fx2test {

namespace fs = std::filesystem;

struct Captured {
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs body with standard output and standard error sent to files; returns what they got.
template <class Body>
Captured capture(Body body) {
  static int serial = 0;
  const std::string base = (testroot::scratch_root() /
                            ("fx2_capture_" + std::to_string(::getpid()) + "_" +
                             std::to_string(++serial)))
                               .string();
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = ::dup(1);
  const int saved_err = ::dup(2);
  std::FILE* out = std::fopen((base + ".out").c_str(), "w");
  std::FILE* err = std::fopen((base + ".err").c_str(), "w");
  ::dup2(::fileno(out), 1);
  ::dup2(::fileno(err), 2);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  std::fclose(out);
  std::fclose(err);
  Captured c{slurp(base + ".out"), slurp(base + ".err")};
  fs::remove(base + ".out");
  fs::remove(base + ".err");
  return c;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lines of trace that begin with prefix.
inline std::vector<std::string> starting(const std::vector<std::string>& trace,
                                         const std::string& prefix) {
  std::vector<std::string> r;
  for (const auto& l : trace) {
    if (l.compare(0, prefix.size(), prefix) == 0) r.push_back(l);
  }
  return r;
}

// Every test starts from a fresh simulator with a trace file, no idle wait and fx2dev closed.
class Fx2Board : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testroot::scratch_root() / ("fx2_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    trace_path = (dir / "trace").string();
    configure({});
  }

  void TearDown() override {
    capture([] { fx2dev.close(); });
    fx2dev.altif_forced = -1;
    fs::remove_all(dir);
  }

  // Closes fx2dev, sets the simulator's environment to the defaults of these tests plus
  // settings, and reloads it.
  void configure(const std::map<std::string, std::string>& settings) {
    capture([] { fx2dev.close(); });
    fx2dev.altif_forced = -1;
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "FX2BOARD_", 9) == 0) {
        names.emplace_back(*e, std::strchr(*e, '=') - *e);
      }
    }
    for (const auto& n : names) ::unsetenv(n.c_str());
    ::setenv("FX2BOARD_TRACE", trace_path.c_str(), 1);
    ::setenv("FX2BOARD_IDLE_MS", "0", 1);
    for (const auto& [k, v] : settings) ::setenv(k.c_str(), v.c_str(), 1);
    fx2board_reload();
  }

  // Opens the board through initfx2_; the trace starts anew afterwards.
  void open_board() {
    Captured c = capture([] { ASSERT_EQ(initfx2_(), 0); });
    ASSERT_EQ(c.out, "usbdev opened OK\n");
    clear_trace();
  }

  // Loads a one-byte program, lets the 8051 run and sends R: the board delivers data.
  void start_board() {
    const unsigned char program = 0x02;
    capture([&] {
      ASSERT_EQ(fx2dev.WriteRAM(0x0000, &program, 1), 0);
      ASSERT_EQ(fx2dev.FX2Reset(true), 0);
      ASSERT_EQ(cmd_proc_(1, "sbulk:1,R"), 0);
    });
    clear_trace();
  }

  void clear_trace() { std::ofstream(trace_path, std::ios::trunc); }
  std::vector<std::string> trace() const { return lines_of(slurp(trace_path)); }

  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string write_file(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }

  fs::path dir;
  std::string trace_path;
};

}  // namespace fx2test

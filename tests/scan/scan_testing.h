// scan_testing.h - shared helpers of the scan program's unit tests.
//
// Messages that the code posts through mess_log land in a process-local messhm (IPC.messhm points
// at it), so tests read them back line by line as the console would.  Programs are put into MMM
// in their converted form (1-based parameters, word distances), as the interpreter reads them.
// Every test runs in a process of its own (ctest runs them one by one, and the program run whole
// starts a new copy of itself for each), so the program's global records (STATT, XXX, USER, the
// histogram space) start from their initial values in every test.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vek_home.h"
#include "lib/hist/tallyarena.h"
#include "lib/hist/vekhistlib.h"
#include "lib/postnote.h"
#include "scan/IPC.h"
#include "scan/scancmd.h"
#include "support/gread.h"
#include "support/ipctool.h"
#include "tests/tools/scratch_root.h"

namespace scantest {

// A messhm in this process's memory; mess_log appends to it while it lives.
class Messhm {
 public:
  Messhm() {
    std::memset(segment_, 0, sizeof segment_);
    IPC.messhm = segment_;
  }
  ~Messhm() { IPC.messhm = nullptr; }
  Messhm(const Messhm&) = delete;
  Messhm& operator=(const Messhm&) = delete;

  // The lines appended so far, without their newlines.
  std::vector<std::string> lines() const {
    int32_t count = 0;
    std::memcpy(&count, segment_, sizeof count);
    std::vector<std::string> out;
    if (count <= 1) return out;
    std::string_view text(segment_ + kMesshmTextOffset, static_cast<std::size_t>(count - 1));
    while (!text.empty()) {
      std::size_t end = text.find('\n');
      out.emplace_back(text.substr(0, end));
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
  }

  void clear() { std::memset(segment_, 0, sizeof segment_); }

 private:
  alignas(8) char segment_[kMesshmBytes];
};

// A fresh directory for one test's files, removed with its contents at the end.
class TempDir {
 public:
  explicit TempDir(std::string_view name) {
    path_ = testroot::scratch_root() /
            (std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(std::string_view name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A text blank-padded into a fixed field.
template <std::size_t N>
void put_field(char (&field)[N], std::string_view text) {
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

// MMM cleared, then the words from word 1.
inline void load_program(const std::vector<int16_t>& words) {
  std::memset(MMM.word, 0, sizeof MMM.word);
  std::memcpy(MMM.word, words.data(), words.size() * sizeof(int16_t));
}

// The message record as the scan program sets it up.
inline void scan_message_record() {
  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.tag, "VEKSOR  ", sizeof LLL.tag);
  LLL.terminal_unit = 6;
  LLL.log_unit = 3;
  std::memcpy(LLL.log_switch, "LOF ", sizeof LLL.log_switch);
}

// What one command did: the main loop's next step and the program's terminal output.
struct Served {
  ScanNext next;
  std::string output;
};

// Serves line as a command taken from the queue.
inline Served serve(std::string_view line) {
  put_field(ML01.line, line);
  testing::internal::CaptureStdout();
  ScanNext next = serve_command();
  return {next, testing::internal::GetCapturedStdout()};
}

// Removes the histogram segment of this build's test installation and the record segment
// beside it, whatever a test left, so that the next test starts with none.
inline void remove_histogram_segments() {
  const std::string key_file = std::string(kVekHome) + kHisspaceKeyFile;
  for (int letter : {kHisspaceLetter, kHisspaceRecordLetter}) {
    const int id = shmget(ftok(key_file.c_str(), letter), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
}

}  // namespace scantest

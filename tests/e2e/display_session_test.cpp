// End-to-end tests of an on-line display: a program that holds the demo set open read-only
// through the library while the real console, vek-usb on the board simulator and vekhist
// histogram it.  The display is this test process (unit 9, histogram 1: 256 channels of 16 bits
// from half-word 257 of the image).  What it must show comes from the his_file that vekhist's
// HUP writes from its space once the ring is drained, read byte for byte by the test: the
// display's live counts are vekhist's counts.  Every line the programs and the display print is
// text: no NUL byte.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "lib/hist/faultnote.h"
#include "lib/hist/tallyarena.h"
#include "lib/hist/tallyfetch.h"
#include "lib/hist/tallyfiles.h"
#include "lib/hist/tallyview.h"
#include "lib/postnote.h"
#include "tests/e2e/board_session.h"
#include "tests/e2e/harness.h"
#include "tests/tools/histfixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::Process;

constexpr char kStarted[] = "  Histogramming Acquisition Started...\n";
constexpr char kScanReady[] = " ipc: Opening Shared Memory...\n";
constexpr char kUpdated[] = "  Updading Histograms on file...\n";
constexpr int32_t kUnit = 9;
constexpr int32_t kHistogram = 1;
constexpr int kChannels = 256;

using e2e::wait_for;

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// One fetch of the display: histogram 1's channels, the reader's status, the lines it printed.
struct Fetch {
  std::vector<int16_t> channels = std::vector<int16_t>(kChannels, -1);
  int32_t status = -7;
  std::string lines;
  long long sum() const { return std::accumulate(channels.begin(), channels.end(), 0LL); }
};

// The display: demo.his opened read-only on unit 9 in the session's directory (vekhist names the
// set relative to it), closed again at the end whatever happens.
class Display {
 public:
  explicit Display(const std::string& dir, const std::string& set = "demo")
      : cwd_(std::filesystem::current_path()) {
    LLL.terminal_unit = 6;
    std::memcpy(LLL.log_switch, "LOF ", 4);
    std::filesystem::current_path(dir);
    open(set);
  }
  ~Display() {
    const std::array<char, 4> close{'C', 'L', 'O', 'S'};
    const std::array<char, 4> read_only{'R', 'O', ' ', ' '};
    int32_t closed = 0;
    tallyfiles(close, histfixture::name_field(""), kUnit, luh_, read_only, closed);
    std::filesystem::current_path(cwd_);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Opens set on the display's unit, closed or not.
  void open(const std::string& set) {
    ::testing::internal::CaptureStdout();
    tallyview(histfixture::name_field(set + ".his"), luh_, kUnit, opened_);
    open_lines_ = ::testing::internal::GetCapturedStdout();
  }

  int32_t opened() const { return opened_; }
  const std::string& open_lines() const { return open_lines_; }

  // One fetch, its lines captured.
  Fetch fetch() {
    Fetch f;
    ::testing::internal::CaptureStdout();
    fetch_into(f);
    f.lines = ::testing::internal::GetCapturedStdout();
    return f;
  }

  // One fetch whose lines go wherever standard output goes (captured by the caller).
  void fetch_into(Fetch& f) {
    const std::array<int32_t, 1> first{1};
    tallyfetch(kUnit, luh_, kHistogram, first, kChannels, f.channels, f.status);
  }

 private:
  std::filesystem::path cwd_;
  int32_t luh_ = -1;
  int32_t opened_ = -7;
  std::string open_lines_;
};

class DisplaySession : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = e2e::scratch_dir(std::string("display_") +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    session_ = std::make_unique<e2e::BoardSession>(dir_, 30000, false);
    ASSERT_TRUE(session_->ready());
  }

  void TearDown() override {
    if (session_) {
      EXPECT_FALSE(has_nul(session_->console().output()));
      EXPECT_FALSE(has_nul(session_->scan().output()));
    }
    new_scan_.reset();
    session_.reset();
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Makes set (the demo set anew by default) with an image of units x 16384 bytes.
  void make_demo(int units, const std::string& set = "demo") {
    Process make(e2e::program("tests/tools/make_demo_histograms"),
                 Process::Options{{"make", set, std::to_string(units)}, {}, dir_});
    ASSERT_EQ(make.wait_exit(60s), 0) << make.output() << make.error();
  }

  // The vekhist that serves the console now (a new one after a kill).
  Process& scan() { return new_scan_ ? *new_scan_ : session_->scan(); }

  // HAC of set; waits for its "Started" line (the count-th of this vekhist).
  void hac(const std::string& set, int count) {
    ASSERT_TRUE(session_->type("HAC " + set));
    ASSERT_TRUE(scan().wait_output(kStarted, 60s, count)) << scan().output();
  }

  // A run of the board of at least 30 more blocks, then STOP; waits until vekhist has taken
  // every block out of the ring.
  void run_the_board(int run) {
    std::error_code error;
    const auto dumped = [&] { return std::filesystem::file_size(path("board.dump"), error); };
    const std::uintmax_t before = std::filesystem::exists(path("board.dump")) ? dumped() : 0;
    ASSERT_TRUE(session_->type("RUN " + std::to_string(run) + " Counts for the display"));
    ASSERT_TRUE(wait_for([&] { return dumped() >= before + 30 * 510 && !error; }, 60s));
    ASSERT_TRUE(session_->type("STOP"));
    EXPECT_TRUE(e2e::ring_emptied(20s)) << "vekhist did not empty the ring";
  }

  // HUP, then histogram 1's channels as demo.his holds them (half-words 257 to 512).
  std::vector<int16_t> hup_and_read_the_file(int count) {
    EXPECT_TRUE(session_->type("HUP"));
    EXPECT_TRUE(scan().wait_output(kUpdated, 60s, count)) << scan().output();
    std::vector<int16_t> channels(kChannels);
    std::ifstream file(path("demo.his"), std::ios::binary);
    file.seekg(512);
    file.read(reinterpret_cast<char*>(channels.data()), 2 * kChannels);
    EXPECT_TRUE(file.good());
    return channels;
  }

  // The display's lines when a fetch leaves the memory named by the marker's pair.
  static std::string leaves_the_memory(long long pair) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%18lld", pair);
    return histfixture::terminal_line(std::string("Shared Memory Segment:") + shown +
                                      " NOT useable.") +
           histfixture::terminal_line("Using HIS file instead.");
  }

  long long marker_pair() const {
    std::ifstream marker(path("demo.shm"));
    long long pair = 0;
    marker >> pair;
    return pair;
  }

  std::string dir_;
  std::unique_ptr<e2e::BoardSession> session_;
  std::unique_ptr<Process> new_scan_;
};

// A display holds demo (an image of 32 MiB, whose copy into the space takes a while) while the
// operator types HAC demo again.  Fetching all along, the display finds the space holding no set
// while the image is copied in and reads demo.his then, saying so once; after the HAC its
// fetches are live again: after the next run they show vekhist's counts, which HUP then writes.
TEST_F(DisplaySession, ADisplayFetchingAcrossAHacOfItsSetIsLiveAgainAfterIt) {
  ASSERT_NO_FATAL_FAILURE(make_demo(2048));
  ASSERT_TRUE(session_->prepare());
  Display display(dir_);
  ASSERT_EQ(display.opened(), 0);
  ASSERT_EQ(display.fetch().lines, "");
  ASSERT_EQ(SHAREDMEM.flags[kUnit - 1], 1);
  const long long pair = marker_pair();

  std::atomic<bool> hac_done{false};
  long fetches = 0;
  bool all_read = true;
  ::testing::internal::CaptureStdout();
  std::thread fetching([&] {
    while (!hac_done) {
      Fetch f;
      display.fetch_into(f);
      all_read = all_read && f.status == 0;
      ++fetches;
    }
  });
  hac("demo", 2);
  hac_done = true;
  fetching.join();
  const std::string during = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(all_read);
  EXPECT_GT(fetches, 0);
  // The display found the image being replaced, and said so once.
  EXPECT_EQ(during, leaves_the_memory(pair));

  ASSERT_NO_FATAL_FAILURE(run_the_board(1));
  const Fetch after = display.fetch();
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.lines, "");
  EXPECT_EQ(SHAREDMEM.flags[kUnit - 1], 1);
  EXPECT_GT(after.sum(), 0);
  EXPECT_EQ(after.channels, hup_and_read_the_file(1));
  EXPECT_FALSE(has_nul(during + after.lines + display.open_lines()));
}

// With programs of 4096 units the image fills the whole 64 MiB space.  A display holds demo while
// the operator types HUP, HAC other and, after a pause, HAC demo.  Fetching all along, it never
// gets other's channels (other.his holds values no count makes): it reads demo.his while the
// space holds other, saying so once, and is live again after HAC demo.
TEST_F(DisplaySession, AnImageOfAnotherSetFillingTheWholeSpaceNeverReachesADisplay) {
  ASSERT_NO_FATAL_FAILURE(make_demo(4096));
  ASSERT_NO_FATAL_FAILURE(make_demo(4096, "other"));
  {
    std::fstream other(path("other.his"), std::ios::in | std::ios::out | std::ios::binary);
    std::vector<int16_t> values(kChannels);
    for (int k = 0; k < kChannels; ++k) values[k] = static_cast<int16_t>(-1000 - k);
    other.seekp(512);
    other.write(reinterpret_cast<const char*>(values.data()), 2 * kChannels);
    ASSERT_TRUE(other.good());
  }
  ASSERT_TRUE(session_->prepare());
  ASSERT_NO_FATAL_FAILURE(run_the_board(1));
  Display display(dir_);
  ASSERT_EQ(display.opened(), 0);
  ASSERT_EQ(SHAREDMEM.flags[kUnit - 1], 1);
  const long long pair = marker_pair();
  const std::vector<int16_t> demo_counts = hup_and_read_the_file(1);
  ASSERT_GT(std::accumulate(demo_counts.begin(), demo_counts.end(), 0LL), 0);
  EXPECT_EQ(display.fetch().channels, demo_counts);

  std::atomic<bool> stop{false};
  std::atomic<long> fetches{0};
  long others = 0;
  bool all_read = true;
  ::testing::internal::CaptureStdout();
  std::thread fetching([&] {
    while (!stop) {
      Fetch f;
      display.fetch_into(f);
      all_read = all_read && f.status == 0;
      if (f.channels != demo_counts) ++others;
      ++fetches;
    }
  });
  hac("other", 2);
  const long while_other = fetches;
  EXPECT_TRUE(wait_for([&] { return fetches >= while_other + 20; }, 20s));
  hac("demo", 3);
  stop = true;
  fetching.join();
  const std::string during = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(all_read);
  EXPECT_EQ(others, 0);
  EXPECT_EQ(during, leaves_the_memory(pair));

  const Fetch after = display.fetch();
  EXPECT_EQ(after.lines, "");
  EXPECT_EQ(after.channels, demo_counts);
  EXPECT_EQ(SHAREDMEM.flags[kUnit - 1], 1);
}

// vekhist is killed (kill -9) after a run while a display holds demo on its space; a new vekhist's
// HAC demo writes the left space back and removes it, and a second run counts into the new
// space.  The display never shows the removed space's frozen counts: it lets that space go and
// shows the new space's, which HUP then writes.
TEST_F(DisplaySession, ADisplayAcrossAKilledAndRestartedVekhistShowsTheLiveCounts) {
  ASSERT_TRUE(session_->prepare());
  ASSERT_NO_FATAL_FAILURE(run_the_board(1));
  Display display(dir_);
  ASSERT_EQ(display.opened(), 0);
  const Fetch first = display.fetch();
  EXPECT_EQ(first.lines, "");
  EXPECT_GT(first.sum(), 0);

  session_->scan().send_signal(SIGKILL);
  EXPECT_EQ(session_->scan().wait_exit(10s), 128 + SIGKILL);
  new_scan_ = std::make_unique<Process>(e2e::program("scan/vekhist"),
                                        Process::Options{{}, {}, dir_});
  ASSERT_TRUE(new_scan_->wait_output(kScanReady, 20s, 2)) << new_scan_->output();
  hac("demo", 1);
  ASSERT_NO_FATAL_FAILURE(run_the_board(2));

  const Fetch live = display.fetch();
  EXPECT_EQ(live.status, 0);
  const std::vector<int16_t> in_file = hup_and_read_the_file(1);
  EXPECT_GT(std::accumulate(in_file.begin(), in_file.end(), 0LL), first.sum());
  // The new space's live counts, without a line: never the removed space's.
  EXPECT_EQ(live.lines, "");
  EXPECT_EQ(live.channels, in_file);
  EXPECT_EQ(SHAREDMEM.flags[kUnit - 1], 1);
  EXPECT_FALSE(has_nul(new_scan_->output() + live.lines));
}

// A display opened read-only on vekhist's space is attached for reading only: a stray write of
// the display program is refused with a line and changes no count, and HUP writes vekhist's
// counts to demo.his, not zeros.
TEST_F(DisplaySession, AReadOnlyDisplaysWriteIsRefusedAndTheHisFileKeepsTheCounts) {
  ASSERT_TRUE(session_->prepare());
  ASSERT_NO_FATAL_FAILURE(run_the_board(1));
  Display display(dir_);
  ASSERT_EQ(display.opened(), 0);
  ASSERT_EQ(SHAREDMEM.flags[kUnit - 1], 1);
  const Fetch before = display.fetch();
  ASSERT_GT(before.sum(), 0);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(mem_zero_hisspace_(-1), -1);
  EXPECT_EQ(mem_set_value_hw_(257, 0), -1);
  const std::string refused = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused, std::string("\nmem_zero_hisspace_: ") + std::strerror(EACCES) + "\n" +
                         "\nmem_set_value_hw_: " + std::strerror(EACCES) + "\n");

  EXPECT_EQ(display.fetch().channels, before.channels);
  EXPECT_EQ(hup_and_read_the_file(1), before.channels);
}

// A display of a set whose his_file is missing: the reader's lines (the open's system text, the
// failed read's) are text, with no NUL byte.
TEST_F(DisplaySession, ADisplaysErrorLinesHoldNoNulByte) {
  std::filesystem::copy_file(path("demo.drr"), path("gone.drr"));
  Display display(dir_, "gone");
  EXPECT_EQ(display.opened(), 0);
  EXPECT_EQ(display.open_lines(),
            histfixture::stat_line("SYSERRNO   2 :: " + std::string(std::strerror(ENOENT))));
  const Fetch f = display.fetch();
  EXPECT_EQ(f.status, 4);
  EXPECT_NE(f.lines.find("BUFI ERROR - STAT ="), std::string::npos);
  EXPECT_FALSE(has_nul(display.open_lines()));
  EXPECT_FALSE(has_nul(f.lines));
}

// A display on demo's space, reading demo.his since HAC other, opens another set on its unit
// without closing demo: the unit starts afresh, as in a new process.  The set gone has no
// his_file: the open says so and a fetch fails on the missing file (status 4, the system's text
// of a bad descriptor and the BUFI ERROR line), never showing demo's counts.
TEST_F(DisplaySession, AUnitOpenedAgainWithoutACloseGetsWhatANewProcessGets) {
  ASSERT_NO_FATAL_FAILURE(make_demo(1, "other"));
  std::filesystem::copy_file(path("demo.drr"), path("gone.drr"));
  ASSERT_TRUE(session_->prepare());
  ASSERT_NO_FATAL_FAILURE(run_the_board(1));
  Display display(dir_);
  ASSERT_EQ(display.opened(), 0);
  const long long pair = marker_pair();
  const std::vector<int16_t> demo_counts = hup_and_read_the_file(1);
  hac("other", 2);
  const Fetch off = display.fetch();
  EXPECT_EQ(off.lines, leaves_the_memory(pair));
  EXPECT_EQ(off.channels, demo_counts);

  display.open("gone");
  EXPECT_EQ(display.opened(), 0);
  EXPECT_EQ(display.open_lines(),
            histfixture::stat_line("SYSERRNO   2 :: " + std::string(std::strerror(ENOENT))));
  EXPECT_EQ(SHAREDMEM.flags[kUnit - 1], 0);
  EXPECT_EQ(SHAREDMEM.attached, 0);
  const Fetch fresh = display.fetch();
  char bufi_error[64];
  std::snprintf(bufi_error, sizeof bufi_error, " BUFI ERROR - STAT =%8d\n", EBADF);
  EXPECT_EQ(fresh.lines,
            histfixture::stat_line("SYSERRNO   9 :: " + std::string(std::strerror(EBADF))) +
                bufi_error);
  EXPECT_EQ(fresh.status, 4);
  EXPECT_EQ(fresh.channels, std::vector<int16_t>(kChannels, 0));
}

}  // namespace

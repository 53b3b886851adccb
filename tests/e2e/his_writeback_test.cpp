// End-to-end tests of the run's counts reaching the his_file: a his_file shorter than the
// histogram image (empty, or cut inside a record), one whose scan program was killed, one
// whose marker, left from before a restart of the machine, names another program's segment, one
// whose marker names the space of another set, live or left, and one whose marker is a FIFO.
//
// The real console, vek-usb on the board simulator and vekhist run in a scratch directory.  The
// histogram set and the check come from make_demo_histograms: the set has four histograms of
// the board's four parameters, and its summary decodes the board's own dump (every data word the
// simulator delivered, split into reads by its trace) independently of the programs and compares
// the his_file with the image that the decode gives, half-word for half-word, starting from the
// his_file as it was before the session.  The board is paced (one block every 30 ms) so that
// vekhist sees every block, which that comparison assumes.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lib/hist/faultnote.h"
#include "lib/hist/rawfileio.h"
#include "lib/hist/tallyarena.h"
#include "lib/hist/tallyfetch.h"
#include "lib/hist/tallyfiles.h"
#include "lib/hist/tallyview.h"
#include "lib/postnote.h"
#include "tests/e2e/harness.h"
#include "tests/tools/histfixture.h"
#include "tests/tools/scanfixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::Process;

constexpr char kPrompt[] = "VEK->";
constexpr char kAcqReady[] = " Type H for Help on Commands\n";
constexpr char kScanReady[] = " ipc: Opening Shared Memory...\n";
constexpr char kStarted[] = "  Histogramming Acquisition Started...\n";
constexpr std::uintmax_t kImageBytes = 16384;  // the set's mil_file: header word 5 = 1
constexpr char kDropped[] =
    "  Counts not written back are dropped by this HAC (HUP first keeps them):";
constexpr char kDemoName[] = " HISNAM: demo.his";

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Bytes that no count makes: every half-word differs from its neighbours and from zero.
std::vector<std::byte> pattern(std::size_t bytes) {
  std::vector<std::byte> out(bytes);
  for (std::size_t k = 0; k < bytes; ++k) out[k] = static_cast<std::byte>((k * 37 + 11) % 251);
  return out;
}

using e2e::wait_for;

class HisWriteback : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::purge_channels();
    dir_ = e2e::scratch_dir(std::string("hiswb_") +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (const char* set : {"demo", "other"}) {
      Process make(e2e::program("tests/tools/make_demo_histograms"),
                   Process::Options{{"make", set}, {}, dir_});
      ASSERT_EQ(make.wait_exit(20s), 0) << make.output() << make.error();
    }
    std::ofstream(path("demo.ihx")) << e2e::board_program_hex();
  }

  void TearDown() override {
    console_.reset();
    acq_.reset();
    scan_.reset();
    e2e::purge_channels();
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // The console, vek-usb on the paced board simulator, and vekhist, each waited for.
  void start() {
    console_ = std::make_unique<Process>(e2e::program("console/vekmgr"),
                                         Process::Options{{}, {}, dir_});
    const key_t semaphores = ftok(e2e::vek_home().c_str(), 's');
    ASSERT_TRUE(wait_for([&] { return semget(semaphores, 0, 0) != -1; }, 10s));
    std::this_thread::sleep_for(100ms);  // the members are lowered right after the set is made
    Process::Options acq{{}, {}, dir_};
    acq.env["LD_PRELOAD"] = e2e::program("tests/sim/libfx2board.so");
    acq.env["FX2BOARD_PARAMS"] = "4";
    acq.env["FX2BOARD_PACE_MS"] = "30";
    acq.env["FX2BOARD_SEED"] = "21";
    acq.env["FX2BOARD_DUMP"] = path("board.dump");
    acq.env["FX2BOARD_TRACE"] = path("board.trace");
    acq_ = std::make_unique<Process>(e2e::program("acquire/vek-usb"), acq);
    start_scan();
    ASSERT_TRUE(console_->wait_output(kPrompt, 20s)) << console_->output();
    ASSERT_TRUE(acq_->wait_output(kAcqReady, 20s)) << acq_->output() << acq_->error();
    ASSERT_TRUE(scan_->wait_output(kScanReady, 20s, 2)) << scan_->output() << scan_->error();
  }

  void start_scan() {
    scan_ = std::make_unique<Process>(e2e::program("scan/vekhist"), Process::Options{{}, {}, dir_});
  }

  // Types a line at the console and waits for its next prompt.
  void at_console(const std::string& line) {
    const int prompts = e2e::occurrences(console_->output(), kPrompt);
    console_->type(line + "\n");
    ASSERT_TRUE(console_->wait_output(kPrompt, 30s, prompts + 1))
        << "no prompt after \"" << line << "\":\n" << console_->output();
  }

  // A run of the board of at least 60 blocks, then STOP; waits until vekhist has taken every
  // block out of the ring.
  void run_the_board() {
    at_console("LDAV demo");
    at_console("RUN 1 Counts for the his_file");
    ASSERT_TRUE(wait_for(
        [&] {
          std::error_code error;
          return std::filesystem::file_size(path("board.dump"), error) >= 60 * 510 && !error;
        },
        60s));
    at_console("STOP");
    EXPECT_TRUE(e2e::ring_emptied(20s)) << "vekhist did not empty the ring";
  }

  // The summary of the his_file of set (demo's by default) beside the board's dump decoded from
  // the image before: empty when every half-word agrees, else what it printed.
  std::string disagreement(const std::string& before, const std::string& set = "demo") {
    Process summary(e2e::program("tests/tools/make_demo_histograms"),
                    Process::Options{{"summary", set, "board.dump", "board.trace", before},
                                     {},
                                     dir_});
    const int status = summary.wait_exit(30s);
    return status == 0 ? std::string() : summary.output() + summary.error();
  }

  // END, with the histograms written back (ENDH) or not.
  void end(bool update) {
    console_->type("END\n");
    ASSERT_TRUE(console_->wait_output("[y]", 10s));
    console_->type("y\n");
    ASSERT_TRUE(console_->wait_output("[n]", 10s));
    console_->type(update ? "y\n" : "n\n");
    EXPECT_EQ(console_->wait_exit(30s), 0) << console_->output();
    EXPECT_EQ(scan_->wait_exit(20s), 0) << scan_->output();
    EXPECT_EQ(acq_->wait_exit(20s), 0) << acq_->output();
  }

  // A session on a his_file of the given bytes, shorter than the image: HAC says how much of
  // the image it holds, the counts of a run reach the file at HUP (when asked) and at ENDH, and
  // the file ends with the whole image: its own bytes with the counts, the rest the counts alone.
  void session_on_a_short_file(const std::vector<std::byte>& bytes, bool hup) {
    fixture::write_bytes(path("demo.his"), bytes);
    fixture::write_bytes(path("before.his"), bytes);
    start();
    at_console("HAC demo");
    ASSERT_TRUE(scan_->wait_output(kStarted)) << scan_->output();
    EXPECT_NE(scan_->output().find("  HIS File holds " + std::to_string(bytes.size()) +
                                   " of the 16384 bytes of the image: the rest starts from zero\n"),
              std::string::npos)
        << scan_->output();
    run_the_board();
    if (hup) {
      at_console("HUP");
      ASSERT_TRUE(scan_->wait_output("  Updading Histograms on file...\n")) << scan_->output();
      EXPECT_EQ(std::filesystem::file_size(path("demo.his")), kImageBytes);
      EXPECT_EQ(disagreement("before.his"), "");
    }
    end(true);
    EXPECT_EQ(scan_->output().find("BUFO ERROR"), std::string::npos) << scan_->output();
    EXPECT_EQ(std::filesystem::file_size(path("demo.his")), kImageBytes);
    EXPECT_EQ(disagreement("before.his"), "");
    EXPECT_FALSE(std::filesystem::exists(path("demo.shm")));
  }

  // A his_file of the whole image (kept as before.his too), the three programs, HAC demo and a
  // run of the board.
  void hac_demo_and_run() {
    fixture::write_bytes(path("demo.his"), pattern(kImageBytes));
    fixture::write_bytes(path("before.his"), pattern(kImageBytes));
    start();
    at_console("HAC demo");
    ASSERT_TRUE(scan_->wait_output(kStarted)) << scan_->output();
    run_the_board();
  }

  // HAC demo, a run of the board, optionally HUP, then HAC other: the session of a set's counts
  // at a HAC of another set.
  void hac_of_another_set_after_a_run(bool hup) {
    ASSERT_NO_FATAL_FAILURE(hac_demo_and_run());
    if (hup) {
      at_console("HUP");
      ASSERT_TRUE(scan_->wait_output("  Updading Histograms on file...\n")) << scan_->output();
    }
    at_console("HAC other");
    ASSERT_TRUE(scan_->wait_output(kStarted, 10s, 2)) << scan_->output();
  }

  // A read-and-write open of the demo set (or another) by this process, an outside program,
  // through the library (unit 9; the his_file is written by descriptor); when it opens, record 1 of the his_file is written with bytes no count makes and
  // the set is closed again.  The lines posted, the status and the bytes written (none when
  // the open was refused).
  struct OutsideWrite {
    int32_t status = -7;
    std::string lines;
    std::vector<std::byte> written;
  };
  OutsideWrite write_from_outside(const std::string& set = "demo") {
    OutsideWrite outside;
    LLL.terminal_unit = 6;
    std::memcpy(LLL.log_switch, "LOF ", 4);
    const std::array<char, 4> open{'O', 'P', 'E', 'N'};
    const std::array<char, 4> close{'C', 'L', 'O', 'S'};
    const std::array<char, 4> read_write{'R', 'W', ' ', ' '};
    constexpr int32_t kUnit = 9;
    int32_t luh = -1;
    // The set by a name relative to its directory, as vekhist names it: the scratch directory's
    // path may be longer than a name field.
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ::testing::internal::CaptureStdout();
    tallyfiles(open, histfixture::name_field(set + ".his"), kUnit, luh, read_write,
               outside.status);
    std::filesystem::current_path(cwd);
    if (luh >= 0) {
      std::vector<std::byte> record = pattern(512 + 4);
      record.erase(record.begin(), record.begin() + 4);
      int32_t moved = 0;
      int32_t status = 0;
      his_write_(luh, record.data(), 0, 512, moved, status);
      if (status == 0 && moved == 512) outside.written = record;
    }
    int32_t closed = 0;
    tallyfiles(close, histfixture::name_field(""), kUnit, luh, read_write, closed);
    outside.lines = ::testing::internal::GetCapturedStdout();
    return outside;
  }

  // A read-only open of the demo set (or another) by this process, an outside program, through
  // the library (unit 9), and the 256 channels of histogram 1 through the histogram reader; the
  // set is closed again.  The lines posted, the statuses and the channels.
  struct OutsideRead {
    int32_t status = -7;
    int32_t fetched = -7;
    std::string lines;
    std::vector<int16_t> channels;
  };
  OutsideRead read_from_outside(const std::string& set = "demo") {
    OutsideRead outside;
    LLL.terminal_unit = 6;
    std::memcpy(LLL.log_switch, "LOF ", 4);
    constexpr int32_t kUnit = 9;
    int32_t luh = -1;
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ::testing::internal::CaptureStdout();
    tallyview(histfixture::name_field(set + ".his"), luh, kUnit, outside.status);
    outside.channels.assign(256, -1);
    const std::array<int32_t, 1> first{1};
    tallyfetch(kUnit, luh, 1, first, 256, outside.channels, outside.fetched);
    const std::array<char, 4> close{'C', 'L', 'O', 'S'};
    const std::array<char, 4> read_only{'R', 'O', ' ', ' '};
    int32_t closed = 0;
    tallyfiles(close, histfixture::name_field(""), kUnit, luh, read_only, closed);
    outside.lines = ::testing::internal::GetCapturedStdout();
    std::filesystem::current_path(cwd);
    return outside;
  }

  // A new vekhist after a killed one: HAC demo starts and says that it wrote the left segment
  // back to demo.his.
  void hac_demo_in_a_new_vekhist_writes_back() {
    start_scan();
    ASSERT_TRUE(scan_->wait_output(kScanReady, 20s, 2)) << scan_->output() << scan_->error();
    at_console("HAC demo");
    ASSERT_TRUE(scan_->wait_output(kStarted)) << scan_->output();
    EXPECT_NE(scan_->output().find(" by a scan program that did not end: written back to the HIS"
                                   " File\n"),
              std::string::npos)
        << scan_->output();
  }

  // read_from_outside in a child of its own, so that a reader that waits fails the test rather
  // than holding it: the child must end within 30 s and its read pass check.
  void read_in_a_child(const std::function<bool(const OutsideRead&)>& check,
                       const std::string& waits_on) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(check(read_from_outside()) ? 0 : 1);
    ASSERT_GT(child, 0);
    int child_status = -1;
    const bool ended =
        wait_for([&] { return ::waitpid(child, &child_status, WNOHANG) == child; }, 30s);
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "a reader of demo.his waits on " << waits_on;
    EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0);
  }

  // A reader of <set>.his under a stale marker holding number: the "NOT useable" and "Using HIS
  // file instead." lines, then histogram 1's channels from the his_file.
  void expect_a_read_of_the_file(const std::string& set, long long number,
                                 const std::vector<int16_t>& in_file) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%18lld", number);
    const OutsideRead read = read_from_outside(set);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.lines,
              histfixture::terminal_line(std::string("Shared Memory Segment:") + shown +
                                         " NOT useable.") +
                  histfixture::terminal_line("Using HIS file instead."));
    EXPECT_EQ(read.fetched, 0);
    EXPECT_EQ(read.channels, in_file);
  }

  // Gives demo's image units of 16384 bytes in demo.mil (header word 5, little-endian, after the
  // 4-byte length that frames the header record).
  void set_image_units(int32_t units) {
    std::vector<std::byte> mil = fixture::read_bytes(path("demo.mil"));
    constexpr std::size_t kWord5 = 4 + 4 * 4;
    ASSERT_GE(mil.size(), kWord5 + 4);
    for (std::size_t k = 0; k < 4; ++k) {
      mil[kWord5 + k] = static_cast<std::byte>(static_cast<uint32_t>(units) >> (8 * k));
    }
    fixture::write_bytes(path("demo.mil"), mil);
  }

  // The marker that vekhist writes for its own space: the pair of the segment under the
  // histogram key, -1 high (no extra segment), on one line.
  static std::string own_marker() {
    const int own = shmget(ftok((e2e::vek_home() + "scanshm").c_str(), 'Y'), 0, 0);
    if (own < 0) return "(no segment under the histogram key)";
    return " " + std::to_string(static_cast<int64_t>(0xFFFFFFFF00000000ull |
                                                     static_cast<uint32_t>(own))) +
           "\n";
  }

  // The refusal that an outside writer of demo.his gets while vekhist holds the set.
  static std::string refused_as_open_for_scanning() {
    std::string name = "demo.his";
    name.resize(80, ' ');
    return histfixture::terminal_line(" The file named:" + name) +
           histfixture::terminal_line(
               " is open for scanning, so writing  to it from DORV is not allowed");
  }

  std::string dir_;
  std::unique_ptr<Process> console_;
  std::unique_ptr<Process> acq_;
  std::unique_ptr<Process> scan_;
};

TEST_F(HisWriteback, AnEmptyHisFileGetsTheWholeImageWithTheRunsCounts) {
  session_on_a_short_file({}, false);
}

// 8000 bytes: the file ends inside record 16 (bytes 7680-8191).
TEST_F(HisWriteback, AHisFileCutInsideARecordKeepsItsBytesAndGetsTheRunsCounts) {
  session_on_a_short_file(pattern(8000), true);
}

// vekhist killed (kill -9) after a run, before any HUP, while a reader has its segment attached:
// the counts exist only in the segment it left.  The next vekhist's HAC of the set is not refused
// by the marker left behind; it writes the segment back to the his_file first, says so, and goes
// on with a segment of its own.
TEST_F(HisWriteback, AKilledScanProgramsCountsReachTheFileAtTheNextHac) {
  ASSERT_NO_FATAL_FAILURE(hac_demo_and_run());
  const std::string marker = read_text(path("demo.shm"));
  const int left = static_cast<int>(std::stoll(marker) & 0xFFFFFFFF);
  void* reader = shmat(left, nullptr, SHM_RDONLY);
  ASSERT_NE(reader, reinterpret_cast<void*>(-1));

  struct stat demo {};
  ASSERT_EQ(::stat(path("demo.his").c_str(), &demo), 0);
  EXPECT_TRUE(held_set(left).recorded);
  EXPECT_TRUE(holds_set_of(held_set(left), &demo));

  scan_->send_signal(SIGKILL);
  EXPECT_EQ(scan_->wait_exit(10s), 128 + SIGKILL);
  EXPECT_EQ(read_text(path("demo.shm")), marker);
  EXPECT_EQ(read_text(path("demo.his")), read_text(path("before.his")));
  shmid_ds info{};
  ASSERT_EQ(shmctl(left, IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_nattch, 1u);  // the reader's

  start_scan();
  ASSERT_TRUE(scan_->wait_output(kScanReady, 20s, 2)) << scan_->output() << scan_->error();
  at_console("HAC demo");
  ASSERT_TRUE(scan_->wait_output(kStarted)) << scan_->output();
  const std::string& text = scan_->output();
  const std::size_t written = text.find("  Histograms left in segment " + std::to_string(left) +
                                        " by a scan program that did not end: written back to"
                                        " the HIS File\n");
  ASSERT_NE(written, std::string::npos) << text;
  EXPECT_LT(written, text.find(kStarted));
  EXPECT_EQ(text.find("Error Opening HIS File"), std::string::npos) << text;
  EXPECT_EQ(disagreement("before.his"), "");

  // The new vekhist holds a segment of its own; the left one goes when the reader lets it go,
  // and holds no set meanwhile: the reader still attached to it takes none of its counts as live.
  const std::string new_marker = read_text(path("demo.shm"));
  EXPECT_NE(new_marker, marker);
  ASSERT_EQ(shmctl(left, IPC_STAT, &info), 0);
  EXPECT_NE(info.shm_perm.mode & SHM_DEST, 0u);
  const HeldSet removed = held_set(left);
  EXPECT_TRUE(removed.recorded);
  EXPECT_EQ(removed.device, 0u);
  EXPECT_EQ(removed.inode, 0u);
  ASSERT_EQ(::stat(path("demo.his").c_str(), &demo), 0);
  EXPECT_FALSE(holds_set_of(removed, &demo));
  shmdt(reader);
  EXPECT_EQ(shmctl(left, IPC_STAT, &info), -1);

  // The image now in shared memory is the file's: END without the update leaves it as it is,
  // and ENDH would write the same.
  end(false);
  EXPECT_EQ(disagreement("before.his"), "");
  EXPECT_FALSE(std::filesystem::exists(path("demo.shm")));
}

// HAC of another set drops the counts of the set held since its last HUP (writing them back
// stays the operator's choice), but says so on vekhist's terminal and at the console, naming the
// set; the his_file stays as it was.
TEST_F(HisWriteback, AHacOfAnotherSetSaysThatItDropsCountsNotWrittenBack) {
  hac_of_another_set_after_a_run(false);
  const std::string said =
      histfixture::terminal_line(kDropped) + histfixture::terminal_line(kDemoName);
  EXPECT_EQ(e2e::occurrences(scan_->output(), said), 1) << scan_->output();
  EXPECT_LT(scan_->output().find(said), scan_->output().rfind(kStarted));
  EXPECT_TRUE(console_->wait_output(std::string(kDropped) + "\n" + kDemoName + "\n"))
      << console_->output();
  EXPECT_EQ(fixture::read_bytes(path("demo.his")), fixture::read_bytes(path("before.his")));

  // The set held now has nothing new: HAC of demo again says nothing.
  at_console("HAC demo");
  ASSERT_TRUE(scan_->wait_output(kStarted, 10s, 3)) << scan_->output();
  at_console("STAT");
  EXPECT_EQ(e2e::occurrences(scan_->output(), "Counts not written back"), 1) << scan_->output();
  EXPECT_EQ(e2e::occurrences(console_->output(), "Counts not written back"), 1)
      << console_->output();
  end(false);
}

// After HUP the his_file holds the counts: HAC of another set says nothing, and the file holds
// the run exactly.
TEST_F(HisWriteback, AfterHupAHacOfAnotherSetSaysNothing) {
  hac_of_another_set_after_a_run(true);
  at_console("STAT");
  EXPECT_EQ(scan_->output().find("Counts not written back"), std::string::npos)
      << scan_->output();
  EXPECT_EQ(console_->output().find("Counts not written back"), std::string::npos)
      << console_->output();
  EXPECT_EQ(disagreement("before.his"), "");
  end(false);
  EXPECT_EQ(disagreement("before.his"), "");
}

// An on-line display holds demo open while vekhist histograms it: this process opens demo.his
// read-only through the library (unit 9) and reads histogram 1 from the space.  HUP writes the
// counts to demo.his and HAC other replaces the image in the space by other's, whose his_file
// holds bytes of its own.  The reader's next fetch gets demo's channels as demo.his holds them
// after the HUP, with status 0, saying once that the memory is no longer usable; so does the
// fetch after it, and the close closes the his_file it read.
TEST_F(HisWriteback, AReaderHoldingASetOpenReadsItsHisFileAfterAHacOfAnotherSet) {
  std::vector<std::byte> other = pattern(kImageBytes + 7);
  other.erase(other.begin(), other.begin() + 7);
  ASSERT_NO_FATAL_FAILURE(hac_demo_and_run());
  fixture::write_bytes(path("other.his"), other);
  const long long pair = std::stoll(read_text(path("demo.shm")));
  char shown[32];
  std::snprintf(shown, sizeof shown, "%18lld", pair);

  LLL.terminal_unit = 6;
  std::memcpy(LLL.log_switch, "LOF ", 4);
  constexpr int32_t kUnit = 9;
  int32_t luh = -7;
  int32_t status = -7;
  const std::array<char, 4> close{'C', 'L', 'O', 'S'};
  const std::array<char, 4> read_only{'R', 'O', ' ', ' '};
  // The reader runs in the set's directory, as vekhist names the set relative to it; whatever
  // happens, this process leaves it again with the set closed.
  struct Reader {
    std::filesystem::path cwd = std::filesystem::current_path();
    std::function<void()> close_set;
    ~Reader() {
      if (SHAREDMEM.flags[kUnit - 1] != 0 || fallback_descriptor(kUnit) >= 0) close_set();
      std::filesystem::current_path(cwd);
    }
  } reader{std::filesystem::current_path(), [&] {
             int32_t closed = 0;
             tallyfiles(close, histfixture::name_field(""), kUnit, luh, read_only, closed);
           }};
  std::filesystem::current_path(dir_);
  const auto fetch = [&](int32_t& fetched, std::string& lines) {
    std::vector<int16_t> channels(256, -1);
    const std::array<int32_t, 1> first{1};
    ::testing::internal::CaptureStdout();
    tallyfetch(kUnit, luh, 1, first, 256, channels, fetched);
    lines = ::testing::internal::GetCapturedStdout();
    return channels;
  };
  ::testing::internal::CaptureStdout();
  tallyview(histfixture::name_field("demo.his"), luh, kUnit, status);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            histfixture::terminal_line(std::string("Using Shared Memory Segment:") + shown));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(luh, -1);
  EXPECT_EQ(SHAREDMEM.flags[kUnit - 1], 1);
  int32_t fetched = -7;
  std::string lines;
  const std::vector<int16_t> from_memory = fetch(fetched, lines);
  EXPECT_EQ(fetched, 0);
  EXPECT_EQ(lines, "");
  EXPECT_EQ(SHAREDMEM.flags[kUnit - 1], 1);

  at_console("HUP");
  ASSERT_TRUE(scan_->wait_output("  Updading Histograms on file...\n")) << scan_->output();
  at_console("HAC other");
  ASSERT_TRUE(scan_->wait_output(kStarted, 10s, 2)) << scan_->output();
  // Histogram 1 of a set: 256 channels of 16 bits from half-word 257 of its his_file.
  std::vector<int16_t> in_demo(256);
  std::memcpy(in_demo.data(), fixture::read_bytes(path("demo.his")).data() + 512, 512);
  std::vector<int16_t> in_other(256);
  std::memcpy(in_other.data(), other.data() + 512, 512);
  ASSERT_NE(in_demo, in_other);
  EXPECT_EQ(from_memory, in_demo);  // no block came after the run: the space held the file's

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("fetch " + std::to_string(round) + " after HAC other");
    fetched = -7;
    EXPECT_EQ(fetch(fetched, lines), in_demo);
    EXPECT_EQ(fetched, 0);
    EXPECT_EQ(lines, round == 1 ? histfixture::terminal_line(std::string("Shared Memory Segment:") +
                                                             shown + " NOT useable.") +
                                      histfixture::terminal_line("Using HIS file instead.")
                                : "");
    EXPECT_EQ(SHAREDMEM.flags[kUnit - 1], 0);
  }
  const int32_t fallback = fallback_descriptor(kUnit);
  EXPECT_GE(fallback, 0);
  int32_t closed = -7;
  tallyfiles(close, histfixture::name_field(""), kUnit, luh, read_only, closed);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(::fcntl(fallback, F_GETFD), -1);
  EXPECT_EQ(fallback_descriptor(kUnit), -1);
  end(false);
  EXPECT_EQ(fixture::read_bytes(path("other.his")), other);
}

// vekhist killed (kill -9) after a run, before any HUP: its segment holds the counts and its
// marker names it.  An outside program's read-and-write open of the set through the library is
// refused with what to do, since the next HAC of the set writes the left segment back over the
// file; after that HAC, and once vekhist has ended, the outside program writes the file and
// nothing it wrote is lost.
TEST_F(HisWriteback, NoOutsideWriteIsLostToTheSegmentOfAKilledScanProgram) {
  ASSERT_NO_FATAL_FAILURE(hac_demo_and_run());
  scan_->send_signal(SIGKILL);
  EXPECT_EQ(scan_->wait_exit(10s), 128 + SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(path("demo.shm")));

  std::string name = "demo.his";
  name.resize(80, ' ');
  const OutsideWrite refused = write_from_outside();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.lines,
            histfixture::terminal_line(" The file named:" + name) +
                histfixture::terminal_line(
                    " has counts in shared memory of a scan program that did not end:") +
                histfixture::terminal_line(" HAC it in vekhist, which writes them back to the file"));

  ASSERT_NO_FATAL_FAILURE(hac_demo_in_a_new_vekhist_writes_back());
  // Whatever the outside program could write is still in the file; the run's counts are there.
  const std::vector<std::byte> file = fixture::read_bytes(path("demo.his"));
  ASSERT_EQ(file.size(), kImageBytes);
  if (!refused.written.empty()) {
    EXPECT_TRUE(std::equal(refused.written.begin(), refused.written.end(), file.begin()))
        << "the outside program's record 1 was written over";
  } else {
    EXPECT_EQ(disagreement("before.his"), "");
  }

  // The set held by the running vekhist refuses the writer as before; once vekhist has ended
  // without writing back, the outside write goes through and stays.
  EXPECT_EQ(write_from_outside().status, 1);
  end(false);
  EXPECT_FALSE(std::filesystem::exists(path("demo.shm")));
  const OutsideWrite after = write_from_outside();
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.lines, "");
  ASSERT_EQ(after.written.size(), 512u);
  const std::vector<std::byte> last = fixture::read_bytes(path("demo.his"));
  EXPECT_TRUE(std::equal(after.written.begin(), after.written.end(), last.begin()));
  EXPECT_TRUE(std::equal(file.begin() + 512, file.end(), last.begin() + 512));
}

// A HAC of a program of the wrong type is refused and leaves the set held as it was: its marker
// stays, so an outside read-and-write open is still refused, and the next HUP writes the run's
// counts over nothing that an outside program wrote.
TEST_F(HisWriteback, ARefusedHacKeepsTheHeldSetMarkedAgainstAnOutsideWriter) {
  ASSERT_NO_FATAL_FAILURE(hac_demo_and_run());
  const std::string marker = read_text(path("demo.shm"));
  fixture::MilFile wrong;
  std::memcpy(&wrong.header.word(20), "SCAM", 4);
  fixture::write_mil_file(path("wrong.mil"), wrong);
  at_console("HAC wrong");
  EXPECT_TRUE(console_->wait_output("IMPROPER .MIL-TYPE FOR HISTOGRAMMING TASK\n"))
      << console_->output();
  EXPECT_EQ(read_text(path("demo.shm")), marker);

  const OutsideWrite outside = write_from_outside();
  EXPECT_EQ(outside.status, 1);
  std::string name = "demo.his";
  name.resize(80, ' ');
  EXPECT_EQ(outside.lines,
            histfixture::terminal_line(" The file named:" + name) +
                histfixture::terminal_line(
                    " is open for scanning, so writing  to it from DORV is not allowed"));

  at_console("HUP");
  ASSERT_TRUE(scan_->wait_output("  Updading Histograms on file...\n")) << scan_->output();
  const std::vector<std::byte> file = fixture::read_bytes(path("demo.his"));
  if (!outside.written.empty()) {
    EXPECT_TRUE(std::equal(outside.written.begin(), outside.written.end(), file.begin()))
        << "the outside program's record 1 was written over by HUP";
  }
  EXPECT_EQ(disagreement("before.his"), "");
  end(false);
}

// vekhist killed (kill -9) after a run, before any HUP; the new vekhist's first HAC is of another
// set.  It removes the left segment and says so at the console as on its terminal, naming the
// his_file whose counts were lost (the marker left beside it names the segment), and deletes
// that marker, which names nothing any more; the file stays as it was.
TEST_F(HisWriteback, CountsOfAKilledScanProgramRemovedByAnotherSetsHacAreNamedAtTheConsole) {
  ASSERT_NO_FATAL_FAILURE(hac_demo_and_run());
  const int left = static_cast<int>(std::stoll(read_text(path("demo.shm"))) & 0xFFFFFFFF);
  scan_->send_signal(SIGKILL);
  EXPECT_EQ(scan_->wait_exit(10s), 128 + SIGKILL);

  start_scan();
  ASSERT_TRUE(scan_->wait_output(kScanReady, 20s, 2)) << scan_->output() << scan_->error();
  at_console("HAC other");
  ASSERT_TRUE(scan_->wait_output(kStarted)) << scan_->output();
  const std::vector<std::string> said = {
      "  Segment " + std::to_string(left) + ", left by a scan program that did not end, removed:",
      "  its histograms were not written back (a HAC of their set first would have)", kDemoName};
  std::string console;
  std::string terminal;
  for (const std::string& line : said) {
    console += line + "\n";
    terminal += histfixture::terminal_line(line);
  }
  EXPECT_TRUE(console_->wait_output(console)) << console_->output();
  EXPECT_LT(scan_->output().find(terminal), scan_->output().find(kStarted)) << scan_->output();
  shmid_ds info{};
  EXPECT_EQ(shmctl(left, IPC_STAT, &info), -1);
  EXPECT_EQ(fixture::read_bytes(path("demo.his")), fixture::read_bytes(path("before.his")));
  EXPECT_FALSE(std::filesystem::exists(path("demo.shm")));  // it named the removed segment
  end(false);
}

// As above, but the marker left beside demo.his is rewritten first: the scan program reads a
// marker's number as every reader of the set does, from its first line, blanks in front, in
// decimal, ended by a blank, ',', '/' or the line's end.  A marker that holds the segment's id so
// names it: the lines name demo.his and the marker, which names nothing any more, is deleted.  One
// that holds no number (the number on the second line, letters after it) names no segment: the
// lines name no his_file and the marker stays.
struct LeftMarker {
  const char* name;
  const char* before;  // the text around the segment's number
  const char* after;
  bool names_it;
};

void PrintTo(const LeftMarker& marker, std::ostream* out) { *out << marker.name; }

class MarkerOfALeftSegment : public HisWriteback, public ::testing::WithParamInterface<LeftMarker> {
};

TEST_P(MarkerOfALeftSegment, NamesItOnlyByTheNumberOnItsFirstLine) {
  const LeftMarker& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(hac_demo_and_run());
  const std::string marker = read_text(path("demo.shm"));
  const int left = static_cast<int>(std::stoll(marker) & 0xFFFFFFFF);
  scan_->send_signal(SIGKILL);
  EXPECT_EQ(scan_->wait_exit(10s), 128 + SIGKILL);
  const std::string rewritten = row.before + std::to_string(left) + row.after;
  histfixture::write_text(path("demo.shm"), rewritten);

  start_scan();
  ASSERT_TRUE(scan_->wait_output(kScanReady, 20s, 2)) << scan_->output() << scan_->error();
  at_console("HAC other");
  ASSERT_TRUE(scan_->wait_output(kStarted)) << scan_->output();
  const std::string said =
      "  Segment " + std::to_string(left) + ", left by a scan program that did not end, removed:\n"
      "  its histograms were not written back (a HAC of their set first would have)\n";
  if (row.names_it) {
    EXPECT_TRUE(console_->wait_output(said + kDemoName + "\n")) << console_->output();
    EXPECT_FALSE(std::filesystem::exists(path("demo.shm")));
  } else {
    EXPECT_TRUE(console_->wait_output(said)) << console_->output();
    EXPECT_EQ(scan_->output().find(kDemoName), std::string::npos) << scan_->output();
    EXPECT_EQ(console_->output().find(kDemoName), std::string::npos) << console_->output();
    EXPECT_EQ(read_text(path("demo.shm")), rewritten);
  }
  end(false);
}

INSTANTIATE_TEST_SUITE_P(
    FirstLine, MarkerOfALeftSegment,
    ::testing::Values(LeftMarker{"NumberOnTheSecondLine", "\n ", "\n", false},
                      LeftMarker{"LettersAfterTheNumber", " ", "abc\n", false},
                      LeftMarker{"LeadingZerosInDecimal", "00", "\n", true}),
    [](const ::testing::TestParamInfo<LeftMarker>& info) { return std::string(info.param.name); });

// Every half-word of another program's segment.
constexpr int16_t kTheirs = 0x1357;

// A segment of another program, which makes it and stays attached to it (a forked child that
// keeps running) until the destructor ends it and removes the segment: bytes long, made under
// key with mode, every half-word kTheirs.  id() is -1 when it could not be made or filled.
class ForeignSegment {
 public:
  ForeignSegment(key_t key, std::size_t bytes, int mode) : maker_(key, bytes, mode), bytes_(bytes) {
    void* at = maker_.id() >= 0 ? shmat(maker_.id(), nullptr, 0) : reinterpret_cast<void*>(-1);
    if (at == reinterpret_cast<void*>(-1)) return;
    std::fill_n(static_cast<int16_t*>(at), bytes / 2, kTheirs);
    shmdt(at);
    id_ = maker_.id();
  }

  int id() const { return id_; }

  // Empty when the segment is as its maker left it: there, of its size, its maker the only
  // process attached, every half-word kTheirs; else what differs.
  std::string changed() const {
    shmid_ds info{};
    if (shmctl(id_, IPC_STAT, &info) != 0) return "the segment is gone";
    if (info.shm_segsz != bytes_) return "its size is " + std::to_string(info.shm_segsz);
    if (info.shm_nattch != 1) return std::to_string(info.shm_nattch) + " processes attached";
    const auto* at = static_cast<const int16_t*>(shmat(id_, nullptr, SHM_RDONLY));
    if (at == reinterpret_cast<const int16_t*>(-1)) return "it cannot be read";
    const bool same = std::all_of(at, at + bytes_ / 2, [](int16_t v) { return v == kTheirs; });
    shmdt(at);
    return same ? std::string() : "its bytes changed";
  }

 private:
  histfixture::SegmentOfARunningProcess maker_;
  std::size_t bytes_;
  int id_ = -1;
};

// A live segment of another program whose id a marker names: a small private one, and one of
// the histogram segment's size under a key of another letter.
struct Foreign {
  const char* name;
  char letter;  // 0: a private segment
  std::size_t bytes;
  int mode;
};

void PrintTo(const Foreign& foreign, std::ostream* out) { *out << foreign.name; }

class StaleMarker : public HisWriteback, public ::testing::WithParamInterface<Foreign> {};

// The marker demo.shm, left by a scan program that did not end before a restart of the machine,
// names by its id a live segment of another program.  It is stale: an outside program's
// read-and-write open goes through and its write lands, a reader gets the his_file's channels,
// HAC demo starts histogramming and the run's counts reach the his_file at ENDH, and the other
// program's segment keeps its bytes, its size and its only attachment.
TEST_P(StaleMarker, NeitherKeepsTheSetFromHacAndWritersNorFeedsAReaderAnotherProgramsMemory) {
  const Foreign& foreign = GetParam();
  const key_t key = foreign.letter == 0
                        ? IPC_PRIVATE
                        : ftok((e2e::vek_home() + "messhm").c_str(), foreign.letter);
  ASSERT_NE(key, -1);
  if (key != IPC_PRIVATE) {
    if (const int left = shmget(key, 0, 0); left != -1) shmctl(left, IPC_RMID, nullptr);
  }
  const ForeignSegment theirs(key, foreign.bytes, foreign.mode);
  ASSERT_GE(theirs.id(), 0);
  // The pair as the scan program writes it: the main id low, -1 high (no extra segment).
  const auto pair_of = [](int id) {
    return static_cast<int64_t>(0xFFFFFFFF00000000ull | static_cast<uint32_t>(id));
  };
  const int64_t pair = pair_of(theirs.id());
  fixture::write_bytes(path("demo.his"), pattern(kImageBytes));
  std::ofstream(path("demo.shm")) << " " << pair << "\n";

  const OutsideWrite written = write_from_outside();
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.lines, "");
  EXPECT_EQ(written.written.size(), 512u);
  const std::vector<std::byte> file = fixture::read_bytes(path("demo.his"));
  ASSERT_EQ(file.size(), kImageBytes);
  EXPECT_TRUE(std::equal(written.written.begin(), written.written.end(), file.begin()))
      << "the outside program's record 1 did not land";
  fixture::write_bytes(path("before.his"), file);

  // Histogram 1 of the set: 256 channels of 16 bits from half-word 257 of the his_file.
  std::vector<int16_t> in_file(256);
  std::memcpy(in_file.data(), file.data() + 512, 512);
  expect_a_read_of_the_file("demo", static_cast<long long>(pair), in_file);

  ASSERT_NO_FATAL_FAILURE(start());
  at_console("HAC demo");
  ASSERT_TRUE(scan_->wait_output(kStarted)) << scan_->output();
  EXPECT_EQ(scan_->output().find("Error Opening HIS File"), std::string::npos) << scan_->output();
  // The marker now names vekhist's own segment, under the histogram key.
  const int own = shmget(ftok((e2e::vek_home() + "scanshm").c_str(), 'Y'), 0, 0);
  ASSERT_GE(own, 0);
  EXPECT_EQ(read_text(path("demo.shm")), " " + std::to_string(pair_of(own)) + "\n");
  ASSERT_NO_FATAL_FAILURE(run_the_board());
  end(true);
  EXPECT_EQ(disagreement("before.his"), "");
  EXPECT_FALSE(std::filesystem::exists(path("demo.shm")));
  EXPECT_EQ(theirs.changed(), "");
}

INSTANTIATE_TEST_SUITE_P(
    AnotherProgramsSegment, StaleMarker,
    ::testing::Values(Foreign{"Private4096Mode0600", 0, 4096, 0600},
                      Foreign{"Of64MiBUnderAnotherLetter", 'Q', 67108864, 0644}),
    [](const ::testing::TestParamInfo<Foreign>& info) { return std::string(info.param.name); });

// --- A marker of one set naming the space of another set ---------------------------------------

// other.his with bytes of its own, none of them a count (kept as other_before.his), and its
// marker other.shm made a copy of demo.shm: it names the space that holds demo, as a marker of
// other left by a crash before a restart of the machine names the id that demo's space got
// after it.  The expected lines of a reader of other.his, and histogram 1 of other.his.
class AnotherSetsMarker : public HisWriteback {
 protected:
  void mark_other_with_demos_marker() {
    std::vector<std::byte> bytes = pattern(kImageBytes + 7);
    bytes.erase(bytes.begin(), bytes.begin() + 7);
    fixture::write_bytes(path("other.his"), bytes);
    fixture::write_bytes(path("other_before.his"), bytes);
    std::filesystem::copy_file(path("demo.shm"), path("other.shm"),
                               std::filesystem::copy_options::overwrite_existing);
    marker_ = read_text(path("other.shm"));
    in_other_.resize(256);
    std::memcpy(in_other_.data(), bytes.data() + 512, 512);
  }

  // A reader of other.his: the marker is stale, the reader reads other.his.
  void expect_a_reader_of_other_reads_its_file() {
    expect_a_read_of_the_file("other", std::stoll(marker_), in_other_);
  }

  std::string marker_;
  std::vector<int16_t> in_other_;
};

// While vekhist holds demo after a run, other.shm names its space.  A reader of other.his gets
// other.his's channels, not demo's counts; HAC other starts histogramming, and writes a marker of
// its own; other.his is not written (END without the update) and demo.his keeps its bytes.
TEST_F(AnotherSetsMarker, NamingTheLiveSpaceOfAnotherSetIsStale) {
  ASSERT_NO_FATAL_FAILURE(hac_demo_and_run());
  mark_other_with_demos_marker();
  expect_a_reader_of_other_reads_its_file();

  at_console("HAC other");
  ASSERT_TRUE(scan_->wait_output(kStarted, 10s, 2)) << scan_->output();
  EXPECT_EQ(scan_->output().find("Error Opening HIS File"), std::string::npos) << scan_->output();
  EXPECT_EQ(scan_->output().find("is open for scanning"), std::string::npos) << scan_->output();
  EXPECT_EQ(read_text(path("other.shm")), marker_);  // the same space, now holding other
  EXPECT_FALSE(std::filesystem::exists(path("demo.shm")));
  end(false);
  EXPECT_EQ(fixture::read_bytes(path("other.his")), fixture::read_bytes(path("other_before.his")));
  EXPECT_EQ(fixture::read_bytes(path("demo.his")), fixture::read_bytes(path("before.his")));
  EXPECT_FALSE(std::filesystem::exists(path("other.shm")));
}

// vekhist killed (kill -9) after a run of demo, before any HUP; other.shm names the space it
// left.  A reader of other.his reads other.his.  A new vekhist's HAC other writes nothing of
// demo's into other.his: the left space is demo's, so HAC removes it and names demo's his_file
// at the console as one whose counts were not written back, and deletes demo's marker; demo.his
// keeps its bytes, other.his its own.
TEST_F(AnotherSetsMarker, NamingTheLeftSpaceOfAnotherSetWritesNothingIntoItsFile) {
  ASSERT_NO_FATAL_FAILURE(hac_demo_and_run());
  const int left = static_cast<int>(std::stoll(read_text(path("demo.shm"))) & 0xFFFFFFFF);
  scan_->send_signal(SIGKILL);
  EXPECT_EQ(scan_->wait_exit(10s), 128 + SIGKILL);
  mark_other_with_demos_marker();
  expect_a_reader_of_other_reads_its_file();

  start_scan();
  ASSERT_TRUE(scan_->wait_output(kScanReady, 20s, 2)) << scan_->output() << scan_->error();
  at_console("HAC other");
  ASSERT_TRUE(scan_->wait_output(kStarted)) << scan_->output();
  EXPECT_EQ(scan_->output().find("written back to the HIS File"), std::string::npos)
      << scan_->output();
  const std::vector<std::string> said = {
      "  Segment " + std::to_string(left) + ", left by a scan program that did not end, removed:",
      "  its histograms were not written back (a HAC of their set first would have)", kDemoName};
  std::string console;
  for (const std::string& line : said) console += line + "\n";
  EXPECT_TRUE(console_->wait_output(console)) << console_->output();
  shmid_ds info{};
  EXPECT_EQ(shmctl(left, IPC_STAT, &info), -1);
  EXPECT_FALSE(std::filesystem::exists(path("demo.shm")));
  EXPECT_EQ(fixture::read_bytes(path("other.his")), fixture::read_bytes(path("other_before.his")));
  EXPECT_EQ(fixture::read_bytes(path("demo.his")), fixture::read_bytes(path("before.his")));
  end(false);
  EXPECT_EQ(fixture::read_bytes(path("other.his")), fixture::read_bytes(path("other_before.his")));
}

// demo.shm made a FIFO, which an open for reading would wait on for ever: a reader of demo.his
// ends at once and reads demo.his, and HAC demo starts histogramming and puts a marker file of its
// own in the FIFO's place; a run's counts reach demo.his at ENDH.
TEST_F(HisWriteback, AMarkerThatIsAFifoKeepsNeitherAReaderNorHacWaiting) {
  fixture::write_bytes(path("demo.his"), pattern(kImageBytes));
  fixture::write_bytes(path("before.his"), pattern(kImageBytes));
  ASSERT_EQ(::mkfifo(path("demo.shm").c_str(), 0644), 0);
  std::vector<int16_t> in_file(256);
  {
    const std::vector<std::byte> file = fixture::read_bytes(path("demo.his"));
    std::memcpy(in_file.data(), file.data() + 512, 512);
  }
  // The reader first.
  ASSERT_NO_FATAL_FAILURE(read_in_a_child(
      [](const OutsideRead& read) { return read.status == 0 && read.fetched == 0; },
      "the FIFO demo.shm"));
  expect_a_read_of_the_file("demo", 0, in_file);

  ASSERT_NO_FATAL_FAILURE(start());
  at_console("HAC demo");
  ASSERT_TRUE(scan_->wait_output(kStarted, 20s)) << scan_->output();
  const int own = shmget(ftok((e2e::vek_home() + "scanshm").c_str(), 'Y'), 0, 0);
  ASSERT_GE(own, 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(path("demo.shm")));
  EXPECT_EQ(read_text(path("demo.shm")),
            " " + std::to_string(static_cast<int64_t>(0xFFFFFFFF00000000ull |
                                                      static_cast<uint32_t>(own))) +
                "\n");
  ASSERT_NO_FATAL_FAILURE(run_the_board());
  end(true);
  EXPECT_EQ(disagreement("before.his"), "");
  EXPECT_FALSE(std::filesystem::exists(path("demo.shm")));
}


// vekhist under a umask of 077 leaves demo.shm 0600.  A user of demo.his's group, who may write
// demo.his but not read the marker, is refused as a writer while vekhist holds the set, and as a
// reader reads demo.his with the lines of memory not usable.  That user is an outside program in
// a child acting as user and group nobody, since root reads every file.
TEST_F(HisWriteback, AWriterWhoMayNotReadTheMarkerIsRefused) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  ASSERT_NO_FATAL_FAILURE(hac_demo_and_run());
  ASSERT_EQ(::chmod(path("demo.shm").c_str(), 0600), 0);
  ASSERT_EQ(::chown(path("demo.his").c_str(), 0, kNobody), 0);
  ASSERT_EQ(::chmod(path("demo.his").c_str(), 0660), 0);
  // The output captures of the child go to a directory of its own.
  const std::string own = path("nobody");
  std::filesystem::create_directory(own);
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  std::vector<int16_t> in_file(256);
  {
    const std::vector<std::byte> file = fixture::read_bytes(path("demo.his"));
    std::memcpy(in_file.data(), file.data() + 512, 512);
  }
  std::string name = "demo.his";
  name.resize(80, ' ');
  const std::string refused =
      histfixture::terminal_line(" The file named:" + name) +
      histfixture::terminal_line(
          " is open for scanning, so writing  to it from DORV is not allowed");
  const std::string on_file =
      histfixture::terminal_line("Shared Memory Segment:                 0 NOT useable.") +
      histfixture::terminal_line("Using HIS file instead.");
  const int report = ::open(path("outside.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(report, 0);

  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(3);
    }
    // A directory on the way that keeps other users out leaves nothing to test.
    if (::access(path("demo.his").c_str(), R_OK | W_OK) != 0) ::_exit(2);
    ::setenv("TEST_TMPDIR", own.c_str(), 1);
    ::setenv("TMPDIR", own.c_str(), 1);
    const OutsideWrite write = write_from_outside();
    const OutsideRead read = read_from_outside();
    const std::string seen = "writer " + std::to_string(write.status) + "\n" + write.lines +
                             "reader " + std::to_string(read.status) + " " +
                             std::to_string(read.fetched) + "\n" + read.lines;
    (void)!::write(report, seen.data(), seen.size());
    ::_exit(write.status == 1 && write.lines == refused && write.written.empty() &&
                    read.status == 0 && read.fetched == 0 && read.lines == on_file &&
                    read.channels == in_file
                ? 0
                : 1);
  }
  ::close(report);
  ASSERT_GT(child, 0);
  int child_status = -1;
  ASSERT_EQ(::waitpid(child, &child_status, 0), child);
  ASSERT_TRUE(WIFEXITED(child_status));
  if (WEXITSTATUS(child_status) == 2) GTEST_SKIP() << "user nobody cannot reach " << dir_;
  EXPECT_EQ(WEXITSTATUS(child_status), 0) << read_text(path("outside.txt"));
  EXPECT_EQ(fixture::read_bytes(path("demo.his")), fixture::read_bytes(path("before.his")));
  end(false);
}

// demo.his made a FIFO, which an open would wait on for ever: HAC demo ends at once with the
// system's text and the open's failure, and vekhist goes on to serve a HAC of another set; a
// reader of demo.his ends at once too.
TEST_F(HisWriteback, AHisFileThatIsAFifoKeepsNeitherHacNorAReaderWaiting) {
  std::filesystem::remove(path("demo.his"));
  ASSERT_EQ(::mkfifo(path("demo.his").c_str(), 0666), 0);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string failed = histfixture::stat_line("SYSERRNO  29 :: " +
                                                    std::string(std::strerror(ESPIPE))) +
                             "  Error Opening HIS File \n";
  at_console("HAC demo");
  ASSERT_TRUE(scan_->wait_output(failed, 20s)) << scan_->output();
  EXPECT_EQ(e2e::occurrences(scan_->output(), kStarted), 0) << scan_->output();
  EXPECT_FALSE(std::filesystem::exists(path("demo.shm")));
  at_console("HAC other");
  ASSERT_TRUE(scan_->wait_output(kStarted, 20s)) << scan_->output();

  ASSERT_NO_FATAL_FAILURE(read_in_a_child(
      [&](const OutsideRead& read) {
        return read.status == 0 && read.lines.starts_with(failed.substr(0, failed.find('\n') + 1));
      },
      "the FIFO demo.his"));
  end(false);
}

// --- A his_file moved or deleted while vekhist holds it ----------------------------------------

// What becomes of demo.his after HAC demo and a run, and the command that writes the counts.
enum class HisFate { replaced_by_a_copy, moved_away, deleted };

struct HisFileChange {
  const char* name;
  HisFate fate;
  bool by_hup;  // HUP, then END without the update; else ENDH (END y y)
};

void PrintTo(const HisFileChange& change, std::ostream* out) { *out << change.name; }

class MovedHisFile : public HisWriteback, public ::testing::WithParamInterface<HisFileChange> {};

constexpr char kReplacedLine[] =
    "  HIS File replaced since HAC: histograms written to the file now so named:";
constexpr char kRemadeLine[] =
    "  HIS File moved or deleted since HAC: histograms written to a new one:";

// demo.his replaced by a copy of itself (cp demo.his new.his; mv new.his demo.his, as a restore
// or rsync does), moved away (to kept.his, which stays as it was) or deleted while vekhist holds
// the set, after a run.  HUP or ENDH says so on
// vekhist's terminal and at the console, naming the file, and writes the counts to the name: the
// file then under demo.his holds the image, that is demo.his as it was with the run's counts,
// checked against the board's dump.  After a HUP the set is held on that file: a reader of it
// takes the live space, and a second HUP says nothing more.
TEST_P(MovedHisFile, HasTheCountsWrittenToItsName) {
  const HisFileChange& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(hac_demo_and_run());
  switch (row.fate) {
    case HisFate::replaced_by_a_copy:
      std::filesystem::copy_file(path("demo.his"), path("new.his"));
      std::filesystem::rename(path("new.his"), path("demo.his"));
      break;
    case HisFate::moved_away:
      std::filesystem::rename(path("demo.his"), path("kept.his"));
      break;
    case HisFate::deleted:
      std::filesystem::remove(path("demo.his"));
      break;
  }
  const std::string said =
      std::string(row.fate == HisFate::replaced_by_a_copy ? kReplacedLine : kRemadeLine);
  const std::string on_terminal =
      histfixture::terminal_line(said) + histfixture::terminal_line(kDemoName);

  if (row.by_hup) {
    at_console("HUP");
    ASSERT_TRUE(scan_->wait_output("  Updading Histograms on file...\n")) << scan_->output();
    EXPECT_TRUE(console_->wait_output(said + "\n" + kDemoName + "\n")) << console_->output();
    EXPECT_EQ(disagreement("before.his"), "");
    struct stat demo {};
    ASSERT_EQ(::stat(path("demo.his").c_str(), &demo), 0);
    const int own = shmget(ftok((e2e::vek_home() + "scanshm").c_str(), 'Y'), 0, 0);
    EXPECT_TRUE(holds_set_of(held_set(own), &demo));
    at_console("HUP");
    ASSERT_TRUE(scan_->wait_output("  Updading Histograms on file...\n", 10s, 2))
        << scan_->output();
    end(false);
  } else {
    end(true);
  }
  const std::string& text = scan_->output();
  EXPECT_EQ(e2e::occurrences(text, on_terminal), 1) << text;
  EXPECT_LT(text.find(on_terminal), text.find("  Updading Histograms on file...\n")) << text;
  EXPECT_EQ(std::filesystem::file_size(path("demo.his")), kImageBytes);
  EXPECT_EQ(disagreement("before.his"), "");
  if (row.fate == HisFate::moved_away) {
    EXPECT_EQ(fixture::read_bytes(path("kept.his")), fixture::read_bytes(path("before.his")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhileHeld, MovedHisFile,
    ::testing::Values(HisFileChange{"ReplacedThenHup", HisFate::replaced_by_a_copy, true},
                      HisFileChange{"ReplacedThenEndh", HisFate::replaced_by_a_copy, false},
                      HisFileChange{"MovedAwayThenHup", HisFate::moved_away, true},
                      HisFileChange{"DeletedThenHup", HisFate::deleted, true},
                      HisFileChange{"DeletedThenEndh", HisFate::deleted, false}),
    [](const ::testing::TestParamInfo<HisFileChange>& info) {
      return std::string(info.param.name);
    });

// --- The size of a left image ------------------------------------------------------------------

// The image a killed vekhist left, and the size demo.mil gives the image at the next HAC.
struct ImageSizes {
  const char* name;
  int32_t left_units;
  int32_t new_units;
};

void PrintTo(const ImageSizes& sizes, std::ostream* out) { *out << sizes.name; }

class LeftImage : public HisWriteback, public ::testing::WithParamInterface<ImageSizes> {};

// vekhist killed after a run of demo, before any HUP; demo.mil then gives the image another size
// before a new vekhist's HAC demo.  The write-back writes the image that the killed vekhist left,
// exactly: demo.his afterwards is as long as that image, and holds demo.his as it was (one unit)
// with the run's counts, decoded from the board's dump, and zeros past that, as HAC loaded them.
TEST_P(LeftImage, IsWrittenBackWholeWhateverSizeTheNewProgramGives) {
  const ImageSizes& sizes = GetParam();
  ASSERT_NO_FATAL_FAILURE(set_image_units(sizes.left_units));
  ASSERT_NO_FATAL_FAILURE(hac_demo_and_run());
  scan_->send_signal(SIGKILL);
  EXPECT_EQ(scan_->wait_exit(10s), 128 + SIGKILL);
  ASSERT_NO_FATAL_FAILURE(set_image_units(sizes.new_units));

  ASSERT_NO_FATAL_FAILURE(hac_demo_in_a_new_vekhist_writes_back());
  end(false);

  const std::vector<std::byte> file = fixture::read_bytes(path("demo.his"));
  ASSERT_EQ(file.size(), kImageBytes * static_cast<std::size_t>(sizes.left_units));
  EXPECT_TRUE(std::all_of(file.begin() + kImageBytes, file.end(),
                          [](std::byte b) { return b == std::byte{0}; }));
  fixture::write_bytes(path("check.his"), std::vector<std::byte>(file.begin(),
                                                                 file.begin() + kImageBytes));
  std::filesystem::copy_file(path("demo.drr"), path("check.drr"));
  EXPECT_EQ(disagreement("before.his", "check"), "");
}

INSTANTIATE_TEST_SUITE_P(
    MilFileChanged, LeftImage,
    ::testing::Values(ImageSizes{"OneUnitLeftFourNow", 1, 4},
                      ImageSizes{"FourUnitsLeftOneNow", 4, 1}),
    [](const ::testing::TestParamInfo<ImageSizes>& info) { return std::string(info.param.name); });

// --- What has the marker's name -----------------------------------------------------------------

// What has the name demo.shm before HAC demo, each a stale marker or none.
enum class Occupant { link_to_a_file, dangling_link, empty_directory, empty_file, garbled_file };

struct MarkerCase {
  const char* name;
  Occupant occupant;
};

void PrintTo(const MarkerCase& marker, std::ostream* out) { *out << marker.name; }

class MarkerName : public HisWriteback, public ::testing::WithParamInterface<MarkerCase> {};

constexpr char kNotes[] = "notes of the shift\n";

// HAC demo over what has the name demo.shm: it starts histogramming and puts in its place a plain
// marker file of its own, with the permissions of a plain create (0666 less the umask) or, over a
// plain file, that file's own, leaving no other file behind; what a link led to is neither
// written (notes.txt) nor made (nowhere.txt).  An outside writer is refused while vekhist holds
// the set; END deletes the marker.
TEST_P(MarkerName, GivesWayToAPlainMarkerOfHac) {
  namespace fs = std::filesystem;
  const Occupant occupant = GetParam().occupant;
  fixture::write_bytes(path("demo.his"), pattern(kImageBytes));
  std::ofstream(path("notes.txt")) << kNotes;
  switch (occupant) {
    case Occupant::link_to_a_file:
      fs::create_symlink("notes.txt", path("demo.shm"));
      break;
    case Occupant::dangling_link:
      fs::create_symlink("nowhere.txt", path("demo.shm"));
      break;
    case Occupant::empty_directory:
      fs::create_directory(path("demo.shm"));
      break;
    case Occupant::empty_file:
      std::ofstream(path("demo.shm")).flush();
      break;
    case Occupant::garbled_file:
      std::ofstream(path("demo.shm")) << "?\x01 -1\n";
      break;
  }
  // A plain marker already under the name hands its own mode on; anything else gives way to a
  // marker made as a plain create makes a file (0666 less the umask here).
  const bool plain = occupant == Occupant::empty_file || occupant == Occupant::garbled_file;
  constexpr mode_t kPlainMarkersMode = 0640;
  if (plain) {
    ASSERT_EQ(::chmod(path("demo.shm").c_str(), kPlainMarkersMode), 0);
  }
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);

  ASSERT_NO_FATAL_FAILURE(start());
  at_console("HAC demo");
  ASSERT_TRUE(scan_->wait_output(kStarted)) << scan_->output();
  EXPECT_EQ(scan_->output().find("Error"), std::string::npos) << scan_->output();
  EXPECT_EQ(read_text(path("notes.txt")), kNotes);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("nowhere.txt"))));
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path("demo.shm"))));
  EXPECT_EQ(read_text(path("demo.shm")), own_marker());
  struct stat marker {};
  ASSERT_EQ(::stat(path("demo.shm").c_str(), &marker), 0);
  EXPECT_EQ(marker.st_mode & 07777, plain ? kPlainMarkersMode : 0666 & ~umask_now);
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().rfind("demo.shm.", 0), std::string::npos)
        << entry.path() << " left beside the marker";
  }

  const OutsideWrite outside = write_from_outside();
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.lines, refused_as_open_for_scanning());
  end(false);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("demo.shm"))));
  EXPECT_EQ(read_text(path("notes.txt")), kNotes);
  EXPECT_EQ(fixture::read_bytes(path("demo.his")), pattern(kImageBytes));
}

INSTANTIATE_TEST_SUITE_P(
    StaleMarkers, MarkerName,
    ::testing::Values(MarkerCase{"LinkToAFile", Occupant::link_to_a_file},
                      MarkerCase{"DanglingLink", Occupant::dangling_link},
                      MarkerCase{"EmptyDirectory", Occupant::empty_directory},
                      MarkerCase{"EmptyFile", Occupant::empty_file},
                      MarkerCase{"GarbledFile", Occupant::garbled_file}),
    [](const ::testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.name); });

// --- The marker's permissions ------------------------------------------------------------------

// The directory of the set and the umask vekhist runs under.
struct MarkerMode {
  const char* name;
  bool default_acl;  // u::rw,g::rw,o::r as the directory's default ACL
  mode_t umask;
  mode_t expected;   // the mode a plain create gives a file there
};

void PrintTo(const MarkerMode& mode, std::ostream* out) { *out << mode.name; }

class MarkerModes : public HisWriteback, public ::testing::WithParamInterface<MarkerMode> {};

// The marker's permissions are those of any file a plain create makes in the set's directory,
// under vekhist's umask: a default ACL of the directory decides them, else the umask does; so the
// group's displays read the marker whenever they may read the set's other new files.  A file made
// by a plain create in the same directory under the same umask shows that mode too.
TEST_P(MarkerModes, AreThoseOfAPlainCreate) {
  const MarkerMode& row = GetParam();
  fixture::write_bytes(path("demo.his"), pattern(kImageBytes));
  if (row.default_acl) {
    const std::string command = "setfacl -d -m u::rw,g::rw,o::r '" + dir_ + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no default ACL on " << dir_;
  }
  const mode_t umask_before = ::umask(row.umask);
  const int probe = ::open(path("probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  start();
  ::umask(umask_before);
  ASSERT_GE(probe, 0);
  ::close(probe);
  if (HasFatalFailure()) return;
  struct stat made {};
  ASSERT_EQ(::stat(path("probe").c_str(), &made), 0);
  ASSERT_EQ(made.st_mode & 07777, row.expected);

  at_console("HAC demo");
  ASSERT_TRUE(scan_->wait_output(kStarted)) << scan_->output();
  struct stat marker {};
  ASSERT_EQ(::stat(path("demo.shm").c_str(), &marker), 0);
  EXPECT_EQ(marker.st_mode & 07777, row.expected);
  EXPECT_EQ(read_text(path("demo.shm")), own_marker());
  end(false);
}

INSTANTIATE_TEST_SUITE_P(
    SetDirectory, MarkerModes,
    ::testing::Values(MarkerMode{"DefaultAclUnderUmask022", true, 022, 0664},
                      MarkerMode{"DefaultAclUnderUmask077", true, 077, 0664},
                      MarkerMode{"Umask077", false, 077, 0600}),
    [](const ::testing::TestParamInfo<MarkerMode>& info) { return std::string(info.param.name); });

// demo.shm a directory with a file in it, which no marker may replace: HAC demo says that it cannot
// write its marker and does not take the set (no "Started" line).  An outside program that opens
// demo.his for writing then is let in, and what it wrote stays: HUP and ENDH write nothing, as the
// set is not open in vekhist.  The directory keeps its file.
TEST_F(HisWriteback, HacThatCannotWriteItsMarkerDoesNotTakeTheSet) {
  fixture::write_bytes(path("demo.his"), pattern(kImageBytes));
  std::filesystem::create_directory(path("demo.shm"));
  std::ofstream(path("demo.shm/kept")) << kNotes;

  ASSERT_NO_FATAL_FAILURE(start());
  at_console("HAC demo");
  ASSERT_TRUE(scan_->wait_output("  Error Writing shm_marker File \n")) << scan_->output();
  const OutsideWrite outside = write_from_outside();
  EXPECT_EQ(outside.status, 0);
  EXPECT_EQ(outside.lines, "");
  ASSERT_EQ(outside.written.size(), 512u);

  at_console("HUP");
  ASSERT_TRUE(scan_->wait_output("  HIS File not Opened...\n")) << scan_->output();
  EXPECT_EQ(scan_->output().find(kStarted), std::string::npos) << scan_->output();
  end(true);
  std::vector<std::byte> expected = pattern(kImageBytes);
  std::copy(outside.written.begin(), outside.written.end(), expected.begin());
  EXPECT_EQ(fixture::read_bytes(path("demo.his")), expected);
  EXPECT_EQ(read_text(path("demo.shm/kept")), kNotes);
}

// A HAC whose mil_file does not open leaves the set held under its image, marker included: an
// outside writer is still refused until vekhist ends, and END deletes the marker.
TEST_F(HisWriteback, AHacWhoseProgramDoesNotOpenKeepsTheHeldSetMarked) {
  fixture::write_bytes(path("demo.his"), pattern(kImageBytes));
  ASSERT_NO_FATAL_FAILURE(start());
  at_console("HAC demo");
  ASSERT_TRUE(scan_->wait_output(kStarted)) << scan_->output();
  const std::string marker = read_text(path("demo.shm"));
  ASSERT_EQ(marker, own_marker());

  at_console("HAC nothing");
  ASSERT_TRUE(console_->wait_output("SYNTAX ERROR OR ILLEGAL COMMAND - IGNORED\n"))
      << console_->output();
  EXPECT_EQ(read_text(path("demo.shm")), marker);
  const OutsideWrite outside = write_from_outside();
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.lines, refused_as_open_for_scanning());
  end(false);
  EXPECT_FALSE(std::filesystem::exists(path("demo.shm")));
  EXPECT_EQ(fixture::read_bytes(path("demo.his")), pattern(kImageBytes));
}

}  // namespace

// Tests of histogram file sets: the names derived from the data file's name, the shm_marker and
// its decisions (files, live shared memory, refusal, fallback), the lines posted, closing, and
// the file primitives.  Live markers name real segments made here under the test installation.

#include "lib/hist/tallyfiles.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "histio/hisio.h"
#include "lib/hist/faultnote.h"
#include "lib/hist/rawfileio.h"
#include "lib/hist/tallyarena.h"
#include "lib/hist/tallyfetch.h"
#include "lib/hist/tallyview.h"
#include "lib/postnote.h"
#include "platform/iounits.h"
#include "tests/tools/histfixture.h"
#include "tests/tools/scratch_root.h"
#include "vek_home.h"

namespace {

namespace fs = std::filesystem;
using histfixture::Directory;
using histfixture::Histogram;
using histfixture::rtl_line;
using histfixture::stat_line;
using histfixture::terminal_line;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const std::string kKeyPath = std::string(kVekHome) + "scanshm";
constexpr int32_t kLu = 4;
constexpr int32_t kOther = 7;  // units 5 and 6 are the standard ones

// A step of the scan program put right before a reader's own attach of the space, run once;
// empty: none.  A reader's open attaches for reading only twice: once to check the set the
// marker's space records, then for good; the step comes before the second.
std::function<void()> before_next_attach;
int read_only_attaches_seen = 0;

// The address of the last attach for reading only that this test program made through the
// library (the reader's own attachment after an open on shared memory).
void* last_read_only_attach = nullptr;

}  // namespace

// shmat of this test program: the system's, after the step put before it.
extern "C" void* shmat(int id, const void* address, int flags) noexcept {
  using Shmat = void* (*)(int, const void*, int);
  static const auto system_shmat = reinterpret_cast<Shmat>(::dlsym(RTLD_NEXT, "shmat"));
  if ((flags & SHM_RDONLY) != 0 && before_next_attach && ++read_only_attaches_seen == 2) {
    const std::function<void()> step = std::move(before_next_attach);
    before_next_attach = nullptr;
    read_only_attaches_seen = 0;
    step();
  }
  void* at = system_shmat(id, address, flags);
  if ((flags & SHM_RDONLY) != 0) last_read_only_attach = at;
  return at;
}

namespace {

int32_t file_value(int64_t k) { return static_cast<int32_t>(k % 1000); }
int32_t live_value(int64_t k) { return static_cast<int32_t>(-k); }

// The pair as the scan program writes it: main id low, -1 high (no extra segment).
int64_t live_pair(int id) {
  return static_cast<int64_t>(0xFFFFFFFF00000000ull | static_cast<uint32_t>(id));
}

std::string pair_18(int64_t pair) {
  char text[32];
  std::snprintf(text, sizeof text, "%18lld", static_cast<long long>(pair));
  return text;
}

void purge() {
  for (int letter : {'Y', 'R'}) {
    const int id = shmget(ftok(kKeyPath.c_str(), letter), 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
  }
}

struct Opened {
  int32_t status = -7;
  int32_t luh = -7;
  std::string out;
  std::string err;
};

class FileSets : public ::testing::Test {
 protected:
  void SetUp() override {
    purge();
    dir = testroot::scratch_root() / ("vek_sets_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ASSERT_EQ(dir.string().find('.'), std::string::npos);
    LLL.terminal_unit = 6;
    std::memcpy(LLL.log_switch, "LOF ", 4);
    std::memset(&SHAREDMEM, 0, sizeof SHAREDMEM);
  }
  void TearDown() override {
    for (int32_t lu : {kLu, kOther}) {
      int32_t luh = -1;
      int32_t status = 0;
      if (SHAREDMEM.flags[lu - 1] != 0 || fallback_descriptor(lu) >= 0)
        tallyfiles(close_mode, histfixture::name_field(""), lu, luh, rw, status);
      rt::unit_close(lu);
    }
    for (int32_t fd : descriptors) ::close(fd);
    std::memset(&SHAREDMEM, 0, sizeof SHAREDMEM);
    fs::remove_all(dir);
    purge();
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // A directory of one histogram (ID 5, channels 0-99 at offset 10) and a his_file of 512
  // half-words holding file_value.
  void make_set(const std::string& data, const std::string& drr) {
    Directory d;
    Histogram h;
    h.id = 5;
    h.lowest = {0, 0, 0, 0};
    h.highest = {99, 0, 0, 0};
    h.offset = 10;
    d.histograms = {h};
    if (!drr.empty()) histfixture::write_file(path(drr), histfixture::drr_bytes(d));
    if (!data.empty()) histfixture::write_file(path(data), histfixture::his_bytes(512, file_value));
  }
  // Sets a and b; the device and inode of each his_file into a_file and b_file.
  void make_two_sets(struct stat& a_file, struct stat& b_file) {
    make_set("a.his", "a.drr");
    make_set("b.his", "b.drr");
    ASSERT_EQ(::stat(path("a.his").c_str(), &a_file), 0);
    ASSERT_EQ(::stat(path("b.his").c_str(), &b_file), 0);
  }
  // A live segment of 1024 bytes holding live_value, as the scan program's hisspace.
  int make_live_segment() {
    int id = shmget(ftok(kKeyPath.c_str(), 'Y'), 1024, IPC_CREAT | 0660);
    EXPECT_NE(id, -1);
    auto* p = static_cast<int16_t*>(shmat(id, nullptr, 0));
    for (int k = 1; k <= 512; ++k) p[k - 1] = static_cast<int16_t>(live_value(k));
    shmdt(p);
    return id;
  }
  // The histogram key of another installation, whose key file lies in this test's directory.
  key_t other_installation_key() {
    histfixture::write_text(path("scanshm"), "");
    const key_t key = ftok(path("scanshm").c_str(), 'Y');
    EXPECT_NE(key, ftok(kKeyPath.c_str(), 'Y'));
    return key;
  }
  Opened open(const std::string& name, const char* how, int32_t lu = kLu) {
    Opened r;
    std::array<char, 4> rw_field;
    std::memcpy(rw_field.data(), how, 4);
    CaptureStdout();
    CaptureStderr();
    tallyfiles(open_mode, histfixture::name_field(name), lu, r.luh, rw_field, r.status);
    r.err = GetCapturedStderr();
    r.out = GetCapturedStdout();
    if (r.luh >= 0) descriptors.push_back(r.luh);
    return r;
  }
  // The scan program's open of a.his at HAC.
  Opened open_at_hac() {
    Opened r;
    CaptureStdout();
    CaptureStderr();
    tallyfiles_hac(histfixture::name_field(path("a.his")), kLu, r.luh, r.status);
    r.err = GetCapturedStderr();
    r.out = GetCapturedStdout();
    if (r.luh >= 0) descriptors.push_back(r.luh);
    return r;
  }
  Opened close(int32_t lu, int32_t luh) {
    Opened r;
    r.luh = luh;
    CaptureStdout();
    CaptureStderr();
    tallyfiles(close_mode, histfixture::name_field(""), lu, r.luh, rw, r.status);
    r.err = GetCapturedStderr();
    r.out = GetCapturedStdout();
    std::erase(descriptors, luh);
    return r;
  }
  // Channels 1-4 of histogram 5 through the reader.
  std::vector<int16_t> fetch(int32_t lu, int32_t luh, int32_t& status) {
    std::vector<int16_t> idat(4);
    const int32_t idx[1] = {1};
    tallyfetch(lu, luh, 5, idx, 4, idat, status);
    return idat;
  }
  static std::vector<int16_t> values(int32_t (*f)(int64_t), int64_t first) {
    std::vector<int16_t> v;
    for (int64_t k = first; k < first + 4; ++k) v.push_back(static_cast<int16_t>(f(k)));
    return v;
  }
  fs::path dir;
  std::vector<int32_t> descriptors;
  const std::array<char, 4> open_mode{'O', 'P', 'E', 'N'};
  const std::array<char, 4> close_mode{'C', 'L', 'O', 'S'};
  const std::array<char, 4> rw{'R', 'O', ' ', ' '};
};

bool writable(int32_t fd) {
  char byte = 0;
  return ::pwrite(fd, &byte, 0, 0) == 0 && ::pwrite(fd, &byte, 1, 1023) == 1;
}

TEST_F(FileSets, ReadOnlyWithoutMarkerOpensTheFiles) {
  make_set("a.his", "a.drr");
  Opened r = open(path("a.his"), "RO  ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  ASSERT_GE(r.luh, 0);
  EXPECT_FALSE(writable(r.luh));
  EXPECT_TRUE(rt::unit_connected(kLu));
  EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
  int32_t status = -1;
  EXPECT_EQ(fetch(kLu, r.luh, status), values(file_value, 11));
  EXPECT_EQ(status, 0);

  Opened c = close(kLu, r.luh);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.luh, -1);
  EXPECT_FALSE(rt::unit_connected(kLu));
  EXPECT_EQ(::fcntl(r.luh, F_GETFD), -1);  // the descriptor is closed
}

// The set's dot is the first one of the name's last component: directories may hold dots.
TEST_F(FileSets, NamesComeFromTheFirstDotOfTheLastComponent) {
  const struct {
    std::string given;
    std::string data;
    std::string drr;
    std::string marker;
  } cases[] = {
      {"A.HIS", "A.HIS", "A.DRR", "A.shm"},     {"a.hist", "a.his", "a.drr", "a.shm"},
      {"a.HIS", "a.HIS", "a.DRR", "a.shm"},     {"run7.dat", "run7.dat", "run7.DRR", "run7.shm"},
      {"b.his.old", "b.his", "b.drr", "b.shm"},
      {"exp.2024/run7.his", "exp.2024/run7.his", "exp.2024/run7.drr", "exp.2024/run7.shm"},
      {"v.1/w.2/b.his.old", "v.1/w.2/b.his", "v.1/w.2/b.drr", "v.1/w.2/b.shm"},
      {"x.y/A.HIS", "x.y/A.HIS", "x.y/A.DRR", "x.y/A.shm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    fs::remove_all(dir);
    fs::create_directories(fs::path(path(c.data)).parent_path());
    make_set(c.data, c.drr);
    Opened r = open(path(c.given), "RW  ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.luh >= 0 && writable(r.luh));
    close(kLu, r.luh);
    // The marker is looked for under its own name: an unreadable one refuses writing.
    histfixture::write_text(path(c.marker), "junk\n");
    EXPECT_EQ(open(path(c.given), "RW  ").status, 1);
  }
}

// A name relative to the working directory, and a name whose only dots are in its directories.
TEST_F(FileSets, RelativeNamesAndDotsOnlyInDirectories) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  make_set("run7.his", "run7.drr");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  Opened r = open("./run7.his", "RO  ");
  fs::current_path(cwd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_GE(r.luh, 0);
  close(kLu, r.luh);

  // No dot in the last component: no set, whatever the directories hold.
  fs::create_directories(path("exp.2024"));
  make_set("exp.2024/run7.his", "exp.2024/run7.drr");
  Opened none = open(path("exp.2024/run7"), "RO  ");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.luh, -1);
  EXPECT_EQ(none.out, rtl_line(43, "File name specification error"));
}

TEST_F(FileSets, NamesThatCannotBeDerivedAndBadUnits) {
  make_set("a.his", "a.drr");
  const std::string no_dot = rtl_line(43, "File name specification error");
  Opened r = open(path("ahis"), "RO  ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.luh, -1);
  EXPECT_EQ(r.out, no_dot);
  // A dot with fewer than three characters after it in the 80-character field.
  Opened edge = open(std::string(78, 'x') + ".h", "RO  ");
  EXPECT_EQ(edge.status, 1);
  EXPECT_EQ(edge.out, no_dot);
  for (int32_t lu : {0, 21, -3}) {
    Opened bad = open(path("a.his"), "RO  ", lu);
    EXPECT_EQ(bad.status, 1) << lu;
    EXPECT_EQ(bad.out, rtl_line(32, "Invalid logical unit number")) << lu;
  }
}

TEST_F(FileSets, MarkerHoldingOneNamesNoMemory) {
  make_set("a.his", "a.drr");
  for (const char* text : {"1\n", "   1\n", "1"}) {
    histfixture::write_text(path("a.shm"), text);
    for (const char* how : {"RW  ", "RO  "}) {
      Opened r = open(path("a.his"), how);
      EXPECT_EQ(r.status, 0) << how;
      EXPECT_EQ(r.out, "") << how;
      EXPECT_GE(r.luh, 0) << how;
      EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
      EXPECT_EQ(SHAREDMEM.pairs[kLu - 1], 1);
      close(kLu, r.luh);
    }
  }
}

// A segment that this process made and keeps attached is held by a running program, as the
// scan program holds its hisspace.
TEST_F(FileSets, LiveMarkerRefusesWriting) {
  make_set("a.his", "a.drr");
  const int id = make_live_segment();
  void* holding = shmat(id, nullptr, SHM_RDONLY);
  ASSERT_NE(holding, reinterpret_cast<void*>(-1));
  histfixture::write_text(path("a.shm"), std::to_string(live_pair(id)) + "\n");
  Opened r = open(path("a.his"), "RW  ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.luh, -1);
  std::string name(path("a.his"));
  name.resize(80, ' ');
  EXPECT_EQ(r.out,
            terminal_line(" The file named:" + name) +
                terminal_line(" is open for scanning, so writing  to it from DORV is not allowed"));
  EXPECT_FALSE(rt::unit_connected(kLu));
  shmid_ds info{};
  shmctl(id, IPC_STAT, &info);
  EXPECT_EQ(info.shm_nattch, 1u);  // this process's own attachment only
  shmdt(holding);
}

// A marker is stale when no running scan program holds its segment.  One whose segment is gone,
// or whose id now belongs to a segment under another key whose maker has ended (ids are handed
// out again after a restart), holds nothing of the set: it does not refuse a writer, the files open as without a
// marker, no line is posted, and the marker's number is left in the unit's pair.
TEST_F(FileSets, AMarkerOfAGoneSegmentOrOneUnderAnotherKeyDoesNotRefuseWriting) {
  make_set("a.his", "a.drr");
  auto expect_opened = [this](int id) {
    const int64_t pair = live_pair(id);
    histfixture::write_text(path("a.shm"), std::to_string(pair) + "\n");
    Opened r = open(path("a.his"), "RW  ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ASSERT_GE(r.luh, 0);
    EXPECT_TRUE(writable(r.luh));
    EXPECT_TRUE(rt::unit_connected(kLu));
    EXPECT_EQ(SHAREDMEM.pairs[kLu - 1], pair);
    EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
    EXPECT_EQ(SHAREDMEM.attached, 0);
    close(kLu, r.luh);
  };
  {
    SCOPED_TRACE("gone");
    const int gone = make_live_segment();
    purge();
    expect_opened(gone);
  }
  {
    SCOPED_TRACE("another key, its maker ended");
    const int other = histfixture::segment_of_an_ended_process(IPC_PRIVATE, 1024, {1, 2, 3});
    ASSERT_GE(other, 0);
    void* holding = shmat(other, nullptr, SHM_RDONLY);
    shmctl(other, IPC_RMID, nullptr);
    expect_opened(other);
    shmdt(holding);
  }
}

// A histogram space that its maker still runs attached to is held whatever its installation: a
// scan program of another installation (another key file, the same letter and size) working on
// the same directory of histogram files.  A writer is refused as for a held set; once that
// program has ended, the segment it left, which is not under this installation's key, no longer
// refuses it.
TEST_F(FileSets, ASegmentHeldUnderAnotherKeyRefusesWritingWhileItsMakerRuns) {
  make_set("a.his", "a.drr");
  histfixture::SegmentOfARunningProcess other(other_installation_key(), kScanSpaceBytes);
  ASSERT_GE(other.id(), 0);
  histfixture::write_text(path("a.shm"), std::to_string(live_pair(other.id())) + "\n");
  std::string name(path("a.his"));
  name.resize(80, ' ');
  Opened held = open(path("a.his"), "RW  ");
  EXPECT_EQ(held.status, 1);
  EXPECT_EQ(held.luh, -1);
  EXPECT_EQ(held.out,
            terminal_line(" The file named:" + name) +
                terminal_line(" is open for scanning, so writing  to it from DORV is not allowed"));
  EXPECT_FALSE(rt::unit_connected(kLu));

  other.end();
  Opened left = open(path("a.his"), "RW  ");
  EXPECT_EQ(left.status, 0);
  EXPECT_EQ(left.out, "");
  ASSERT_GE(left.luh, 0);
  EXPECT_TRUE(writable(left.luh));
  close(kLu, left.luh);
}

// A marker left from before a restart of the machine names, by its id, a live segment of
// another program that is no histogram space: a small private one, one of the scan program's
// size under a key of another letter, one under another installation's histogram key of
// another size, and another installation's histogram space whose maker has ended.  The marker
// is stale: a writer opens the files without a line, a reader says that the memory is not
// usable and reads the his_file's channels, and the other program's segment is left as it was.
TEST_F(FileSets, AMarkerNamingAnotherProgramsSegmentIsStale) {
  make_set("a.his", "a.drr");
  std::string name(path("a.his"));
  name.resize(80, ' ');
  struct Foreign {
    const char* what;
    key_t key;
    std::size_t bytes;
    bool maker_runs;
  };
  const Foreign cases[] = {
      {"a private one of 4096 bytes", IPC_PRIVATE, 4096, true},
      {"64 MiB under a key of another letter", ftok(kKeyPath.c_str(), 'Q'), kScanSpaceBytes, true},
      {"another installation's key, another size", other_installation_key(), 1048576, true},
      {"another installation's space, its maker ended", other_installation_key(),
       kScanSpaceBytes, false},
  };
  const std::vector<int16_t> theirs(512, 0x1357);
  for (const Foreign& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<histfixture::SegmentOfARunningProcess> running;
    int id = -1;
    if (c.maker_runs) {
      running.emplace(c.key, c.bytes);
      id = running->id();
      ASSERT_GE(id, 0);
      void* at = shmat(id, nullptr, 0);
      ASSERT_NE(at, reinterpret_cast<void*>(-1));
      std::memcpy(at, theirs.data(), 2 * theirs.size());
      shmdt(at);
    } else {
      id = histfixture::segment_of_an_ended_process(c.key, c.bytes, theirs);
      ASSERT_GE(id, 0);
    }
    const int64_t pair = live_pair(id);
    histfixture::write_text(path("a.shm"), std::to_string(pair) + "\n");

    Opened w = open(path("a.his"), "RW  ");
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(w.err, "");
    EXPECT_GE(w.luh, 0);
    EXPECT_TRUE(w.luh >= 0 && writable(w.luh));
    EXPECT_EQ(SHAREDMEM.pairs[kLu - 1], pair);
    EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
    close(kLu, w.luh);

    Opened r = open(path("a.his"), "RO  ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, terminal_line("Shared Memory Segment:" + pair_18(pair) + " NOT useable.") +
                         terminal_line("Using HIS file instead."));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
    EXPECT_EQ(SHAREDMEM.attached, 0);
    EXPECT_GE(r.luh, 0);
    int32_t status = -1;
    EXPECT_EQ(fetch(kLu, r.luh, status), values(file_value, 11));
    EXPECT_EQ(status, 0);
    close(kLu, r.luh);

    shmid_ds info{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_nattch, c.maker_runs ? 1u : 0u);
    EXPECT_EQ(info.shm_segsz, c.bytes);
    const auto* bytes = static_cast<const int16_t*>(shmat(id, nullptr, SHM_RDONLY));
    ASSERT_NE(bytes, reinterpret_cast<const int16_t*>(-1));
    EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), bytes));
    shmdt(bytes);
    if (!c.maker_runs) shmctl(id, IPC_RMID, nullptr);
  }
}

// The segment under the histogram key that no running program holds was left by a scan program
// that did not end, with the counts since its last HUP; the next HAC of the set writes them back
// to the his_file.  So nothing may write the file first: a read-and-write open is refused with
// what to do, and nothing is opened.  A read-only open still reads the left segment.
TEST_F(FileSets, AMarkerOfASegmentLeftUnderTheKeyRefusesWritingUntilTheHac) {
  make_set("a.his", "a.drr");
  std::string name(path("a.his"));
  name.resize(80, ' ');
  const std::string refusal =
      terminal_line(" The file named:" + name) +
      terminal_line(" has counts in shared memory of a scan program that did not end:") +
      terminal_line(" HAC it in vekhist, which writes them back to the file");
  auto expect_refused = [&](int id) {
    const int64_t pair = live_pair(id);
    histfixture::write_text(path("a.shm"), std::to_string(pair) + "\n");
    Opened r = open(path("a.his"), "RW  ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.luh, -1);
    EXPECT_EQ(r.out, refusal);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(rt::unit_connected(kLu));
    EXPECT_EQ(SHAREDMEM.pairs[kLu - 1], pair);
    EXPECT_EQ(SHAREDMEM.attached, 0);

    Opened ro = open(path("a.his"), "RO  ");
    EXPECT_EQ(ro.status, 0);
    EXPECT_EQ(ro.out, terminal_line("Using Shared Memory Segment:" + pair_18(pair)));
    EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 1);
    close(kLu, ro.luh);
  };
  {
    SCOPED_TRACE("nothing attached");
    expect_refused(make_live_segment());
    purge();
  }
  {
    SCOPED_TRACE("maker ended, nothing attached");
    const int ended =
        histfixture::segment_of_an_ended_process(ftok(kKeyPath.c_str(), 'Y'), 1024, {1, 2, 3});
    ASSERT_GE(ended, 0);
    expect_refused(ended);
    purge();
  }
  {
    SCOPED_TRACE("maker ended, a reader attached");
    const int ended =
        histfixture::segment_of_an_ended_process(ftok(kKeyPath.c_str(), 'Y'), 1024, {1, 2, 3});
    ASSERT_GE(ended, 0);
    void* reader = shmat(ended, nullptr, SHM_RDONLY);
    ASSERT_NE(reader, reinterpret_cast<void*>(-1));
    expect_refused(ended);
    shmdt(reader);
  }
}

// The scan program's own open at HAC goes through a marker of a left segment, which it writes
// back first, and through one of a gone segment; a segment that a running program holds refuses
// it as any writer.
TEST_F(FileSets, TheScanProgramsOpenAtHacTakesOnlyALeftSegment) {
  make_set("a.his", "a.drr");
  const int id = make_live_segment();
  const int64_t pair = live_pair(id);
  histfixture::write_text(path("a.shm"), std::to_string(pair) + "\n");
  {
    SCOPED_TRACE("left");
    Opened r = open_at_hac();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_GE(r.luh, 0);
    EXPECT_TRUE(writable(r.luh));
    EXPECT_EQ(SHAREDMEM.pairs[kLu - 1], pair);
    EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
    close(kLu, r.luh);
  }
  {
    SCOPED_TRACE("held");
    void* holding = shmat(id, nullptr, SHM_RDONLY);
    ASSERT_NE(holding, reinterpret_cast<void*>(-1));
    Opened r = open_at_hac();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.luh, -1);
    std::string name(path("a.his"));
    name.resize(80, ' ');
    EXPECT_EQ(r.out, terminal_line(" The file named:" + name) +
                         terminal_line(" is open for scanning, so writing  to it from DORV is"
                                       " not allowed"));
    shmdt(holding);
  }
  {
    SCOPED_TRACE("gone");
    purge();
    Opened r = open_at_hac();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_GE(r.luh, 0);
    close(kLu, r.luh);
  }
}

// The record of the set a space holds, as the layout documents it: "HISSET01", the image's
// bytes, the his_file's device and inode (both 0: no set), in the last 32 bytes of the segment.
void record_set(int id, std::size_t segment_bytes, int64_t image_bytes, const struct stat* file) {
  auto* at = static_cast<uint8_t*>(shmat(id, nullptr, 0));
  ASSERT_NE(at, reinterpret_cast<uint8_t*>(-1));
  uint8_t record[32] = {'H', 'I', 'S', 'S', 'E', 'T', '0', '1'};
  const uint64_t words[3] = {static_cast<uint64_t>(image_bytes),
                             file ? static_cast<uint64_t>(file->st_dev) : 0,
                             file ? static_cast<uint64_t>(file->st_ino) : 0};
  for (int w = 0; w < 3; ++w) {
    for (int k = 0; k < 8; ++k) record[8 + 8 * w + k] = static_cast<uint8_t>(words[w] >> (8 * k));
  }
  std::memcpy(at + segment_bytes - 32, record, sizeof record);
  shmdt(at);
}

// A histogram space under this installation's key holds one set, the one its scan program
// HAC'd last, and records it.  A marker of another set naming it (one left from before a
// restart of the machine, or a copy of the held set's marker) is stale whether the space is
// held or left: a writer and the scan program's open at HAC open the files without a line, and
// a reader says the memory is not usable and reads its own his_file.  The marker of the set the
// space holds keeps what it had: held, a writer is refused; left, a writer is refused until the
// HAC; a reader reads the space.  A space that holds no set (its image being replaced) counts for
// no marker.
TEST_F(FileSets, AMarkerCountsOnlyForTheSetItsSpaceHolds) {
  make_set("a.his", "a.drr");
  make_set("b.his", "b.drr");
  struct stat b_file {};
  ASSERT_EQ(::stat(path("b.his").c_str(), &b_file), 0);
  const key_t key = ftok(kKeyPath.c_str(), 'Y');
  constexpr std::size_t kBytes = 4096;  // image of 1024 bytes, room behind it
  std::vector<int16_t> image;
  for (int64_t k = 1; k <= 512; ++k) image.push_back(static_cast<int16_t>(live_value(k)));
  std::string a_name(path("a.his"));
  a_name.resize(80, ' ');
  std::string b_name(path("b.his"));
  b_name.resize(80, ' ');
  const std::string dorv =
      terminal_line(" is open for scanning, so writing  to it from DORV is not allowed");
  const std::string left_refusal =
      terminal_line(" has counts in shared memory of a scan program that did not end:") +
      terminal_line(" HAC it in vekhist, which writes them back to the file");
  for (bool held : {true, false}) {
    for (bool holds_b : {true, false}) {
      SCOPED_TRACE(std::string(held ? "held" : "left") + (holds_b ? ", holding b" : ", no set"));
      int id = -1;
      void* holding = nullptr;
      if (held) {
        id = shmget(key, kBytes, IPC_CREAT | IPC_EXCL | 0660);
        ASSERT_GE(id, 0);
        holding = shmat(id, nullptr, 0);
        ASSERT_NE(holding, reinterpret_cast<void*>(-1));
        std::memcpy(holding, image.data(), 2 * image.size());
      } else {
        id = histfixture::segment_of_an_ended_process(key, kBytes, image);
        ASSERT_GE(id, 0);
      }
      record_set(id, kBytes, 1024, holds_b ? &b_file : nullptr);
      const int64_t pair = live_pair(id);
      for (const char* marker : {"a.shm", "b.shm"}) {
        histfixture::write_text(path(marker), std::to_string(pair) + "\n");
      }

      // Set a: another set's space.
      Opened w = open(path("a.his"), "RW  ");
      EXPECT_EQ(w.status, 0);
      EXPECT_EQ(w.out, "");
      EXPECT_TRUE(w.luh >= 0 && writable(w.luh));
      EXPECT_EQ(SHAREDMEM.pairs[kLu - 1], pair);
      close(kLu, w.luh);
      const Opened hac = open_at_hac();
      EXPECT_EQ(hac.status, 0);
      EXPECT_EQ(hac.out, "");
      EXPECT_GE(hac.luh, 0);
      close(kLu, hac.luh);
      Opened r = open(path("a.his"), "RO  ");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, terminal_line("Shared Memory Segment:" + pair_18(pair) + " NOT useable.") +
                           terminal_line("Using HIS file instead."));
      EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
      EXPECT_EQ(SHAREDMEM.attached, 0);
      int32_t status = -1;
      EXPECT_EQ(fetch(kLu, r.luh, status), values(file_value, 11));
      EXPECT_EQ(status, 0);
      close(kLu, r.luh);

      // Set b: the set the space holds, or, for a space between two images, no set.
      Opened wb = open(path("b.his"), "RW  ");
      if (holds_b) {
        EXPECT_EQ(wb.status, 1);
        EXPECT_EQ(wb.out,
                  terminal_line(" The file named:" + b_name) + (held ? dorv : left_refusal));
      } else {
        EXPECT_EQ(wb.status, 0);
        EXPECT_EQ(wb.out, "");
      }
      close(kLu, wb.luh);
      Opened rb = open(path("b.his"), "RO  ");
      EXPECT_EQ(rb.status, 0);
      EXPECT_EQ(SHAREDMEM.flags[kLu - 1], holds_b ? 1 : 0);
      status = -1;
      EXPECT_EQ(fetch(kLu, rb.luh, status), values(holds_b ? live_value : file_value, 11));
      EXPECT_EQ(status, 0);
      close(kLu, rb.luh);

      if (holding != nullptr) shmdt(holding);
      purge();
    }
  }
}

// A reader holds a set open on its space while the scan program goes on: a HAC of another set
// records that set in the space (or no set while it replaces the image).  The reader's fetches
// take nothing from the space then: the first says that the memory is not usable, and they read
// the his_file, on a descriptor that the close closes.  The unit keeps the space attached and
// watches it: once the space holds its set again (a HAC of it), its fetches are live again,
// without a line.
TEST_F(FileSets, AReaderWhoseSpaceNoLongerHoldsItsSetReadsItsHisFileUntilTheSetIsBack) {
  struct stat a_file {};
  struct stat b_file {};
  ASSERT_NO_FATAL_FAILURE(make_two_sets(a_file, b_file));
  constexpr std::size_t kBytes = 4096;  // image of 1024 bytes, room for the record behind it
  for (const struct stat* now_held : std::initializer_list<const struct stat*>{&b_file, nullptr}) {
    SCOPED_TRACE(now_held != nullptr ? "another set" : "no set");
    const int id = shmget(ftok(kKeyPath.c_str(), 'Y'), kBytes, IPC_CREAT | IPC_EXCL | 0660);
    ASSERT_GE(id, 0);
    auto* space = static_cast<int16_t*>(shmat(id, nullptr, 0));
    ASSERT_NE(space, reinterpret_cast<int16_t*>(-1));
    for (int k = 1; k <= 512; ++k) space[k - 1] = static_cast<int16_t>(live_value(k));
    shmdt(space);
    record_set(id, kBytes, 1024, &a_file);
    const int64_t pair = live_pair(id);
    histfixture::write_text(path("a.shm"), std::to_string(pair) + "\n");

    Opened r = open(path("a.his"), "RO  ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.luh, -1);
    EXPECT_EQ(r.out, terminal_line("Using Shared Memory Segment:" + pair_18(pair)));
    ASSERT_EQ(SHAREDMEM.flags[kLu - 1], 1);
    int32_t status = -1;
    EXPECT_EQ(fetch(kLu, r.luh, status), values(live_value, 11));
    EXPECT_EQ(status, 0);

    record_set(id, kBytes, 1024, now_held);
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("fetch " + std::to_string(round) + " after the space changed sets");
      status = -1;
      CaptureStdout();
      const std::vector<int16_t> got = fetch(kLu, r.luh, status);
      const std::string said = GetCapturedStdout();
      EXPECT_EQ(got, values(file_value, 11));
      EXPECT_EQ(status, 0);
      EXPECT_EQ(said, round == 1 ? terminal_line("Shared Memory Segment:" + pair_18(pair) +
                                                 " NOT useable.") +
                                       terminal_line("Using HIS file instead.")
                                 : "");
      EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
      EXPECT_EQ(SHAREDMEM.attached, 1);
    }
    shmid_ds info{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_nattch, 1u);  // the reader keeps watching the space

    const int32_t fallback = fallback_descriptor(kLu);
    ASSERT_GE(fallback, 0);
    EXPECT_FALSE(writable(fallback));

    record_set(id, kBytes, 1024, &a_file);
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("fetch " + std::to_string(round) + " after the set came back");
      status = -1;
      CaptureStdout();
      const std::vector<int16_t> got = fetch(kLu, r.luh, status);
      EXPECT_EQ(GetCapturedStdout(), "");
      EXPECT_EQ(got, values(live_value, 11));
      EXPECT_EQ(status, 0);
      EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 1);
    }

    Opened c = close(kLu, r.luh);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(fallback_descriptor(kLu), -1);
    EXPECT_EQ(::fcntl(fallback, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    purge();
  }
}

// A HAC of another set between a reader's check of the marker and its attach: the space records
// that set (or no set, while the HAC replaces the image) by the time the reader has attached it.
// The reader checks the set on the space it attached, lets it go, says that the memory is not
// usable and reads its his_file.
TEST_F(FileSets, AReaderChecksTheSetOnTheSpaceItHasAttached) {
  struct stat a_file {};
  struct stat b_file {};
  ASSERT_NO_FATAL_FAILURE(make_two_sets(a_file, b_file));
  constexpr std::size_t kBytes = 4096;
  for (const struct stat* at_attach : std::initializer_list<const struct stat*>{&b_file, nullptr}) {
    SCOPED_TRACE(at_attach != nullptr ? "another set" : "no set");
    const int id = shmget(ftok(kKeyPath.c_str(), 'Y'), kBytes, IPC_CREAT | IPC_EXCL | 0660);
    ASSERT_GE(id, 0);
    record_set(id, kBytes, 1024, &a_file);
    const int64_t pair = live_pair(id);
    histfixture::write_text(path("a.shm"), std::to_string(pair) + "\n");
    bool hac_came = false;
    before_next_attach = [&] {
      record_set(id, kBytes, 1024, at_attach);
      hac_came = true;
    };
    Opened r = open(path("a.his"), "RO  ");
    before_next_attach = nullptr;
    EXPECT_TRUE(hac_came);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, terminal_line("Using Shared Memory Segment:" + pair_18(pair)) +
                         terminal_line("Shared Memory Segment:" + pair_18(pair) + " NOT useable.") +
                         terminal_line("Using HIS file instead."));
    EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
    EXPECT_EQ(SHAREDMEM.attached, 0);
    shmid_ds info{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_nattch, 0u);
    ASSERT_GE(r.luh, 0);
    int32_t status = -1;
    EXPECT_EQ(fetch(kLu, r.luh, status), values(file_value, 11));
    EXPECT_EQ(status, 0);
    close(kLu, r.luh);
    purge();
  }
}

// A space whose main segment is a full 256 MiB one has an extra segment, named by the marker's
// high half; it counts only when it is that space's own (the same key file, the extra letter).
// A high half naming another program's segment makes the marker stale: a reader of a histogram
// past the seam gets the his_file's channels, never that program's bytes.  The space's own extra
// segment is read.
TEST_F(FileSets, AnExtraIdOtherThanTheSpacesOwnMakesTheMarkerStale) {
  constexpr int64_t k256M = 268435456;
  constexpr int64_t kSeamHalfWords = 134217728;
  Directory d;
  Histogram h;
  h.id = 5;
  h.lowest = {0, 0, 0, 0};
  h.highest = {99, 0, 0, 0};
  h.offset = kSeamHalfWords;  // its first channel is half-word 1 of the extra segment
  d.histograms = {h};
  histfixture::write_file(path("a.drr"), histfixture::drr_bytes(d));
  {
    const int fd = ::open(path("a.his").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> tail = histfixture::his_bytes(
        512, [](int64_t k) { return file_value(k + kSeamHalfWords); });
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 2 * kSeamHalfWords),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  const int main_id = shmget(ftok(kKeyPath.c_str(), 'Y'), k256M, IPC_CREAT | IPC_EXCL | 0660);
  ASSERT_GE(main_id, 0);
  const key_t extra_key = ftok(kKeyPath.c_str(), 'X');
  if (const int left = shmget(extra_key, 0, 0); left != -1) shmctl(left, IPC_RMID, nullptr);
  const std::vector<int16_t> theirs(2048, 0x7777);
  histfixture::SegmentOfARunningProcess foreign(IPC_PRIVATE, 4096, 0600);
  ASSERT_GE(foreign.id(), 0);
  {
    void* at = shmat(foreign.id(), nullptr, 0);
    ASSERT_NE(at, reinterpret_cast<void*>(-1));
    std::memcpy(at, theirs.data(), 4096);
    shmdt(at);
  }
  const int64_t stale = segment_pair(main_id, foreign.id());
  histfixture::write_text(path("a.shm"), std::to_string(stale) + "\n");
  Opened r = open(path("a.his"), "RO  ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, terminal_line("Shared Memory Segment:" + pair_18(stale) + " NOT useable.") +
                       terminal_line("Using HIS file instead."));
  EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
  int32_t status = -1;
  EXPECT_EQ(fetch(kLu, r.luh, status), values(file_value, kSeamHalfWords + 1));
  EXPECT_EQ(status, 0);
  close(kLu, r.luh);
  Opened w = open(path("a.his"), "RW  ");
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.out, "");
  close(kLu, w.luh);

  const int extra_id = shmget(extra_key, 4096, IPC_CREAT | IPC_EXCL | 0660);
  ASSERT_GE(extra_id, 0);
  {
    auto* at = static_cast<int16_t*>(shmat(extra_id, nullptr, 0));
    ASSERT_NE(at, reinterpret_cast<int16_t*>(-1));
    for (int64_t j = 1; j <= 2048; ++j) {
      at[j - 1] = static_cast<int16_t>(live_value(kSeamHalfWords + j));
    }
    shmdt(at);
  }
  const int64_t own = segment_pair(main_id, extra_id);
  histfixture::write_text(path("a.shm"), std::to_string(own) + "\n");
  Opened live = open(path("a.his"), "RO  ");
  EXPECT_EQ(live.status, 0);
  EXPECT_EQ(live.out, terminal_line("Using Shared Memory Segment:" + pair_18(own)));
  EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 1);
  status = -1;
  EXPECT_EQ(fetch(kLu, live.luh, status), values(live_value, kSeamHalfWords + 1));
  EXPECT_EQ(status, 0);
  close(kLu, live.luh);
  shmctl(extra_id, IPC_RMID, nullptr);
}

// Runs body in a child process: true when the child ends with status 0 within a bound far above
// what the call takes, false when it is still waiting then (it is killed).
bool ends_without_waiting(const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body() ? 0 : 1);
  if (child < 0) return false;
  for (int tenths = 0; tenths < 300; ++tenths) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ::usleep(100000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return false;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binds a UNIX socket at path and closes it again: the name stays, and no open gets through it.
bool make_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A marker that is no plain file (a FIFO, which would keep an open waiting for a writer; a
// directory; a socket, which does not open at all) is stale and never waited on: a writer and
// the scan program's open at HAC open the files without a line, a reader says the memory is not
// usable (no number read: 0) and reads the his_file, and the unit's pair is left as it was.
TEST_F(FileSets, AMarkerThatIsNoPlainFileIsStaleAndNeverWaitedOn) {
  make_set("a.his", "a.drr");
  const std::array<char, 4> read_write{'R', 'W', ' ', ' '};
  for (const char* kind : {"fifo", "directory", "socket"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(path("a.shm"));
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(path("a.shm").c_str(), 0644), 0);
    } else if (std::string(kind) == "socket") {
      ASSERT_TRUE(make_socket(path("a.shm")));
    } else {
      fs::create_directory(path("a.shm"));
    }
    const auto opens = [&](const std::array<char, 4>& how) {
      return [&, how] {
        int32_t luh = -1;
        int32_t status = -1;
        tallyfiles(open_mode, histfixture::name_field(path("a.his")), kLu, luh, how, status);
        return status == 0 && luh >= 0;
      };
    };
    ASSERT_TRUE(ends_without_waiting(opens(read_write)));
    ASSERT_TRUE(ends_without_waiting(opens(rw)));

    SHAREDMEM.pairs[kLu - 1] = 77;
    Opened w = open(path("a.his"), "RW  ");
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "");
    EXPECT_TRUE(w.luh >= 0 && writable(w.luh));
    EXPECT_EQ(SHAREDMEM.pairs[kLu - 1], 77);
    close(kLu, w.luh);
    const Opened hac = open_at_hac();
    EXPECT_EQ(hac.status, 0);
    EXPECT_EQ(hac.out, "");
    close(kLu, hac.luh);
    Opened r = open(path("a.his"), "RO  ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, terminal_line("Shared Memory Segment:" + pair_18(0) + " NOT useable.") +
                         terminal_line("Using HIS file instead."));
    EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
    int32_t status = -1;
    EXPECT_EQ(fetch(kLu, r.luh, status), values(file_value, 11));
    EXPECT_EQ(status, 0);
    close(kLu, r.luh);
  }
  fs::remove_all(path("a.shm"));
}

// A marker this process may not read (vekhist's, left 0600 under a umask of 077) is there all
// the same: a writer of the group, who may write the his_file, is refused as by a marker that
// holds no number, and a reader says the memory is not usable and reads the his_file.  Root
// reads every file, so the opens run in a child that acts as user and group nobody (a user
// other than root takes the read permission from its own marker instead).
TEST_F(FileSets, AMarkerThatMayNotBeReadRefusesAWriter) {
  constexpr uid_t kNobody = 65534;
  make_set("a.his", "a.drr");
  const int id = make_live_segment();
  histfixture::write_text(path("a.shm"), " " + std::to_string(live_pair(id)) + "\n");
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path("a.shm").c_str(), root ? 0600 : 0), 0);
  ASSERT_EQ(::chmod(path("a.drr").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(path("a.his").c_str(), 0660), 0);
  if (root) {
    ASSERT_EQ(::chown(path("a.his").c_str(), 0, kNobody), 0);
  }
  const int out = ::open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);

  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out, 1);
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                 ::setuid(kNobody) != 0)) {
      ::_exit(3);
    }
    // A private temporary directory keeps the other user out: nothing to test then.
    if (::access(path("a.his").c_str(), R_OK | W_OK) != 0) ::_exit(2);
    const std::array<char, 4> read_write{'R', 'W', ' ', ' '};
    int32_t luh = -7;
    int32_t status = -7;
    tallyfiles(open_mode, histfixture::name_field(path("a.his")), kLu, luh, read_write, status);
    const bool writer_refused = status == 1 && luh == -1 && !rt::unit_connected(kLu);
    // Nor does the scan program's own HAC go on over a marker it may not read: another user's
    // scan program may hold the set under it.
    luh = -7;
    status = -7;
    tallyfiles_hac(histfixture::name_field(path("a.his")), kLu, luh, status);
    const bool hac_refused = status == 1 && luh == -1 && !rt::unit_connected(kLu);
    luh = -7;
    status = -7;
    tallyfiles(open_mode, histfixture::name_field(path("a.his")), kLu, luh, rw, status);
    int32_t fetched = -1;
    const bool reader_on_file = status == 0 && luh >= 0 && SHAREDMEM.flags[kLu - 1] == 0 &&
                                SHAREDMEM.attached == 0 && SHAREDMEM.pairs[kLu - 1] == 0 &&
                                fetch(kLu, luh, fetched) == values(file_value, 11) &&
                                fetched == 0;
    std::fflush(stdout);
    ::_exit(writer_refused && hac_refused && reader_on_file ? 0 : 1);
  }
  ::close(out);
  ASSERT_GT(child, 0);
  int waited = 0;
  ASSERT_EQ(::waitpid(child, &waited, 0), child);
  ASSERT_TRUE(WIFEXITED(waited));
  if (WEXITSTATUS(waited) == 2) GTEST_SKIP() << "user nobody cannot reach " << dir;
  EXPECT_EQ(WEXITSTATUS(waited), 0);
  std::string name(path("a.his"));
  name.resize(80, ' ');
  const std::string refused =
      terminal_line(" The file named:" + name) +
      terminal_line(" is open for scanning, so writing  to it from DORV is not allowed");
  EXPECT_EQ(file_text(path("out")),
            refused + refused +
                terminal_line("Shared Memory Segment:" + pair_18(0) + " NOT useable.") +
                terminal_line("Using HIS file instead."));
}

// Both readers of a marker's number, the file-set open and the scan program's search for the set
// of a left segment, take it from one routine: the first line, read no further than a marker's
// length (a longer line is cut there), blanks in front, an optional '+', the number, then a
// blank, ',', '/' or the line's end.  The open leaves the number in the unit's pair (0 for none).
TEST_F(FileSets, AMarkersNumberIsItsFirstLineRead) {
  make_set("a.his", "a.drr");
  const struct {
    std::string text;
    std::optional<int64_t> number;
  } cases[] = {
      {" 12\n", 12},
      {"   -4294967295\n", -4294967295},
      {"+7\n", 7},
      {"007\n", 7},
      {"12,\n", 12},
      {"12/\n", 12},
      {"12 34\n", 12},
      {" 5", 5},
      {" 5" + std::string(300, ' ') + "x\n", 5},
      {std::string(255, ' ') + "5\n", 5},
      {std::string(256, ' ') + "5\n", std::nullopt},
      {"\n2\n", std::nullopt},
      {" 3abc\n", std::nullopt},
      {"", std::nullopt},
      {"+-5\n", std::nullopt},
      {"- 5\n", std::nullopt},
      {"99999999999999999999\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("marker \"" + c.text + "\"");
    histfixture::write_text(path("a.shm"), c.text);
    MarkerFile found = MarkerFile::absent;
    const int fd = open_marker_file(path("a.shm"), found);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(found, MarkerFile::opened);
    int64_t pair = -99;
    EXPECT_EQ(read_marker(fd, pair), c.number.has_value());
    EXPECT_EQ(pair, c.number.value_or(-99));
    ::close(fd);

    Opened r = open(path("a.his"), "RO  ");
    EXPECT_EQ(SHAREDMEM.pairs[kLu - 1], c.number.value_or(0));
    close(kLu, r.luh);
  }
}

// A huge marker (a sparse file whose first line never ends) is read no further than a marker's
// length: its first line, cut there, holds no number, so a reader uses the his_file at once and
// a writer is refused, as for any marker whose line holds no number.
TEST_F(FileSets, AHugeMarkerIsReadNoFurtherThanAMarkersLength) {
  make_set("a.his", "a.drr");
  histfixture::write_text(path("a.shm"), " 12");
  const int fd = ::open(path("a.shm").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const bool huge = ::ftruncate(fd, off_t{1} << 40) == 0 || ::ftruncate(fd, off_t{1} << 36) == 0;
  ::close(fd);
  ASSERT_TRUE(huge);
  const auto opens = [&](const char* how, int32_t expected) {
    return [&, how, expected] {
      std::array<char, 4> rw_field;
      std::memcpy(rw_field.data(), how, 4);
      int32_t luh = -7;
      int32_t status = -7;
      tallyfiles(open_mode, histfixture::name_field(path("a.his")), kLu, luh, rw_field, status);
      return status == expected && (expected == 0) == (luh >= 0);
    };
  };
  ASSERT_TRUE(ends_without_waiting(opens("RO  ", 0)));
  ASSERT_TRUE(ends_without_waiting(opens("RW  ", 1)));
  Opened r = open(path("a.his"), "RO  ");
  EXPECT_EQ(r.out, terminal_line("Shared Memory Segment:" + pair_18(0) + " NOT useable.") +
                       terminal_line("Using HIS file instead."));
  int32_t status = -1;
  EXPECT_EQ(fetch(kLu, r.luh, status), values(file_value, 11));
  close(kLu, r.luh);
}

// A his_file or drr_file that is a FIFO would keep an open waiting for a writer for ever: the
// open gives its error at once instead (the data file's as the system's text for an illegal
// seek, the directory's as an open failure of the run time), for readers and writers alike.
TEST_F(FileSets, AFifoAsDataOrDirectoryFileFailsAtOnce) {
  for (const bool fifo_data : {true, false}) {
    SCOPED_TRACE(fifo_data ? "his_file a FIFO" : "drr_file a FIFO");
    fs::remove_all(path("a.his"));
    fs::remove_all(path("a.drr"));
    make_set(fifo_data ? "" : "a.his", fifo_data ? "a.drr" : "");
    ASSERT_EQ(::mkfifo(path(fifo_data ? "a.his" : "a.drr").c_str(), 0666), 0);
    for (const char* how : {"RO  ", "RW  "}) {
      SCOPED_TRACE(how);
      ASSERT_TRUE(ends_without_waiting([&] {
        std::array<char, 4> rw_field;
        std::memcpy(rw_field.data(), how, 4);
        int32_t luh = -7;
        int32_t status = -7;
        tallyfiles(open_mode, histfixture::name_field(path("a.his")), kLu, luh, rw_field, status);
        return fifo_data ? status == 0 && luh == -1 : status == 1 && luh >= 0;
      }));
      Opened r = open(path("a.his"), how);
      if (fifo_data) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.luh, -1);
        EXPECT_EQ(r.out, stat_line("SYSERRNO  29 :: " + std::string(std::strerror(ESPIPE))));
        EXPECT_TRUE(rt::unit_connected(kLu));
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_GE(r.luh, 0);
        EXPECT_EQ(r.out, rtl_line(30, "Open failure") +
                             terminal_line("ERROR TRYING TO OPEN DRR-FILE - ZSTAT =      1E"));
        EXPECT_FALSE(rt::unit_connected(kLu));
      }
      close(kLu, r.luh);
    }
  }
  // The primitives themselves keep only plain files.
  ASSERT_TRUE(ends_without_waiting([&] {
    bool right = true;
    for (auto* open_file : {&his_openro_, &his_openrw_, &sys_openro_, &sys_openrw_}) {
      int32_t fd = -7;
      errno = 0;
      open_file(path("a.drr").c_str(), fd);
      right = right && fd == -1 && errno == ESPIPE;
      errno = 0;
      open_file(dir.c_str(), fd);
      right = right && fd == -1 && errno == EISDIR;
    }
    return right;
  }));
}

TEST_F(FileSets, LiveMarkerReadOnlyReadsTheSegment) {
  make_set("a.his", "a.drr");
  make_set("b.his", "b.drr");
  const int id = make_live_segment();
  const int64_t pair = live_pair(id);
  // Blanks in front, as the marker format allows.
  histfixture::write_text(path("a.shm"), "   " + std::to_string(pair) + "\n");
  histfixture::write_text(path("b.shm"), std::to_string(pair) + "\n");

  Opened r = open(path("a.his"), "RO  ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.luh, -1);
  EXPECT_EQ(r.out, terminal_line("Using Shared Memory Segment:" + pair_18(pair)));
  EXPECT_EQ(SHAREDMEM.pairs[kLu - 1], pair);
  EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 1);
  EXPECT_EQ(SHAREDMEM.attached, 1);
  EXPECT_TRUE(rt::unit_connected(kLu));
  shmid_ds info{};
  shmctl(id, IPC_STAT, &info);
  EXPECT_EQ(info.shm_nattch, 1u);

  // The reader takes the channels from the live segment, not from the file.
  int32_t status = -1;
  EXPECT_EQ(fetch(kLu, r.luh, status), values(live_value, 11));
  EXPECT_EQ(status, 0);

  // A second live set in the same process is refused.
  Opened second = open(path("b.his"), "RO  ", kOther);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.luh, -1);
  std::string name(path("b.his"));
  name.resize(80, ' ');
  EXPECT_EQ(second.out,
            terminal_line(" The file named:" + name) +
                terminal_line(" is open for scanning and shared memory is already in use."));
  EXPECT_FALSE(rt::unit_connected(kOther));

  Opened c = close(kLu, r.luh);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(SHAREDMEM.pairs[kLu - 1], 0);
  EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
  EXPECT_EQ(SHAREDMEM.attached, 0);
  shmctl(id, IPC_STAT, &info);
  EXPECT_EQ(info.shm_nattch, 0u);

  // With the first set closed the second one opens on the memory.
  Opened again = open(path("b.his"), "RO  ", kOther);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(SHAREDMEM.flags[kOther - 1], 1);
  close(kOther, again.luh);
}

// A marker holding a plain positive id (0 in the high half) names the main segment alone: the
// space is that segment, and no segment 0 is looked at or attached beside it.
TEST_F(FileSets, APlainIdInTheMarkerNamesNoExtraSegment) {
  make_set("a.his", "a.drr");
  const int id = make_live_segment();
  histfixture::write_text(path("a.shm"), std::to_string(id) + "\n");
  Opened r = open(path("a.his"), "RO  ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.luh, -1);
  EXPECT_EQ(r.out, terminal_line("Using Shared Memory Segment:" + pair_18(id)));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 1);
  EXPECT_EQ(hisspace_bytes(), 1024);
  int32_t status = -1;
  EXPECT_EQ(fetch(kLu, r.luh, status), values(live_value, 11));
  EXPECT_EQ(status, 0);
  close(kLu, r.luh);
}

TEST_F(FileSets, TallyviewOpensReadOnly) {
  make_set("a.his", "a.drr");
  const int id = make_live_segment();
  histfixture::write_text(path("a.shm"), std::to_string(live_pair(id)) + "\n");
  int32_t luh = -7;
  int32_t status = -7;
  CaptureStdout();
  tallyview(histfixture::name_field(path("a.his")), luh, kLu, status);
  EXPECT_EQ(GetCapturedStdout(),
            terminal_line("Using Shared Memory Segment:" + pair_18(live_pair(id))));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 1);
  close(kLu, luh);
}

TEST_F(FileSets, RemovedSegmentsFallBackToTheFile) {
  make_set("a.his", "a.drr");
  const int id = make_live_segment();
  purge();  // the scan program is gone, its marker left behind
  const int64_t pair = live_pair(id);
  histfixture::write_text(path("a.shm"), std::to_string(pair) + "\n");
  Opened r = open(path("a.his"), "RO  ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, terminal_line("Using Shared Memory Segment:" + pair_18(pair)) +
                       terminal_line("Shared Memory Segment:" + pair_18(pair) + " NOT useable.") +
                       terminal_line("Using HIS file instead."));
  EXPECT_EQ(r.err, "\nshm_open - get info Base: " + std::string(std::strerror(EINVAL)) + "\n");
  EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
  EXPECT_EQ(SHAREDMEM.attached, 0);
  ASSERT_GE(r.luh, 0);
  int32_t status = -1;
  EXPECT_EQ(fetch(kLu, r.luh, status), values(file_value, 11));
}

TEST_F(FileSets, UnreadableMarkerAttachesNothing) {
  make_set("a.his", "a.drr");
  for (const char* text : {"junk\n", "", "\n", "12x\n", "+-5\n", "99999999999999999999\n"}) {
    histfixture::write_text(path("a.shm"), text);
    Opened r = open(path("a.his"), "RO  ");
    EXPECT_EQ(r.status, 0) << text;
    EXPECT_EQ(r.out, terminal_line("Shared Memory Segment:" + pair_18(0) + " NOT useable.") +
                         terminal_line("Using HIS file instead."))
        << text;
    EXPECT_EQ(r.err, "") << text;
    EXPECT_EQ(SHAREDMEM.attached, 0);
    EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
    EXPECT_GE(r.luh, 0);
    close(kLu, r.luh);
    Opened w = open(path("a.his"), "RW  ");
    EXPECT_EQ(w.status, 1) << text;
    EXPECT_EQ(w.luh, -1);
  }
}

TEST_F(FileSets, MissingFilesAreReported) {
  make_set("", "a.drr");
  Opened no_data = open(path("a.his"), "RO  ");
  EXPECT_EQ(no_data.status, 0);
  EXPECT_EQ(no_data.luh, -1);
  EXPECT_EQ(no_data.out, stat_line("SYSERRNO   2 :: " + std::string(std::strerror(ENOENT))));
  EXPECT_TRUE(rt::unit_connected(kLu));
  rt::unit_close(kLu);

  make_set("c.his", "");
  Opened no_drr = open(path("c.his"), "RO  ");
  EXPECT_EQ(no_drr.status, 1);
  EXPECT_GE(no_drr.luh, 0);  // what was opened before stays so
  EXPECT_EQ(no_drr.out, rtl_line(29, "File not found") +
                            terminal_line("ERROR TRYING TO OPEN DRR-FILE - ZSTAT =      1D"));
}

TEST_F(FileSets, AFailedDetachStillClearsTheFlags) {
  SHAREDMEM.flags[kLu - 1] = 1;
  SHAREDMEM.attached = 1;
  SHAREDMEM.pairs[kLu - 1] = 42;
  Opened c = close(kLu, -1);
  EXPECT_EQ(c.status, -1);
  EXPECT_EQ(c.err, "\nshm_close_: " + std::string(std::strerror(EINVAL)) + "\n");
  EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
  EXPECT_EQ(SHAREDMEM.attached, 0);
  EXPECT_EQ(SHAREDMEM.pairs[kLu - 1], 42);
}

TEST_F(FileSets, FaultnotePostsOnlyFailures) {
  std::array<char, 40> text;
  text.fill(' ');
  std::memcpy(text.data(), "I/O ERROR READING IN DATA", 25);
  CaptureStdout();
  faultnote(0, text);
  faultnote(4, text);
  EXPECT_EQ(GetCapturedStdout(), terminal_line("I/O ERROR READING IN DATA"));
}

TEST_F(FileSets, PrimitivesReportWhatMoved) {
  histfixture::write_file(path("p.his"), std::vector<uint8_t>{1, 2, 3, 4, 5});
  int32_t fd = -1;
  his_openrw_(path("p.his").c_str(), fd);
  ASSERT_GE(fd, 0);
  descriptors.push_back(fd);
  uint8_t buf[8] = {};
  int32_t moved = -5;
  int32_t status = -5;
  his_read_(fd, buf, 3, 8, moved, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(buf[0], 4);
  moved = -5;
  his_read_(fd, buf, 5, 8, moved, status);
  EXPECT_EQ(status, 999);
  EXPECT_EQ(moved, -5);
  his_read_(fd, buf, -1, 8, moved, status);
  EXPECT_EQ(status, EINVAL);
  const uint8_t put[2] = {9, 9};
  his_write_(fd, put, 7, 2, moved, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(histfixture::read_file(path("p.his")),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 9, 9}));
  his_read_(-1, buf, 0, 1, moved, status);
  EXPECT_EQ(status, EBADF);

  int32_t ro = -1;
  his_openro_(path("p.his").c_str(), ro);
  descriptors.push_back(ro);
  his_write_(ro, put, 0, 2, moved, status);
  EXPECT_EQ(status, EBADF);
  int32_t none = 0;
  sys_openro_(path("absent").c_str(), none);
  EXPECT_EQ(none, -1);

  int32_t made = -1;
  sys_create_(path("p.his").c_str(), made);
  ASSERT_GE(made, 0);
  descriptors.push_back(made);
  EXPECT_EQ(fs::file_size(path("p.his")), 0u);  // emptied
  his_write_(made, put, 0, 2, moved, status);
  EXPECT_EQ(status, 0);
  his_read_(made, buf, 0, 2, moved, status);  // and readable
  EXPECT_EQ(status, 0);
  EXPECT_EQ(buf[0], 9);
}

}  // namespace

namespace {

int32_t new_value(int64_t k) { return static_cast<int32_t>(3000 + k); }

// Writes half-words 1 to 512 of segment id with value and records in its last 32 bytes that it
// holds file's set (no set when file is null), through an attachment of its own, as the scan
// program does.  Plain system calls only: a signal handler calls it too.  False when it cannot
// attach.
bool fill_space(int id, std::size_t bytes, int32_t (*value)(int64_t), const struct stat* file) {
  void* at = shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) return false;
  auto* space = static_cast<int16_t*>(at);
  for (int k = 1; k <= 512; ++k) space[k - 1] = static_cast<int16_t>(value(k));
  uint8_t record[32] = {'H', 'I', 'S', 'S', 'E', 'T', '0', '1'};
  const uint64_t words[3] = {1024, file ? static_cast<uint64_t>(file->st_dev) : 0,
                             file ? static_cast<uint64_t>(file->st_ino) : 0};
  for (int w = 0; w < 3; ++w) {
    for (int k = 0; k < 8; ++k) record[8 + 8 * w + k] = static_cast<uint8_t>(words[w] >> (8 * k));
  }
  std::memcpy(static_cast<uint8_t*>(at) + bytes - 32, record, sizeof record);
  shmdt(at);
  return true;
}

// A new space under the histogram key of bytes bytes, filled by fill_space; its id.
int space_holding(std::size_t bytes, int32_t (*value)(int64_t), const struct stat* file) {
  const int id = shmget(ftok(kKeyPath.c_str(), 'Y'), bytes, IPC_CREAT | IPC_EXCL | 0660);
  EXPECT_GE(id, 0);
  if (id >= 0) {
    EXPECT_TRUE(fill_space(id, bytes, value, file));
  }
  return id;
}

}  // namespace

// The scan program removes the space that a reader has attached (a new scan program wrote back
// the space its killed predecessor left, or it ended), having marked it as holding no set first
// or not.  No scan program writes that space any more: the reader never takes its frozen counts.
// Its next fetch lets it go and reads the set where it is now: the new space that the marker
// names when that holds the set, without a line; else the his_file, saying once that the memory
// is not usable.
struct Removal {
  const char* name;
  bool marked_no_set;  // the space records no set before its removal
  bool new_space;      // a new space holds the set and the marker names it
};

class RemovedSpace : public FileSets, public ::testing::WithParamInterface<Removal> {};

TEST_P(RemovedSpace, IsLetGoAndTheSetReadWhereItIsNow) {
  const Removal removal = GetParam();
  struct stat a_file {};
  struct stat b_file {};
  ASSERT_NO_FATAL_FAILURE(make_two_sets(a_file, b_file));
  constexpr std::size_t kBytes = 4096;
  const int old_id = space_holding(kBytes, live_value, &a_file);
  ASSERT_GE(old_id, 0);
  const int64_t old_pair = live_pair(old_id);
  histfixture::write_text(path("a.shm"), std::to_string(old_pair) + "\n");
  Opened r = open(path("a.his"), "RO  ");
  ASSERT_EQ(SHAREDMEM.flags[kLu - 1], 1);
  int32_t status = -1;
  EXPECT_EQ(fetch(kLu, r.luh, status), values(live_value, 11));

  if (removal.marked_no_set) {
    ASSERT_TRUE(fill_space(old_id, kBytes, live_value, nullptr));
  }
  ASSERT_EQ(shmctl(old_id, IPC_RMID, nullptr), 0);
  int new_id = -1;
  if (removal.new_space) {
    new_id = space_holding(kBytes, new_value, &a_file);
    ASSERT_GE(new_id, 0);
    histfixture::write_text(path("a.shm"), std::to_string(live_pair(new_id)) + "\n");
  } else {
    fs::remove(path("a.shm"));
  }

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("fetch " + std::to_string(round) + " after the removal");
    status = -1;
    CaptureStdout();
    const std::vector<int16_t> got = fetch(kLu, r.luh, status);
    const std::string said = GetCapturedStdout();
    EXPECT_EQ(status, 0);
    if (removal.new_space) {
      EXPECT_EQ(got, values(new_value, 11));
      EXPECT_EQ(said, "");
      EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 1);
      EXPECT_EQ(SHAREDMEM.pairs[kLu - 1], live_pair(new_id));
    } else {
      EXPECT_EQ(got, values(file_value, 11));
      EXPECT_EQ(said, round == 1 ? terminal_line("Shared Memory Segment:" + pair_18(old_pair) +
                                                 " NOT useable.") +
                                       terminal_line("Using HIS file instead.")
                                 : "");
      EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
    }
  }
  // The reader let the removed space go: the system has deleted it.
  shmid_ds info{};
  EXPECT_EQ(shmctl(old_id, IPC_STAT, &info), -1);
  close(kLu, r.luh);
  if (new_id >= 0) {
    ASSERT_EQ(shmctl(new_id, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_nattch, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemovedSpace,
    ::testing::Values(Removal{"MarkedNoSetThenANewSpace", true, true},
                      Removal{"StillRecordingTheSetThenANewSpace", false, true},
                      Removal{"MarkedNoSetAndNoMarker", true, false},
                      Removal{"StillRecordingTheSetAndNoMarker", false, false}),
    [](const ::testing::TestParamInfo<Removal>& info) { return std::string(info.param.name); });

// An open of a unit that an earlier open left open (no close between) starts the unit afresh:
// whatever the earlier open held (the space attached, live or not, the his_file kept for it, or
// nothing of shared memory) is let go, and the unit gives what it gives in a new process.  Here
// set c has no his_file: a fetch fails on the missing file, as a new process's does, never
// reading the earlier set's file.
TEST_F(FileSets, AnOpenWithoutACloseStartsTheUnitAfresh) {
  struct stat a_file {};
  struct stat b_file {};
  ASSERT_NO_FATAL_FAILURE(make_two_sets(a_file, b_file));
  make_set("", "c.drr");
  constexpr std::size_t kBytes = 4096;
  const std::string no_file = stat_line("SYSERRNO   2 :: " + std::string(std::strerror(ENOENT)));
  char bufi_error[64];
  std::snprintf(bufi_error, sizeof bufi_error, " BUFI ERROR - STAT =%8d\n", EBADF);
  const std::string fetch_fails =
      stat_line("SYSERRNO   9 :: " + std::string(std::strerror(EBADF))) + bufi_error;
  enum class Before { live, off_the_memory, from_files };
  for (Before before : {Before::live, Before::off_the_memory, Before::from_files}) {
    SCOPED_TRACE(before == Before::live             ? "live on shared memory"
                 : before == Before::off_the_memory ? "off the memory"
                                                    : "from its files");
    int id = -1;
    if (before != Before::from_files) {
      id = space_holding(kBytes, live_value, &a_file);
      ASSERT_GE(id, 0);
      histfixture::write_text(path("a.shm"), std::to_string(live_pair(id)) + "\n");
    }
    Opened first = open(path("a.his"), "RO  ");
    int32_t status = -1;
    fetch(kLu, first.luh, status);
    if (before == Before::off_the_memory) {
      ASSERT_TRUE(fill_space(id, kBytes, live_value, &b_file));
      CaptureStdout();
      EXPECT_EQ(fetch(kLu, first.luh, status), values(file_value, 11));
      GetCapturedStdout();
      ASSERT_GE(fallback_descriptor(kLu), 0);
    }

    Opened again = open(path("c.his"), "RO  ");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.luh, -1);
    EXPECT_EQ(again.out, no_file);
    EXPECT_EQ(SHAREDMEM.flags[kLu - 1], 0);
    EXPECT_EQ(SHAREDMEM.attached, 0);
    EXPECT_EQ(fallback_descriptor(kLu), -1);
    if (id >= 0) {
      shmid_ds info{};
      ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
      EXPECT_EQ(info.shm_nattch, 0u);
    }
    status = -1;
    CaptureStdout();
    const std::vector<int16_t> got = fetch(kLu, again.luh, status);
    EXPECT_EQ(GetCapturedStdout(), fetch_fails);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(got, std::vector<int16_t>(4, 0));
    close(kLu, again.luh);
    if (first.luh >= 0) close(kLu, first.luh);
    fs::remove(path("a.shm"));
    purge();
  }
}

// A set opened read-only on shared memory is attached for reading only: every routine of the
// library that writes the space refuses, with -1 and the system's report on standard error,
// and the live counts stay as the scan program left them.
TEST_F(FileSets, AReadOnlyAttachmentRefusesEveryWrite) {
  struct stat a_file {};
  struct stat b_file {};
  ASSERT_NO_FATAL_FAILURE(make_two_sets(a_file, b_file));
  constexpr std::size_t kBytes = 4096;
  const int id = space_holding(kBytes, live_value, &a_file);
  ASSERT_GE(id, 0);
  histfixture::write_text(path("a.shm"), std::to_string(live_pair(id)) + "\n");
  Opened r = open(path("a.his"), "RO  ");
  ASSERT_EQ(SHAREDMEM.flags[kLu - 1], 1);
  const auto* seen = static_cast<const uint8_t*>(shmat(id, nullptr, SHM_RDONLY));
  ASSERT_NE(seen, reinterpret_cast<const uint8_t*>(-1));
  const std::vector<uint8_t> before(seen, seen + kBytes);

  const int16_t buffer[4] = {1, 2, 3, 4};
  const int his = ::open(path("a.his").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(his, 0);
  descriptors.push_back(his);
  const struct {
    const char* routine;
    std::function<int32_t()> write;
  } writers[] = {
      {"mem_write_hw_", [&] { return mem_write_hw_(buffer, 1, 4); }},
      {"mem_zot_hw_", [] { return mem_zot_hw_(1, 8); }},
      {"mem_zot_fw_", [] { return mem_zot_fw_(1, 4); }},
      {"mem_zero_hisspace_", [] { return mem_zero_hisspace_(-1); }},
      {"mem_add1_hw_", [] { return mem_add1_hw_(3); }},
      {"mem_add1_fw_", [] { return mem_add1_fw_(3); }},
      {"mem_addn_hw_", [] { return mem_addn_hw_(3, int16_t{5}); }},
      {"mem_addn_fw_", [] { return mem_addn_fw_(3, 5); }},
      {"mem_set_value_hw_", [] { return mem_set_value_hw_(3, 0); }},
      {"mem_set_value_fw_", [] { return mem_set_value_fw_(3, 0); }},
      {"mem_bufi_", [&] {
         int32_t status = 0;
         mem_bufi_(his, 0, 1, 512, status);
         return status == 1 ? -1 : status;
       }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.routine);
    CaptureStderr();
    EXPECT_EQ(writer.write(), -1);
    EXPECT_EQ(GetCapturedStderr(),
              std::string("\n") + writer.routine + ": " + std::strerror(EACCES) + "\n");
  }
  int64_t in_place = -1;
  EXPECT_EQ(hisspace_in_place(in_place), nullptr);
  EXPECT_EQ(in_place, 0);
  hisspace_hold_set(-1, 1024);
  EXPECT_EQ(std::vector<uint8_t>(seen, seen + kBytes), before);
  int32_t status = -1;
  EXPECT_EQ(fetch(kLu, r.luh, status), values(live_value, 11));
  shmdt(seen);
  close(kLu, r.luh);
}

namespace {

// What the step of a HAC landing in the middle of a reader's copy works on.
struct HacDuringCopy {
  int id = -1;
  std::size_t bytes = 0;
  const struct stat* other = nullptr;
  void* reader_page = nullptr;
  long page = 0;
  bool came = false;
} hac_during_copy;

// The reader's copy touches its first page, kept from it: the scan program replaces the image and
// records another set, then the reader may go on.
void hac_at_the_copy(int) {
  HacDuringCopy& hac = hac_during_copy;
  hac.came = fill_space(hac.id, hac.bytes, new_value, hac.other);
  ::mprotect(hac.reader_page, static_cast<std::size_t>(hac.page), PROT_READ);
}

}  // namespace

// A HAC of another set that lands while a reader copies channels out of the space, after the
// check before the copy: the check after the copy sees the other set, and the fetch reads the
// his_file instead, saying that the memory is not usable, never the other set's channels.
TEST_F(FileSets, AHacDuringAReadersCopyIsSeenByTheCheckAfterIt) {
  struct stat a_file {};
  struct stat b_file {};
  ASSERT_NO_FATAL_FAILURE(make_two_sets(a_file, b_file));
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t bytes = 3 * static_cast<std::size_t>(page);  // channels in the first page,
                                                                   // the record in the last
  const int id = space_holding(bytes, live_value, &a_file);
  ASSERT_GE(id, 0);
  const int64_t pair = live_pair(id);
  histfixture::write_text(path("a.shm"), std::to_string(pair) + "\n");
  Opened r = open(path("a.his"), "RO  ");
  ASSERT_EQ(SHAREDMEM.flags[kLu - 1], 1);
  ASSERT_NE(last_read_only_attach, nullptr);

  hac_during_copy = HacDuringCopy{id, bytes, &b_file, last_read_only_attach, page, false};
  struct sigaction step {};
  struct sigaction saved {};
  step.sa_handler = hac_at_the_copy;
  ASSERT_EQ(::sigaction(SIGSEGV, &step, &saved), 0);
  ASSERT_EQ(::mprotect(last_read_only_attach, static_cast<std::size_t>(page), PROT_NONE), 0);
  int32_t status = -1;
  CaptureStdout();
  const std::vector<int16_t> got = fetch(kLu, r.luh, status);
  const std::string said = GetCapturedStdout();
  ::sigaction(SIGSEGV, &saved, nullptr);
  EXPECT_TRUE(hac_during_copy.came);
  EXPECT_EQ(got, values(file_value, 11));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said, terminal_line("Shared Memory Segment:" + pair_18(pair) + " NOT useable.") +
                      terminal_line("Using HIS file instead."));
  close(kLu, r.luh);
}

namespace {

// Records in the record segment beside main segment id that it holds file's set (no set when
// file is null) in an image of image_bytes bytes, as documented: the set record, then the main
// segment's id.
void record_beside(int id, int64_t image_bytes, const struct stat* file) {
  const int beside = shmget(ftok(kKeyPath.c_str(), 'R'), 40, IPC_CREAT | 0660);
  ASSERT_GE(beside, 0);
  auto* at = static_cast<uint8_t*>(shmat(beside, nullptr, 0));
  ASSERT_NE(at, reinterpret_cast<uint8_t*>(-1));
  uint8_t record[40] = {'H', 'I', 'S', 'S', 'E', 'T', '0', '1'};
  const uint64_t words[3] = {static_cast<uint64_t>(image_bytes),
                             file ? static_cast<uint64_t>(file->st_dev) : 0,
                             file ? static_cast<uint64_t>(file->st_ino) : 0};
  for (int w = 0; w < 3; ++w) {
    for (int k = 0; k < 8; ++k) record[8 + 8 * w + k] = static_cast<uint8_t>(words[w] >> (8 * k));
  }
  for (int k = 0; k < 4; ++k) {
    record[32 + k] = static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * k));
  }
  std::memcpy(at, record, sizeof record);
  shmdt(at);
}

}  // namespace

// An image that fills the whole space leaves no room for the set record in it: the record stands
// in the record segment beside the space.  A reader of the set it records reads the space; once
// it records another set (or no set) the reader reads its his_file, and reads the space again
// when its set is back; a reader of another set never takes the space.
TEST_F(FileSets, AnImageThatFillsTheSpaceIsToldApartByTheRecordBesideIt) {
  struct stat a_file {};
  struct stat b_file {};
  ASSERT_NO_FATAL_FAILURE(make_two_sets(a_file, b_file));
  constexpr std::size_t kBytes = 4096;
  const int id = shmget(ftok(kKeyPath.c_str(), 'Y'), kBytes, IPC_CREAT | IPC_EXCL | 0660);
  ASSERT_GE(id, 0);
  auto* space = static_cast<int16_t*>(shmat(id, nullptr, 0));
  ASSERT_NE(space, reinterpret_cast<int16_t*>(-1));
  for (int k = 1; k <= 2048; ++k) space[k - 1] = static_cast<int16_t>(live_value(k));
  shmdt(space);
  ASSERT_NO_FATAL_FAILURE(record_beside(id, kBytes, &a_file));
  const int64_t pair = live_pair(id);
  histfixture::write_text(path("a.shm"), std::to_string(pair) + "\n");
  histfixture::write_text(path("b.shm"), std::to_string(pair) + "\n");

  Opened other = open(path("b.his"), "RO  ");
  EXPECT_EQ(other.out, terminal_line("Shared Memory Segment:" + pair_18(pair) + " NOT useable.") +
                           terminal_line("Using HIS file instead."));
  close(kLu, other.luh);

  Opened r = open(path("a.his"), "RO  ");
  ASSERT_EQ(SHAREDMEM.flags[kLu - 1], 1);
  int32_t status = -1;
  EXPECT_EQ(fetch(kLu, r.luh, status), values(live_value, 11));
  const struct {
    const char* what;
    const struct stat* held;
    bool live;
  } steps[] = {
      {"another set", &b_file, false}, {"no set", nullptr, false}, {"its set", &a_file, true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_NO_FATAL_FAILURE(record_beside(id, kBytes, step.held));
    status = -1;
    CaptureStdout();
    EXPECT_EQ(fetch(kLu, r.luh, status), values(step.live ? live_value : file_value, 11));
    GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(SHAREDMEM.flags[kLu - 1], step.live ? 1 : 0);
  }
  close(kLu, r.luh);
}

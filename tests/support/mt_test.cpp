// Tests of the tape primitives that need no drive: the name normaliser, the open routines, the
// transfer and request statuses on plain files, pipes and bad descriptors, the offset routines,
// the error report and the byte-pair swap.  The primitives on a (simulated) drive are tested in
// tests/sim/tape.

#include "support/mt.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

using std::string;

// The directories scratch_dir made, removed with everything in them when the test program ends;
// only by the process that made them, so that a child that exits leaves them to its parent.
struct ScratchDirs {
  // The process id is taken when the static object is built, so a child made by fork afterwards
  // inherits this value and sees a different getpid() when its own exit runs the destructor.
  const pid_t owner = getpid();
  std::vector<string> made;
  ~ScratchDirs() {
    if (getpid() != owner) return;
    for (const string& dir : made) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
};

// A fresh directory whose path has no capital letters (the open routines lower-case names).
string scratch_dir() {
  // A function-local static is built on the first call and destroyed after main returns, which is
  // when every directory recorded in made is removed.
  static ScratchDirs dirs;
  static int serial = 0;
  // The pid keeps concurrent test programs apart and the serial keeps calls in one program apart:
  // pid 4242 gets /tmp/vek-mt-4242-0, then /tmp/vek-mt-4242-1.
  const string dir = "/tmp/vek-mt-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  // Leftovers of an earlier process that had the same pid are cleared first; these overloads throw
  // on failure, which ends the test.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  dirs.made.push_back(dir);
  return dir;
}

void put_file(const string& path, const string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, so the bytes are on
  // disk before the caller opens the file; a failed open is not reported.
  std::ofstream(path, std::ios::binary) << bytes;
}

string file_text(const string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  // A file that cannot be opened inserts no characters, so the result is then the empty string.
  all << in.rdbuf();
  return all.str();
}

// --- casefix ---------------------------------------------------------------------------------

struct NameCase {
  const char* what;
  string name;     // the bytes before the NUL
  int32_t result;
  string after;    // the whole buffer afterwards, the NUL and what lies behind it included
};

// The buffer: the name, its NUL and a guard of '#' bytes that must never change.
std::vector<char> name_buffer(const string& name) {
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // Any write past the name's NUL lands in these eight bytes, and each case checks them
  // afterwards.
  buffer.insert(buffer.end(), 8, '#');
  return buffer;
}

TEST(Casefix, NormalisesTheNameInPlace) {
  // 5 + 95 = 100 bytes, so the cut at 80 falls inside the run of Q.
  const string upper100 = "/DEV/" + string(95, 'Q');   // 100 bytes, no blank
  const string lower80 = "/dev/" + string(75, 'q');
  // 5 + 80 = 85 bytes; the case below appends " X", so the blank sits at index 85, beyond the
  // 80-byte limit, and the blank decides the cut instead.
  const string upper85 = "/DEV/" + string(80, 'R');    // a blank after byte 85
  // In the 100-byte case only the first 80 bytes are lower-cased: index 80 becomes NUL, and the 19
  // capitals at indexes 81 to 99 and the old NUL behind them stay as they were.
  const std::vector<NameCase> cases = {
      {"already small", "/dev/st0", 8, string("/dev/st0\0", 9)},
      {"capitals", "/DEV/ST0", 8, string("/dev/st0\0", 9)},
      {"only A to Z change", "/Dev/@AZ[`az{\xC4\xE4_9", 17,
       string("/dev/@az[`az{\xC4\xE4_9\0", 18)},
      {"cut at the first blank; what follows stays", "/DEV/NST0 TAPE x", 9,
       string("/dev/nst0\0TAPE x\0", 17)},
      {"leading blank", " /DEV/ST0", 0, string("\0/DEV/ST0\0", 10)},
      {"empty", "", 0, string("\0", 1)},
      {"a tab is no blank", "/DEV/ST0\tX", 10, string("/dev/st0\tx\0", 11)},
      {"100 bytes are cut to 80", upper100, 80,
       lower80 + '\0' + string(19, 'Q') + '\0'},
      {"exactly 80 bytes", "/DEV/" + string(75, 'Q'), 80, lower80 + '\0'},
      {"a blank after byte 80 cuts there instead", upper85 + " X", 85,
       "/dev/" + string(80, 'r') + '\0' + "X" + '\0'},
  };
  for (const NameCase& c : cases) {
    // Both entry points take the same buffer and must give the same result and the same bytes.
    for (auto routine : {casefix, fcasefix_}) {
      SCOPED_TRACE(string(c.what) + (routine == casefix ? " (casefix)" : " (fcasefix_)"));
      std::vector<char> buffer = name_buffer(c.name);
      EXPECT_EQ(routine(buffer.data()), c.result);
      // The expected text covers the name's full length plus its NUL, so a byte left over after
      // the cut is checked as well.
      EXPECT_EQ(string(buffer.data(), c.after.size()), c.after);
      EXPECT_EQ(string(buffer.end() - 8, buffer.end()), string(8, '#'));
    }
  }
}

// --- open and close ------------------------------------------------------------------------

TEST(MtOpen, OpensForReadingAndWritingOrReadingOnly) {
  const string dir = scratch_dir();
  const string path = dir + "/tape";
  put_file(path, "abcdef");

  string name = path;
  // Upper-casing the whole path works only because scratch_dir makes paths without capitals, so
  // lower-casing must give back exactly the path that exists.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  name += " MORE";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // -7 is no value the routine returns, so an output it never set shows up as a failure.
  int32_t rw = -7;
  mt_openrw_(buffer.data(), rw);
  ASSERT_GE(rw, 0);
  EXPECT_STREQ(buffer.data(), path.c_str());  // lower-cased and cut in the caller's buffer
  // O_ACCMODE masks out the status flags, leaving only the read/write mode to compare.
  EXPECT_EQ(fcntl(rw, F_GETFL) & O_ACCMODE, O_RDWR);

  std::vector<char> plain(path.begin(), path.end());
  plain.push_back('\0');
  int32_t ro = -7;
  mt_openro_(plain.data(), ro);
  ASSERT_GE(ro, 0);
  EXPECT_EQ(fcntl(ro, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(file_text(path), "abcdef");  // opening truncates nothing

  mt_close_(rw);
  mt_close_(ro);
  // F_GETFD on a descriptor that is no longer open returns -1, which shows that mt_close_ really
  // closed both.
  EXPECT_EQ(fcntl(rw, F_GETFD), -1);
  EXPECT_EQ(fcntl(ro, F_GETFD), -1);
}

TEST(MtOpen, RefusedNamesGiveMinusOne) {
  const string dir = scratch_dir();
  const string missing = dir + "/st9";
  std::vector<char> name(missing.begin(), missing.end());
  name.push_back('\0');
  for (auto routine : {mt_openrw_, mt_openro_}) {
    int32_t fd = -7;
    routine(name.data(), fd);
    EXPECT_EQ(fd, -1);
    // The open routines do not create a missing file, so the refused name must still be absent
    // afterwards.
    EXPECT_FALSE(std::filesystem::exists(missing));  // nothing is created
  }

  // A name that begins with a blank reaches no system call: errno stays as it was.
  char blank_first[] = " /dev/null";
  char empty[] = "";
  for (char* n : {blank_first, empty}) {
    int32_t fd = -7;
    // A failing open of the empty name would set errno, so a 0 here shows that no system call was
    // made.
    errno = 0;
    mt_openrw_(n, fd);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, 0);
  }
}

// --- transfers -----------------------------------------------------------------------------

class Transfers : public ::testing::Test {
 protected:
  void SetUp() override { path_ = scratch_dir() + "/data"; }
  void TearDown() override {
    // Pipe ends pushed by the tests are closed here too.
    for (int fd : open_) close(fd);
  }
  int open_path(int flags) {
    // O_CREAT makes the file on the first call; later calls in the same test open that same file
    // again.
    const int fd = open(path_.c_str(), flags | O_CREAT, 0600);
    EXPECT_GE(fd, 0);
    open_.push_back(fd);
    return fd;
  }
  string path_;
  std::vector<int> open_;
};

TEST_F(Transfers, WriteAndReadStatuses) {
  const int32_t fd = open_path(O_RDWR);
  int32_t count = -7;
  int32_t status = -7;
  mt_write_(fd, "hello", 5, count, status);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(status, 0);
  mt_write_(fd, "hello", 0, count, status);
  EXPECT_EQ(count, 0);
  // A zero-byte write moves nothing and reports kMtNothingMoved instead of 0; the file keeps its
  // five bytes.
  EXPECT_EQ(status, kMtNothingMoved);
  EXPECT_EQ(file_text(path_), "hello");

  char buffer[16] = {};
  // Starting from offset 1 of "hello" leaves 4 bytes to read, fewer than the 16 asked for.
  int32_t position = 1;
  mt_resetpos_(fd, position);
  EXPECT_EQ(position, 1);
  mt_read_(fd, buffer, 16, count, status);  // fewer bytes than asked: no second read
  EXPECT_EQ(count, 4);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(string(buffer, 4), "ello");
  mt_read_(fd, buffer, 16, count, status);  // end of file
  EXPECT_EQ(count, 0);
  EXPECT_EQ(status, kMtNothingMoved);
}

TEST_F(Transfers, FailedTransfersGiveTheSystemErrorNumber) {
  const int32_t read_only = open_path(O_RDONLY);
  const int32_t write_only = open_path(O_WRONLY);
  const int32_t none = -1;
  char buffer[8] = {};
  struct Case {
    const char* what;
    bool write;
    int32_t fd;
    int32_t count;
    int32_t status;
  };
  const std::vector<Case> cases = {
      {"write on a read-only descriptor", true, read_only, 4, EBADF},
      {"read on a write-only descriptor", false, write_only, 4, EBADF},
      {"write on descriptor -1", true, none, 4, EBADF},
      {"read on descriptor -1", false, none, 4, EBADF},
      {"negative write count", true, write_only, -1, EINVAL},
      {"negative read count", false, read_only, -8, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t count = -7;
    int32_t status = -7;
    if (c.write) {
      mt_write_(c.fd, buffer, c.count, count, status);
    } else {
      mt_read_(c.fd, buffer, c.count, count, status);
    }
    EXPECT_EQ(count, -1);
    EXPECT_EQ(status, c.status);
  }
  // None of the failed writes may have put a byte into the file.
  EXPECT_EQ(file_text(path_), "");
}

TEST_F(Transfers, ReadTakesWhatOneCallGivesFromAPipe) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  open_.push_back(pipe_fds[0]);
  open_.push_back(pipe_fds[1]);
  // The pipe holds 2 bytes and its write end stays open, so a second read would block; getting 2
  // back shows that mt_read_ makes only one call.
  ASSERT_EQ(write(pipe_fds[1], "ab", 2), 2);
  char buffer[8] = {};
  int32_t count = -7;
  int32_t status = -7;
  mt_read_(pipe_fds[0], buffer, 8, count, status);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(status, 0);
}

// --- drive requests on what is no drive ----------------------------------------------------

TEST_F(Transfers, DriveRequestsOnAPlainFileAreRefused) {
  const int32_t fd = open_path(O_RDWR);
  using Counted = void (*)(const int32_t&, const int32_t&, int32_t&);
  for (Counted request : {mt_blk_, mt_ff_, mt_bf_, mt_fr_, mt_br_}) {
    int32_t status = -7;
    request(fd, 1, status);
    // Drive requests report a refusal as -1, not as an errno value as the transfers do.
    EXPECT_EQ(status, -1);
    request(-1, 1, status);
    EXPECT_EQ(status, -1);
  }
  int32_t status = -7;
  mt_weof_(fd, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(file_text(path_), "");

  int32_t type = -7, dsreg = -7, erreg = -7, resid = -7;
  mt_getstatus_(fd, type, dsreg, erreg, resid, status);
  EXPECT_EQ(status, -1);
  // On refusal each register output is set to 0 rather than left at -7.
  EXPECT_EQ(type, 0);
  EXPECT_EQ(dsreg, 0);
  EXPECT_EQ(erreg, 0);
  EXPECT_EQ(resid, 0);
}

TEST_F(Transfers, RewindRoutinesResetTheOffsetWhateverTheRequestGives) {
  const int32_t fd = open_path(O_RDWR);
  for (auto routine : {mt_rew_, mt_rewul_}) {
    // Each pass moves the offset to 5, so the check below proves that the routine brought it back
    // to 0 even though its drive request failed.
    ASSERT_EQ(write(fd, "12345", 5), 5);
    int32_t status = -7;
    routine(fd, status);
    EXPECT_EQ(status, -1);  // a plain file is no drive
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    routine(-1, status);
    EXPECT_EQ(status, -1);
  }
}

TEST_F(Transfers, ResetposSetsOrRefusesTheOffset) {
  const int32_t fd = open_path(O_RDWR);
  ASSERT_EQ(write(fd, "0123456789", 10), 10);
  int32_t position = 3;
  mt_resetpos_(fd, position);
  EXPECT_EQ(position, 3);
  char c = 0;
  ASSERT_EQ(read(fd, &c, 1), 1);
  EXPECT_EQ(c, '3');

  position = -5;
  mt_resetpos_(fd, position);
  EXPECT_EQ(position, -1);
  // The earlier seek to 3 and the one-byte read left the offset at 4, and the refused request does
  // not move it.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4);  // unchanged

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  open_.push_back(pipe_fds[0]);
  open_.push_back(pipe_fds[1]);
  position = 0;
  // A pipe cannot be seeked, so the request is refused with -1.
  mt_resetpos_(pipe_fds[0], position);
  EXPECT_EQ(position, -1);
  position = 0;
  mt_resetpos_(-1, position);
  EXPECT_EQ(position, -1);
}

// --- the small routines --------------------------------------------------------------------

TEST(MtCse, AlwaysReportsSuccess) {
  // The status is 0 whatever the descriptor is, even -1.
  for (int32_t fd : {-1, 0, 12345}) {
    int32_t status = -7;
    mt_cse_(fd, status);
    EXPECT_EQ(status, 0);
  }
}

TEST(MtErrmes, ReportsTheLastSystemError) {
  const string dir = scratch_dir();
  const string captured = dir + "/stderr";
  for (int error : {ENOENT, EIO, ENOSPC}) {
    SCOPED_TRACE(error);
    // Flushing before fd 2 is redirected keeps earlier buffered output out of the captured file.
    std::fflush(stderr);
    // The saved copy of fd 2 lets the real standard error be restored after the call.
    const int saved = dup(2);
    const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    close(file);
    int32_t status = -7;
    // errno is set just before the call; mt_errmes_ must return it as status and print its
    // strerror text after " : ".
    errno = error;
    mt_errmes_(status);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(status, error);
    EXPECT_EQ(file_text(captured), string(" : ") + std::strerror(error) + "\n");
  }
}

TEST(Cswab, SwapsTheBytesOfEveryPair) {
  struct Case {
    string before;
    int32_t count;
    string after;
  };
  const std::vector<Case> cases = {
      {"\x01\x02\x03", 3, "\x02\x01\x03"},
      {"\x01\x02\x03\x04\x05", 4, "\x02\x01\x04\x03\x05"},  // bytes after count stay
      {"abcdef", 6, "badcfe"},
      {"ab", 1, "ab"},
      {"ab", 0, "ab"},
      {"ab", -2, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " " + std::to_string(c.count));
    string buffer = c.before;
    cswab_(buffer.data(), c.count);
    EXPECT_EQ(buffer, c.after);
  }
}

}  // namespace

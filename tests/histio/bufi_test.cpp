// Tests of bufi and bufo: runs of bytes from 512-byte record boundaries, split into pieces, and
// their failure reports.

#include "histio/bufi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "histio/bufo.h"
#include "lib/postnote.h"
#include "tests/tools/histfixture.h"
#include "tests/tools/scratch_root.h"

namespace {

namespace fs = std::filesystem;
using histfixture::stat_line;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Byte k of the test file: a pattern whose period (251) is prime to every piece size.
uint8_t pattern(std::size_t k) { return static_cast<uint8_t>((k * 7 + k / 251) % 251); }

// Fixture giving each test a fresh patterned file and one read-write descriptor to it; SetUp also
// sets LLL's terminal_unit to 6 and log_switch to "LOF " before every test.
class Runs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time from sharing one
    // scratch file.
    path = (testroot::scratch_root() / ("vek_bufi_" + std::to_string(::getpid()))).string();
    LLL.terminal_unit = 6;
    std::memcpy(LLL.log_switch, "LOF ", 4);
  }
  void TearDown() override {
    // fd stays -1 when make_file was never called or its open failed, so there is nothing to
    // close.
    if (fd >= 0) ::close(fd);
    fs::remove(path);
  }
  void make_file(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t k = 0; k < size; ++k) bytes[k] = pattern(k);
    histfixture::write_file(path, bytes);
    // Opened read-write so the same descriptor serves both bufi and bufo.
    fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
  }
  std::string path;
  int32_t fd = -1;
};

TEST_F(Runs, ReadsAcrossPieceBoundaries) {
  // Runs of exactly two pieces, of one piece and one byte, and of one byte, from record 3.
  make_file(3 * 65024 + 2048);
  // Sizes are chosen against a 65024-byte piece: 130048 is exactly two pieces, and 65025 is one
  // piece plus one byte. The 0xEE fill and status -7 show that bufi overwrote both the buffer and
  // the status.
  for (int32_t n : {2 * 65024, 65025, 1, 512}) {
    std::vector<std::byte> buf(static_cast<std::size_t>(n), std::byte{0xEE});
    int32_t status = -7;
    bufi(fd, buf, 3, n, status);
    ASSERT_EQ(status, 0) << n;
    for (std::size_t k = 0; k < buf.size(); ++k) {
      // Records are 512 bytes, numbered from 1, so record 3 starts at byte (3-1)*512 = 1024.
      ASSERT_EQ(static_cast<uint8_t>(buf[k]), pattern(1024 + k)) << "n " << n << " byte " << k;
    }
  }
}

TEST_F(Runs, WritesAtTheRecordAndNowhereElse) {
  make_file(4 * 512);
  std::vector<std::byte> buf(65025);
  for (std::size_t k = 0; k < buf.size(); ++k) buf[k] = std::byte(static_cast<uint8_t>(k % 13 + 1));
  int32_t status = -7;
  // Record 2 starts at byte 512. The run of 65025 bytes ends at 65537, past the old end at 2048,
  // so the write must also grow the file.
  bufo(fd, buf, 2, 65025, status);
  ASSERT_EQ(status, 0);
  std::vector<uint8_t> file = histfixture::read_file(path);
  ASSERT_EQ(file.size(), 512u + 65025u);
  for (std::size_t k = 0; k < 512; ++k) ASSERT_EQ(file[k], pattern(k)) << k;
  for (std::size_t k = 0; k < buf.size(); ++k) ASSERT_EQ(file[512 + k], k % 13 + 1) << k;
}

// Builds the line bufi prints after a failure, with the status right-aligned in 8 columns.
std::string bufi_error(int status) {
  char line[64];
  std::snprintf(line, sizeof line, " BUFI ERROR - STAT =%8d\n", status);
  return line;
}

TEST_F(Runs, FailuresArePostedAndPrinted) {
  make_file(1024);
  // End of file carries no errno; it is reported under the code 999.
  const std::string eof = stat_line("SYSMSG     :: eof") + bufi_error(999);
  const struct {
    const char* what;
    int32_t irec;
    int32_t nbytes;
    std::size_t room;
    std::string output;
  } cases[] = {
      {"record beyond the end", 3, 512, 512, eof},
      {"byte count 0", 1, 0, 512, eof},
      {"negative byte count", 1, -4, 512, eof},
      // The file ends inside the run: the missing bytes are a failure, not a success.
      {"file ends inside the run", 2, 1024, 1024, eof},
      {"buffer smaller than the run", 1, 600, 512,
       stat_line("SYSERRNO  14 :: " + std::string(std::strerror(EFAULT))) + bufi_error(EFAULT)},
      {"record before the start", 0, 512, 512,
       stat_line("SYSERRNO  22 :: " + std::string(std::strerror(EINVAL))) + bufi_error(EINVAL)},
      {"position beyond a 32-bit offset", 4194305, 512, 512,
       stat_line("SYSERRNO  75 :: " + std::string(std::strerror(EOVERFLOW))) +
           bufi_error(EOVERFLOW)},
  };
  // Whatever the cause, status is set to 1; the errno or 999 appears only in the printed lines.
  // Record 4194305 starts at 4194304*512 = 2^31, one past the largest 32-bit offset. Record 0
  // would start at -512.
  for (const auto& c : cases) {
    std::vector<std::byte> buf(c.room);
    int32_t status = -7;
    CaptureStdout();
    bufi(fd, buf, c.irec, c.nbytes, status);
    EXPECT_EQ(GetCapturedStdout(), c.output) << c.what;
    EXPECT_EQ(status, 1) << c.what;
  }
}

TEST_F(Runs, WriteFailureOnAReadOnlyDescriptor) {
  make_file(512);
  int32_t ro = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  std::vector<std::byte> buf(512);
  int32_t status = -7;
  CaptureStdout();
  // The write through the O_RDONLY descriptor fails with EBADF (9), and the line is labelled BUFO
  // rather than BUFI.
  bufo(ro, buf, 1, 512, status);
  EXPECT_EQ(GetCapturedStdout(), stat_line("SYSERRNO   9 :: " + std::string(std::strerror(EBADF))) +
                                     " BUFO ERROR - STAT =       9\n");
  EXPECT_EQ(status, 1);
  ::close(ro);
}

}  // namespace

// Tests of half-word runs in files of 2048-byte records and of spectrum files.

#include "lib/hist/halfwordio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/hist/curvefile.h"
#include "lib/postnote.h"
#include "platform/iounits.h"
#include "platform/outside.h"
#include "tests/tools/histfixture.h"
#include "tests/tools/scratch_root.h"

namespace {

namespace fs = std::filesystem;
using histfixture::rtl_line;
using histfixture::terminal_line;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Unit number that every test in this file opens its file on and then closes.
constexpr int32_t kUnit = 12;

// Value the fixture file holds at half-word p (counted from 1), always in -16000..15999 so it fits
// an int16. For example, p = 1 gives 11 - 16000 = -15989, and p = 3072 gives 33792 % 32000 - 16000
// = -14208.
int32_t stored(int64_t p) { return static_cast<int32_t>((p * 11) % 32000) - 16000; }

class HalfWords : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps the scratch files of test runs going on at the same time apart.
    path = (testroot::scratch_root() / ("vek_hw_" + std::to_string(::getpid()))).string();
    LLL.terminal_unit = 6;
    std::memcpy(LLL.log_switch, "LOF ", 4);
  }
  void TearDown() override {
    // Runs after failed assertions too, so the unit never stays connected into the next test.
    rt::unit_close(kUnit);
    fs::remove(path);
  }
  // A file of the given records, half-word p holding stored(p), open on kUnit.
  void make_file(int records) {
    histfixture::write_file(
        path, histfixture::his_bytes(static_cast<std::size_t>(records) * 1024, stored));
    // Direct-access records of 2048 bytes, so record r holds half-words 1024(r-1)+1 to 1024r.
    // Every record number in these tests follows from that.
    rt::OpenSpec spec{rt::FileStatus::Old, rt::Access::Direct, rt::Form::Unformatted, 2048, false};
    ASSERT_EQ(rt::unit_open(kUnit, path, spec), 0);
  }
  int32_t run(int32_t mode, std::vector<int16_t>& buffer, int32_t first, int32_t count,
              std::string* out = nullptr, int32_t recl = 2048) {
    // Starts at -7 so that a call that never sets the status cannot pass for success.
    int32_t status = -7;
    CaptureStdout();
    halfwordio(mode, kUnit, recl, buffer.data(), first, count, status);
    std::string text = GetCapturedStdout();
    if (out != nullptr) *out = text;
    return status;
  }
  // Half-word p of the file as stored now.
  int32_t file_at(const std::vector<uint8_t>& file, int64_t p) {
    // Half-word p starts at byte 2(p-1), matching the layout his_bytes wrote.
    return histfixture::get16(file, static_cast<std::size_t>(2 * (p - 1)));
  }
  std::string path;
};

TEST_F(HalfWords, ReadsAcrossRecords) {
  make_file(3);
  const struct {
    int32_t first;
    int32_t count;
  } cases[] = {{1020, 10}, {1, 1024}, {1, 3072}, {1025, 1}, {1024, 1}, {500, 2000}};
  for (const auto& c : cases) {
    // The two extra entries, set to 77, show any half-word written past count.
    std::vector<int16_t> buffer(static_cast<std::size_t>(c.count) + 2, 77);
    ASSERT_EQ(run(1, buffer, c.first, c.count), 0) << c.first;
    for (int32_t k = 0; k < c.count; ++k) {
      ASSERT_EQ(buffer[k], stored(c.first + k)) << "first " << c.first << " k " << k;
    }
    EXPECT_EQ(buffer[c.count], 77);
  }
}

TEST_F(HalfWords, WritesKeepTheRestOfPartlyCoveredRecords) {
  const struct {
    int32_t first;
    int32_t count;
  } cases[] = {{1, 2048}, {1023, 3}, {1, 5}, {1000, 1100}, {1025, 1024}, {2040, 10}};
  for (const auto& c : cases) {
    make_file(3);
    std::vector<int16_t> buffer(static_cast<std::size_t>(c.count));
    // Values near 30000 are outside stored()'s range, so a misplaced write cannot look like old
    // data.
    for (int32_t k = 0; k < c.count; ++k) buffer[k] = static_cast<int16_t>(30000 - k);
    ASSERT_EQ(run(2, buffer, c.first, c.count), 0) << c.first;
    std::vector<uint8_t> file = histfixture::read_file(path);
    ASSERT_EQ(file.size(), 3u * 2048);
    for (int64_t p = 1; p <= 3072; ++p) {
      int32_t want = p >= c.first && p < c.first + c.count ? 30000 - (p - c.first) : stored(p);
      ASSERT_EQ(file_at(file, p), static_cast<int16_t>(want)) << "first " << c.first << " p " << p;
    }
    rt::unit_close(kUnit);
  }
}

TEST_F(HalfWords, WritesThatExtendTheFile) {
  make_file(1);
  std::vector<int16_t> buffer = {1, 2, 3, 4, 5};
  // Half-word 2050 lies in record 3 of a one-record file. Record 2 is never written and reads back
  // as zeros.
  ASSERT_EQ(run(2, buffer, 2050, 5), 0);
  std::vector<uint8_t> file = histfixture::read_file(path);
  ASSERT_EQ(file.size(), 3u * 2048);
  for (int64_t p = 1; p <= 1024; ++p) ASSERT_EQ(file_at(file, p), stored(p)) << p;
  for (int64_t p = 1025; p <= 3072; ++p) {
    ASSERT_EQ(file_at(file, p), p >= 2050 && p < 2055 ? p - 2049 : 0) << p;
  }
}

TEST_F(HalfWords, FailuresStopAtTheFirstRecordThatFails) {
  make_file(2);
  std::vector<int16_t> buffer(1200, 77);
  std::string out;
  // Record 3 does not exist: records 1 and 2 have been delivered.
  EXPECT_EQ(run(1, buffer, 1000, 1100, &out), 36);
  EXPECT_EQ(out, rtl_line(36, "Attempt to access non-existent record"));
  for (int32_t k = 0; k < 1049; ++k) ASSERT_EQ(buffer[k], stored(1000 + k)) << k;
  EXPECT_EQ(buffer[1049], 77);

  // A count of 0 still reads its record.
  EXPECT_EQ(run(1, buffer, 5000, 0, &out), 36);
  EXPECT_EQ(run(1, buffer, 5, 0, &out), 0);
  EXPECT_EQ(out, "");

  // First half-word 0, and -3000 below, give record numbers below 1.
  EXPECT_EQ(run(1, buffer, 0, 4, &out), 25);
  EXPECT_EQ(out, rtl_line(25, "Record number outside range"));
  EXPECT_EQ(run(2, buffer, -3000, 4, &out), 25);
  // 1024 disagrees with the 2048 the unit was opened with.
  EXPECT_EQ(run(1, buffer, 1, 4, &out, 1024), 37);
  EXPECT_EQ(out, rtl_line(37, "Inconsistent record length"));

  rt::unit_close(kUnit);
  EXPECT_EQ(run(2, buffer, 1, 1024, &out), 11);
  EXPECT_EQ(out, rtl_line(11, "Unit not connected"));
}

// --- Spectrum files ------------------------------------------------------------------------

class Spectra : public HalfWords {
 protected:
  std::string open(const char* mode, const std::string& name, const char* rw, int32_t& status) {
    std::array<char, 4> m;
    std::array<char, 4> r;
    // Exactly four characters are copied, so callers pad modes such as "RO  " to four.
    std::memcpy(m.data(), mode, 4);
    std::memcpy(r.data(), rw, 4);
    CaptureStdout();
    curvefile(m, histfixture::name_field(name), kUnit, r, status);
    return GetCapturedStdout();
  }
  fs::path dir() const { return fs::path(path).parent_path(); }
};

TEST_F(Spectra, ExtensionMustBeSpk) {
  const std::string bad = terminal_line("SYNTAX ERROR IN FILENAME OR EXTENSION NOT .SPK");
  // Wrong case, a missing dot, text after the extension, and short extensions are all refused
  // before any file is touched.
  for (const std::string& name :
       {path + ".Spk", path + "spk", path + ".spk]x", path + ".sp", std::string(78, 'a') + ".s"}) {
    int32_t status = -7;
    EXPECT_EQ(open("OPEN", name, "RO  ", status), bad) << name;
    EXPECT_EQ(status, 1) << name;
  }
}

TEST_F(Spectra, CreatesAndOpens) {
  const std::string name = path + ".a.b.spk";  // the last dot counts
  int32_t status = -7;
  EXPECT_EQ(open("CREA", name, "RO  ", status), "");
  EXPECT_EQ(status, 0);
  // A new file holds one zeroed 2048-byte record.
  EXPECT_EQ(histfixture::read_file(name), std::vector<uint8_t>(2048, 0));  // spkio's first record
  EXPECT_TRUE(rt::unit_connected(kUnit));

  // Creating it again fails the open and does not reach spkio.
  histfixture::write_file(name, {1, 2, 3});
  EXPECT_EQ(open("CREA", name, "RO  ", status), rtl_line(10, "Cannot overwrite existing file"));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(histfixture::read_file(name), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(rt::unit_connected(kUnit));  // closed first, whatever was open

  histfixture::write_file(name, std::vector<uint8_t>(2048, 0));
  std::array<std::byte, 2048> record{};
  EXPECT_EQ(open("OPEN", name, "RO  ", status), "");
  EXPECT_EQ(status, 0);
  // A read-only open refuses the write, while the read-write open below allows it.
  EXPECT_EQ(rt::unit_write_direct(kUnit, 1, record), rt::kIosReadOnly);
  EXPECT_EQ(open("OPEN", name, "RW  ", status), "");
  EXPECT_EQ(rt::unit_write_direct(kUnit, 2, record), 0);
  rt::unit_close(kUnit);

  // Upper-case ".SPK" passes the extension check, unlike ".Spk" above, and fails only because no
  // such file exists.
  EXPECT_EQ(open("OPEN", path + ".none.SPK", "RW  ", status), rtl_line(29, "File not found"));
  EXPECT_EQ(status, 1);
  fs::remove(name);
}

TEST(SpectrumSetUp, OutsideRoutines) {
  int32_t status = -7;
  // This call is made with no fixture and no unit open, and it reports status 1.
  spkio(3, kUnit, 0, 0, 0, 0, 0, 0, status);
  EXPECT_EQ(status, 1);
  CaptureStdout();
  // A status of 0 prints nothing; only the nonzero status prints its line.
  spkerr(0);
  spkerr(38);
  EXPECT_EQ(GetCapturedStdout(), " SPKIO ERROR - STAT =      38\n");
}

}  // namespace

// Tests of the numbered I/O units: byte layout on disk and the status of every failure path.

#include "platform/iounits.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tools/scratch_root.h"

namespace {

namespace fs = std::filesystem;

// Each test gets an empty scratch directory, and TearDown closes the units 10 to 12 that the tests
// use, so a failed test leaves no unit connected for the next.
class UnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    dir = testroot::scratch_root() / ("vek_units_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Closing is unconditional, since closing an unconnected unit returns 0.
    for (int u : {10, 11, 12}) rt::unit_close(u);
    fs::remove_all(dir);
  }
  std::string path(const char* name) const { return (dir / name).string(); }
  static std::vector<unsigned char> bytes_of(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write_file(const std::string& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  fs::path dir;
};

// Views the characters without a terminator, so "ABC" gives 3 bytes.
std::span<const std::byte> as_bytes(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

TEST_F(UnitTest, FramedRecordsAreLengthBeforeAndAfterLittleEndian) {
  rt::OpenSpec spec{rt::FileStatus::New, rt::Access::Sequential, rt::Form::Unformatted, 0, false};
  ASSERT_EQ(rt::unit_open(10, path("rec"), spec), 0);
  ASSERT_EQ(rt::unit_write_record(10, as_bytes("ABC")), 0);
  ASSERT_EQ(rt::unit_write_record(10, as_bytes(std::string(258, 'x'))), 0);
  ASSERT_EQ(rt::unit_close(10), 0);

  std::vector<unsigned char> b = bytes_of(path("rec"));
  // Each record is a 4-byte length, the payload, and the length again: 4 + 3 + 4 for "ABC", then 4
  // + 258 + 4, 277 bytes in all.
  ASSERT_EQ(b.size(), 4u + 3 + 4 + 4 + 258 + 4);
  EXPECT_EQ((std::vector<unsigned char>(b.begin(), b.begin() + 11)),
            (std::vector<unsigned char>{3, 0, 0, 0, 'A', 'B', 'C', 3, 0, 0, 0}));
  // 258 is 0x102, written lowest byte first as 2, 1, 0, 0.
  EXPECT_EQ((std::vector<unsigned char>(b.begin() + 11, b.begin() + 15)),
            (std::vector<unsigned char>{2, 1, 0, 0}));  // 258 = 0x102
  EXPECT_EQ((std::vector<unsigned char>(b.end() - 4, b.end())), (std::vector<unsigned char>{2, 1, 0, 0}));

  spec.status = rt::FileStatus::Old;
  ASSERT_EQ(rt::unit_open(10, path("rec"), spec), 0);
  std::array<std::byte, 2> small{};
  int32_t got = 0;
  // The 2-byte buffer gets "AB" while got reports the full length 3, and the next read still
  // starts at the following record.
  ASSERT_EQ(rt::unit_read_record(10, small, got), 0);  // a short buffer takes the front
  EXPECT_EQ(got, 3);
  EXPECT_EQ(static_cast<char>(small[1]), 'B');
  std::array<std::byte, 300> big{};
  ASSERT_EQ(rt::unit_read_record(10, big, got), 0);
  EXPECT_EQ(got, 258);
  EXPECT_EQ(rt::unit_read_record(10, big, got), rt::kIosEndOfFile);
  // Rewinding returns to the first record, so the read after end-of-file gets the 3-byte record
  // again.
  ASSERT_EQ(rt::unit_rewind(10), 0);
  ASSERT_EQ(rt::unit_read_record(10, big, got), 0);
  EXPECT_EQ(got, 3);
}

TEST_F(UnitTest, DamagedFrameIsAReadError) {
  // The leading length says 3 but the trailing one says 4, and the mismatch is reported as a read
  // error.
  write_file(path("bad"), std::string("\x03\0\0\0ABC\x04\0\0\0", 11));
  rt::OpenSpec spec{rt::FileStatus::Old, rt::Access::Sequential, rt::Form::Unformatted, 0, true};
  ASSERT_EQ(rt::unit_open(10, path("bad"), spec), 0);
  std::array<std::byte, 8> buf{};
  int32_t got = 0;
  EXPECT_EQ(rt::unit_read_record(10, buf, got), rt::kIosReadError);
}

TEST_F(UnitTest, DirectRecordsSitAtFixedOffsets) {
  // Direct records are 4 bytes long, record n starting at byte (n - 1) x 4.
  rt::OpenSpec spec{rt::FileStatus::New, rt::Access::Direct, rt::Form::Unformatted, 4, false};
  ASSERT_EQ(rt::unit_open(11, path("dir"), spec), 0);
  ASSERT_EQ(rt::unit_write_direct(11, 3, as_bytes("CCCC")), 0);
  ASSERT_EQ(rt::unit_write_direct(11, 1, as_bytes("AAAA")), 0);
  // A 2-byte write to a 4-byte record is refused; the file size checked below shows that nothing
  // of it was written.
  EXPECT_EQ(rt::unit_write_direct(11, 2, as_bytes("BB")), rt::kIosRecordLength);
  std::array<std::byte, 4> rec{};
  ASSERT_EQ(rt::unit_read_direct(11, 3, rec), 0);
  EXPECT_EQ(static_cast<char>(rec[0]), 'C');
  // Record 4 lies past the end of the three-record file; record 0 lies below the 1-based range, a
  // different status.
  EXPECT_EQ(rt::unit_read_direct(11, 4, rec), rt::kIosNoRecord);
  EXPECT_EQ(rt::unit_read_direct(11, 0, rec), rt::kIosRecordRange);
  ASSERT_EQ(rt::unit_close(11), 0);
  std::vector<unsigned char> b = bytes_of(path("dir"));
  // Writing record 3 first extended the file to 12 bytes, and record 2, never written, reads as
  // zeros.
  ASSERT_EQ(b.size(), 12u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "AAAA");
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 8), std::string(4, '\0'));  // the gap
  EXPECT_EQ(std::string(b.begin() + 8, b.end()), "CCCC");
}

TEST_F(UnitTest, FailureStatuses) {
  rt::OpenSpec old_seq{rt::FileStatus::Old, rt::Access::Sequential, rt::Form::Formatted, 0, false};
  EXPECT_EQ(rt::unit_open(10, path("missing"), old_seq), rt::kIosNotFound);
  write_file(path("there"), "x\n");
  rt::OpenSpec new_seq = old_seq;
  new_seq.status = rt::FileStatus::New;
  EXPECT_EQ(rt::unit_open(10, path("there"), new_seq), rt::kIosExists);
  // A directory that exists but cannot be opened as a file gives a failure distinct from not
  // found.
  EXPECT_EQ(rt::unit_open(10, dir.string(), old_seq), rt::kIosOpenFailure);
  EXPECT_EQ(rt::unit_open(100, path("there"), old_seq), rt::kIosBadUnit);
  char field[4];
  EXPECT_EQ(rt::unit_read_line(12, field), rt::kIosNotConnected);
  EXPECT_EQ(rt::unit_write_line(12, "x"), rt::kIosNotConnected);
  EXPECT_FALSE(rt::unit_connected(12));
  // Units 5 and 6 count as connected without any open call.
  EXPECT_TRUE(rt::unit_connected(6));
  EXPECT_TRUE(rt::unit_connected(5));

  ASSERT_EQ(rt::unit_open(10, path("there"), old_seq), 0);
  std::array<std::byte, 4> rec{};
  int32_t got;
  // An unformatted record read on a formatted unit is refused as mixed access, and the following
  // line read still gets the file's one line.
  EXPECT_EQ(rt::unit_read_record(10, rec, got), rt::kIosMixedAccess);
  EXPECT_EQ(rt::unit_read_line(10, field), 0);
  EXPECT_EQ(rt::unit_read_line(10, field), rt::kIosEndOfFile);
  // One injected failure is used up by the next write; the write after it succeeds.
  rt::unit_inject_write_failures(10, 1);
  EXPECT_EQ(rt::unit_write_line(10, "y"), rt::kIosWriteError);
  EXPECT_EQ(rt::unit_write_line(10, "y"), 0);
}

TEST_F(UnitTest, PermissionDenied) {
  // The superuser is not stopped by the permission bits, so the check could not fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root may open any file";
  write_file(path("locked"), "x\n");
  fs::permissions(path("locked"), fs::perms::none);
  rt::OpenSpec spec{rt::FileStatus::Old, rt::Access::Sequential, rt::Form::Formatted, 0, false};
  EXPECT_EQ(rt::unit_open(10, path("locked"), spec), rt::kIosPermission);
}

TEST_F(UnitTest, LineReadsCutOrPadToTheField) {
  write_file(path("lines"), "ABCDEFGH\nAB\n\nlast");
  // With the last OpenSpec field true, writes on this unit are refused with kIosReadOnly, as
  // checked at the end.
  rt::OpenSpec spec{rt::FileStatus::Old, rt::Access::Sequential, rt::Form::Formatted, 0, true};
  ASSERT_EQ(rt::unit_open(10, path("lines"), spec), 0);
  char field[5];
  // A 5-character field: a longer line is cut, a shorter or empty one filled with blanks, and the
  // final line without a newline is still read.
  const char* expected[] = {"ABCDE", "AB   ", "     ", "last "};
  for (const char* e : expected) {
    ASSERT_EQ(rt::unit_read_line(10, field), 0);
    EXPECT_EQ(std::string(field, 5), e);
  }
  EXPECT_EQ(rt::unit_read_line(10, field), rt::kIosEndOfFile);
  EXPECT_EQ(rt::unit_write_line(10, "no"), rt::kIosReadOnly);
}

TEST_F(UnitTest, AppendKeepsWhatTheFileHeld) {
  write_file(path("log"), "one\n");
  rt::OpenSpec spec{rt::FileStatus::Append, rt::Access::Sequential, rt::Form::Formatted, 0, false};
  ASSERT_EQ(rt::unit_open(10, path("log"), spec), 0);
  ASSERT_EQ(rt::unit_write_line(10, "two"), 0);
  ASSERT_EQ(rt::unit_close(10), 0);
  std::vector<unsigned char> b = bytes_of(path("log"));
  // Append writes after the existing text, and write_line adds the newline.
  EXPECT_EQ(std::string(b.begin(), b.end()), "one\ntwo\n");
}

TEST_F(UnitTest, CloseWithRemoveDeletesTheFile) {
  rt::OpenSpec spec{rt::FileStatus::New, rt::Access::Sequential, rt::Form::Formatted, 0, false};
  ASSERT_EQ(rt::unit_open(10, path("gone"), spec), 0);
  // Passing true to unit_close removes the file as well as disconnecting the unit.
  ASSERT_EQ(rt::unit_close(10, true), 0);
  EXPECT_FALSE(fs::exists(path("gone")));
  EXPECT_EQ(rt::unit_close(10), 0);  // closing an unconnected unit is harmless
}

}  // namespace

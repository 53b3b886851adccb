// Tests of the tape primitives on a drive: the real mt module against the tape simulator, which
// this program links in place of the C library's open/read/write/ioctl and which serves
// "/dev/st0" from an image file.  Expected tape contents are built and read with the
// independent image reader of tape_image.h.

#include <sys/mtio.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "support/mt.h"
#include "tests/sim/tape/tape_image.h"
#include "tests/sim/tape/tapesim.h"

namespace {

using tape::block;
using tape::Bytes;
using tape::mark;
using tape::Record;

constexpr int32_t kRecordBytes = 32768;  // one output_record block
constexpr int32_t kHeaderBytes = 256;    // one run_header block

class TapeDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tape::scratch();
    image_ = dir_ + "/tape.img";
  }
  void TearDown() override {
    if (fd_ >= 0) mt_close_(fd_);
  }

  // Puts a tape with these records in the drive, with the given drive settings.
  void load(const std::vector<Record>& records, const std::string& fault = "") {
    tape::write_image(image_, records);
    tape::drive_environment(image_, fault);
  }

  int32_t open_drive() {
    char name[] = "/dev/st0";
    mt_openrw_(name, fd_);
    return fd_;
  }

  void write_record(const Record& r) {
    int32_t written = 0;
    int32_t status = -7;
    mt_write_(fd_, r.data.data(), static_cast<int32_t>(r.data.size()), written, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(written, static_cast<int32_t>(r.data.size()));
  }

  // Reads one transfer of up to capacity bytes; the bytes read come back.
  Bytes read_transfer(int32_t& got, int32_t& status, int32_t capacity = kRecordBytes) {
    Bytes buffer(static_cast<std::size_t>(capacity));
    mt_read_(fd_, buffer.data(), capacity, got, status);
    buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return buffer;
  }

  // The next read must bring this record: a block whole, a file mark as 0 bytes, status 999.
  void expect_next(const Record& r) {
    int32_t got = -7;
    int32_t status = -7;
    const Bytes data = read_transfer(got, status);
    if (r.mark) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(status, kMtNothingMoved);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(got, static_cast<int32_t>(r.data.size()));
      EXPECT_TRUE(data == r.data) << "block contents differ";
    }
  }

  std::string dir_;
  std::string image_;
  int32_t fd_ = -1;
};

TEST_F(TapeDrive, OpensTheDefaultDriveByItsNameInAnyCase) {
  load({});
  char exact[] = "/dev/st0";
  mt_openrw_(exact, fd_);
  EXPECT_GE(fd_, 0);
  EXPECT_STREQ(exact, "/dev/st0");
  mt_close_(fd_);

  char capitals[] = "/DEV/ST0";
  mt_openrw_(capitals, fd_);
  EXPECT_GE(fd_, 0);
  EXPECT_STREQ(capitals, "/dev/st0");  // changed in the caller's own name
}

TEST_F(TapeDrive, VariableBlockSizeWritesOneBlockPerTransfer) {
  // The drive comes up in fixed 512-byte blocks, where a 256-byte write is refused.
  load({}, "blocksize=512");
  ASSERT_GE(open_drive(), 0);
  const Record header = block(kHeaderBytes, 1);
  const Record data = block(kRecordBytes, 2);
  int32_t written = -7;
  int32_t status = -7;
  mt_write_(fd_, header.data.data(), kHeaderBytes, written, status);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(status, EINVAL);

  mt_blk_(fd_, 0, status);
  EXPECT_EQ(status, 0);
  write_record(header);
  write_record(data);
  // The drive is still open: the trailing mark is the one its close (or a kill) would write.
  EXPECT_EQ(tape::read_image(image_), (std::vector<Record>{header, data, mark()}));
}

TEST_F(TapeDrive, FixedBlockSizeCutsATransferIntoBlocks) {
  load({});
  ASSERT_GE(open_drive(), 0);
  int32_t status = -7;
  mt_blk_(fd_, 512, status);
  EXPECT_EQ(status, 0);
  const Bytes bytes = tape::pattern(1024, 3);
  int32_t written = -7;
  mt_write_(fd_, bytes.data(), 1024, written, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(written, 1024);
  const std::vector<Record> expected = {{false, Bytes(bytes.begin(), bytes.begin() + 512)},
                                        {false, Bytes(bytes.begin() + 512, bytes.end())},
                                        mark()};  // the closing mark, ready for a kill
  EXPECT_EQ(tape::read_image(image_), expected);
}

TEST_F(TapeDrive, RunsWrittenAsTheAcquisitionWritesThemReadBackByteForByte) {
  load({}, "blocksize=1024");
  ASSERT_GE(open_drive(), 0);
  int32_t status = -7;
  mt_blk_(fd_, 0, status);
  ASSERT_EQ(status, 0);
  const std::vector<Record> runs = {block(kHeaderBytes, 10), block(kRecordBytes, 11),
                                    block(kRecordBytes, 12), mark(),
                                    block(kHeaderBytes, 20), block(kRecordBytes, 21), mark()};
  for (const Record& r : runs) {
    if (r.mark) {
      mt_weof_(fd_, status);
      ASSERT_EQ(status, 0);
    } else {
      write_record(r);
    }
  }
  EXPECT_EQ(tape::read_image(image_), runs);

  mt_rew_(fd_, status);
  ASSERT_EQ(status, 0);
  for (const Record& r : runs) expect_next(r);
  // End of data: 0 bytes once, then the driver's error.
  expect_next(mark());
  int32_t got = -7;
  read_transfer(got, status);
  EXPECT_EQ(got, -1);
  EXPECT_EQ(status, EIO);
}

// Three runs, as the acquisition leaves them: header, data, file mark each.
const std::vector<Record> kThreeRuns = {block(kHeaderBytes, 1), block(1000, 2), mark(),
                                        block(kHeaderBytes, 3), mark(),
                                        block(kHeaderBytes, 4), mark()};

TEST_F(TapeDrive, PositioningByFileMarksAndBlocks) {
  struct Step {
    const char* what;
    void (*routine)(const int32_t&, const int32_t&, int32_t&);
    int32_t count;
    int32_t status;
  };
  struct Case {
    const char* name;
    int reads_first;  // records read from the beginning before the steps
    std::vector<Step> steps;
    int next;  // index in kThreeRuns of the record the next read brings; 7 = end of data
    bool found_end = false;  // the end of data was found: a read there fails
  };
  const std::vector<Case> cases = {
      {"ff 1", 0, {{"ff", mt_ff_, 1, 0}}, 3},
      {"ff 2", 0, {{"ff", mt_ff_, 2, 0}}, 5},
      {"ff 3 reaches the end of data", 0, {{"ff", mt_ff_, 3, 0}}, 7},
      {"ff past the last mark", 0, {{"ff", mt_ff_, 4, -1}}, 7, true},
      {"bf 1 stops before the previous mark", 4, {{"bf", mt_bf_, 1, 0}}, 2},
      {"bf 2", 6, {{"bf", mt_bf_, 2, 0}}, 2},
      {"bf at the beginning", 0, {{"bf", mt_bf_, 1, -1}}, 0},
      {"fr 1", 0, {{"fr", mt_fr_, 1, 0}}, 1},
      {"fr 2 then br 1", 0, {{"fr", mt_fr_, 2, 0}, {"br", mt_br_, 1, 0}}, 1},
      {"fr across a mark stops behind it", 0, {{"fr", mt_fr_, 3, -1}}, 3},
      {"br across a mark stops before it", 4, {{"br", mt_br_, 2, -1}}, 2},
      {"br at the beginning", 0, {{"br", mt_br_, 1, -1}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(kThreeRuns);
    ASSERT_GE(open_drive(), 0);
    for (int i = 0; i < c.reads_first; ++i) expect_next(kThreeRuns[static_cast<std::size_t>(i)]);
    for (const Step& s : c.steps) {
      int32_t status = -7;
      s.routine(fd_, s.count, status);
      EXPECT_EQ(status, s.status) << s.what << " " << s.count;
    }
    if (c.found_end) {
      int32_t got = -7;
      int32_t status = -7;
      read_transfer(got, status);
      EXPECT_EQ(got, -1);
      EXPECT_EQ(status, EIO);
    } else {
      expect_next(c.next < 7 ? kThreeRuns[static_cast<std::size_t>(c.next)] : mark());
    }
    mt_close_(fd_);
    fd_ = -1;
    EXPECT_EQ(tape::read_image(image_), kThreeRuns) << "positioning changed the tape";
  }
}

TEST_F(TapeDrive, SpacingToTheEndLeavesTheTapeBehindTheLastRun) {
  // What BOT does: space forward over one file mark until the drive refuses.
  load(kThreeRuns);
  ASSERT_GE(open_drive(), 0);
  int spaced = 0;
  int32_t status = 0;
  for (; spaced < 10; ++spaced) {
    mt_ff_(fd_, 1, status);
    if (status != 0) break;
  }
  EXPECT_EQ(spaced, 3);
  EXPECT_EQ(status, -1);
  const Record next_run = block(kHeaderBytes, 5);
  write_record(next_run);
  mt_weof_(fd_, status);
  EXPECT_EQ(status, 0);
  std::vector<Record> expected = kThreeRuns;
  expected.push_back(next_run);
  expected.push_back(mark());
  EXPECT_EQ(tape::read_image(image_), expected);
}

TEST_F(TapeDrive, WritingAfterPositioningDropsWhatFollowed) {
  load(kThreeRuns);
  ASSERT_GE(open_drive(), 0);
  int32_t status = -7;
  mt_ff_(fd_, 1, status);
  ASSERT_EQ(status, 0);
  const Record replacement = block(kHeaderBytes, 9);
  write_record(replacement);
  mt_weof_(fd_, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(tape::read_image(image_),
            (std::vector<Record>{kThreeRuns[0], kThreeRuns[1], mark(), replacement, mark()}));

  mt_bf_(fd_, 1, status);  // back over the mark just written: before it
  ASSERT_EQ(status, 0);
  mt_bf_(fd_, 1, status);  // and over the one before the replacement
  ASSERT_EQ(status, 0);
  expect_next(mark());
  expect_next(replacement);
}

TEST_F(TapeDrive, RewindReturnsToTheFirstBlock) {
  load(kThreeRuns);
  ASSERT_GE(open_drive(), 0);
  int32_t status = -7;
  mt_ff_(fd_, 2, status);
  ASSERT_EQ(status, 0);
  mt_rew_(fd_, status);
  EXPECT_EQ(status, 0);
  expect_next(kThreeRuns[0]);
}

TEST_F(TapeDrive, UnloadedTapeRefusesEverythingUntilItIsMountedAgain) {
  load({});
  ASSERT_GE(open_drive(), 0);
  const Record data = block(kHeaderBytes, 6);
  write_record(data);
  int32_t status = -7;
  mt_rewul_(fd_, status);
  EXPECT_EQ(status, 0);

  int32_t written = -7;
  mt_write_(fd_, data.data.data(), kHeaderBytes, written, status);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(status, ENOMEDIUM);
  for (auto request : {mt_rew_, mt_weof_, mt_rewul_}) {
    status = -7;
    request(fd_, status);
    EXPECT_EQ(status, -1);
  }
  mt_ff_(fd_, 1, status);
  EXPECT_EQ(status, -1);
  // The drive closed the written file with a mark before it unloaded.
  EXPECT_EQ(tape::read_image(image_), (std::vector<Record>{data, mark()}));

  mt_close_(fd_);
  ASSERT_GE(open_drive(), 0);
  expect_next(data);
}

TEST_F(TapeDrive, StatusHandsBackTypeRegistersAndResidue) {
  load({}, "blocksize=512,softerrors=3");
  ASSERT_GE(open_drive(), 0);
  int32_t type = -7, dsreg = -7, erreg = -7, resid = -7, status = -7;
  mt_getstatus_(fd_, type, dsreg, erreg, resid, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(type, MT_ISSCSI2);
  EXPECT_EQ(dsreg, static_cast<int32_t>(kTapeDensity << MT_ST_DENSITY_SHIFT | 512));
  EXPECT_EQ(erreg, 3);
  EXPECT_EQ(resid, 0);

  mt_blk_(fd_, 0, status);
  ASSERT_EQ(status, 0);
  mt_getstatus_(fd_, type, dsreg, erreg, resid, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dsreg, static_cast<int32_t>(kTapeDensity << MT_ST_DENSITY_SHIFT));
  EXPECT_EQ(erreg, 0);  // recovered errors are counted since the previous status request
}

TEST_F(TapeDrive, TheDriveSaysWhenTheTapeStandsAtItsBeginning) {
  load({block(10, 1), mark()});
  ASSERT_GE(open_drive(), 0);
  int32_t at = -7, status = -7;
  mt_atbot_(fd_, at, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(at, 1);
  mt_ff_(fd_, 1, status);  // behind the first file: block 0 of file 1 is no beginning
  ASSERT_EQ(status, 0);
  mt_atbot_(fd_, at, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(at, 0);
  mt_rewul_(fd_, status);  // no tape in the drive: GMT_DR_OPEN, not GMT_BOT
  mt_atbot_(fd_, at, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(at, 0);
  const int32_t none = -1;
  mt_atbot_(none, at, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(at, 0);
}

// The logical block address counts blocks and file marks from the beginning; a spacing refused at
// the end of the data still moves the tape there, and the address shows it.
TEST_F(TapeDrive, TheDriveTellsItsPositionAlsoAfterARefusedSpacing) {
  load({block(10, 1), mark(), block(20, 2), block(30, 3)});
  ASSERT_GE(open_drive(), 0);
  int32_t block_at = -7, status = -7;
  mt_tell_(fd_, block_at, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(block_at, 0);
  mt_ff_(fd_, 1, status);
  ASSERT_EQ(status, 0);
  mt_tell_(fd_, block_at, status);
  EXPECT_EQ(block_at, 2);  // one block and one mark behind
  mt_ff_(fd_, 1, status);
  EXPECT_EQ(status, -1);  // no mark ends the data
  mt_tell_(fd_, block_at, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(block_at, 4);
  const int32_t none = -1;
  mt_tell_(none, block_at, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(block_at, -1);
}

TEST_F(TapeDrive, BlockLargerThanTheBufferIsRefusedAndSkipped) {
  const Record big = block(1000, 7);
  const Record next = block(10, 8);
  load({big, next});
  ASSERT_GE(open_drive(), 0);
  int32_t got = -7;
  int32_t status = -7;
  read_transfer(got, status, 999);
  EXPECT_EQ(got, -1);
  EXPECT_EQ(status, ENOMEM);
  const Bytes data = read_transfer(got, status, 1001);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got, 10);
  EXPECT_TRUE(data == next.data);
}

TEST_F(TapeDrive, EmptyWriteMovesNothing) {
  load({});
  ASSERT_GE(open_drive(), 0);
  const Bytes bytes = tape::pattern(4, 1);
  int32_t written = -7;
  int32_t status = -7;
  mt_write_(fd_, bytes.data(), 0, written, status);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(status, kMtNothingMoved);
  mt_close_(fd_);
  fd_ = -1;
  EXPECT_TRUE(tape::file_bytes(image_).empty());
}

TEST_F(TapeDrive, ReadOnlyDescriptorReadsButNeverWrites) {
  load(kThreeRuns);
  char name[] = "/dev/st0";
  mt_openro_(name, fd_);
  ASSERT_GE(fd_, 0);
  expect_next(kThreeRuns[0]);
  int32_t written = -7;
  int32_t status = -7;
  mt_write_(fd_, kThreeRuns[0].data.data(), kHeaderBytes, written, status);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(status, EBADF);
  mt_weof_(fd_, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(tape::read_image(image_), kThreeRuns);
}

TEST_F(TapeDrive, WriteProtectedTapeOpensForReadingOnly) {
  load(kThreeRuns, "protect");
  EXPECT_EQ(open_drive(), -1);
  char name[] = "/dev/st0";
  mt_openro_(name, fd_);
  ASSERT_GE(fd_, 0);
  expect_next(kThreeRuns[0]);
}

TEST_F(TapeDrive, RefusedOpenLeavesADescriptorThatEveryRequestRefuses) {
  // No drive (no image named), and a drive without a tape (the image file does not exist).
  for (const std::string& image : {std::string(), image_}) {
    SCOPED_TRACE(image.empty() ? "no drive" : "no tape");
    tape::drive_environment(image);
    EXPECT_EQ(open_drive(), -1);
    int32_t status = -7;
    mt_blk_(fd_, 0, status);
    EXPECT_EQ(status, -1);
    mt_weof_(fd_, status);
    EXPECT_EQ(status, -1);
    mt_rew_(fd_, status);
    EXPECT_EQ(status, -1);
    int32_t written = -7;
    mt_write_(fd_, "x", 1, written, status);
    EXPECT_EQ(written, -1);
    EXPECT_EQ(status, EBADF);
  }
}

TEST_F(TapeDrive, SecondOpenOfABusyDriveIsRefused) {
  load({});
  ASSERT_GE(open_drive(), 0);
  char name[] = "/dev/st0";
  int32_t second = -7;
  mt_openrw_(name, second);
  EXPECT_EQ(second, -1);
}

TEST_F(TapeDrive, FailedWriteReportsTheErrorAndWritesNothing) {
  load({}, "writefail=2");
  ASSERT_GE(open_drive(), 0);
  const Record header = block(kHeaderBytes, 1);
  const Record lost = block(kRecordBytes, 2);
  const Record data = block(kRecordBytes, 3);
  write_record(header);
  int32_t written = -7;
  int32_t status = -7;
  mt_write_(fd_, lost.data.data(), kRecordBytes, written, status);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(status, EIO);
  write_record(data);
  EXPECT_EQ(tape::read_image(image_), (std::vector<Record>{header, data, mark()}));
}

TEST_F(TapeDrive, FullTapeRefusesTheBlockThatDoesNotFit) {
  load({}, "capacity=1000");
  ASSERT_GE(open_drive(), 0);
  const Record first = block(600, 1);
  write_record(first);
  const Bytes second = tape::pattern(600, 2);
  int32_t written = -7;
  int32_t status = -7;
  mt_write_(fd_, second.data(), 600, written, status);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(status, ENOSPC);
  EXPECT_EQ(tape::read_image(image_), (std::vector<Record>{first, mark()}));
}

}  // namespace

// Tests of the tape simulator through the driver's own interface (open, read, write, ioctl with
// MTIOCTOP and MTIOCGET): positions and status bits, the file marks the driver writes by
// itself, fixed block size, the trace, bad images and settings, calls it must leave alone, and
// the library preloaded into a separately built program.

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/tape/tape_image.h"
#include "tests/sim/tape/tapesim.h"

extern char** environ;

namespace {

using tape::block;
using tape::Bytes;
using tape::mark;
using tape::Record;

constexpr long kOnline = GMT_ONLINE(~0L);
constexpr long kBot = GMT_BOT(~0L);
constexpr long kEof = GMT_EOF(~0L);
constexpr long kEod = GMT_EOD(~0L);
constexpr long kEot = GMT_EOT(~0L);
constexpr long kDoorOpen = GMT_DR_OPEN(~0L);
constexpr long kProtected = GMT_WR_PROT(~0L);

int operate(int fd, short operation, int count) {
  mtop request{};
  request.mt_op = operation;
  request.mt_count = count;
  return ioctl(fd, MTIOCTOP, &request);
}

// Position and status bits as MTIOCGET gives them.
struct Where {
  long file;
  long block;
  long bits;
  bool operator==(const Where&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Where& w) {
  return out << "file " << w.file << " block " << w.block << " bits 0x" << std::hex << w.bits
             << std::dec;
}

Where where(int fd) {
  mtget status{};
  EXPECT_EQ(ioctl(fd, MTIOCGET, &status), 0);
  return {status.mt_fileno, status.mt_blkno, status.mt_gstat};
}

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class Simulator : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tape::scratch();
    image_ = dir_ + "/tape.img";
    trace_ = dir_ + "/trace";
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }
  int open_tape(const std::vector<Record>& records, const std::string& fault = "",
                int flags = O_RDWR) {
    tape::write_image(image_, records);
    tape::drive_environment(image_, fault, trace_);
    fd_ = open(kTapeDefaultDevice, flags);
    return fd_;
  }
  // One read of up to capacity bytes: its result, and the bytes in data.
  ssize_t read_some(Bytes& data, std::size_t capacity = 65536) {
    data.assign(capacity, 0);
    const ssize_t got = read(fd_, data.data(), capacity);
    data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return got;
  }

  std::string dir_;
  std::string image_;
  std::string trace_;
  int fd_ = -1;
};

TEST_F(Simulator, StatusFollowsTheHeadAcrossBlocksMarksAndTheEndOfData) {
  const std::vector<Record> records = {block(10, 1), block(20, 2), mark(), block(30, 3), mark()};
  ASSERT_GE(open_tape(records), 0);
  Bytes data;
  auto check = [&](const char* what, Where after) {
    SCOPED_TRACE(what);
    EXPECT_EQ(where(fd_), after);
  };
  check("opened", {0, 0, kOnline | kBot});
  EXPECT_EQ(read_some(data), 10);
  check("first block", {0, 1, kOnline});
  EXPECT_EQ(read_some(data), 20);
  EXPECT_EQ(read_some(data), 0);
  check("read at the mark passes it", {1, 0, kOnline | kEof});
  EXPECT_EQ(read_some(data), 30);
  EXPECT_EQ(data, records[3].data);
  EXPECT_EQ(read_some(data), 0);
  check("second mark: the end of data is not known yet", {2, 0, kOnline | kEof});
  EXPECT_EQ(read_some(data), 0);
  check("a read at the end of data after a mark gives 0 and finds it", {2, -1, kOnline | kEod});
  EXPECT_EQ(read_some(data), -1);
  EXPECT_EQ(errno, EIO);
  check("a further read there fails", {2, -1, kOnline | kEod});
  EXPECT_EQ(operate(fd_, MTBSF, 1), 0);
  check("back before the last mark: block number unknown", {1, -1, kOnline});
  EXPECT_EQ(operate(fd_, MTBSR, 1), 0);
  check("over a block backward: still unknown", {1, -1, kOnline});
  EXPECT_EQ(operate(fd_, MTFSF, -1), 0);
  // The driver counts a negative forward spacing as it counts a forward one.
  check("a negative forward count spaces backward", {0, 0, kOnline | kBot});
  EXPECT_EQ(operate(fd_, MTBSR, -1), -1);
  EXPECT_EQ(errno, EIO);
  check("a negative backward count spaces forward, over blocks, stopped by a mark",
        {1, 0, kOnline | kEof});
  EXPECT_EQ(read_some(data), 30);
  EXPECT_EQ(operate(fd_, MTREW, 1), 0);
  check("rewound", {0, 0, kOnline | kBot});
  EXPECT_EQ(operate(fd_, MTOFFL, 1), 0);
  check("unloaded", {-1, -1, kDoorOpen});
  EXPECT_EQ(read_some(data), -1);
  EXPECT_EQ(errno, ENOMEDIUM);
  EXPECT_EQ(operate(fd_, MTREW, 1), -1);
  EXPECT_EQ(errno, ENOMEDIUM);
}

TEST_F(Simulator, BlankTapeIsAtItsBeginningUntilTheEndOfDataIsFound) {
  ASSERT_GE(open_tape({}), 0);
  EXPECT_EQ(where(fd_), (Where{0, 0, kOnline | kBot}));
  EXPECT_EQ(operate(fd_, MTFSF, 1), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(where(fd_), (Where{0, -1, kOnline | kEod}));
  Bytes data;
  EXPECT_EQ(read_some(data), -1);  // no mark before the end of data
  EXPECT_EQ(errno, EIO);
}

TEST_F(Simulator, DriveWritesAFileMarkWhenTheTapeLeavesAWrittenFile) {
  const Record written = block(40, 5);
  struct Case {
    const char* what;
    short operation;  // 0: close the descriptor instead
    int count;
    std::vector<Record> after;
  };
  const std::vector<Case> cases = {
      {"close", 0, 0, {written, mark()}},
      {"rewind", MTREW, 1, {written, mark()}},
      {"unload", MTOFFL, 1, {written, mark()}},
      {"space forward", MTFSF, 1, {written}},
      {"write a mark", MTWEOF, 1, {written, mark()}},  // the mark asked for, no second one
      {"go to the end of data", MTEOM, 1, {written}},
      // Requests that leave the tape where it is keep the file open: close still ends it.
      {"set the block size", MTSETBLK, 0, {written, mark()}},
      {"no operation", MTNOP, 1, {written, mark()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(open_tape({}), 0);
    ASSERT_EQ(write(fd_, written.data.data(), written.data.size()), 40);
    if (c.operation != 0) operate(fd_, c.operation, c.count);
    close(fd_);
    fd_ = -1;
    EXPECT_EQ(tape::read_image(image_), c.after);
  }
}

// A killed process runs no code of its own: the kernel closes its descriptors, the driver writes
// the closing mark of a written file and the rewinding device rewinds.  The writer is a child
// that kills itself after its last request.
TEST_F(Simulator, AKilledWriterLeavesWhatTheDriverLeavesAtClose) {
  const Record first = block(40, 5);
  const Record second = block(64, 6);
  struct Case {
    const char* what;
    const char* device;
    const char* fault;
    short operation;  // 0: none after the two writes
    std::vector<Record> after;
    Where reopened;  // where the next open of the same device finds the tape
  };
  const std::vector<Case> cases = {
      {"rewinding device", "/dev/st0", "", 0, {first, second, mark()}, {0, 0, kOnline | kBot}},
      {"no-rewind device", "/dev/nst0", "", 0, {first, second, mark()}, {1, 0, kOnline | kEof}},
      {"a mark written", "/dev/st0", "", MTWEOF, {first, second, mark()}, {0, 0, kOnline | kBot}},
      {"the mark fails", "/dev/st0", "markfail=1", MTWEOF, {first, second},
       {0, 0, kOnline | kBot}},
      {"writing ended by spacing", "/dev/nst0", "", MTEOM, {first, second},
       {0, 0, kOnline | kBot}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tape::write_image(image_, {});
    std::filesystem::remove(image_ + ".state");
    tape::drive_environment(image_, c.fault, trace_);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      const int fd = open(c.device, O_RDWR);
      if (fd < 0 || write(fd, first.data.data(), first.data.size()) != 40 ||
          write(fd, second.data.data(), second.data.size()) != 64) {
        _exit(3);
      }
      if (c.operation != 0) operate(fd, c.operation, 1);
      raise(SIGKILL);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(tape::read_image(image_), c.after);
    fd_ = open(c.device, O_RDWR);
    ASSERT_GE(fd_, 0);
    EXPECT_EQ(where(fd_), c.reopened);
    close(fd_);
    fd_ = -1;
  }
}

TEST_F(Simulator, FileMarkRequestsFailWhereTheSettingSays) {
  ASSERT_GE(open_tape({}, "markfail=1,markfail=3"), 0);
  for (int expected : {-1, 0, -1, 0}) EXPECT_EQ(operate(fd_, MTWEOF, 1), expected);
  close(fd_);
  fd_ = -1;
  EXPECT_EQ(tape::read_image(image_), (std::vector<Record>{mark(), mark()}));
  EXPECT_NE(text_of(trace_).find("MTWEOF 1 -> -1 EIO\n"), std::string::npos);
}

TEST_F(Simulator, BackspacingOutOfAWrittenFileClosesItFirst) {
  const Record first = block(12, 1);
  ASSERT_GE(open_tape({first, mark()}), 0);
  ASSERT_EQ(operate(fd_, MTFSF, 1), 0);
  const Record second = block(14, 2);
  ASSERT_EQ(write(fd_, second.data.data(), 14), 14);
  // The mark closing the second file is written, and the spacing counts it: the head ends
  // before the mark that closes the first file.
  ASSERT_EQ(operate(fd_, MTBSF, 1), 0);
  EXPECT_EQ(where(fd_), (Where{0, -1, kOnline}));
  Bytes data;
  EXPECT_EQ(read_some(data), 0);  // the mark that closes the first file
  EXPECT_EQ(read_some(data), 14);
  EXPECT_EQ(tape::read_image(image_), (std::vector<Record>{first, mark(), second, mark()}));
}

TEST_F(Simulator, ReadingAfterWritingFindsTheEndOfData) {
  ASSERT_GE(open_tape({block(8, 1), mark()}), 0);
  const Record r = block(8, 2);
  ASSERT_EQ(write(fd_, r.data.data(), 8), 8);
  EXPECT_EQ(where(fd_), (Where{0, 1, kOnline}));  // a write does not tell the end of data
  Bytes data;
  EXPECT_EQ(read_some(data), -1);  // no mark before it: the drive reports an error
  EXPECT_EQ(errno, EIO);
  close(fd_);
  fd_ = -1;
  // Nothing was written after the block: the read ended the writing.
  EXPECT_EQ(tape::read_image(image_), (std::vector<Record>{r}));
}

TEST_F(Simulator, FixedBlockSize) {
  const Record odd = block(300, 9);
  ASSERT_GE(open_tape({}, "blocksize=512"), 0);
  const Bytes bytes = tape::pattern(1536, 4);
  EXPECT_EQ(write(fd_, bytes.data(), 100), -1);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(write(fd_, bytes.data(), 1536), 1536);
  ASSERT_EQ(operate(fd_, MTWEOF, 1), 0);
  ASSERT_EQ(operate(fd_, MTSETBLK, 0), 0);
  ASSERT_EQ(write(fd_, odd.data.data(), 300), 300);
  ASSERT_EQ(operate(fd_, MTSETBLK, 512), 0);
  ASSERT_EQ(operate(fd_, MTREW, 1), 0);

  Bytes data;
  EXPECT_EQ(read_some(data, 100), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(read_some(data, 1024), 1024);  // two whole blocks
  EXPECT_EQ(data, Bytes(bytes.begin(), bytes.begin() + 1024));
  EXPECT_EQ(read_some(data, 2048), 512);  // the third block; the mark stops the read
  EXPECT_EQ(data, Bytes(bytes.begin() + 1024, bytes.end()));
  EXPECT_EQ(read_some(data, 512), 0);  // the mark
  EXPECT_EQ(read_some(data, 512), -1);  // a 300-byte block in 512-byte mode
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(where(fd_).file, 1);
  EXPECT_EQ(where(fd_).block, 1);
}

TEST_F(Simulator, TraceNamesEveryServedCall) {
  ASSERT_GE(open_tape({}), 0);
  const Bytes bytes = tape::pattern(256, 1);
  ASSERT_EQ(operate(fd_, MTSETBLK, 0), 0);
  ASSERT_EQ(write(fd_, bytes.data(), 256), 256);
  ASSERT_EQ(operate(fd_, MTREW, 1), 0);
  ASSERT_EQ(operate(fd_, MTFSF, 2), -1);
  mtget status{};
  ASSERT_EQ(ioctl(fd_, MTIOCGET, &status), 0);
  Bytes data;
  EXPECT_EQ(read_some(data, 16), -1);  // the spacing found the end of data
  const int fd = fd_;
  ASSERT_EQ(close(fd_), 0);
  fd_ = -1;
  std::ostringstream expected;
  expected << "open /dev/st0 rw -> " << fd << "\n"
           << "MTSETBLK 0 -> 0\n"
           << "write 256 -> 256\n"
           << "MTREW 1 +mark -> 0\n"
           << "MTFSF 2 -> -1 EIO\n"
           << "MTIOCGET -> 0\n"
           << "read 16 -> -1 EIO\n"
           << "close -> 0\n";
  EXPECT_EQ(text_of(trace_), expected.str());
}

TEST_F(Simulator, RefusedOpens) {
  struct Case {
    const char* what;
    Bytes image;  // empty: no image file
    std::string fault;
    int flags;
    int error;
  };
  Bytes zero_length = {0, 0, 0, 0};
  Bytes too_short = {5, 0, 0, 0, 'a', 'b'};
  Bytes torn_word = {0xFF, 0xFF};
  const std::vector<Case> cases = {
      {"no tape", {}, "", O_RDWR, ENOMEDIUM},
      {"zero-length block", zero_length, "", O_RDWR, EIO},
      {"block past the end of the image", too_short, "", O_RDWR, EIO},
      {"image ends inside a word", torn_word, "", O_RDWR, EIO},
      {"write-protected", tape::encode({mark()}), "protect", O_RDWR, EROFS},
      {"setting not understood", tape::encode({}), "blocksize=huge", O_RDONLY, EINVAL},
      {"fault not understood", tape::encode({}), "melt", O_RDONLY, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(image_);
    if (!c.image.empty()) tape::write_file(image_, c.image);
    tape::drive_environment(image_, c.fault);
    errno = 0;
    EXPECT_EQ(open(kTapeDefaultDevice, c.flags), -1);
    EXPECT_EQ(errno, c.error);
  }
  tape::drive_environment("");
  EXPECT_EQ(open(kTapeDefaultDevice, O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Simulator, ProtectedTapeReadsAndSaysSo) {
  ASSERT_GE(open_tape({block(4, 1)}, "protect", O_RDONLY), 0);
  EXPECT_EQ(where(fd_).bits, kOnline | kBot | kProtected);
  EXPECT_EQ(operate(fd_, MTWEOF, 1), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(Simulator, EmptyDriveOpensWithoutWaitingForATape) {
  tape::drive_environment(image_);  // no image file: no tape
  fd_ = open(kTapeDefaultDevice, O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd_, 0);
  EXPECT_EQ(where(fd_), (Where{-1, -1, kDoorOpen}));
  Bytes data;
  EXPECT_EQ(read_some(data), -1);
  EXPECT_EQ(errno, ENOMEDIUM);
}

TEST_F(Simulator, FullTapeSetsEndOfTapeUntilTheTapeMoves) {
  ASSERT_GE(open_tape({}, "capacity=100"), 0);
  const Bytes bytes = tape::pattern(60, 1);
  ASSERT_EQ(write(fd_, bytes.data(), 60), 60);
  EXPECT_EQ(write(fd_, bytes.data(), 60), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(where(fd_).bits, kOnline | kEot);
  ASSERT_EQ(operate(fd_, MTBSR, 1), 0);
  EXPECT_EQ(where(fd_).bits, kOnline | kBot);
  // Overwriting the first block frees its room.
  ASSERT_EQ(write(fd_, bytes.data(), 60), 60);
}

TEST_F(Simulator, OtherPathsAndRequestsAreLeftToTheSystem) {
  ASSERT_GE(open_tape({block(4, 1)}), 0);
  // The drive's descriptor: no terminal, seeks ignored, a character device.
  termios modes{};
  EXPECT_EQ(ioctl(fd_, TCGETS, &modes), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(lseek(fd_, 100, SEEK_SET), 0);
  struct stat info{};
  ASSERT_EQ(fstat(fd_, &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(operate(fd_, MTSEEK, 1), -1);
  EXPECT_EQ(errno, ENOSYS);

  // A plain file beside it is read and written as always.
  const std::string plain = dir_ + "/plain";
  const int file = open(plain.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(file, 0);
  EXPECT_EQ(write(file, "abc", 3), 3);
  EXPECT_EQ(lseek(file, 0, SEEK_SET), 0);
  char back[3] = {};
  EXPECT_EQ(read(file, back, 3), 3);
  EXPECT_EQ(std::string(back, 3), "abc");
  EXPECT_EQ(ioctl(file, MTIOCTOP, &modes), -1);  // the system refuses it: not a tape
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(close(file), 0);

  // Another device path can be served instead of the default.
  close(fd_);
  const std::string device = dir_ + "/nst1";
  setenv(kTapeDeviceVar, device.c_str(), 1);
  fd_ = open(device.c_str(), O_RDONLY);
  EXPECT_GE(fd_, 0);
  EXPECT_FALSE(std::filesystem::exists(device));
  unsetenv(kTapeDeviceVar);
}

TEST_F(Simulator, EndOfMediaAndPosition) {
  // The last file has no closing mark.
  const std::vector<Record> records = {block(10, 1), mark(), block(20, 2), block(30, 3)};
  ASSERT_GE(open_tape(records), 0);
  mtpos at{};
  ASSERT_EQ(ioctl(fd_, MTIOCPOS, &at), 0);
  EXPECT_EQ(at.mt_blkno, 0);
  EXPECT_EQ(operate(fd_, MTEOM, 1), 0);
  EXPECT_EQ(where(fd_), (Where{1, -1, kOnline | kEod}));
  ASSERT_EQ(ioctl(fd_, MTIOCPOS, &at), 0);
  EXPECT_EQ(at.mt_blkno, 4);  // the position counts blocks and file marks
  Bytes data;
  EXPECT_EQ(read_some(data), -1);  // no mark before the end of data
  EXPECT_EQ(errno, EIO);
  const Record added = block(40, 4);
  ASSERT_EQ(write(fd_, added.data.data(), 40), 40);
  ASSERT_EQ(operate(fd_, MTFSR, -2), 0);
  ASSERT_EQ(ioctl(fd_, MTIOCPOS, &at), 0);
  EXPECT_EQ(at.mt_blkno, 3);
  EXPECT_EQ(read_some(data), 30);
  close(fd_);
  fd_ = -1;
  std::vector<Record> expected = records;
  expected.push_back(added);
  EXPECT_EQ(tape::read_image(image_), expected);
  EXPECT_NE(text_of(trace_).find("MTEOM 1 -> 0\nMTIOCGET -> 0\nMTIOCPOS -> 0\n"),
            std::string::npos)
      << text_of(trace_);
}

TEST_F(Simulator, NoRewindDeviceKeepsThePositionFromOneOpenToTheNext) {
  const std::vector<Record> records = {block(10, 1), block(20, 2), mark(), block(30, 3), mark()};
  tape::write_image(image_, records);
  tape::drive_environment(image_);
  const std::string rewinding = dir_ + "/st0";
  const std::string no_rewind = dir_ + "/nst0";
  setenv(kTapeDeviceVar, rewinding.c_str(), 1);
  Bytes data;
  auto reopen = [&](const std::string& path) {
    if (fd_ >= 0) close(fd_);
    fd_ = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd_, 0) << path;
  };

  reopen(no_rewind);
  EXPECT_EQ(where(fd_), (Where{0, 0, kOnline | kBot}));
  EXPECT_EQ(read_some(data), 10);
  reopen(no_rewind);
  EXPECT_EQ(where(fd_), (Where{0, 1, kOnline}));
  EXPECT_EQ(read_some(data), 20);
  EXPECT_EQ(data, records[1].data);
  EXPECT_EQ(read_some(data), 0);
  reopen(no_rewind);
  EXPECT_EQ(read_some(data), 30);
  EXPECT_EQ(read_some(data), 0);
  reopen(no_rewind);
  // The mark just read is still known: the end of data gives 0 bytes first.
  EXPECT_EQ(read_some(data), 0);
  EXPECT_EQ(where(fd_), (Where{2, -1, kOnline | kEod}));

  // The rewinding device starts where the tape is and rewinds when it closes.
  reopen(rewinding);
  EXPECT_EQ(where(fd_), (Where{2, -1, kOnline | kEod}));
  ASSERT_EQ(operate(fd_, MTBSF, 2), 0);
  reopen(no_rewind);
  EXPECT_EQ(where(fd_), (Where{0, 0, kOnline | kBot}));
  EXPECT_EQ(read_some(data), 10);

  // Another tape in the drive (the image replaced) is found at its beginning; the drive keeps
  // its block size.
  ASSERT_EQ(operate(fd_, MTSETBLK, 512), 0);
  close(fd_);
  fd_ = -1;
  tape::write_image(image_, {block(512, 7), block(512, 8)});
  reopen(no_rewind);
  EXPECT_EQ(where(fd_), (Where{0, 0, kOnline | kBot}));
  mtget status{};
  ASSERT_EQ(ioctl(fd_, MTIOCGET, &status), 0);
  EXPECT_EQ(status.mt_dsreg & MT_ST_BLKSIZE_MASK, 512);
  EXPECT_EQ(read_some(data, 512), 512);
  EXPECT_EQ(data, tape::pattern(512, 7));
  close(fd_);
  fd_ = -1;
  unsetenv(kTapeDeviceVar);
  EXPECT_FALSE(std::filesystem::exists(rewinding));
  EXPECT_FALSE(std::filesystem::exists(no_rewind));
}

TEST_F(Simulator, DuplicatesOfTheDescriptorAreTheDriveUntilTheLastIsClosed) {
  ASSERT_GE(open_tape({}), 0);
  const Record first = block(16, 1);
  const Record second = block(24, 2);
  const int copy = dup2(fd_, 40);
  ASSERT_EQ(copy, 40);
  const int original = fd_;
  ASSERT_EQ(close(fd_), 0);  // the drive stays open through the copy
  fd_ = -1;
  EXPECT_EQ(write(copy, first.data.data(), 16), 16);
  const int third = fcntl(copy, F_DUPFD_CLOEXEC, 50);
  ASSERT_GE(third, 50);
  const int fourth = dup(third);
  ASSERT_GE(fourth, 0);
  EXPECT_EQ(close(copy), 0);
  EXPECT_EQ(close(third), 0);
  // The drive is still open: the mark is the one a kill would leave, and the next write takes
  // its place.
  EXPECT_EQ(tape::read_image(image_), (std::vector<Record>{first, mark()}));
  EXPECT_EQ(write(fourth, second.data.data(), 24), 24);
  EXPECT_EQ(tape::read_image(image_), (std::vector<Record>{first, second, mark()}));
  // A descriptor that dup2 puts another file on is closed first: the last one closes the drive.
  const int plain = open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(dup2(plain, fourth), fourth);
  EXPECT_EQ(tape::read_image(image_), (std::vector<Record>{first, second, mark()}));
  EXPECT_EQ(write(fourth, "x", 1), -1);  // now /dev/null opened read-only
  close(fourth);
  close(plain);
  std::ostringstream expected;
  expected << "dup2 " << original << " 40 -> 40\n"
           << "close " << original << " (still open) -> 0\n"
           << "write 16 -> 16\n"
           << "F_DUPFD 40 -> " << third << "\n"
           << "dup " << third << " -> " << fourth << "\n"
           << "close 40 (still open) -> 0\n"
           << "close " << third << " (still open) -> 0\n"
           << "write 24 -> 24\n"
           << "close +mark by dup2 -> 0\n";
  const std::string trace = text_of(trace_);
  EXPECT_EQ(trace.substr(trace.find('\n') + 1), expected.str());
  // The drive is free again.
  fd_ = open(kTapeDefaultDevice, O_RDONLY);
  EXPECT_GE(fd_, 0);
}

TEST_F(Simulator, CreatOpensTheDriveAndFstatShowsATapeDevice) {
  tape::write_image(image_, {});
  tape::drive_environment(image_);
  const std::string device = dir_ + "/st0";
  setenv(kTapeDeviceVar, device.c_str(), 1);
  struct stat null_info{};
  ASSERT_EQ(stat("/dev/null", &null_info), 0);
  const struct {
    std::string path;
    unsigned minor;
  } devices[] = {{device, 0}, {dir_ + "/nst0", 128}};
  for (const auto& d : devices) {
    SCOPED_TRACE(d.path);
    fd_ = creat(d.path.c_str(), 0644);
    ASSERT_GE(fd_, 0);
    struct stat info{};
    ASSERT_EQ(fstat(fd_, &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(major(info.st_rdev), 9u);
    EXPECT_EQ(minor(info.st_rdev), d.minor);
    EXPECT_FALSE(info.st_ino == null_info.st_ino && info.st_dev == null_info.st_dev);
    struct statx extended{};
    ASSERT_EQ(statx(fd_, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &extended), 0);
    EXPECT_EQ(extended.stx_rdev_major, 9u);
    EXPECT_EQ(extended.stx_rdev_minor, d.minor);
    const Bytes bytes = tape::pattern(100, 3);
    EXPECT_EQ(write(fd_, bytes.data(), 100), 100);
    close(fd_);
    fd_ = -1;
  }
  unsetenv(kTapeDeviceVar);
  EXPECT_FALSE(std::filesystem::exists(device)) << "a regular file appeared at the device path";
  EXPECT_EQ(tape::read_image(image_),
            (std::vector<Record>{{false, tape::pattern(100, 3)}, mark()}));
}

// Runs tape_driver with the simulator preloaded; its standard output comes back.
std::string run_driver(const std::vector<std::string>& steps, const std::string& out_file,
                       int& exit_status) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("LD_PRELOAD=", 0) != 0) env_text.emplace_back(*e);
  }
  std::string preload = TAPESIM_LIBRARY;
  if (std::string(TAPE_PRELOAD_FIRST).size() > 0) preload = TAPE_PRELOAD_FIRST ":" + preload;
  env_text.push_back("LD_PRELOAD=" + preload);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  std::vector<std::string> arg_text = {TAPE_DRIVER};
  arg_text.insert(arg_text.end(), steps.begin(), steps.end());
  std::vector<char*> args;
  for (std::string& a : arg_text) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, TAPE_DRIVER, &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return text_of(out_file);
}

std::string hex(const Bytes& bytes) {
  std::string text;
  char pair[3];
  for (unsigned char b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

// The block tape_driver writes for write:<n>: byte i is (n + i) mod 256.
Bytes driver_block(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((n + i) % 256);
  return b;
}

TEST_F(Simulator, PreloadedIntoAProgramThatUsesTheTapePrimitives) {
  tape::write_image(image_, {});
  tape::drive_environment(image_, "blocksize=512", trace_);
  int exit_status = -1;
  const std::string out =
      run_driver({"openrw:/DEV/ST0", "blk:0", "write:16", "write:40", "weof", "rew", "read:64",
                  "read:64", "read:64", "getstatus"},
                 dir_ + "/out", exit_status);
  EXPECT_EQ(exit_status, 0);
  const std::string fd = out.substr(7, out.find('\n') - 7);
  std::ostringstream expected;
  expected << "openrw " << fd << "\n"
           << "blk 0\nwrite 16 0\nwrite 40 0\nweof 0\nrew 0\n"
           << "read 16 0 " << hex(driver_block(16)) << "\n"
           << "read 40 0 " << hex(driver_block(40)) << "\n"
           << "read 0 999 \n"
           << "getstatus " << MT_ISSCSI2 << " " << (kTapeDensity << MT_ST_DENSITY_SHIFT)
           << " 0 0 0\n";
  EXPECT_EQ(out, expected.str());
  EXPECT_EQ(tape::read_image(image_),
            (std::vector<Record>{{false, driver_block(16)}, {false, driver_block(40)}, mark()}));
  EXPECT_NE(text_of(trace_).find("MTSETBLK 0 -> 0\n"), std::string::npos);
}

TEST_F(Simulator, ProgramThatEndsAfterWritingLeavesAFileMark) {
  tape::write_image(image_, {});
  tape::drive_environment(image_);
  int exit_status = -1;
  run_driver({"openrw:/dev/st0", "write:20"}, dir_ + "/out", exit_status);
  EXPECT_EQ(exit_status, 0);
  EXPECT_EQ(tape::read_image(image_), (std::vector<Record>{{false, driver_block(20)}, mark()}));
}

}  // namespace

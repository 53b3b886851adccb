// Tests of hisio on hand-built file sets: the directory, channel addressing in one and more
// dimensions, half-word runs through partly covered blocks, writes that keep their neighbours,
// shared-memory reads, and every failure status with its text.

#include "histio/hisio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/hist/faultnote.h"
#include "lib/hist/tallyarena.h"
#include "lib/postnote.h"
#include "platform/iounits.h"
#include "tests/tools/histfixture.h"
#include "tests/tools/scratch_root.h"

namespace {

namespace fs = std::filesystem;
using histfixture::Directory;
using histfixture::Histogram;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr int32_t kUnit = 7;

// Stored value of his_file half-word k in these tests.
int32_t stored(int64_t k) { return static_cast<int32_t>((k * 37) % 30011) - 15000; }

std::string padded40(const std::string& s) { return s + std::string(40 - s.size(), ' '); }

struct Result {
  int32_t status = -7;
  std::array<int32_t, 32> ihed{};
  std::vector<int16_t> idat;
  std::string msger;
  std::string out;
};

class Hisio : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testroot::scratch_root() / ("vek_hisio_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    LLL.terminal_unit = 6;
    std::memcpy(LLL.log_switch, "LOF ", 4);
    std::memset(&SHAREDMEM, 0, sizeof SHAREDMEM);
  }
  void TearDown() override {
    rt::unit_close(kUnit);
    if (luh >= 0) ::close(luh);
    std::memset(&SHAREDMEM, 0, sizeof SHAREDMEM);
    fs::remove_all(dir);
  }
  // Writes the set, opens it as tallyfiles would and initialises hisio on it.
  void make_set(const Directory& d, std::size_t his_half_words) {
    drr_path = (dir / "t.drr").string();
    his_path = (dir / "t.his").string();
    histfixture::write_file(drr_path, histfixture::drr_bytes(d));
    histfixture::write_file(his_path, histfixture::his_bytes(his_half_words, stored));
    rt::OpenSpec spec{rt::FileStatus::Old, rt::Access::Direct, rt::Form::Unformatted, 128, true};
    ASSERT_EQ(rt::unit_open(kUnit, drr_path, spec), 0);
    luh = ::open(his_path.c_str(), O_RDWR);
    ASSERT_GE(luh, 0);
    Result r = call("INIT", 0, {}, 0, 0);
    ASSERT_EQ(r.status, 0);
  }
  Result call(const char* mode, int32_t id, std::vector<int32_t> idx, int32_t nch, std::size_t room,
              const std::vector<int16_t>& data = {}) {
    Result r;
    r.idat.assign(room, int16_t{0x5555});
    std::copy(data.begin(), data.end(), r.idat.begin());
    r.ihed.fill(0x11111111);
    std::array<char, 40> msger;
    msger.fill('#');
    CaptureStdout();
    hisio(std::span<const char, 4>(mode, 4), kUnit, luh, id, idx, nch, r.ihed, r.idat, r.status,
          msger);
    r.out = GetCapturedStdout();
    r.msger.assign(msger.data(), msger.size());
    return r;
  }
  fs::path dir;
  std::string drr_path;
  std::string his_path;
  int32_t luh = -1;
};

Histogram one_dim(int32_t id, int32_t offset, int32_t low, int32_t high, int32_t halfwords = 1) {
  Histogram h;
  h.id = id;
  h.dimensions = 1;
  h.halfwords = halfwords;
  h.lowest = {low, 0, 0, 0};
  h.highest = {high, 0, 0, 0};
  h.offset = offset;
  return h;
}

TEST_F(Hisio, InitCopiesTheHeaderAndDirListsTheIds) {
  Directory d;
  for (int w = 0; w < 28; ++w) d.header[w] = 1000 + w;
  d.histograms = {one_dim(101, 0, 0, 9), one_dim(-7, 10, 0, 9), one_dim(70000, 20, 0, 9)};
  make_set(d, 512);

  Result init = call("INIT", 0, {}, 0, 0);
  EXPECT_EQ(init.status, 0);
  EXPECT_EQ(std::memcmp(init.ihed.data(), "PAVRODIR0001", 12), 0);
  EXPECT_EQ(init.ihed[3], 3);
  for (int w = 0; w < 28; ++w) EXPECT_EQ(init.ihed[4 + w], 1000 + w) << w;
  EXPECT_EQ(init.msger, std::string(40, '#'));  // untouched on success

  Result r = call("DIR ", 0, {}, 10, 40);
  EXPECT_EQ(r.status, 0);
  const std::vector<int16_t> want = {3, 0, 101, 0, -7, -1, int16_t(70000 & 0xFFFF), 1};
  EXPECT_EQ(std::vector<int16_t>(r.idat.begin(), r.idat.begin() + 8), want);
  EXPECT_EQ(r.idat[8], 0x5555);  // nothing beyond the three IDs

  // Room for fewer IDs than asked: held to what the buffer holds.
  Result small = call("DIR ", 0, {}, 10, 5);
  EXPECT_EQ(std::vector<int16_t>(small.idat.begin(), small.idat.end()),
            (std::vector<int16_t>{1, 0, 101, 0, 0x5555}));
}

TEST(HisioDirectory, BadMagicMissingRecordsAndUnits) {
  const fs::path dir = testroot::scratch_root() / ("vek_hisio_dir_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  LLL.terminal_unit = 6;
  auto init_on = [&](const Directory& d, int32_t unit, bool open) {
    const std::string path = (dir / "x.drr").string();
    histfixture::write_file(path, histfixture::drr_bytes(d));
    rt::unit_close(unit);
    if (open) {
      rt::OpenSpec spec{rt::FileStatus::Old, rt::Access::Direct, rt::Form::Unformatted, 128, true};
      EXPECT_EQ(rt::unit_open(unit, path, spec), 0);
    }
    Result r;
    std::array<char, 40> msger;
    msger.fill('#');
    std::array<int16_t, 4> idat{};
    CaptureStdout();
    hisio(std::span<const char, 4>("INIT", 4), unit, -1, 0, {}, 0, r.ihed, idat, r.status, msger);
    r.out = GetCapturedStdout();
    r.msger.assign(msger.data(), 40);
    rt::unit_close(unit);
    return r;
  };
  const std::string text3 = padded40("I/O ERROR READING IN DIRECTORY");

  Directory bad;
  bad.histograms = {one_dim(1, 0, 0, 9)};
  bad.bad_magic = true;
  Result r = init_on(bad, kUnit, true);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.msger, text3);
  EXPECT_EQ(r.out, "");  // a wrong magic is not logged

  Result closed = init_on(bad, kUnit, false);
  EXPECT_EQ(closed.status, 3);
  EXPECT_EQ(closed.out, histfixture::rtl_line(11, "Unit not connected"));

  // The ID list lies beyond the end of the file.
  Directory cut;
  cut.histograms = {one_dim(1, 0, 0, 9), one_dim(2, 0, 0, 9)};
  cut.id_records_dropped = 1;
  Result missing = init_on(cut, kUnit, true);
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.out, histfixture::rtl_line(36, "Attempt to access non-existent record"));
  EXPECT_EQ(missing.msger, text3);
  fs::remove_all(dir);
}

TEST_F(Hisio, MoreThan6144HistogramsServesTheFirst6144) {
  Directory d;
  for (int32_t p = 1; p <= 6145; ++p) d.histograms.push_back(one_dim(p * 3, 0, 0, 0));
  // The 193rd ID record is absent: reading it would fail, so only 192 may be read.
  d.id_records_dropped = 1;
  const std::string drr = (dir / "t.drr").string();
  histfixture::write_file(drr, histfixture::drr_bytes(d));
  rt::OpenSpec spec{rt::FileStatus::Old, rt::Access::Direct, rt::Form::Unformatted, 128, true};
  ASSERT_EQ(rt::unit_open(kUnit, drr, spec), 0);

  Result init = call("INIT", 0, {}, 0, 0);
  EXPECT_EQ(init.status, 0);
  EXPECT_EQ(init.out, histfixture::terminal_line("# HIS OF FILE =  6145  HISIO LIMIT =  6144"));
  EXPECT_EQ(init.ihed[3], 6145);  // the header as stored

  Result list = call("DIR ", 0, {}, 7000, 2 + 2 * 7000);
  ASSERT_EQ(list.status, 0);
  EXPECT_EQ(list.idat[0], 6144);
  for (int32_t p = 1; p <= 6144; ++p) {
    int32_t id = static_cast<uint16_t>(list.idat[2 * p]) | list.idat[2 * p + 1] << 16;
    ASSERT_EQ(id, p * 3) << p;
  }
  // The 6145th histogram is not served.
  EXPECT_EQ(call("READ", 6145 * 3, {1}, 0, 0).status, 1);
  EXPECT_EQ(call("READ", 6144 * 3, {1}, 0, 0).status, 0);
}

TEST_F(Hisio, ReadOneDimensionAlignedAndThroughTheBlockBuffer) {
  Directory d;
  d.histograms = {one_dim(5, 0, 0, 511)};
  make_set(d, 1024);
  Result aligned = call("READ", 5, {1}, 256, 256);
  ASSERT_EQ(aligned.status, 0);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(aligned.idat[k], stored(1 + k)) << k;

  Result shifted = call("READ", 5, {2}, 256, 256);
  ASSERT_EQ(shifted.status, 0);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(shifted.idat[k], stored(2 + k)) << k;

  // A short run inside one block, and one that runs over two block boundaries.
  Result inside = call("READ", 5, {10}, 3, 4);
  EXPECT_EQ(std::vector<int16_t>(inside.idat.begin(), inside.idat.end()),
            (std::vector<int16_t>{int16_t(stored(10)), int16_t(stored(11)), int16_t(stored(12)),
                                  0x5555}));
  Result over = call("READ", 5, {200}, 300, 300);
  ASSERT_EQ(over.status, 0);
  for (int k = 0; k < 300; ++k) ASSERT_EQ(over.idat[k], stored(200 + k)) << k;

  // The entry comes back with the channels.
  EXPECT_EQ(over.ihed[0] & 0xFFFF, 1);
  EXPECT_EQ(over.ihed[0] >> 16, 1);
  EXPECT_EQ(over.ihed[9] & 0xFFFF, 511);  // highest of dimension 1 at bytes 36-37
}

// A dimension stored for channels 0 to 32767 (or -32768 to 32767) holds 32768 (65536)
// channels: every one of them is addressable, and only the index after the last is refused.
TEST_F(Hisio, DimensionsOf32768ChannelsAndMoreAreRead) {
  Directory d;
  Histogram wide2;
  wide2.id = 3;
  wide2.dimensions = 2;
  wide2.lowest = {0, 1, 0, 0};
  wide2.highest = {32767, 2, 0, 0};  // lengths 32768 and 2
  d.histograms = {one_dim(1, 0, 0, 32767), one_dim(2, 0, -32768, 32767), wide2};
  make_set(d, 65536);
  struct Case {
    int32_t id;
    std::vector<int32_t> idx;
    int32_t nch;
    int32_t status;
    int64_t first;  // 1-based half-word of the first channel read
  };
  const std::vector<Case> cases = {
      {1, {1}, 4, 0, 1},          {1, {32765}, 4, 0, 32765}, {1, {32768}, 1, 0, 32768},
      {1, {32769}, 1, 2, 0},      {2, {1}, 2, 0, 1},         {2, {65536}, 1, 0, 65536},
      {2, {65537}, 1, 2, 0},      {3, {32768, 1}, 1, 0, 32768}, {3, {1, 2}, 3, 0, 32769},
      {3, {32769, 1}, 1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " idx " << c.idx[0]);
    Result r = call("READ", c.id, c.idx, c.nch, static_cast<std::size_t>(c.nch));
    ASSERT_EQ(r.status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(r.msger, padded40("INVALID CHANNEL#,S REQUESTED"));
      continue;
    }
    for (int32_t k = 0; k < c.nch; ++k) EXPECT_EQ(r.idat[k], stored(c.first + k)) << k;
  }
  // A write to the last channel lands on the last half-word of the file.
  ASSERT_EQ(call("RITE", 1, {32768}, 1, 1, {1234}).status, 0);
  EXPECT_EQ(call("READ", 1, {32768}, 1, 1).idat[0], 1234);
}

TEST_F(Hisio, ReadTwoDimensionsAddressesRowsAndHalfWords) {
  Directory d;
  Histogram h;
  h.id = 9;
  h.dimensions = 2;
  h.halfwords = 2;
  h.lowest = {10, 5, 0, 0};
  h.highest = {109, 54, 0, 0};  // lengths 100 and 50
  h.offset = 300;
  d.histograms = {h};
  make_set(d, 41 * 256);  // whole records, past the last channel at 300 + 10000

  // (3, 2) starts at half-word offset + 1 + 2 * 2 + 1 * 2 * 100 = offset + 205.
  Result r = call("READ", 9, {3, 2}, 4, 8);
  ASSERT_EQ(r.status, 0);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(r.idat[k], stored(300 + 205 + k)) << k;

  const std::string text2 = padded40("INVALID CHANNEL#,S REQUESTED");
  const struct {
    std::vector<int32_t> idx;
    int32_t nch;
    std::size_t room;
    int32_t status;
  } cases[] = {
      {{0, 1}, 1, 2, 2},  {{101, 1}, 1, 2, 2},  {{1, 0}, 1, 2, 2},
      {{1, 51}, 1, 2, 2}, {{100, 50}, 1, 2, 0}, {{1, 1}, 2, 3, 2},
      {{1}, 1, 2, 2},     {{0, 0}, 0, 0, 0},    {{0, 0}, -3, 0, 0},
  };
  for (const auto& c : cases) {
    Result x = call("READ", 9, c.idx, c.nch, c.room);
    EXPECT_EQ(x.status, c.status) << c.idx[0] << " nch " << c.nch << " room " << c.room;
    EXPECT_EQ(x.msger, c.status == 2 ? text2 : std::string(40, '#'));
    if (c.status == 0) {
      EXPECT_EQ(x.ihed[11], 300);  // the entry, also when no channel is moved
    }
  }
}

TEST_F(Hisio, UnknownIdAndMode) {
  Directory d;
  d.histograms = {one_dim(5, 0, 0, 9)};
  make_set(d, 256);
  Result none = call("READ", 6, {1}, 1, 1);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.msger, padded40("REQUESTED ID DOES NOT EXIST"));
  Result mode = call("read", 5, {1}, 1, 1);
  EXPECT_EQ(mode.status, 6);
  EXPECT_EQ(mode.msger, padded40("ILLEGAL HISIO REQUEST MODE"));
  EXPECT_EQ(call("DIR", 5, {1}, 1, 4).status, 6);  // "DIR" without its blank is not DIR
}

TEST_F(Hisio, RiteKeepsEveryHalfWordOutsideTheRun) {
  Directory d;
  d.histograms = {one_dim(5, 0, 0, 2047)};
  const struct {
    int32_t first;  // 1-based half-word of the file
    int32_t count;
  } cases[] = {
      {250, 10},   // end of block 1 into block 2 (half-words 250-256 and 257-259)
      {1, 256},    // exactly one block
      {1, 700},    // whole blocks and a partial last one
      {100, 700},  // partial first, whole, partial last
      {300, 5},    // inside one block
      {257, 512},  // two whole blocks
  };
  for (const auto& c : cases) {
    make_set(d, 2048);
    std::vector<int16_t> data(static_cast<std::size_t>(c.count));
    for (int32_t k = 0; k < c.count; ++k) data[k] = static_cast<int16_t>(20000 + k);
    Result r = call("RITE", 5, {c.first}, c.count, data.size(), data);
    ASSERT_EQ(r.status, 0) << c.first;
    std::vector<uint8_t> file = histfixture::read_file(his_path);
    ASSERT_EQ(file.size(), 4096u);
    for (int64_t k = 1; k <= 2048; ++k) {
      int32_t want = k >= c.first && k < c.first + c.count ? 20000 + (k - c.first) : stored(k);
      ASSERT_EQ(histfixture::get16(file, 2 * (k - 1)), static_cast<int16_t>(want))
          << "first " << c.first << " count " << c.count << " half-word " << k;
    }
    rt::unit_close(kUnit);
    ::close(luh);
    luh = -1;
  }
}

TEST_F(Hisio, DataBeyondTheFileFails) {
  Directory d;
  d.histograms = {one_dim(5, 250, 0, 99), one_dim(6, 0, 0, 9)};
  make_set(d, 256);  // one record; histogram 5 runs past it
  Result r = call("READ", 5, {1}, 100, 100);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.msger, padded40("I/O ERROR READING IN DATA"));
  EXPECT_EQ(r.out, histfixture::stat_line("SYSMSG     :: eof") + " BUFI ERROR - STAT =     999\n");

  // RITE whose last block is not in the file: its read fails.
  Result w = call("RITE", 5, {1}, 100, 100);
  EXPECT_EQ(w.status, 4);

  // A write that the descriptor refuses.
  ::close(luh);
  luh = ::open(his_path.c_str(), O_RDONLY);
  Result ro = call("RITE", 6, {1}, 10, 10);
  EXPECT_EQ(ro.status, 5);
  EXPECT_EQ(ro.msger, padded40("I/O ERROR WRITING OUT DATA"));
}

TEST_F(Hisio, EntriesOutsideTheFormatStayInsideTheBuffers) {
  Directory d;
  Histogram zero_h = one_dim(1, 0, 0, 9, 0);
  Histogram far = one_dim(2, 2147483000, 0, 9999);
  Histogram negative = one_dim(3, -50, 0, 9);
  Histogram many = one_dim(4, 0, 0, 9);
  many.dimensions = 9;
  many.lowest = {0, 0, 0, 0};
  many.highest = {1, 1, 1, 1};
  d.histograms = {zero_h, far, negative, many};
  make_set(d, 512);
  EXPECT_EQ(call("READ", 1, {1}, 5, 10).status, 2);  // 0 half-words per channel
  EXPECT_EQ(call("READ", 2, {9000}, 5, 5).status, 4);
  EXPECT_EQ(call("READ", 3, {1}, 5, 5).status, 4);
  EXPECT_EQ(call("RITE", 3, {1}, 5, 5).status, 5);
  // Nine dimensions: the four kept lengths address the run.
  Result r = call("READ", 4, {2, 2, 1, 2}, 1, 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.idat[0], stored(1 + 1 + 2 + 8));
}

TEST_F(Hisio, ReadsFromSharedMemoryWhenTheUnitSaysSo) {
  Directory d;
  d.histograms = {one_dim(5, 100, 0, 99)};
  make_set(d, 512);
  int32_t status = -1;
  mem_get_hisspace_(1020, status);  // 1024 bytes: half-words 1-512
  ASSERT_EQ(status, 0);
  for (int32_t k = 1; k <= 512; ++k) mem_set_value_hw_(k, -k);
  SHAREDMEM.flags[kUnit - 1] = 1;

  Result r = call("READ", 5, {3}, 4, 4);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.idat, (std::vector<int16_t>{-103, -104, -105, -106}));

  // A run that leaves the space is a read failure, not a read past it (the file has it).
  Directory d2;
  d2.histograms = {one_dim(5, 500, 0, 99)};
  rt::unit_close(kUnit);
  ::close(luh);
  make_set(d2, 1024);
  SHAREDMEM.flags[kUnit - 1] = 1;
  Result out = call("READ", 5, {10}, 5, 5);
  EXPECT_EQ(out.status, 4);

  // RITE always goes to the file.
  std::vector<int16_t> data = {7, 8};
  EXPECT_EQ(call("RITE", 5, {1}, 2, 2, data).status, 0);
  std::vector<uint8_t> file = histfixture::read_file(his_path);
  EXPECT_EQ(histfixture::get16(file, 2 * 500), 7);
  EXPECT_EQ(histfixture::get16(file, 2 * 501), 8);
  EXPECT_EQ(mem_get_value_hw_(501), -501);

  // Units outside 1-20 have no flag: they read the file.
  SHAREDMEM.flags[kUnit - 1] = 0;
}

// An entry of four dimensions, each spanning -32768 to 32767 (65536 channels), read at the last
// channel of every dimension from a set held in shared memory: the channel's half-word lies
// about 2^64 half-words in, beyond every space.  The read ends with its out-of-range status and
// touches nothing (the sanitizer build checks the arithmetic on the way).
TEST_F(Hisio, AnIndexBeyondEverySpaceIsOutOfRangeInSharedMemory) {
  Directory d;
  Histogram huge;
  huge.id = 9;
  huge.dimensions = 4;
  huge.lowest = {-32768, -32768, -32768, -32768};
  huge.highest = {32767, 32767, 32767, 32767};
  huge.offset = 0;
  d.histograms = {huge};
  make_set(d, 512);
  int32_t status = -1;
  mem_get_hisspace_(1020, status);
  ASSERT_EQ(status, 0);
  SHAREDMEM.flags[kUnit - 1] = 1;
  Result r = call("READ", 9, {65536, 65536, 65536, 65536}, 1, 2);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.msger, padded40("I/O ERROR READING IN DATA"));
  EXPECT_EQ(r.idat, (std::vector<int16_t>{0x5555, 0x5555}));
  // The first channel lies inside the space and is read from it.
  mem_set_value_hw_(1, 4321);
  Result first = call("READ", 9, {1, 1, 1, 1}, 1, 1);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.idat[0], 4321);
}

// The first call of a process initialises the directory whatever its mode.  Each case runs in a
// fresh process so that it really is the first call.
class FirstCall : public Hisio {};

TEST_F(FirstCall, InitialisesWhateverTheMode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Directory d;
  d.histograms = {one_dim(5, 0, 0, 299)};
  const std::string drr = (dir / "f.drr").string();
  const std::string his = (dir / "f.his").string();
  histfixture::write_file(drr, histfixture::drr_bytes(d));
  histfixture::write_file(his, histfixture::his_bytes(512, stored));
  auto first_call = [&](const char* mode) {
    rt::OpenSpec spec{rt::FileStatus::Old, rt::Access::Direct, rt::Form::Unformatted, 128, true};
    if (rt::unit_open(kUnit, drr, spec) != 0) std::_Exit(100);
    int32_t fd = ::open(his.c_str(), O_RDWR);
    std::array<int32_t, 32> ihed{};
    std::array<int16_t, 2> idat = {11, 12};
    std::array<char, 40> msger{};
    int32_t status = -1;
    const int32_t idx[1] = {300};
    hisio(std::span<const char, 4>(mode, 4), kUnit, fd, 5, idx, 1, ihed, idat, status, msger);
    // The directory is known now: DIR needs no INIT.
    std::array<int16_t, 4> list{};
    int32_t listed = -1;
    hisio(std::span<const char, 4>("DIR ", 4), kUnit, fd, 0, {}, 1, ihed, list, listed, msger);
    const std::vector<uint8_t> file = histfixture::read_file(his);
    const bool written = histfixture::get16(file, 2 * 299) == 11;
    fs::remove_all(dir);
    if (listed != 0 || list[2] != 5) std::_Exit(101);
    if (std::memcmp(mode, "RITE", 4) == 0 && !written) std::_Exit(102);
    std::_Exit(status);
  };
  EXPECT_EXIT(first_call("RITE"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(first_call("WHAT"), ::testing::ExitedWithCode(6), "");
}

}  // namespace

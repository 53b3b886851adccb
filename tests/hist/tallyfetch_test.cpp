// Tests of the histogram reader: which DIR words each call fills, the one-dimensional window
// with its zero fill in 16-bit and 32-bit channels, and straight runs in more dimensions.

#include "lib/hist/tallyfetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/hist/faultnote.h"
#include "lib/hist/tallyview.h"
#include "lib/postnote.h"
#include "platform/iounits.h"
#include "tests/tools/histfixture.h"
#include "tests/tools/scratch_root.h"

namespace {

namespace fs = std::filesystem;
using histfixture::Directory;
using histfixture::Histogram;

// Unit number given to tallyview and tallyfetch for the directory file; TearDown closes it with
// rt::unit_close.
constexpr int32_t kLu = 3;
// SetUp fills DIR with 0x5A bytes, so any 32-bit DIR word that a call does not write still reads
// 0x5A5A5A5A.
constexpr int32_t kUntouched = 0x5A5A5A5A;

// Value of his_file half-word k; it stays within -10000..10010, so it fits int16_t. Example: k =
// 1001 gives 13013 % 20011 - 10000 = 3013.
int32_t stored(int64_t k) { return static_cast<int32_t>((k * 13) % 20011) - 10000; }

// Builds a one-dimensional histogram with stored channels 100-199, group 3 starting at 150, and
// entry words offset by id * 100, so two such histograms never share entry-word values.
Histogram one_dim(int32_t id, int32_t halfwords, int32_t offset) {
  Histogram h;
  h.id = id;
  h.dimensions = 1;
  h.halfwords = halfwords;
  h.group1 = {1, 2, 3, 4};
  h.group2 = {5, 6, 7, 8};
  h.group3 = {150, 10, 11, 12};
  h.lowest = {100, 0, 0, 0};
  h.highest = {199, 0, 0, 0};
  h.offset = offset;
  for (int w = 0; w < 20; ++w) h.words[w] = 900 + w + id * 100;
  return h;
}

// Writes a directory of five histograms (ids 11-15) and a his_file, opens them through tallyview,
// then poisons DIR so that each test sees exactly which words its own call wrote.
class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testroot::scratch_root() / ("vek_fetch_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    LLL.terminal_unit = 6;
    std::memset(&SHAREDMEM, 0, sizeof SHAREDMEM);
    for (int w = 0; w < 28; ++w) directory.header[w] = 500 + w;  // header words 5 to 32
    Histogram two;
    two.id = 13;
    two.dimensions = 2;
    two.halfwords = 1;
    two.lowest = {0, 0, 0, 0};
    two.highest = {9, 4, 0, 0};  // 10 x 5
    two.offset = 3000;
    Histogram three;
    three.id = 14;
    three.dimensions = 3;
    three.halfwords = 2;
    three.group1 = {-1, -2, -3, -4};
    three.group2 = {21, 22, 23, 24};
    three.group3 = {31, 32, 33, 34};
    three.lowest = {1, 2, 3, 0};
    three.highest = {4, 6, 9, 0};  // 4 x 5 x 7
    three.offset = 3500;
    for (int w = 0; w < 20; ++w) three.words[w] = -(w + 13);  // entry word k holds -k
    Histogram none;
    none.id = 15;
    none.dimensions = 0;
    none.halfwords = 1;
    none.offset = 7;
    // The order matters: OneDimensionalWindows finds ids 11 and 12 at directory.histograms[id -
    // 11].
    directory.histograms = {one_dim(11, 1, 1000), one_dim(12, 2, 2000), two, three, none};
    histfixture::write_file((dir / "f.drr").string(), histfixture::drr_bytes(directory));
    // 4096 half-words cover every histogram here. Example: id 14 at offset 3500 with 2 * 4 * 5 * 7
    // = 280 half-words ends at 3780.
    histfixture::write_file((dir / "f.his").string(), histfixture::his_bytes(16 * 256, stored));
    int32_t status = -1;
    tallyview(histfixture::name_field((dir / "f.his").string()), luh, kLu, status);
    ASSERT_EQ(status, 0);
    ASSERT_GE(luh, 0);
    // This comes after tallyview, so the words that the open wrote count as untouched.
    std::memset(&DIR, 0x5A, sizeof DIR);
  }
  void TearDown() override {
    rt::unit_close(kLu);
    if (luh >= 0) ::close(luh);
    fs::remove_all(dir);
  }
  // Element k - 1 is DIR word k, counting from 1 as the tests do.
  std::array<int32_t, 88> words() const {
    std::array<int32_t, 88> w;
    std::memcpy(w.data(), &DIR, sizeof DIR);
    return w;
  }
  std::string message() const { return std::string(DIR.message, 40); }
  // Status starts at -7, so a call that never sets it fails every expected value.
  int32_t fetch(int32_t id, std::vector<int32_t> idx, int32_t nch, std::vector<int16_t>& idat) {
    int32_t status = -7;
    tallyfetch(kLu, luh, id, idx, nch, idat, status);
    return status;
  }
  // DIR words (1-based) that the header fills, with their values.
  std::map<int, int32_t> header_words() const {
    // directory.header[0] holds header word 5.
    auto h = [&](int k) { return directory.header[k - 5]; };  // header word k, k >= 5
    std::map<int, int32_t> m;
    for (int w = 1; w <= 4; ++w) m[w] = h(w + 6);
    m[5] = h(11);
    m[6] = h(12);
    m[20] = h(5);
    m[21] = static_cast<int32_t>(directory.histograms.size());
    for (int w = 42; w <= 61; ++w) m[w] = h(w - 29);
    return m;
  }
  // Checks all 88 DIR words: those in set must equal their value, every other word must still be
  // kUntouched.
  void expect_only(const std::map<int, int32_t>& set) const {
    std::array<int32_t, 88> w = words();
    for (int k = 1; k <= 88; ++k) {
      auto it = set.find(k);
      EXPECT_EQ(w[k - 1], it == set.end() ? kUntouched : it->second) << "DIR word " << k;
    }
  }
  Directory directory;
  fs::path dir;
  int32_t luh = -1;
};

// Id 0 writes only the header words and leaves the caller's buffer as it was.
TEST_F(Reader, HeaderOnlyForIdZero) {
  std::vector<int16_t> idat(4, 77);
  EXPECT_EQ(fetch(0, {1}, 4, idat), 0);
  expect_only(header_words());
  EXPECT_EQ(idat, std::vector<int16_t>(4, 77));
}

TEST_F(Reader, UnknownIdLeavesTheTextAndTheHeader) {
  std::vector<int16_t> idat(4, 77);
  EXPECT_EQ(fetch(99, {1}, 4, idat), 1);
  std::map<int, int32_t> set = header_words();
  std::array<int32_t, 88> w = words();
  // Words 78-87 are the 40-byte message; they are accepted as they are here and compared as text
  // below.
  for (int k = 78; k <= 87; ++k) set[k] = w[k - 1];  // the text, checked below
  expect_only(set);
  EXPECT_EQ(message(), "REQUESTED ID DOES NOT EXIST             ");
}

TEST_F(Reader, EntryWordsWithoutChannels) {
  std::vector<int16_t> idat(4, 77);
  EXPECT_EQ(fetch(14, {1, 1, 1}, 0, idat), 0);
  EXPECT_EQ(idat, std::vector<int16_t>(4, 77));
  std::map<int, int32_t> set = header_words();
  const int32_t group1[4] = {-1, -2, -3, -4};
  for (int k = 0; k < 4; ++k) {
    set[7 + k] = group1[k];
    set[22 + k] = 21 + k;
    set[26 + k] = 31 + k;
  }
  set[11] = 4;  // highest - lowest + 1 of dimension 1, not group 3, for three dimensions
  set[12] = 5;
  set[13] = 7;
  set[14] = 0;
  set[15] = 3;
  set[16] = 2;
  // Word 17 is half-words per channel times the product of the lengths: 2 * 4 * 5 * 7 = 280.
  set[17] = 2 * 4 * 5 * 7;
  set[19] = 3500;
  const int32_t low[4] = {1, 2, 3, 0};
  const int32_t high[4] = {4, 6, 9, 0};
  for (int k = 0; k < 4; ++k) {
    set[30 + k] = low[k];
    set[34 + k] = high[k];
  }
  for (int k = 19; k <= 22; ++k) set[38 + k - 19] = -k;  // entry words 19-22
  for (int k = 23; k <= 32; ++k) set[62 + k - 23] = -k;  // entry words 23-32
  for (int k = 13; k <= 18; ++k) set[72 + k - 13] = -k;  // entry words 13-18
  expect_only(set);

  // One dimension reports group 3's first value as its length; none reports 0.
  EXPECT_EQ(fetch(11, {1}, 0, idat), 0);
  EXPECT_EQ(DIR.length[0], 150);
  // 100 channels (199 - 100 + 1) of one half-word each.
  EXPECT_EQ(DIR.size, 100);
  EXPECT_EQ(DIR.offset, 1000);
  EXPECT_EQ(fetch(15, {1}, 0, idat), 0);
  EXPECT_EQ(DIR.length[0], 0);
  EXPECT_EQ(DIR.length[1], 0);
  // With no dimensions the product of lengths is empty, so the size is 1 half-word.
  EXPECT_EQ(DIR.size, 1);
  EXPECT_EQ(DIR.offset, 7);
}

// The windows lie wholly below, wholly above, across either end of and across both ends of the
// stored range, and include a zero or negative first index.
TEST_F(Reader, OneDimensionalWindows) {
  // Stored channels 100-199 are caller indices 101-200.  Expected buffers come from the rule:
  // index i is channel i - 1; inside the stored range it is read from the file, else 0.
  const struct {
    int32_t first;
    int32_t nch;
  } windows[] = {{51, 100}, {191, 20}, {1, 50},  {101, 100}, {150, 10}, {201, 5},
                 {95, 110}, {0, 3},    {200, 1}, {100, 2},   {-10, 150}};
  // Example for {95, 110}: indices 95-204 are channels 94-203. Channels 94-99 and 200-203 give
  // zeros, and 100-199 are read. Id 12 has 2 half-words per channel, so want holds 220 values.
  for (int32_t id : {11, 12}) {
    const Histogram& h = directory.histograms[id - 11];
    for (const auto& w : windows) {
      std::vector<int16_t> want;
      for (int32_t i = w.first; i < w.first + w.nch; ++i) {
        const int32_t channel = i - 1;
        for (int32_t j = 0; j < h.halfwords; ++j) {
          const bool inside = channel >= 100 && channel <= 199;
          // Half-word positions are 1-based after the offset. Example: id 12, channel 100, j = 1
          // reads stored(2002).
          want.push_back(inside ? static_cast<int16_t>(
                                      stored(h.offset + 1 + (channel - 100) * h.halfwords + j))
                                : 0);
        }
      }
      // Three extra entries set to 77 show that the call writes no more than nch times halfwords
      // values.
      std::vector<int16_t> idat(want.size() + 3, 77);
      ASSERT_EQ(fetch(id, {w.first}, w.nch, idat), 0) << id << " window " << w.first;
      EXPECT_EQ(std::vector<int16_t>(idat.begin(), idat.begin() + static_cast<long>(want.size())),
                want)
          << "id " << id << " window " << w.first << " nch " << w.nch;
      EXPECT_EQ(std::vector<int16_t>(idat.end() - 3, idat.end()), std::vector<int16_t>(3, 77));
    }
  }
}

TEST_F(Reader, OneDimensionalWindowMustFitTheBuffer) {
  std::vector<int16_t> idat(19, 77);
  // 20 half-words do not fit in 19, so the call fails with status 2 before writing anything.
  EXPECT_EQ(fetch(12, {1}, 10, idat), 2);  // 10 channels of 2 half-words
  EXPECT_EQ(message(), "INVALID CHANNEL#,S REQUESTED            ");
  EXPECT_EQ(idat, std::vector<int16_t>(19, 77));
}

TEST_F(Reader, MoreDimensionsReadStraightRuns) {
  std::vector<int16_t> idat(10, 77);
  EXPECT_EQ(fetch(13, {1, 3}, 10, idat), 0);
  // Index 3 in dimension 2 is row 2 of 10 channels, so the run starts at half-word 3000 + 1 + 20.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(idat[k], stored(3000 + 1 + 2 * 10 + k)) << k;
  EXPECT_EQ(message(), std::string(40, 'Z'));  // 0x5A bytes: untouched on success

  std::vector<int16_t> again(10, 77);
  // Index 0 lies below the first channel, so the request is rejected with status 2 and the buffer
  // is left alone.
  EXPECT_EQ(fetch(13, {0, 3}, 10, again), 2);
  EXPECT_EQ(message(), "INVALID CHANNEL#,S REQUESTED            ");
  EXPECT_EQ(again, std::vector<int16_t>(10, 77));

  // A negative count returns the entry only.
  EXPECT_EQ(fetch(13, {0, 0}, -1, again), 0);
  // Id 13 has 10 * 5 channels of one half-word each.
  EXPECT_EQ(DIR.size, 50);
}

TEST_F(Reader, UnreadableDirectory) {
  // With the unit closed the directory cannot be read: status 3, a run-time line for error 11, and
  // no header word written.
  rt::unit_close(kLu);
  std::vector<int16_t> idat(4, 77);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(fetch(11, {1}, 4, idat), 3);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            histfixture::rtl_line(11, "Unit not connected"));
  EXPECT_EQ(message(), "I/O ERROR READING IN DIRECTORY          ");
  EXPECT_EQ(DIR.header11, kUntouched);
}

}  // namespace

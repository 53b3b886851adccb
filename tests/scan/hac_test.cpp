// hac_test.cpp - HAC, HUP, ZERO and END on real files and the real histogram segment of the test
// installation.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/hist/tallyarena.h"
#include "lib/hist/vekhistlib.h"
#include "scan/STATT.h"
#include "scan/initum.h"
#include "scan/load_his.h"
#include "scan/pvall.h"
#include "tests/scan/scan_testing.h"
#include "tests/tools/histfixture.h"
#include "tests/tools/scanfixture.h"
#include "vek_home.h"

namespace {

using fixture::byte_param;
using scantest::Messhm;
using scantest::serve;
using scantest::Served;

constexpr int kImageHalfWords = 8192;  // header word 5 = 1: 16384 bytes, 32 records
constexpr int kHist1 = 1000;           // 16-bit histogram of parameter 1, 256 channels
constexpr int kHist2 = 2000;           // 32-bit histogram of parameter 2, 128 channels

// The program in the file's form (byte offsets and byte distances):
//   AXIS1 p1 into 256 channels, INCHW at kHist1; AXIS1 p2 into 128, INCFW at kHist2; ENDEV 0.
fixture::MilFile standard_mil() {
  fixture::MilFile mil;
  mil.header.word(1) = 2;  // parameters per event
  mil.header.word(3) = 33;
  mil.header.word(4) = 9;
  mil.header.word(5) = 1;
  mil.header.word(11) = 1023;
  mil.program = {AXIS1, 20, 0, byte_param(1), 0, 256, INCHW, 0, kHist1, 0,
                 AXIS1, 20, 0, byte_param(2), 0, 128, INCFW, 0, kHist2, 0,
                 ENDEV, 0, 16};
  return mil;
}

std::vector<int16_t> his_pattern(int seed, int half_words = kImageHalfWords) {
  std::vector<int16_t> out(static_cast<std::size_t>(half_words));
  for (int k = 1; k <= half_words; ++k) out[k - 1] = static_cast<int16_t>((k * 7 + seed) % 3000 + 1);
  return out;
}

std::vector<fixture::DrrHistogram> directory() {
  fixture::DrrHistogram h10;
  h10.id = 10;
  h10.highest[0] = 255;
  h10.offset = kHist1;
  fixture::DrrHistogram h20;
  h20.id = 20;
  h20.half_words = 2;
  h20.highest[0] = 127;
  h20.offset = kHist2;
  fixture::DrrHistogram h30;  // lies beyond the 8192 half-words of the image
  h30.id = 30;
  h30.highest[0] = 99;
  h30.offset = 9000;
  return {h10, h20, h30};
}

// The half-words as a file holds them, little-endian, with no padding to whole records.
std::vector<std::byte> raw_bytes(const std::vector<int16_t>& half_words) {
  std::vector<std::byte> bytes(2 * half_words.size());
  if (!bytes.empty()) std::memcpy(bytes.data(), half_words.data(), bytes.size());
  return bytes;
}

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

int segment_main_id() {
  return shmget(ftok((std::string(kVekHome) + "scanshm").c_str(), 'Y'), 0, 0);
}

// The marker as the scan program writes it for main segment id (no extra segment).
std::string marker_of(int id) {
  return " " + std::to_string(static_cast<int64_t>(uint64_t{0xFFFFFFFF} << 32 |
                                                   static_cast<uint32_t>(id))) + "\n";
}

key_t histogram_key() { return ftok((std::string(kVekHome) + "scanshm").c_str(), 'Y'); }

class HacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scantest::scan_message_record();
    fixture::write_mil_file(dir.file("run7.mil"), standard_mil());
    fixture::write_his_file(dir.file("run7.his"), his_pattern(1));
    fixture::write_drr_file(dir.file("run7.drr"), directory());
  }
  // The segments go with the test's process, whatever the test left.
  void TearDown() override { scantest::remove_histogram_segments(); }

  Served hac(const std::string& name) { return serve("HAC " + dir.file(name)); }

  std::vector<int16_t> space(int half_words = kImageHalfWords) {
    std::vector<int16_t> out(static_cast<std::size_t>(half_words));
    mem_read_hw_(out.data(), 1, half_words);
    return out;
  }

  // Decodes one block of events, each a list of (parameter, value).
  void decode(const std::vector<std::map<int, int>>& events) {
    std::vector<int16_t> block = {-1};  // ends the event that HAC skips
    for (const auto& event : events) {
      for (const auto& [k, v] : event) {
        block.push_back(static_cast<int16_t>(0x8000 + k));
        block.push_back(static_cast<int16_t>(v));
      }
      block.push_back(-1);
    }
    pvall(block, static_cast<int32_t>(block.size()));
  }

  scantest::TempDir dir{"schac"};
  Messhm messhm;
};

// Adds 1 to full word k of an image held as half-words.
void add_fw(std::vector<int16_t>& image, int k) {
  uint32_t v = static_cast<uint16_t>(image[2 * k - 2]) |
               uint32_t{static_cast<uint16_t>(image[2 * k - 1])} << 16;
  ++v;
  image[2 * k - 2] = static_cast<int16_t>(v & 0xFFFF);
  image[2 * k - 1] = static_cast<int16_t>(v >> 16);
}

TEST_F(HacTest, LoadHistogramWriteBackZeroAndEnd) {
  Served served = hac("run7");
  EXPECT_NE(served.output.find("  Allocating 67108864 bytes of SHM...\n"), std::string::npos);
  EXPECT_NE(served.output.find("  Histogramming Acquisition Started...\n"), std::string::npos);
  EXPECT_TRUE(messhm.lines().empty());
  ASSERT_EQ(STATT.active, 1);
  ASSERT_GE(pair_main(XXX.pair), 0);
  EXPECT_EQ(pair_extra(XXX.pair), -1);
  EXPECT_EQ(XXX.words, 4096);
  EXPECT_EQ(XXX.records, 32);
  EXPECT_EQ(HHH.npar, 2);
  EXPECT_EQ(HHH.half4, 4);
  EXPECT_EQ(HHH.twice, 8);
  EXPECT_EQ(HHH.word3, 33);
  EXPECT_EQ(hisspace_bytes(), 67108864);

  // The marker names the segment; the image is the file.
  const std::string marker = dir.file("run7.shm");
  EXPECT_EQ(read_text(marker), " " + std::to_string(XXX.pair) + "\n");
  EXPECT_EQ(std::string(STATT.marker_name, marker.size()), marker);
  std::vector<int16_t> image = his_pattern(1);
  EXPECT_EQ(space(), image);

  // Histogramming, against the same program worked out by hand.
  decode({{{1, 5}, {2, 7}}, {{1, 300}, {2, 127}}, {{2, 3}}, {{1, 255}}});
  EXPECT_EQ(STATT.events, 4);
  add_fw(image, 1);  // parameter 1 present in three events
  add_fw(image, 1);
  add_fw(image, 1);
  add_fw(image, 2);  // parameter 2 in three
  add_fw(image, 2);
  add_fw(image, 2);
  image[kHist1 + 5] = static_cast<int16_t>(image[kHist1 + 5] + 1);      // half-word 1006
  image[kHist1 + 255] = static_cast<int16_t>(image[kHist1 + 255] + 1);  // 300 falls beyond
  for (int channel : {7, 127, 3}) add_fw(image, kHist2 / 2 + channel + 1);
  EXPECT_EQ(space(), image);

  // HUP writes the image back byte for byte.
  served = serve("HUP");
  EXPECT_EQ(served.output, "  Updading Histograms on file...\n");
  EXPECT_EQ(fixture::read_bytes(dir.file("run7.his")), fixture::his_bytes(image));

  // ZERO of one histogram clears exactly its half-words.
  serve("ZERO 20");
  for (int k = kHist2 + 1; k <= kHist2 + 256; ++k) image[k - 1] = 0;
  EXPECT_EQ(space(), image);
  EXPECT_TRUE(messhm.lines().empty());

  serve("ZERO 30");
  serve("ZERO 99");
  ASSERT_EQ(messhm.lines().size(), 2u);
  EXPECT_EQ(messhm.lines()[0], "  Histogram outside HIS image - not zeroed");
  EXPECT_EQ(messhm.lines()[1], "  ID not found in HIS-file");
  EXPECT_EQ(space(), image);

  serve("ZERO ALL");
  EXPECT_EQ(space(), std::vector<int16_t>(kImageHalfWords, 0));

  // END deletes the marker and removes the segment.
  const int id = pair_main(XXX.pair);
  served = serve("END");
  EXPECT_EQ(served.next, ScanNext::end);
  EXPECT_NE(served.output.find(" VekHist - Terminando...\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(marker));
  shmid_ds status{};
  EXPECT_EQ(shmctl(id, IPC_STAT, &status), -1);
  EXPECT_EQ(segment_main_id(), -1);
}

TEST_F(HacTest, ASecondHacReusesTheSegmentAndReplacesTheImage) {
  hac("run7");
  const int64_t pair = XXX.pair;
  STATT.events = 9;

  // A shorter his_file: the records it lacks come in as zeros, not as the previous image.
  fixture::write_mil_file(dir.file("run8.mil"), standard_mil());
  fixture::write_his_file(dir.file("run8.his"), his_pattern(2, 512 * 3));
  fixture::write_drr_file(dir.file("run8.drr"), directory());
  Served served = hac("run8");
  const std::string& output = served.output;
  EXPECT_EQ(output.find("Allocating"), std::string::npos);
  EXPECT_EQ(XXX.pair, pair);
  EXPECT_EQ(STATT.events, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("run7.shm")));
  EXPECT_EQ(read_text(dir.file("run8.shm")), " " + std::to_string(pair) + "\n");
  std::vector<int16_t> expected = his_pattern(2, 512 * 3);
  expected.resize(kImageHalfWords, 0);
  EXPECT_EQ(space(), expected);
  // The file's end is no read failure: histogramming starts.
  EXPECT_EQ(STATT.active, 1);
  EXPECT_NE(output.find("  HIS File holds 3072 of the 16384 bytes of the image: the rest starts"
                        " from zero\n  Histogramming Acquisition Started...\n"),
            std::string::npos)
      << output;

  // The same name again: its marker is deleted and written again.
  served = hac("run7");
  EXPECT_EQ(STATT.active, 1);
  EXPECT_TRUE(std::filesystem::exists(dir.file("run7.shm")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("run8.shm")));
}

// A his_file shorter than the image: empty, or ending inside a record (8000 bytes: record 16
// holds bytes 7680-7999).  HAC keeps every byte the file has and reads nothing past its end; HUP
// (and so ENDH) writes the whole image back, so the file ends with the image's 16384 bytes: its own
// bytes with the counts, and the counts of the rest, which started from zero.
TEST_F(HacTest, AShortFileGetsTheWholeImageWithItsBytesAndTheCounts) {
  for (int half_words : {0, 4000}) {
    SCOPED_TRACE(half_words);
    const std::vector<int16_t> file = his_pattern(3, half_words);
    fixture::write_bytes(dir.file("run7.his"), raw_bytes(file));
    ASSERT_EQ(std::filesystem::file_size(dir.file("run7.his")), 2u * half_words);
    Served served = hac("run7");
    EXPECT_EQ(served.output.find("BUFI ERROR"), std::string::npos) << served.output;
    EXPECT_EQ(served.output.find("eof"), std::string::npos) << served.output;
    EXPECT_NE(served.output.find("  HIS File holds " + std::to_string(2 * half_words) +
                                 " of the 16384 bytes of the image: the rest starts from zero\n"),
              std::string::npos)
        << served.output;
    ASSERT_EQ(STATT.active, 1);
    std::vector<int16_t> image = file;
    image.resize(kImageHalfWords, 0);
    EXPECT_EQ(space(), image);

    // Counts in both histograms, one in the record the file ends in and one beyond its end.
    decode({{{1, 5}, {2, 7}}});
    add_fw(image, 1);
    add_fw(image, 2);
    image[kHist1 + 5] = static_cast<int16_t>(image[kHist1 + 5] + 1);
    add_fw(image, kHist2 / 2 + 7 + 1);
    mem_add1_hw_(4000);
    image[3999] = static_cast<int16_t>(image[3999] + 1);
    mem_add1_hw_(4500);
    image[4499] = static_cast<int16_t>(image[4499] + 1);
    EXPECT_EQ(space(), image);

    served = serve("HUP");
    EXPECT_EQ(served.output, "  Updading Histograms on file...\n");
    EXPECT_EQ(fixture::read_bytes(dir.file("run7.his")), raw_bytes(image));

    // A second HUP writes over what the first one wrote, the bytes past the old end included.
    decode({{{1, 9}}});
    add_fw(image, 1);
    image[kHist1 + 9] = static_cast<int16_t>(image[kHist1 + 9] + 1);
    served = serve("HUP");
    EXPECT_EQ(served.output, "  Updading Histograms on file...\n");
    EXPECT_EQ(fixture::read_bytes(dir.file("run7.his")), raw_bytes(image));
  }
}

TEST_F(HacTest, AMilFileThatDoesNotOpenLeavesTheCountersAndTheLoadedSet) {
  hac("run7");
  STATT.events = 5;
  STATT.rejected = 6;
  STATT.buffers = 7;
  messhm.clear();
  hac("nothing");
  ASSERT_EQ(messhm.lines().size(), 2u);
  EXPECT_EQ(messhm.lines()[0], " ERROR TRYING TO OPEN MIL-FILE - ZSTAT =       1D");
  EXPECT_EQ(messhm.lines()[1], "SYNTAX ERROR OR ILLEGAL COMMAND - IGNORED");
  EXPECT_EQ(STATT.active, 0);
  EXPECT_EQ(STATT.events, 5);
  EXPECT_EQ(STATT.rejected, 6);
  EXPECT_EQ(STATT.buffers, 7);
  // The set stays held under its image, marker included, so that an outside writer stays out.
  EXPECT_EQ(read_text(dir.file("run7.shm")), marker_of(pair_main(XXX.pair)));
  // The segment and the his_file stay: HUP still writes the image, ZERO ALL still zeroes it.
  serve("ZERO ALL");
  Served served = serve("HUP");
  EXPECT_EQ(served.output, "  Updading Histograms on file...\n");
  EXPECT_EQ(fixture::read_bytes(dir.file("run7.his")),
            fixture::his_bytes(std::vector<int16_t>(kImageHalfWords, 0)));
}

TEST_F(HacTest, ProgramsOfAnotherKindOrBeyondTheLimitsAreRefusedWhole) {
  hac("run7");
  const std::vector<int16_t> program(MMM.word, MMM.word + 40);
  const XXX_t xxx = XXX;
  ASSERT_EQ(read_text(dir.file("run7.shm")), marker_of(pair_main(XXX.pair)));

  struct Case {
    const char* name;
    void (*change)(fixture::MilFile&);
    const char* logged;
  };
  const char* kImproper = "IMPROPER .MIL-TYPE FOR HISTOGRAMMING TASK";
  const char* kLimits = "MIL-FILE EXCEEDS THE LIMITS OF THE SCAN PROGRAM";
  const std::vector<Case> cases = {
      {"another task", [](fixture::MilFile& m) { std::memcpy(&m.header.word(20), "SCAM", 4); },
       kImproper},
      {"LY above 1023", [](fixture::MilFile& m) { m.header.word(11) = 1024; }, kImproper},
      {"image above 64 MiB", [](fixture::MilFile& m) { m.header.word(5) = 4097; }, kLimits},
      {"negative image", [](fixture::MilFile& m) { m.header.word(5) = -1; }, kLimits},
      {"more than 512 parameters", [](fixture::MilFile& m) { m.header.word(1) = 513; }, kLimits},
      {"two JHP records",
       [](fixture::MilFile& m) {
         m.keep_counts = true;
         m.header.word(7) = 2;
         m.header.word(8) = 1;
       },
       kLimits},
      {"program beyond the store",
       [](fixture::MilFile& m) {
         m.keep_counts = true;
         m.header.word(8) = 1025;
       },
       kLimits},
      {"gate tables beyond the store",
       [](fixture::MilFile& m) {
         m.gates = std::vector<int16_t>(128, 1);
         m.header.word(12) = 131000;
       },
       kLimits},
      {"map tables before the store",
       [](fixture::MilFile& m) {
         m.maps = std::vector<int16_t>(128, 1);
         m.header.word(13) = -2;
       },
       kLimits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::MilFile mil = standard_mil();
    mil.program = {LDCON, 1, ENDEV, 0, 16};
    c.change(mil);
    fixture::write_mil_file(dir.file("odd.mil"), mil);
    messhm.clear();
    Served served = hac("odd");
    ASSERT_EQ(messhm.lines().size(), 1u);
    EXPECT_EQ(messhm.lines()[0], c.logged);
    EXPECT_EQ(STATT.active, 0);
    EXPECT_EQ(std::vector<int16_t>(MMM.word, MMM.word + 40), program);
    EXPECT_EQ(XXX.words, xxx.words);
    EXPECT_EQ(XXX.records, xxx.records);
    EXPECT_EQ(XXX.his_fd, xxx.his_fd);
    EXPECT_FALSE(std::filesystem::exists(dir.file("odd.shm")));
    // The set held stays marked: its his_file is still open under the image.
    EXPECT_EQ(read_text(dir.file("run7.shm")), marker_of(pair_main(xxx.pair)));
  }
}

TEST_F(HacTest, AnEmptyMilFileIsNotTakenForThePreviousProgram) {
  hac("run7");
  fixture::write_bytes(dir.file("empty.mil"), {});
  messhm.clear();
  hac("empty");
  ASSERT_EQ(messhm.lines().size(), 2u);
  EXPECT_EQ(messhm.lines()[0], "ERROR READING IN MIL-FILE - IOS =  24");
  EXPECT_EQ(messhm.lines()[1], "IMPROPER .MIL-TYPE FOR HISTOGRAMMING TASK");
  EXPECT_EQ(STATT.active, 0);
}

TEST_F(HacTest, RecordsAfterTheHeaderArePlacedAsTheHeaderSays) {
  fixture::MilFile mil = standard_mil();
  mil.header.word(16) = 1;  // 4 records dropped
  mil.header.word(18) = 1;  // 4 more
  for (int i = 0; i < 8; ++i) mil.skipped.push_back(std::vector<std::byte>(256, std::byte{0x11}));
  mil.jhp = std::vector<std::byte>(256, std::byte{0x22});
  mil.gates = std::vector<int16_t>(200, 0);
  for (int i = 0; i < 200; ++i) mil.gates[i] = static_cast<int16_t>(3000 + i);
  mil.maps = {-1, 4, 5};
  mil.header.word(12) = 1000;
  mil.header.word(13) = 5000;
  mil.record_bytes = 300;  // longer records: the rest of each is passed over
  fixture::write_mil_file(dir.file("run7.mil"), mil);
  hac("run7");
  ASSERT_EQ(STATT.active, 1);
  EXPECT_TRUE(messhm.lines().empty());
  EXPECT_EQ(VVV.jhp[0], std::byte{0x22});
  EXPECT_EQ(VVV.jhp[255], std::byte{0x22});
  // The program is converted, the tables are not.
  const std::vector<int16_t> converted = {AXIS1, 10, 0, 1, 0, 256, INCHW, 0, kHist1, 0,
                                          AXIS1, 10, 0, 2, 0, 128, INCFW, 0, kHist2, 0,
                                          ENDEV, 0, 16};
  EXPECT_EQ(std::vector<int16_t>(MMM.word, MMM.word + converted.size()), converted);
  EXPECT_EQ(MMM.word[converted.size()], 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(MMM.word[1000 + i], 3000 + i);
  EXPECT_EQ(MMM.word[1200], 0);  // the rest of the second gate record
  EXPECT_EQ(MMM.word[5000], -1);
  EXPECT_EQ(MMM.word[5002], 5);
}

TEST_F(HacTest, AHisFileThatDoesNotOpen) {
  std::filesystem::remove(dir.file("run7.his"));
  Served served = hac("run7");
  EXPECT_NE(served.output.find("  Error Opening HIS File \n"), std::string::npos);
  EXPECT_EQ(served.output.find("Allocating"), std::string::npos);
  EXPECT_EQ(STATT.active, 0);
  EXPECT_EQ(std::string(STATT.marker_name, 80), std::string(80, ' '));
  EXPECT_LT(XXX.his_fd, 0);

  served = serve("HUP");
  std::string name = dir.file("run7.his");
  name.resize(80, ' ');
  EXPECT_EQ(served.output, "  HIS File not Opened...\n HISNAM: " + name + "\n");

  served = serve("ENDH");
  EXPECT_EQ(served.output,
            "  HIS File not Opened...\n HISNAM: " + name + "\n VekHist - Terminando...\n");
}

TEST_F(HacTest, EndRemovesTheSegmentAlsoAfterAHacWithoutMarker) {
  hac("run7");
  const int id = pair_main(XXX.pair);
  ASSERT_GE(id, 0);
  fixture::write_mil_file(dir.file("lost.mil"), standard_mil());
  Served served = hac("lost");  // no lost.his: the marker name is blank again
  ASSERT_NE(served.output.find("  Error Opening HIS File \n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("run7.shm")));
  served = serve("END");
  EXPECT_NE(served.output.find(" VekHist - Terminando...\n"), std::string::npos);
  shmid_ds status{};
  EXPECT_EQ(shmctl(id, IPC_STAT, &status), -1);
}

// A segment of another size left under the key: HAC names it and says how to remove it, HUP
// says that histogramming is off instead of calling the open file not opened, and END neither
// complains about a segment it never had nor removes the one that is not its own.
TEST_F(HacTest, AStaleSegmentOfAnotherSizeIsNamed) {
  const int stale =
      shmget(ftok((std::string(kVekHome) + "scanshm").c_str(), 'Y'), 4096, IPC_CREAT | 0660);
  ASSERT_GE(stale, 0);
  testing::internal::CaptureStderr();
  Served served = hac("run7");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nSHM_get_hisspace: " + std::string(std::strerror(EINVAL)) + "\n");
  const std::string id = std::to_string(stale);
  EXPECT_NE(served.output.find("  Allocating 67108864 bytes of SHM...\n"
                               "  ERROR Getting Shared Memory: -1\n"
                               "  Segment " + id + " under the histogram key has 4096 bytes,"
                               " 67108864 asked: a stale one, remove it (ipcrm -m " + id + ")\n"),
            std::string::npos)
      << served.output;
  EXPECT_EQ(STATT.active, 0);
  EXPECT_EQ(XXX.pair, -1);
  EXPECT_EQ(std::string(STATT.marker_name, 80), std::string(80, ' '));
  EXPECT_FALSE(std::filesystem::exists(dir.file("run7.shm")));

  std::string name = dir.file("run7.his");
  name.resize(80, ' ');
  const std::string off = "  Histogramming is off (no histogram space): HIS File not updated...\n"
                          " HISNAM: " + name + "\n";
  served = serve("HUP");
  EXPECT_EQ(served.output, off);
  EXPECT_EQ(fixture::read_bytes(dir.file("run7.his")), fixture::his_bytes(his_pattern(1)));

  testing::internal::CaptureStderr();
  served = serve("ENDH");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(served.output, off + " VekHist - Terminando...\n");
  shmid_ds info{};
  EXPECT_EQ(shmctl(stale, IPC_STAT, &info), 0);  // not ours to remove
  EXPECT_EQ(fixture::read_bytes(dir.file("run7.his")), fixture::his_bytes(his_pattern(1)));
}

// HAC while the writer has wrapped the ring (blocks in slots 10 to 14 and 0 to 3, the oldest in
// slot 10): the reader goes on at the oldest block, not at slot 0.
TEST_F(HacTest, HacLeavesTheReaderAtTheOldestBlock) {
  std::vector<std::byte> ring(kEventRingBytes, std::byte{0});
  for (int k : {10, 11, 12, 13, 14, 0, 1, 2, 3}) {
    const int16_t header[2] = {1, 1};
    std::memcpy(ring.data() + 4 * k, header, sizeof header);
  }
  IPC.ring = ring.data();
  for (int32_t at : {10, 0, 5}) {
    IPC.next_slot = at;
    hac("run7");
    EXPECT_EQ(IPC.next_slot, 10) << at;
  }
  IPC.ring = nullptr;
}

// A marker whose segment a running program holds keeps the set from being opened for writing;
// one whose segment is gone does not.
TEST_F(HacTest, OnlyAMarkerOfAHeldSegmentKeepsTheFileFromBeingOpened) {
  const int held = shmget(histogram_key(), 67108864, IPC_CREAT | IPC_EXCL | 0660);
  ASSERT_GE(held, 0);
  void* at = shmat(held, nullptr, SHM_RDONLY);
  ASSERT_NE(at, reinterpret_cast<void*>(-1));
  { std::ofstream(dir.file("run7.shm")) << marker_of(held); }
  Served served = hac("run7");
  EXPECT_NE(served.output.find("  Error Opening HIS File \n"), std::string::npos) << served.output;
  EXPECT_EQ(STATT.active, 0);
  shmdt(at);
  shmctl(held, IPC_RMID, nullptr);

  // The segment gone, the same marker no longer refuses the set.
  served = hac("run7");
  EXPECT_NE(served.output.find("  Histogramming Acquisition Started...\n"), std::string::npos)
      << served.output;
  EXPECT_EQ(served.output.find("Histograms left"), std::string::npos) << served.output;
  EXPECT_EQ(space(), his_pattern(1));
  EXPECT_EQ(read_text(dir.file("run7.shm")), marker_of(pair_main(XXX.pair)));
}

// A scan program killed after HAC leaves its marker and its segment: the image with the counts
// since its last HUP.  The next HAC of the set writes that image back to the his_file before it
// reads the file, says so, removes the segment and goes on with one of its own, also when a
// reader still has the left segment attached, which then records that it holds no set.
class LeftSegment : public HacTest {
 protected:
  void hac_after_a_killed_program(bool reader) {
    const std::vector<int16_t> left = his_pattern(5);
    const int id = histfixture::segment_of_an_ended_process(histogram_key(), 67108864, left);
    ASSERT_GE(id, 0);
    void* reading = reader ? shmat(id, nullptr, SHM_RDONLY) : nullptr;
    { std::ofstream(dir.file("run7.shm")) << marker_of(id); }
    Served served = hac("run7");
    EXPECT_NE(served.output.find("  Histograms left in segment " + std::to_string(id) +
                                 " by a scan program that did not end: written back to the HIS"
                                 " File\n"),
              std::string::npos)
        << served.output;
    EXPECT_EQ(served.output.find("removed"), std::string::npos) << served.output;
    EXPECT_NE(served.output.find("  Histogramming Acquisition Started...\n"), std::string::npos);
    EXPECT_EQ(fixture::read_bytes(dir.file("run7.his")), fixture::his_bytes(left));
    EXPECT_EQ(space(), left);
    EXPECT_NE(pair_main(XXX.pair), id);
    EXPECT_EQ(read_text(dir.file("run7.shm")), marker_of(pair_main(XXX.pair)));
    shmid_ds info{};
    if (reader) {
      ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
      EXPECT_NE(info.shm_perm.mode & SHM_DEST, 0u);  // removed, gone when the reader detaches
      // Meanwhile it records that it holds no set: the reader takes none of its counts as live.
      const HeldSet removed = held_set(id);
      EXPECT_TRUE(removed.recorded);
      EXPECT_EQ(removed.device, 0u);
      EXPECT_EQ(removed.inode, 0u);
      shmdt(reading);
    }
    EXPECT_EQ(shmctl(id, IPC_STAT, &info), -1);
  }
};

TEST_F(LeftSegment, TheNextHacOfTheSetWritesItBackFirst) { hac_after_a_killed_program(false); }

TEST_F(LeftSegment, AReaderStillAttachedDoesNotHoldIt) { hac_after_a_killed_program(true); }

// A write-back that fails (a file-size limit below the image) is not reported as done: HAC ends
// with the set closed, and the left segment and its marker stay for the next HAC, which writes
// it back once the file can take it.
TEST_F(LeftSegment, AWriteBackThatFailsKeepsTheSegmentForTheNextHac) {
  fixture::write_bytes(dir.file("run7.his"), {});
  const std::vector<int16_t> left = his_pattern(5);
  const int id = histfixture::segment_of_an_ended_process(histogram_key(), 67108864, left);
  ASSERT_GE(id, 0);
  { std::ofstream(dir.file("run7.shm")) << marker_of(id); }
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  limit.rlim_cur = 8192;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  Served served = hac("run7");
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_NE(served.output.find("  Histograms left in segment " + std::to_string(id) +
                               " by a scan program that did not end: NOT all written back to"
                               " the HIS File\n"),
            std::string::npos)
      << served.output;
  EXPECT_NE(served.output.find("BUFO ERROR"), std::string::npos) << served.output;
  EXPECT_EQ(served.output.find("Histogramming Acquisition Started"), std::string::npos);
  EXPECT_EQ(STATT.active, 0);
  EXPECT_EQ(XXX.his_fd, -1);
  shmid_ds info{};
  EXPECT_EQ(shmctl(id, IPC_STAT, &info), 0);
  EXPECT_EQ(read_text(dir.file("run7.shm")), marker_of(id));
  EXPECT_EQ(serve("HUP").output.find("  HIS File not Opened...\n"), 0u);
  served = serve("END");
  EXPECT_EQ(read_text(dir.file("run7.shm")), marker_of(id));

  served = hac("run7");
  EXPECT_NE(served.output.find("  Histograms left in segment " + std::to_string(id) +
                               " by a scan program that did not end: written back to the HIS"
                               " File\n"),
            std::string::npos)
      << served.output;
  EXPECT_EQ(fixture::read_bytes(dir.file("run7.his")), fixture::his_bytes(left));
  EXPECT_EQ(STATT.active, 1);
}

// A segment left under the histogram key by a program that has ended, whose marker is of
// another set: the first HAC removes it, says at the console and on the terminal that its
// histograms were not written back and, when the marker is found beside the his_file, whose
// they were; it makes a segment of its own and leaves the other set's file alone.  A reader still
// attached to the removed segment finds it holding no set.
class LeftOfAnotherSet : public HacTest {
 protected:
  void first_hac_of_another_set(bool marker_beside, bool reader) {
    const int left = histfixture::segment_of_an_ended_process(histogram_key(), 67108864,
                                                              his_pattern(5));
    ASSERT_GE(left, 0);
    void* reading = reader ? shmat(left, nullptr, SHM_RDONLY) : nullptr;
    if (marker_beside) std::ofstream(dir.file("run8.shm")) << marker_of(left);
    fixture::write_his_file(dir.file("run8.his"), his_pattern(2));
    Served served = hac("run7");
    std::vector<std::string> said = {
        "  Segment " + std::to_string(left) +
            ", left by a scan program that did not end, removed:",
        "  its histograms were not written back (a HAC of their set first would have)"};
    if (marker_beside) said.push_back(" HISNAM: " + dir.file("run8.his"));
    EXPECT_EQ(messhm.lines(), said);
    // The other set's marker named the removed segment: it names nothing any more.
    EXPECT_FALSE(std::filesystem::exists(dir.file("run8.shm")));
    std::string terminal;
    for (const std::string& line : said) terminal += histfixture::terminal_line(line);
    EXPECT_NE(served.output.find(terminal + "  Allocating 67108864 bytes of SHM...\n"),
              std::string::npos)
        << served.output;
    EXPECT_NE(pair_main(XXX.pair), left);
    shmid_ds info{};
    if (reader) {
      // Removed, and gone when the reader detaches; meanwhile it records that it holds no set.
      const HeldSet removed = held_set(left);
      EXPECT_TRUE(removed.recorded);
      EXPECT_EQ(removed.device, 0u);
      EXPECT_EQ(removed.inode, 0u);
      shmdt(reading);
    }
    EXPECT_EQ(shmctl(left, IPC_STAT, &info), -1);
    EXPECT_EQ(space(), his_pattern(1));
    EXPECT_EQ(fixture::read_bytes(dir.file("run7.his")), fixture::his_bytes(his_pattern(1)));
    EXPECT_EQ(fixture::read_bytes(dir.file("run8.his")), fixture::his_bytes(his_pattern(2)));
  }
};

TEST_F(LeftOfAnotherSet, TheFirstHacRemovesItNamingItsSet) {
  first_hac_of_another_set(true, false);
}

TEST_F(LeftOfAnotherSet, TheFirstHacRemovesItWithoutAMarker) {
  first_hac_of_another_set(false, false);
}

TEST_F(LeftOfAnotherSet, AReaderStillAttachedFindsItHoldingNoSet) {
  first_hac_of_another_set(true, true);
}

// A marker naming the histogram space that a scan program of another installation (its own key
// file, the same letter and size) runs attached to keeps HAC out as a held set does: the set is
// not opened and its marker stays.  Once that program has ended, the segment it left is not
// this installation's: HAC goes on and leaves it alone.
TEST_F(HacTest, ASetHeldUnderAnotherKeyIsNotTaken) {
  { std::ofstream(dir.file("scanshm")); }
  const key_t other_key = ftok(dir.file("scanshm").c_str(), 'Y');
  ASSERT_NE(other_key, histogram_key());
  histfixture::SegmentOfARunningProcess other(other_key, kScanSpaceBytes);
  ASSERT_GE(other.id(), 0);
  { std::ofstream(dir.file("run7.shm")) << marker_of(other.id()); }
  Served served = hac("run7");
  EXPECT_NE(served.output.find("  Error Opening HIS File \n"), std::string::npos) << served.output;
  EXPECT_EQ(served.output.find("Histogramming Acquisition Started"), std::string::npos);
  EXPECT_EQ(STATT.active, 0);
  EXPECT_EQ(read_text(dir.file("run7.shm")), marker_of(other.id()));
  EXPECT_EQ(fixture::read_bytes(dir.file("run7.his")), fixture::his_bytes(his_pattern(1)));

  other.end();
  served = hac("run7");
  EXPECT_NE(served.output.find("  Histogramming Acquisition Started...\n"), std::string::npos)
      << served.output;
  EXPECT_EQ(read_text(dir.file("run7.shm")), marker_of(pair_main(XXX.pair)));
  shmid_ds info{};
  EXPECT_EQ(shmctl(other.id(), IPC_STAT, &info), 0);  // not this installation's to remove
}

// A HAC replaces the image held so far.  When that image has counts its his_file lacks (events
// histogrammed or channels zeroed since the last HUP), the HAC says so at the console and on the
// terminal, naming the set; writing them back stays the operator's choice.  Nothing is said when
// the file holds the image: after a HUP, with no change since the HAC, or for a short file whose
// missing end is still zeros.
TEST_F(HacTest, AHacThatDropsCountsNotWrittenBackSaysSo) {
  fixture::write_mil_file(dir.file("run8.mil"), standard_mil());
  fixture::write_his_file(dir.file("run8.his"), his_pattern(2));
  fixture::write_drr_file(dir.file("run8.drr"), directory());
  fixture::write_his_file(dir.file("short.his"), his_pattern(3, 1000));
  fixture::write_mil_file(dir.file("short.mil"), standard_mil());
  fixture::write_drr_file(dir.file("short.drr"), directory());
  const std::string dropped =
      "  Counts not written back are dropped by this HAC (HUP first keeps them):";
  const struct {
    const char* what;
    const char* held;
    std::vector<std::string> commands;  // after the HAC of the set held and one decoded event
    bool event;
    bool said;
  } cases[] = {
      {"events", "run7", {}, true, true},
      {"events, then HUP", "run7", {"HUP"}, true, false},
      {"events, HUP, then ZERO", "run7", {"HUP", "ZERO 10"}, true, true},
      {"ZERO ALL alone", "run7", {"ZERO ALL"}, false, true},
      {"nothing since the HAC", "run7", {}, false, false},
      {"a short file, nothing since", "short", {}, false, false},
      {"the same set again", "run7", {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::write_his_file(dir.file("run7.his"), his_pattern(1));
    ASSERT_NE(hac(c.held).output.find("Histogramming Acquisition Started"), std::string::npos);
    if (c.event) decode({{{1, 5}, {2, 7}}});
    for (const std::string& command : c.commands) serve(command);
    const std::vector<int16_t> held = space();
    messhm.clear();
    const std::string next = std::string(c.what) == "the same set again" ? "run7" : "run8";
    const std::string output = hac(next).output;
    const std::string& name = std::string(c.held) == "run7" ? dir.file("run7.his")
                                                               : dir.file("short.his");
    if (c.said) {
      EXPECT_EQ(messhm.lines(), std::vector<std::string>({dropped, " HISNAM: " + name}));
      EXPECT_NE(output.find(histfixture::terminal_line(dropped) +
                            histfixture::terminal_line(" HISNAM: " + name)),
                std::string::npos)
          << output;
    } else {
      EXPECT_TRUE(messhm.lines().empty()) << messhm.lines()[0];
      EXPECT_EQ(output.find("not written back"), std::string::npos) << output;
    }
    // The behaviour stays: nothing is written back, the next set's image is loaded.
    EXPECT_NE(output.find("Histogramming Acquisition Started"), std::string::npos) << output;
    if (next == "run8") {
      EXPECT_EQ(space(), his_pattern(2));
    } else {
      EXPECT_NE(space(), held);
    }
  }
}

// What has the marker's name before HAC: nothing (no text), or a plain marker that names no
// memory.
struct MarkerBefore {
  const char* name;
  const char* text;
};

void PrintTo(const MarkerBefore& before, std::ostream* out) { *out << before.name; }

class MarkerWrite : public HacTest, public ::testing::WithParamInterface<MarkerBefore> {};

// One event of the set's directory.
struct DirectoryEvent {
  uint32_t mask;
  uint32_t cookie;
  std::string name;
};

// A reader of the marker finds it whole or not at all: HAC writes it under another name and only
// then gives it the marker's name, in one rename; the file under the marker's name is never
// made, truncated or written in place.  The directory's events show it: the marker's name is
// only moved to, from a file that was closed after writing before the move, and never made or
// modified under that name.
TEST_P(MarkerWrite, ComesWholeUnderItsName) {
  if (GetParam().text != nullptr) histfixture::write_text(dir.file("run7.shm"), GetParam().text);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(),
                                IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE),
            0);
  Served served = hac("run7");
  // The events of a file system call are queued when the call returns: HAC's are all there.
  std::vector<DirectoryEvent> events;
  alignas(inotify_event) char buffer[8192];
  for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      events.push_back({event->mask, event->cookie, event->len > 0 ? event->name : ""});
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  ASSERT_NE(served.output.find("  Histogramming Acquisition Started...\n"), std::string::npos)
      << served.output;
  EXPECT_EQ(read_text(dir.file("run7.shm")), marker_of(pair_main(XXX.pair)));

  std::size_t moved_to = events.size();
  for (std::size_t k = 0; k < events.size(); ++k) {
    if (events[k].name != "run7.shm") continue;
    EXPECT_EQ(events[k].mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE), 0u)
        << "event " << std::hex << events[k].mask << " on the marker's name";
    if ((events[k].mask & IN_MOVED_TO) != 0) {
      EXPECT_EQ(moved_to, events.size()) << "the marker's name moved to twice";
      moved_to = k;
    }
  }
  ASSERT_LT(moved_to, events.size()) << "the marker never came under its name by a rename";
  const auto from = std::find_if(events.begin(), events.begin() + moved_to, [&](const auto& e) {
    return (e.mask & IN_MOVED_FROM) != 0 && e.cookie == events[moved_to].cookie;
  });
  ASSERT_NE(from, events.begin() + moved_to);
  EXPECT_TRUE(std::any_of(events.begin(), from, [&](const auto& e) {
    return (e.mask & IN_CLOSE_WRITE) != 0 && e.name == from->name;
  })) << from->name << " was not closed after writing before it became the marker";
}

INSTANTIATE_TEST_SUITE_P(
    Before, MarkerWrite,
    ::testing::Values(MarkerBefore{"NoMarker", nullptr},
                      MarkerBefore{"APlainMarkerNamingNoMemory", " 1\n"}),
    [](const ::testing::TestParamInfo<MarkerBefore>& info) {
      return std::string(info.param.name);
    });

// run7.his deleted while held and a directory made under its name, which no his_file can be: HUP
// says at the console and on the terminal that it cannot update the file, names it and writes
// nothing; the counts stay in the space.  Once the name is free again, the next HUP makes a new
// run7.his holding the whole image, counts included, and says so.
TEST_F(HacTest, AHupWithNoFileUnderTheNameKeepsTheCountsForALaterOne) {
  hac("run7");
  decode({{{1, 3}}, {{2, 5}}});
  const std::vector<int16_t> image = space();
  ASSERT_NE(image, his_pattern(1));
  std::filesystem::remove(dir.file("run7.his"));
  std::filesystem::create_directory(dir.file("run7.his"));
  const std::string his_name = " HISNAM: " + dir.file("run7.his");

  Served refused = serve("HUP");
  const std::vector<std::string> not_updated = {
      "  HIS File moved, deleted or replaced since HAC: NOT updated, no file to write:", his_name};
  EXPECT_EQ(messhm.lines(), not_updated);
  EXPECT_EQ(refused.output, histfixture::terminal_line(not_updated[0]) +
                                histfixture::terminal_line(not_updated[1]));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("run7.his")));
  EXPECT_EQ(space(), image);

  std::filesystem::remove(dir.file("run7.his"));
  messhm.clear();
  Served written = serve("HUP");
  const std::vector<std::string> remade = {
      "  HIS File moved or deleted since HAC: histograms written to a new one:", his_name};
  EXPECT_EQ(messhm.lines(), remade);
  EXPECT_EQ(written.output, histfixture::terminal_line(remade[0]) +
                                histfixture::terminal_line(remade[1]) +
                                "  Updading Histograms on file...\n");
  EXPECT_EQ(fixture::read_bytes(dir.file("run7.his")), fixture::his_bytes(image));
}

TEST_F(HacTest, EndhWritesTheImageBeforeEnding) {
  hac("run7");
  decode({{{1, 0}}});
  std::vector<int16_t> image = space();
  Served served = serve("ENDH");
  EXPECT_EQ(served.next, ScanNext::end);
  EXPECT_EQ(served.output.find("  Updading Histograms on file...\n"), 0u);
  EXPECT_NE(served.output.find(" VekHist - Terminando...\n"), std::string::npos);
  EXPECT_EQ(fixture::read_bytes(dir.file("run7.his")), fixture::his_bytes(image));
  EXPECT_FALSE(std::filesystem::exists(dir.file("run7.shm")));
  EXPECT_EQ(segment_main_id(), -1);
}

}  // namespace

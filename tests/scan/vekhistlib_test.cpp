// vekhistlib_test.cpp - the compiled-program loader: opening, record framing, operand conversion
// and unit codes.

#include "lib/hist/vekhistlib.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/iounits.h"
#include "tests/scan/scan_testing.h"
#include "tests/tools/scanfixture.h"

namespace {

using scantest::Messhm;
using scantest::TempDir;

// Each test gets the message record set up as the scan program sets it, a scratch directory, and a
// process-local messhm that catches mess_log lines; TearDown closes the loader's unit, whatever
// the test left open.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { scantest::scan_message_record(); }
  void TearDown() override { rt::unit_close(kMilUnit); }

  // The path is blank-padded into YYY.name, as milopen reads it; the test fails if milopen reports
  // a nonzero status.
  void open(const std::string& path) {
    scantest::put_field(YYY.name, path);
    int32_t status = -1;
    milopen(status);
    ASSERT_EQ(status, 0);
  }

  TempDir dir{"vekhistlib"};
  Messhm messhm;
};

// Byte i is (7i + seed) mod 256, so seed 1 gives 1, 8, 15 and seed 2 gives 2, 9, 16; records with
// different seeds differ at every position.
std::vector<std::byte> pattern(std::size_t n, int seed) {
  std::vector<std::byte> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::byte>((i * 7 + seed) & 0xFF);
  return bytes;
}

// The line logged when a read fails, with ios right-aligned in four columns: ios 24 gives "IOS =
// 24".
std::string read_failure(int ios) {
  char text[64];
  std::snprintf(text, sizeof text, "ERROR READING IN MIL-FILE - IOS =%4d", ios);
  return text;
}

// A file that does not open gives status 1, sets MREC from 0 to 1 and logs one line.
TEST_F(LoaderTest, MissingFileLogsZstatInHexadecimalAndFails) {
  scantest::put_field(YYY.name, dir.file("missing.mil"));
  MREC = 0;
  int32_t status = 0;
  milopen(status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(MREC, 1);
  // The run time's "file not found" is 29, 1D in hexadecimal, right-aligned in 8 columns.
  ASSERT_EQ(messhm.lines().size(), 1u);
  EXPECT_EQ(messhm.lines()[0], " ERROR TRYING TO OPEN MIL-FILE - ZSTAT =       1D");
}

// The path is blank-padded to the width of the field. The open succeeds and logs nothing, so the
// trailing blanks are not taken as part of the file name.
TEST_F(LoaderTest, NameEndsAtItsLastNonBlank) {
  std::string path = dir.file("prog.mil");
  fixture::write_framed_file(path, {pattern(256, 1)});
  open(path);
  EXPECT_TRUE(messhm.lines().empty());
}

// The 300-byte record yields only its first 256 bytes, and the next read still lands on record 3,
// so the 44 bytes after them are passed over.
TEST_F(LoaderTest, RecordsGiveTheirFirst256BytesWhateverTheirLength) {
  std::string path = dir.file("lengths.mil");
  fixture::write_framed_file(path, {pattern(256, 1), pattern(300, 2), pattern(256, 3)});
  open(path);
  std::array<std::byte, 256> buffer{};
  for (int seed = 1; seed <= 3; ++seed) {
    redmil(buffer);
    std::vector<std::byte> expected = pattern(256, seed);
    EXPECT_EQ(std::memcmp(buffer.data(), expected.data(), 256), 0) << "record " << seed;
  }
  EXPECT_TRUE(messhm.lines().empty());
}

// Each file holds one good framed record, then the case's bytes. The first read takes the good
// record and the second meets the fault. Only the first fresh bytes of the buffer may change: a
// 100-byte record may replace bytes 0 to 99, while bytes 100 to 255 must keep 0x55.
TEST_F(LoaderTest, FramingErrorsAreLoggedAndStayInsideTheBuffer) {
  struct Case {
    const char* name;
    std::vector<std::byte> file;  // the bytes after one good 256-byte record
    int ios;
    std::size_t fresh;  // bytes of the buffer the failed read replaced
  };
  std::vector<std::byte> short_record = fixture::framed(pattern(100, 5));
  std::vector<std::byte> bad_trailer = fixture::framed(pattern(256, 6));
  // Only the last byte of the trailer is changed, so the trailer no longer matches the header of
  // the same record.
  bad_trailer[bad_trailer.size() - 1] = std::byte{0x7F};
  std::vector<std::byte> huge;  // a frame that claims 2 GiB - 16 bytes, then 300 bytes
  fixture::put32(huge, 0x7FFFFFF0);
  std::vector<std::byte> tail = pattern(300, 7);
  huge.insert(huge.end(), tail.begin(), tail.end());
  // Only two bytes follow the good record where the next frame would begin.
  std::vector<std::byte> cut_frame = {std::byte{1}, std::byte{0}};

  const std::vector<Case> cases = {
      {"end of file", {}, 24, 0},
      {"record shorter than 256 bytes", short_record, 67, 100},
      {"trailer differs from the header", bad_trailer, 39, 256},
      {"frame longer than the file", huge, 39, 256},
      {"frame cut short", cut_frame, 39, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messhm.clear();
    std::string path = dir.file("framing.mil");
    std::vector<std::byte> bytes = fixture::framed(pattern(256, 1));
    bytes.insert(bytes.end(), c.file.begin(), c.file.end());
    fixture::write_bytes(path, bytes);
    open(path);

    // The buffer sits between two guards that must survive every read.
    struct Guarded {
      std::array<std::byte, 64> before;
      std::array<std::byte, 256> buffer;
      std::array<std::byte, 64> after;
    } area{};
    area.before.fill(std::byte{0xAA});
    area.after.fill(std::byte{0xBB});
    redmil(area.buffer);
    // The buffer is refilled after the good read, so any byte the failing read writes shows as
    // something other than 0x55.
    area.buffer.fill(std::byte{0x55});
    redmil(area.buffer);

    // The good read logs nothing, so the failing read must log exactly one line.
    ASSERT_EQ(messhm.lines().size(), 1u);
    EXPECT_EQ(messhm.lines()[0], read_failure(c.ios));
    for (std::byte b : area.before) EXPECT_EQ(b, std::byte{0xAA});
    for (std::byte b : area.after) EXPECT_EQ(b, std::byte{0xBB});
    for (std::size_t i = c.fresh; i < 256; ++i) EXPECT_EQ(area.buffer[i], std::byte{0x55});
    // The unit is closed before the next case rewrites the same file and opens it again.
    rt::unit_close(kMilUnit);
  }
}

// --- chilcon -----------------------------------------------------------------------------------

struct Conversion {
  // The words are loaded from the start of MMM.word, which is word 1 in the program's own
  // numbering.
  const char* name;
  std::vector<int16_t> before;  // file form from word 1
  int32_t nw;
  std::vector<int16_t> after;
};

// Parameter operands p become p / 2 + 1 (6 to 4, 9 to 5, 0 to 1). Distances are halved toward zero
// (13 to 6, -9 to -4). The sign of a list length is flipped (-5 to 5, 3 to -3). Table offsets are
// halved as one 32-bit value with the low word first: words -6, -1 make -6, which halves to -3,
// stored as words -3, -1.
TEST(Chilcon, ConvertsEachInstructionByItsRole) {
  const std::vector<Conversion> cases = {
      {"LDPAR 6 is parameter 4; ENDEV 0 stays; op code 16 ends the walk",
       {LDPAR, 6, ENDEV, 0, 16, 6, LDPAR, 6}, 128,
       {LDPAR, 4, ENDEV, 0, 16, 6, LDPAR, 6}},
      {"jump distances are halved toward zero",
       {JUMP, 12, JUMP, 13, JUMP, -13, 16}, 128,
       {JUMP, 6, JUMP, 6, JUMP, -6, 16}},
      {"STPAR, ADPAR parameters; SHIFT, MULC, LDCON, INCHW and INCFW untouched",
       {STPAR, 0, ADPAR, 9, SHIFT, -3, MULC, 7, LDCON, 11, INCHW, 5, 101, 3, INCFW, 5, 101, 3, 16},
       128,
       {STPAR, 1, ADPAR, 5, SHIFT, -3, MULC, 7, LDCON, 11, INCHW, 5, 101, 3, INCFW, 5, 101, 3, 16}},
      {"AXIS1, AXISN: distance and parameter",
       {AXIS1, 10, 1, 4, 0, 64, AXISN, -9, -2, 7, 5, 100, 16}, 128,
       {AXIS1, 5, 1, 3, 0, 64, AXISN, -4, -2, 4, 5, 100, 16}},
      {"MAPLU: parameter, two distances, table offset",
       {MAPLU, 4, 6, 8, 1, 16, 20, 0, 16}, 128,
       {MAPLU, 3, 3, 4, 1, 16, 10, 0, 16}},
      {"BITST: parameter and three distances, mask untouched",
       {BITST, 4, 6, 8, 10, 0xF0, 16}, 128,
       {BITST, 3, 3, 4, 5, 0xF0, 16}},
      {"RTAB2: both parameters, distances, length made positive, table offset",
       {RTAB2, 4, 6, 8, 2, -3, 1, 6, 99, 4, 40, 0, 16}, 128,
       {RTAB2, 3, 3, 4, 2, 3, 1, 4, 99, 4, 20, 0, 16}},
      {"RLIST length -5: JTAB converts 5 entries and is 6 words long",
       {RLIST, 4, 20, 30, 7, -5, 0x100, 0, JTAB, 10, 12, 14, 16, 18, LDPAR, 6, 16}, 128,
       {RLIST, 3, 10, 15, 7, 5, 0x80, 0, JTAB, 5, 6, 7, 8, 9, LDPAR, 4, 16}},
      {"RLIST length -4: JTAB converts 4 entries and is 6 words long",
       {RLIST, 4, 20, 30, 7, -4, 0, 0, JTAB, 10, 12, 14, 16, 18, LDPAR, 6, 16}, 128,
       {RLIST, 3, 10, 15, 7, 4, 0, 0, JTAB, 5, 6, 7, 8, 18, LDPAR, 4, 16}},
      {"GATE word 5 of 2: JTAB converts 3 entries and is 4 words long",
       {GATE, 2, 8, 10, 2, 0, JTAB, 4, 6, 8, LDPAR, 6, 16}, 128,
       {GATE, 2, 4, 5, 2, 0, JTAB, 2, 3, 4, LDPAR, 4, 16}},
      {"a second JTAB in a row uses the same length",
       {GATE, 2, 8, 10, 0, 0, JTAB, 4, JTAB, 6, LDPAR, 6, 16}, 128,
       {GATE, 2, 4, 5, 0, 0, JTAB, 2, JTAB, 3, LDPAR, 4, 16}},
      {"ENDEV 5 is passed over as 4 words",
       {ENDEV, 5, LDPAR, 6, LDPAR, 6, 16}, 128,
       {ENDEV, 5, LDPAR, 6, LDPAR, 4, 16}},
      {"table offsets are halved as one 32-bit value",
       {RLIST, 0, 0, 0, 0, -1, 2, 2, MAPLU, 0, 0, 0, 0, 0, -6, -1, 16}, 128,
       {RLIST, 1, 0, 0, 0, 1, 1, 1, MAPLU, 1, 0, 0, 0, 0, -3, -1, 16}},
      {"an op code at word nw is converted with its operand; one at nw + 1 is not looked at",
       {LDCON, 5, STPAR, 6, STPAR, 6}, 3,
       {LDCON, 5, STPAR, 4, STPAR, 6}},
      {"a JTAB after a positive list length ends the walk",
       {RLIST, 4, 20, 30, 7, 3, 0, 0, JTAB, 10, 12, 14, LDPAR, 6, 16}, 128,
       {RLIST, 3, 10, 15, 7, -3, 0, 0, JTAB, 10, 12, 14, LDPAR, 6, 16}},
      {"an unknown op code ends the walk", {LDPAR, 6, 35, 4, LDPAR, 6}, 128,
       {LDPAR, 4, 35, 4, LDPAR, 6}},
  };
  // Only the first after.size() words are compared; words past them may hold anything chilcon left
  // there.
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.name);
    scantest::load_program(c.before);
    chilcon(c.nw);
    std::vector<int16_t> got(MMM.word, MMM.word + c.after.size());
    EXPECT_EQ(got, c.after);
  }
}

TEST(Chilcon, StopsBeforeAnInstructionThatWouldReachPastTheStore) {
  // LDCON instructions fill words 1 to 131068; an RLIST at word 131069 would need 131076.
  std::vector<int16_t> program;
  // LDCON pairs fill the store until four words are left, so the RLIST takes the last four words.
  while (program.size() < static_cast<std::size_t>(kProgramWords) - 4) {
    program.push_back(LDCON);
    program.push_back(1);
  }
  program.insert(program.end(), {RLIST, 4, 6, 8});
  scantest::load_program(program);
  chilcon(kProgramWords);
  // The RLIST keeps its file form, 4 and not 3, 6 and not 3, so chilcon stopped before converting
  // it.
  EXPECT_EQ(MMM.word[kProgramWords - 4], RLIST);
  EXPECT_EQ(MMM.word[kProgramWords - 3], 4);
  EXPECT_EQ(MMM.word[kProgramWords - 2], 6);
  EXPECT_EQ(MMM.word[kProgramWords - 1], 8);
}

TEST(Chilcon, ALongJumpTableStaysInsideTheStore) {
  // GATE's limit word 32766 makes the next JTAB 32767 entries long; placed near the end of the
  // store it does not fit and is left alone.
  std::vector<int16_t> program;
  while (program.size() < static_cast<std::size_t>(kProgramWords) - 100) {
    program.push_back(LDCON);
    program.push_back(1);
  }
  program.insert(program.end(), {GATE, 2, 8, 10, 32766, 0, JTAB, 4, 6});
  scantest::load_program(program);
  chilcon(kProgramWords);
  // The JTAB stands at word kProgramWords - 100 + 6. Its entries keep their file form, 4 and 6,
  // where a conversion would have given 2 and 3.
  EXPECT_EQ(MMM.word[kProgramWords - 100 + 7], 4);
  EXPECT_EQ(MMM.word[kProgramWords - 100 + 8], 6);
}

// --- luget ---------------------------------------------------------------------------------------

TEST(Luget, MapsCodesToFileTableSlots) {
  // The file table is cleared, then slots 8 and 10 (indexes 7 and 9) get a file type and a unit.
  std::memset(&DML1, 0, sizeof DML1);
  std::memcpy(DML1.file_type[7], "his ", 4);  // slot 8
  DML1.unit[7] = 42;
  std::memcpy(DML1.file_type[9], "spk ", 4);  // slot 10
  DML1.unit[9] = 43;

  struct Case {
    const char* code;
    int32_t status, unit, next;
    const char* kind;
  };
  // A blank code or N gives slot 8's unit and type. O gives unit 10, next 11 and slot 10's type. P
  // to S give fixed units with the zeroed types of the cleared table. T and the two-letter NN give
  // status 1, a blank kind, and unit and next left as they were.
  const std::vector<Case> cases = {
      {"    ", 0, 42, 9, "his "}, {"N   ", 0, 42, 9, "his "}, {"O   ", 0, 10, 11, "spk "},
      {"P   ", 0, 18, 19, "\0\0\0\0"}, {"Q   ", 0, 12, 13, "\0\0\0\0"},
      {"R   ", 0, 14, 15, "\0\0\0\0"}, {"S   ", 0, 16, 17, "\0\0\0\0"},
      {"T   ", 1, -5, -6, "    "},     {"NN  ", 1, -5, -6, "    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    int32_t unit = -5;
    int32_t next = -6;
    int32_t status = -1;
    std::array<char, 4> kind;
    kind.fill('x');
    // Kind starts as four 'x' bytes, so every byte luget writes shows in the comparison.
    luget(std::span<const char, 4>(c.code, 4), unit, next, kind, status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(unit, c.unit);
    EXPECT_EQ(next, c.next);
    EXPECT_EQ(std::memcmp(kind.data(), c.kind, 4), 0);
  }
}

}  // namespace

// Tests of the output side of a run on disk: the ring writer and the record packer (check_buf,
// buf_out), the FILA command and the event_file of each run (open_fil), and the run number and
// title of RUN (tape_func).  Every event_file is compared byte for byte with an image built
// here from the documented layout.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "acquire/buf_out.h"
#include "acquire/check_buf.h"
#include "acquire/open_fil.h"
#include "acquire/tape_func.h"
#include "platform/iounits.h"
#include "tests/acquire/acq_testing.h"

namespace {

using acqtest::AcqTest;
using acqtest::Bytes;
using acqtest::file_bytes;
using acqtest::framed_records;
using acqtest::padded;
namespace fs = std::filesystem;

// Words first, first + 1, ... as a block in EVENT, as the board would have delivered it.
std::vector<uint16_t> place_block(uint16_t first, int32_t words) {
  std::vector<uint16_t> w(static_cast<std::size_t>(words));
  std::iota(w.begin(), w.end(), first);
  EVENT.count = static_cast<int16_t>(2 * words);
  std::copy(w.begin(), w.end(), EVENT.data);
  EVENT.size = words;
  return w;
}

class Output : public AcqTest {
 protected:
  void TearDown() override {
    rt::unit_close(kEventFileUnit);
    AcqTest::TearDown();
  }
  // FILA and RUN as the dispatcher hands them on (no board involved).
  int32_t fila(const std::string& line) {
    int32_t code = -1;
    fx2test::capture([&] {
      set_line(line);
      open_fil(code);
    });
    return code;
  }
  int32_t run(const std::string& line) {
    int32_t code = -1;
    fx2test::capture([&] {
      set_line(line);
      tape_func("RUN ", code);
      if (SFILA.output_on != 0) open_fil(code);
    });
    return code;
  }
  void stop() {
    fx2test::capture([&] {
      buf_out({}, -1);
      int32_t code = -1;
      tape_func("STOP", code);
      EXPECT_EQ(code, 0);
    });
  }
  void set_line(const std::string& line) {
    std::memset(ML01.line, ' ', sizeof ML01.line);
    std::memcpy(ML01.line, line.data(), line.size());
    upshift1(std::span<char>(ML01.line));
    gread(std::span<const char>(ML01.line), ML01.fields, ML01.types, ML01.count, 1, 80,
          ML01.dropped);
  }
};

TEST_F(Output, ABlockGoesIntoTheNextFreeSlotDataFirstAndTheSlotMovesOn) {
  EVENT.next_slot = 13;
  const auto a = place_block(100, 5);
  check_buf();
  EXPECT_EQ(slot(13), (std::pair{1, 5}));
  EXPECT_EQ(slot_words(13), a);
  EXPECT_EQ(EVENT.size, 0);
  const auto b = place_block(200, 255);
  check_buf();
  EXPECT_EQ(slot(14), (std::pair{1, 255}));
  EXPECT_EQ(slot_words(14), b);
  EXPECT_EQ(EVENT.next_slot, 0) << "slot 14 wraps to 0";
  // The words around a slot's data are untouched.
  EXPECT_EQ(ring_[64 + 8188 * 13 + 10], 0);
  EXPECT_EQ(ring_[64 + 8188 * 14 - 1], 0);
}

TEST_F(Output, AFullSlotTakesNothingAndTheNextBlockTriesItAgain) {
  EVENT.next_slot = 4;
  const int16_t busy[2] = {1, 77};
  std::memcpy(ring_.data() + 16, busy, 4);
  SFILA.output_on = 1;
  std::memcpy(SFILA.output_name, "TAPE", 4);  // not written: the record never fills here
  const auto a = place_block(1, 10);
  check_buf();
  EXPECT_EQ(slot(4), (std::pair{1, 77}));
  EXPECT_EQ(EVENT.next_slot, 4);
  EXPECT_EQ(SFILA.fill, 10) << "the output takes the block whatever the ring did";

  std::memset(ring_.data() + 16, 0, 4);  // the scan program emptied the slot
  const auto b = place_block(50, 3);
  check_buf();
  EXPECT_EQ(slot(4), (std::pair{1, 3}));
  EXPECT_EQ(slot_words(4), b);
  EXPECT_EQ(EVENT.next_slot, 5);
  EXPECT_EQ(SFILA.fill, 13);
}

TEST_F(Output, BlocksOfOneWordOrLessAreNeitherOfferedNorWritten) {
  SFILA.output_on = 1;
  BIPSET = {5, 123, 0, 2};
  for (int16_t count : {2, 3, 0, -2, -400}) {
    EVENT.count = count;
    EVENT.size = count / 2;
    check_buf();
    EXPECT_EQ(slot(0), (std::pair{0, 0})) << count;
    EXPECT_EQ(SFILA.fill, 0) << count;
    EXPECT_EQ(BIPSET.reference, 123) << "a block of size 1 restarted the bell";
  }
}

TEST_F(Output, RecordsFillAcrossBlocksAndTheFlushPadsWithZeros) {
  ASSERT_EQ(fila("FILA DATA"), 0);
  ASSERT_EQ(run("RUN 1 FIRST"), 0);
  ASSERT_TRUE(fs::exists("DATA1.fil"));
  EXPECT_EQ(messages(), (std::vector<std::string>{" ** RUN     1  FIRST",
                                                  " ** File DATA1.fil    Has been Opened"}));

  // 20000 words in blocks of 255 (and a last short one): one full record during the run, the
  // rest in the record of the flush.
  std::vector<uint16_t> all;
  for (int32_t sent = 0; sent < 20000;) {
    const int32_t n = std::min(255, 20000 - sent);
    const auto w = place_block(static_cast<uint16_t>(sent * 3), n);
    all.insert(all.end(), w.begin(), w.end());
    check_buf();
    sent += n;
    if (sent == 16575) {
      EXPECT_EQ(file_bytes("DATA1.fil").size(), 32776u) << "the record went out when it filled";
    }
  }
  EXPECT_EQ(SFILA.records_written, 1);
  EXPECT_EQ(SFILA.fill, 3616);
  stop();
  EXPECT_EQ(SFILA.records_written, 2);
  EXPECT_EQ(SFILA.fill, 0);
  const std::vector<uint16_t> first(all.begin(), all.begin() + 16384);
  const std::vector<uint16_t> rest(all.begin() + 16384, all.end());
  EXPECT_EQ(file_bytes("DATA1.fil"), framed_records({first, padded(rest)}));
  EXPECT_EQ(messages(), std::vector<std::string>{" ** RUN     1  FIRST"});
}

TEST_F(Output, ABlockThatCompletesARecordWritesItAtOnce) {
  ASSERT_EQ(fila("FILA EX"), 0);
  ASSERT_EQ(run("RUN 2"), 0);
  std::vector<uint16_t> words(16384);
  std::iota(words.begin(), words.end(), uint16_t{7});
  fx2test::capture([&] { buf_out(std::span<const uint16_t>(words).first(16000), 16000); });
  EXPECT_EQ(SFILA.records_written, 0);
  fx2test::capture([&] { buf_out(std::span<const uint16_t>(words).subspan(16000), 384); });
  EXPECT_EQ(SFILA.records_written, 1);
  EXPECT_EQ(SFILA.fill, 0);
  EXPECT_EQ(file_bytes("EX2.fil"), framed_records({words}));
  // A flush of the empty buffer writes one record of zero words.
  stop();
  EXPECT_EQ(file_bytes("EX2.fil"), framed_records({words, padded({})}));
}

TEST_F(Output, AWriteWithNoEventFileOpenIsReportedAndNotCounted) {
  SFILA.output_on = 1;
  std::memcpy(SFILA.output_name, "NOFILE", 6);  // no event_file is open on the unit
  const auto out = fx2test::capture([&] { buf_out({}, -1); });
  EXPECT_EQ(SFILA.records_written, 0);
  const std::string text = "SYSERRNO   5 :: " + std::string(std::strerror(EIO));
  EXPECT_NE(out.out.find(text), std::string::npos) << out.out;
  EXPECT_FALSE(fs::exists("NOFILE")) << "nothing creates a file for it";
}

// Runs f with the file-size limit of this process set to limit bytes (SIGXFSZ ignored, so a
// write beyond it fails with EFBIG), then puts the limit back.  The limit holds for every file,
// the captured terminal output included, so it stays above what that output needs.
template <typename F>
void with_file_size_limit(rlim_t limit, F f) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit during = before;
  during.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &during), 0);
  f();
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
}

TEST_F(Output, AWriteThatFailsPartwayIsCutOffAndLaterRecordsFollowWholeOnes) {
  ASSERT_EQ(fila("FILA EF"), 0);
  ASSERT_EQ(run("RUN 1"), 0);
  messages();
  std::vector<std::vector<uint16_t>> records;
  for (uint16_t r = 1; r <= 4; ++r) records.push_back(padded(std::vector<uint16_t>(100, r)));
  // One record (100 words and the flush), with the file-size limit given (none for 0).
  auto write = [&](std::size_t r, rlim_t limit) {
    return fx2test::capture([&] {
      auto record = [&] {
        buf_out(records[r], 100);
        buf_out({}, -1);
      };
      if (limit == 0) {
        record();
      } else {
        with_file_size_limit(limit, record);
      }
    });
  };
  constexpr rlim_t kRecord = 32776;
  write(0, 0);
  // Room for the first record and half of the next one: the second write fails partway (the
  // file is full for a while), the third and fourth find room again.
  const auto failed = write(1, kRecord + 16000);
  EXPECT_EQ(file_bytes("EF1.fil"), framed_records({records[0]})) << "the partial record is cut off";
  const std::string text = "SYSERRNO  27 :: " + std::string(std::strerror(EFBIG));
  EXPECT_NE(failed.out.find(text), std::string::npos) << failed.out;
  EXPECT_EQ(messages(), std::vector<std::string>{text}) << "the console hears of it";
  EXPECT_EQ(SFILA.records_written, 1);
  write(2, 0);
  write(3, 0);
  EXPECT_EQ(file_bytes("EF1.fil"), framed_records({records[0], records[2], records[3]}));
  EXPECT_EQ(SFILA.records_written, 3) << "only the records that reached the file";

  // Later failures of the same run reach the terminal but no longer the console; a new run's
  // first failure reaches it again.
  const auto again = write(0, 3 * kRecord + 1000);
  EXPECT_NE(again.out.find(text), std::string::npos) << again.out;
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(file_bytes("EF1.fil"), framed_records({records[0], records[2], records[3]}));
  stop();
  ASSERT_EQ(run("RUN 2"), 0);
  messages();
  write(0, 1000);
  EXPECT_EQ(messages(), std::vector<std::string>{text});
  EXPECT_EQ(file_bytes("EF2.fil"), Bytes{});
  EXPECT_EQ(SFILA.records_written, 0);
}

TEST_F(Output, FilaTakesItsRootFromTheFirstTwentyCharactersOfFieldsTwoToSix) {
  struct Case {
    const char* line;
    int32_t on;
    const char* root;  // F_ROOT after the command, when one was set
  };
  const Case cases[] = {
      {"FILA abcd", 1, "abcd                "},
      {"FILA LONGROOT1 MORE XYZWV", 1, "LONGROOTMORE    XYZW"},  // LONGROOT1 cut to its field
      {"FILA", 0, nullptr},
      {"FILA 1234", 0, nullptr},  // a number of four digits: field 2 begins with blanks
      {"FILA 12345", 1, "   12345            "},
  };
  for (const Case& c : cases) {
    std::memset(F_ROOT.root, 0, sizeof F_ROOT.root);
    std::memset(SFILA.output_name, 'x', sizeof SFILA.output_name);
    EXPECT_EQ(fila(c.line), 0) << c.line;
    EXPECT_EQ(SFILA.output_on, c.on) << c.line;
    std::string name(SFILA.output_name, 80);
    if (c.root != nullptr) {
      EXPECT_EQ(std::string(F_ROOT.root, 20), c.root) << c.line;
      EXPECT_EQ(name, std::string(c.root) + std::string(60, ' ')) << c.line;
    } else {
      EXPECT_EQ(name, std::string(80, ' ')) << c.line;
    }
    EXPECT_TRUE(messages().empty()) << "FILA writes no message";
  }
}

TEST_F(Output, TheEventFileNameIsTheRootTheRunNumberAndFil) {
  struct Case {
    const char* fila;
    const char* run;
    const char* file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"FILA ROOT",
       "RUN 3",
       "ROOT3.fil",
       {" ** RUN     3", " ** File ROOT3.fil    Has been Opened"}},
      {"FILA ABCDEFGH IJKLM",
       "RUN 12",
       "ABCDEFGHIJKLM12.fil",
       {" ** RUN    12", " ** File ABCDEFGHIJKL Has been Opened"}},
      {"FILA ABCDEFGH IJKLMNOP",
       "RUN 45",
       "ABCDEFGHIJKLM45.fil",
       {" ** RUN    45", "FIL-Name Truncated TO 14 Cha", " ** File ABCDEFGHIJKL Has been Opened"}},
      // Two words: the root keeps the blank between them; the digits go after as many columns
      // as the root has non-blank characters, overwriting what stands there.
      {"FILA AB CD",
       "RUN 7",
       "AB  7.filD",
       {" ** RUN     7", " ** File AB  7.filD   Has been Opened"}},
      {"FILA BIG",
       "RUN 10000",
       "BIG1.fil",
       {" ** RUN 10000", "  Reseting Run # to 1", "  Max Run # = 9999 with DISK-Event Fil",
        " ** File BIG1.fil     Has been Opened"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(fila(c.fila), 0);
    EXPECT_EQ(run(c.run), 0) << c.run;
    EXPECT_TRUE(fs::exists(c.file)) << c.file;
    EXPECT_EQ(file_bytes(c.file).size(), 0u);
    EXPECT_EQ(SFILA.output_on, 1);
    std::string name(SFILA.output_name, 80);
    EXPECT_EQ(name.substr(0, name.find_last_not_of(' ') + 1), c.file);
    EXPECT_EQ(messages(), c.lines) << c.fila;
  }
  EXPECT_EQ(SFILA.run_number, 1) << "the run number of 10000 was reset";
}

TEST_F(Output, AnEventFileThatExistsRefusesItsRunAndTheNextRunWritesItsOwn) {
  acqtest::AcqTest::write_file("OLD5.fil", "keep me");
  ASSERT_EQ(fila("FILA OLD"), 0);
  SFILA.records_written = 9;
  SFILA.fill = 99;
  EXPECT_EQ(run("RUN 5"), 7);
  EXPECT_EQ(SFILA.output_on, 1) << "the disk output stays armed";
  EXPECT_EQ(SFILA.records_written, 0);
  EXPECT_EQ(SFILA.fill, 0);
  EXPECT_EQ(file_bytes("OLD5.fil"), (Bytes{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  messages();
  EXPECT_EQ(run("RUN 6"), 0);
  EXPECT_TRUE(fs::exists("OLD6.fil"));
  EXPECT_EQ(messages(), (std::vector<std::string>{" ** RUN     6",
                                                  " ** File OLD6.fil     Has been Opened"}));
}

TEST_F(Output, TheNextRunClosesTheLastEventFile) {
  ASSERT_EQ(fila("FILA R"), 0);
  ASSERT_EQ(run("RUN 1"), 0);
  place_block(1, 100);
  check_buf();
  fx2test::capture([&] { buf_out({}, -1); });
  ASSERT_EQ(run("RUN 2"), 0);  // no STOP in between
  std::vector<uint16_t> w(100);
  std::iota(w.begin(), w.end(), uint16_t{1});
  EXPECT_EQ(file_bytes("R1.fil"), framed_records({padded(w)}));
  EXPECT_TRUE(fs::exists("R2.fil"));
}

TEST_F(Output, RunTakesTheNumberAndTheTitleFromItsLine) {
  // The run line shows number and title: the output on to disk (tape_func alone creates no file).
  ASSERT_EQ(fila("FILA RT"), 0);
  struct Case {
    const char* line;
    int32_t number;
    const char* title;  // the 40 characters in the run_header after the command
    int32_t code;
  };
  const std::string untouched(40, '\0');
  const Case cases[] = {
      {"RUN", 1, nullptr, 0},
      {"RUN 12 Two Words", 12, "Two Words", 0},
      {"RUN", 13, "Two Words", 0},
      {"RUN 0 New title", 14, "Two Words", 0},  // no number: +1 and the old title
      {"RUN 5 12AB", 5, "Two Words", 0},        // a short title that reads as a number
      {"RUN 5 12ABCD xy", 5, "12ABCD xy", 0},   // five characters or more: a title
      {"RUN 123456 long number", 123456, "long number", 0},
      {"RUN 1234567 from col 12", 1234567, " from col 12", 0},
      {"RUN X9 title", 1234568, " from col 12", 1},  // not a number: +1, code 1
  };
  for (const Case& c : cases) {
    int32_t code = -1;
    fx2test::capture([&] {
      set_line(c.line);
      tape_func("RUN ", code);
    });
    EXPECT_EQ(code, c.code) << c.line;
    EXPECT_EQ(SFILA.run_number, c.number) << c.line;
    EXPECT_EQ(SFILA.header.run_number, c.number) << c.line;
    std::string title(SFILA.header.title, 40);
    if (c.title == nullptr) {
      EXPECT_EQ(title, untouched);
    } else {
      std::string expected = c.title;
      expected.resize(40, ' ');
      EXPECT_EQ(title, expected) << c.line;
    }
    messages();
  }
}

TEST_F(Output, TheRunLineShowsTheNumberInFiveColumnsAndTheTitle) {
  ASSERT_EQ(fila("FILA RT"), 0);
  int32_t code = 0;
  fx2test::capture([&] {
    set_line("RUN 12 Calibration run");
    tape_func("RUN ", code);
    set_line("RUN 123456 big");
    tape_func("RUN ", code);
  });
  const auto lines = messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " ** RUN    12  Calibration run");
  EXPECT_EQ(lines[0].substr(8, 5), "   12") << "columns 9 to 13";
  EXPECT_EQ(lines[1], " ** RUN *****  big");
}

TEST_F(Output, RunAndStopWithTheOutputOffWriteNothing) {
  int32_t code = -1;
  fx2test::capture([&] {
    set_line("RUN 4 quiet");
    tape_func("RUN ", code);
    tape_func("STOP", code);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(SFILA.run_number, 4);
  EXPECT_EQ(SFILA.header.run_number, 0) << "the header takes the number only with the output on";
  EXPECT_TRUE(messages().empty());
}

}  // namespace

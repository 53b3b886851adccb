// Tests of tape runs and the tape commands against the tape simulator, which this program links
// in place of the C library's calls for "/dev/st0".  The tape image is read back with the
// simulator's own independent reader and compared with records built here from the documented
// layout: a 256-byte run_header, 32768-byte output records, a file mark per run.

#include "acquire/TAPE.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "acquire/buf_out.h"
#include "acquire/tape_func.h"
#include "tests/acquire/acq_testing.h"
#include "tests/sim/tape/tape_image.h"

namespace {

using acqtest::AcqTest;
using tape::Record;

const std::string kAtBeginning =
    " ** Tape at its beginning: a RUN writes over it; BOT goes behind its last run";

// The run_header block of a run: zero but for the title at bytes 48-87 and the run number at
// bytes 128-131 (little-endian).
Record header_block(int32_t run, const std::string& title) {
  Record r{false, tape::Bytes(256, 0)};
  std::string t = title;
  t.resize(40, ' ');
  std::copy(t.begin(), t.end(), r.data.begin() + 48);
  for (int i = 0; i < 4; ++i)
    r.data[128 + static_cast<std::size_t>(i)] =
        static_cast<unsigned char>(static_cast<uint32_t>(run) >> (8 * i));
  return r;
}

// An output_record block of these words, zero-padded to 16384 words.
Record record_block(const std::vector<uint16_t>& words) {
  Record r{false, {}};
  for (uint16_t w : acqtest::padded(words)) acqtest::put16(r.data, w);
  return r;
}

int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class Tape : public AcqTest {
 protected:
  void SetUp() override {
    AcqTest::SetUp();
    image_ = path("tape.img");
    tape::drive_environment(image_);
  }
  // A drive left mounted would be kept by the next test's MOUN: its tape is unloaded here.
  void TearDown() override {
    int32_t code = 0;
    tape_func("DISM", code);
    AcqTest::TearDown();
  }
  // Serves a tape command through the dispatcher; returns its code.
  int32_t command(const std::string& line, std::string* out = nullptr) {
    int32_t code = -1;
    const auto c = fx2test::capture([&] { serve(line, code); });
    if (out != nullptr) *out = c.out;
    return code;
  }
  // A run as run control makes it on tape, with words written through the record packer; what
  // it printed on the program's own output comes back.
  std::string tape_run(const std::string& line, const std::vector<uint16_t>& words) {
    return fx2test::capture([&] {
             std::memset(ML01.line, ' ', sizeof ML01.line);
             std::memcpy(ML01.line, line.data(), line.size());
             gread(std::span<const char>(ML01.line), ML01.fields, ML01.types, ML01.count, 1, 80,
                   ML01.dropped);
             int32_t code = -1;
             tape_func("RUN ", code);
             EXPECT_EQ(code, 0);
             if (!words.empty()) buf_out(words, static_cast<int32_t>(words.size()));
             buf_out({}, -1);
             tape_func("STOP", code);
             EXPECT_EQ(code, 0);
           })
        .out;
  }
  std::vector<Record> image() const { return tape::read_image(image_); }

  std::string image_;
};

TEST_F(Tape, CommandsOtherThanMounRefuseAnUnmountedTape) {
  tape::write_image(image_, {});
  command("MOUN");
  command("DISM");  // ends the mount
  messages();
  for (const char* line : {"TAPE ON", "FITA LIG", "BOT", "REW", "SKIP", "BACK", "DISM"}) {
    EXPECT_EQ(command(line), 10) << line;
    EXPECT_EQ(messages(), std::vector<std::string>{acqtest::refusal("Comando Invalido para FITA")})
        << line;
  }
  EXPECT_EQ(SFILA.output_on, 0);
}

TEST_F(Tape, AMounThatFindsNoDriveSaysSo) {
  tape::drive_environment("");  // no drive at all
  std::memcpy(SFILA.output_name, "OLD", 3);
  SFILA.tape_records = 12;
  std::string out;
  EXPECT_EQ(command("MONT", &out), 11);
  EXPECT_NE(out.find(" Tape Error = 255\n"), std::string::npos) << out;
  EXPECT_EQ(TAPE.descriptor, -1);
  EXPECT_EQ(std::string(SFILA.output_name, 80), std::string(80, ' '));
  EXPECT_EQ(SFILA.tape_records, 0);
  EXPECT_EQ(messages(),
            std::vector<std::string>{acqtest::refusal("Erro Executando Comando de FITA")});
  EXPECT_EQ(command("TAPE ON"), 10);
}

TEST_F(Tape, TapeOnAndOffTakeTheirWordAfterTheLineIsInCapitals) {
  tape::write_image(image_, {});
  ASSERT_EQ(command("MOUN"), 0);
  EXPECT_EQ(std::string(SFILA.output_name, 5), "TAPE ");
  EXPECT_EQ(messages(), std::vector<std::string>{kAtBeginning});
  struct Case {
    const char* line;
    int32_t before;
    int32_t after;
  };
  const Case cases[] = {
      {"TAPE ON", 0, 1},  {"tape on", 0, 1},     {"Tape On", 0, 1},  {"FITA LIG", 0, 1},
      {"TAPE OFF", 1, 0}, {"fita des", 1, 0},    {"TAPE ONE", 0, 0}, {"TAPE LIGADO", 0, 0},
      {"TAPE", 1, 1},     {"TAPE OFFICE", 1, 1},
  };
  for (const Case& c : cases) {
    SFILA.output_on = c.before;
    EXPECT_EQ(command(c.line), 0) << c.line;
    EXPECT_EQ(SFILA.output_on, c.after) << c.line;
    EXPECT_TRUE(messages().empty()) << c.line;
  }
}

TEST_F(Tape, EachRunIsAHeaderItsRecordsAndAFileMark) {
  tape::write_image(image_, {});
  ASSERT_EQ(command("MOUN"), 0);
  ASSERT_EQ(command("TAPE ON"), 0);
  std::vector<uint16_t> words(20000);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i * 7 + 1);
  tape_run("RUN 7 Tape run title", words);
  tape_run("RUN 8 Short one", {0x8001, 5, 0xFFFF});
  tape_run("RUN 9", {});  // no data block: the flush's record and the mark

  const std::vector<uint16_t> first(words.begin(), words.begin() + 16384);
  const std::vector<uint16_t> rest(words.begin() + 16384, words.end());
  const std::vector<Record> expected = {
      header_block(7, "Tape run title"),
      record_block(first),
      record_block(rest),
      tape::mark(),
      header_block(8, "Short one"),
      record_block({0x8001, 5, 0xFFFF}),
      tape::mark(),
      header_block(9, "Short one"),
      record_block({}),
      tape::mark(),
  };
  EXPECT_EQ(image(), expected);
  EXPECT_EQ(SFILA.tape_records, 4);
  EXPECT_EQ(SFILA.records_written, 1) << "counted per run";
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            kAtBeginning,
                            " ** RUN     7  Tape run title", " ** RUN     7  Tape run title",
                            " ** RUN     8  Short one", " ** RUN     8  Short one",
                            " ** RUN     9  Short one", " ** RUN     9  Short one"}));
}

TEST_F(Tape, BotGoesBehindTheLastRunAndTheNextRunIsAddedThere) {
  const std::vector<Record> three = {header_block(1, "a"), record_block({1}), tape::mark(),
                                     header_block(2, "b"), record_block({2}), tape::mark(),
                                     header_block(3, "c"), record_block({3}), tape::mark()};
  tape::write_image(image_, three);
  ASSERT_EQ(command("MOUN"), 0);
  EXPECT_EQ(command("BOT"), 0);
  ASSERT_EQ(command("TAPE ON"), 0);
  tape_run("RUN 4 d", {4});
  std::vector<Record> expected = three;
  for (const Record& r : {header_block(4, "d"), record_block({4}), tape::mark()})
    expected.push_back(r);
  EXPECT_EQ(image(), expected);
}

TEST_F(Tape, PositioningCommandsMoveByFileMarks) {
  const std::vector<Record> two = {header_block(1, "a"), record_block({1}), tape::mark(),
                                   header_block(2, "b"), record_block({2}), tape::mark()};
  tape::write_image(image_, two);
  ASSERT_EQ(command("MOUN"), 0);
  ASSERT_EQ(command("TAPE ON"), 0);
  EXPECT_EQ(command("SKIP"), 0);
  EXPECT_EQ(command("SKIP"), 0);
  EXPECT_EQ(command("BACK"), 0);  // before the second mark
  std::string out;
  EXPECT_EQ(command("SKIP"), 0);
  EXPECT_EQ(command("SKIP", &out), 11) << "no mark left to skip";
  EXPECT_NE(out.find(" Tape Error = 255\n"), std::string::npos) << out;
  messages();
  EXPECT_EQ(command("REW"), 0);
  EXPECT_EQ(command("SKIP"), 0);  // behind the first run: the next run replaces the second
  tape_run("RUN 5 e", {5});
  EXPECT_EQ(image(), (std::vector<Record>{header_block(1, "a"), record_block({1}), tape::mark(),
                                          header_block(5, "e"), record_block({5}), tape::mark()}));
}

TEST_F(Tape, DismKeepsTheOutputOnTapeAndALaterMounWorksAgain) {
  tape::write_image(image_, {});
  ASSERT_EQ(command("MOUN"), 0);
  ASSERT_EQ(command("TAPE ON"), 0);
  ASSERT_EQ(command("DISM"), 0);
  EXPECT_EQ(SFILA.output_on, 1);
  EXPECT_EQ(std::string(SFILA.output_name, 5), "TAPE ");
  EXPECT_EQ(command("TAPE OFF"), 10);
  messages();

  // A run with the output on and no tape mounted would write nowhere: it is refused with code
  // 10 before anything changes, and nothing goes to the drive.
  std::string out = fx2test::capture([&] {
                      std::memset(ML01.line, ' ', sizeof ML01.line);
                      std::memcpy(ML01.line, "RUN 3", 5);
                      gread(std::span<const char>(ML01.line), ML01.fields, ML01.types, ML01.count,
                            1, 80, ML01.dropped);
                      int32_t code = -1;
                      tape_func("RUN ", code);
                      EXPECT_EQ(code, 10);
                    }).out;
  EXPECT_EQ(out.find(" Tape Error = "), std::string::npos) << out;
  EXPECT_EQ(messages(), std::vector<std::string>{
                            " ** RUN refused: the output is on and no tape is mounted (MOUN, or FILA)"});
  EXPECT_EQ(SFILA.run_number, 0);

  // The drive takes one open at a time: MOUN closes the earlier descriptor first.
  EXPECT_EQ(command("MOUN"), 0);
  EXPECT_EQ(command("REW"), 0);
  EXPECT_EQ(command("FILA"), 0);
  EXPECT_EQ(SFILA.output_on, 0);
}

TEST_F(Tape, FailedWritesCountNothingAndTheFirstOfARunReachesTheConsole) {
  tape::write_image(image_, {});
  // The drive refuses the second data write since the open: the run's first record.
  tape::drive_environment(image_, "writefail=2");
  ASSERT_EQ(command("MOUN"), 0);
  ASSERT_EQ(command("TAPE ON"), 0);
  messages();
  std::vector<uint16_t> words(20000);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i + 3);
  const std::string out = tape_run("RUN 1 x", words);
  const std::string failed = " Tape Error = " + std::to_string(EIO);
  EXPECT_EQ(occurrences(out, failed), 1) << out;
  EXPECT_EQ(SFILA.tape_records, 1) << "only the record on tape";
  EXPECT_EQ(SFILA.records_written, 1);
  EXPECT_EQ(messages(), (std::vector<std::string>{" ** RUN     1  x", failed, " ** RUN     1  x"}));
  const std::vector<uint16_t> rest(words.begin() + 16384, words.end());
  EXPECT_EQ(image(), (std::vector<Record>{header_block(1, "x"), record_block(rest), tape::mark()}));
}

TEST_F(Tape, EveryFailedWriteIsOnTheTerminalAndOnceARunAtTheConsole) {
  tape::write_image(image_, {});
  // A full tape: every block write fails; the first file mark fails too, the second RUN writes
  // it before its header.
  tape::drive_environment(image_, "capacity=0,markfail=1");
  ASSERT_EQ(command("MOUN"), 0);
  ASSERT_EQ(command("TAPE ON"), 0);
  messages();
  const std::string failed = " Tape Error = " + std::to_string(ENOSPC);
  for (int run = 1; run <= 2; ++run) {
    const std::string out =
        tape_run("RUN " + std::to_string(run) + " y", std::vector<uint16_t>(16384, 7));
    // The run_header and two records; the first run's file mark is a refused request (255).
    EXPECT_EQ(occurrences(out, failed), 3) << out;
    EXPECT_EQ(occurrences(out, " Tape Error = 255\n"), run == 1 ? 1 : 0) << out;
    const std::string line = " ** RUN     " + std::to_string(run) + "  y";
    EXPECT_EQ(messages(), (std::vector<std::string>{line, failed, line})) << run;
    EXPECT_EQ(SFILA.records_written, 0);
  }
  EXPECT_EQ(SFILA.tape_records, 0);
  EXPECT_EQ(image(), (std::vector<Record>{tape::mark(), tape::mark()})) << "a tape file a run";
}

// A file mark that failed at STOP is written by the next RUN before its header, so each run stays
// a tape file of its own; when it fails again the RUN is refused before anything changes.  A
// tape moved back (REW) leaves the unfinished run behind; BOT comes back to its end.
TEST_F(Tape, AFailedFileMarkIsWrittenBeforeTheNextRunOrRefusesIt) {
  const std::vector<Record> first = {header_block(1, "a"), record_block({1})};
  const std::vector<Record> second = {header_block(2, "b"), record_block({2}), tape::mark()};
  auto joined = [](std::vector<Record> a, const std::vector<Record>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* between;  // a tape command after the failed mark, or none
    const char* fault;
    std::vector<Record> after;
  };
  const std::vector<Case> cases = {
      {"", "markfail=1", joined(joined(first, {tape::mark()}), second)},
      {"BOT", "markfail=1", joined(joined(first, {tape::mark()}), second)},
      {"REW", "markfail=1", second},
      {"", "markfail=1,markfail=2", joined(joined(first, {tape::mark()}), second)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.between) + " " + c.fault);
    tape::write_image(image_, {});
    tape::drive_environment(image_, c.fault);
    ASSERT_EQ(command("MOUN"), 0);
    ASSERT_EQ(command("TAPE ON"), 0);
    const std::string out = tape_run("RUN 1 a", {1});
    EXPECT_EQ(occurrences(out, " Tape Error = 255"), 1) << out;
    if (*c.between != '\0') {
      EXPECT_EQ(command(c.between), 0);
    }
    messages();
    if (std::string(c.fault).find("markfail=2") != std::string::npos) {
      std::string refused;
      int32_t code = -1;
      refused = fx2test::capture([&] {
                  std::memset(ML01.line, ' ', sizeof ML01.line);
                  std::memcpy(ML01.line, "RUN 2 b", 7);
                  gread(std::span<const char>(ML01.line), ML01.fields, ML01.types, ML01.count, 1,
                        80, ML01.dropped);
                  tape_func("RUN ", code);
                }).out;
      EXPECT_EQ(code, 11);
      EXPECT_EQ(refused, " Tape Error = 255\n");
      EXPECT_TRUE(messages().empty()) << "no run line";
      EXPECT_EQ(SFILA.run_number, 1) << "the refused RUN used no number";
      EXPECT_EQ(image(), first);
    }
    tape_run("RUN 2 b", {2});
    EXPECT_EQ(image(), c.after);
    int32_t code = 0;
    tape_func("DISM", code);
  }
}

TEST_F(Tape, ASecondMounLeavesTheTapeWhereItIs) {
  tape::write_image(image_, {});
  ASSERT_EQ(command("MOUN"), 0);
  ASSERT_EQ(command("TAPE ON"), 0);
  tape_run("RUN 1 a", {1});
  tape_run("RUN 2 b", {2});
  messages();
  ASSERT_EQ(command("MOUN"), 0);
  EXPECT_TRUE(messages().empty()) << "the tape is not at its beginning";
  EXPECT_EQ(std::string(SFILA.output_name, 5), "TAPE ");
  EXPECT_EQ(SFILA.output_on, 1) << "MOUN leaves the output on";
  tape_run("RUN 3 c", {3});
  EXPECT_EQ(image(), (std::vector<Record>{header_block(1, "a"), record_block({1}), tape::mark(),
                                          header_block(2, "b"), record_block({2}), tape::mark(),
                                          header_block(3, "c"), record_block({3}), tape::mark()}));
}

}  // namespace

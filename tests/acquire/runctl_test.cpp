// Tests of run control through the dispatcher against the simulated board: the board program
// load, RUN with its drain and bookkeeping, PAUS, CONT and STOP with its closing steps, and a
// whole disk run whose event_file is compared with the words the board delivered (the
// simulator's dump, cut into blocks by its trace).

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "acquire/open_fil.h"
#include "platform/iounits.h"
#include "tests/acquire/acq_testing.h"

namespace {

using acqtest::AcqTest;
using acqtest::file_bytes;
using acqtest::framed_records;
using acqtest::padded;
namespace fs = std::filesystem;

// One read of the data endpoint as the trace shows it.
struct Read {
  int size;
  int result;
};

std::vector<Read> data_reads(const std::vector<std::string>& trace) {
  static const std::regex line(R"(^usb_interrupt_read ep=0x86 size=(\d+) timeout=\d+ = (-?\d+)$)");
  std::vector<Read> reads;
  for (const auto& l : trace) {
    std::smatch m;
    if (std::regex_match(l, m, line)) reads.push_back({std::stoi(m[1]), std::stoi(m[2])});
  }
  return reads;
}

std::vector<uint16_t> dump_words(const std::string& path) {
  const auto bytes = file_bytes(path);
  std::vector<uint16_t> words(bytes.size() / 2);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return words;
}

// The delivered words cut into the blocks of the reads that brought data.
std::vector<std::vector<uint16_t>> blocks_of(const std::vector<Read>& reads,
                                             const std::vector<uint16_t>& dump,
                                             std::vector<int>* sizes = nullptr) {
  std::vector<std::vector<uint16_t>> blocks;
  std::size_t at = 0;
  for (const Read& r : reads) {
    if (r.result <= 2) continue;
    const auto n = static_cast<std::size_t>((r.result - 2) / 2);
    blocks.emplace_back(dump.begin() + static_cast<long>(at),
                        dump.begin() + static_cast<long>(at + n));
    if (sizes != nullptr) sizes->push_back(r.size);
    at += n;
  }
  EXPECT_EQ(at, dump.size()) << "the trace and the dump disagree";
  return blocks;
}

class RunControl : public AcqTest {
 protected:
  void SetUp() override {
    AcqTest::SetUp();
    configure({{"FX2BOARD_DUMP", path("dump")}, {"FX2BOARD_SEED", "3"}});
  }
  void TearDown() override {
    // A run left going is stopped, so the next test starts with no run open.
    if (AQ1.acquiring != 0) command("STOP");
    rt::unit_close(kEventFileUnit);
    AcqTest::TearDown();
  }
  fx2test::Captured command(const std::string& line, int32_t& code) {
    return fx2test::capture([&] { serve(line, code); });
  }
  int32_t command(const std::string& line) {
    int32_t code = -1;
    command(line, code);
    return code;
  }
  void pump(int passes) {
    fx2test::capture([&] {
      for (int i = 0; i < passes; ++i) board_step();
    });
  }
};

TEST_F(RunControl, LdavLoadsTheProgramAndOpensTheCompanionFile) {
  write_file("fw.sca", "left alone");
  const auto out = load_firmware();
  EXPECT_EQ(SETUP.loaded, 1);
  std::string field = "prg:fw.ihx";
  EXPECT_EQ(std::string(SETUP.name, field.size() + 1), field + '\0');
  field.resize(80, ' ');
  EXPECT_NE(out.out.find("          " + field + "\n"), std::string::npos) << out.out;
  EXPECT_EQ(file_bytes("fw.sca"),
            (acqtest::Bytes{'l', 'e', 'f', 't', ' ', 'a', 'l', 'o', 'n', 'e'}));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(fx2board_peek(0, 0x0006), 0x80) << "the program reached the board's memory";
  EXPECT_EQ(fx2board_peek(0, 0xE600) & 1, 0) << "the 8051 runs";

  // LDAC is the same command; a name with an extension keeps it; the companion is made empty.
  write_file("other.hex", acqtest::firmware_hex());
  EXPECT_EQ(command("LDAC other.hex"), 0);
  EXPECT_EQ(SETUP.loaded, 1);
  EXPECT_TRUE(fs::exists("other.hex"));
  EXPECT_FALSE(fs::exists("other.sca")) << "the companion takes the typed extension";
}

TEST_F(RunControl, AFailedLoadLeavesNothingLoaded) {
  load_firmware();
  ASSERT_EQ(SETUP.loaded, 1);
  write_file("bad.ihx", "this is not intel hex\n");
  EXPECT_EQ(command("LDAV bad"), 0);
  EXPECT_EQ(SETUP.loaded, 0);
  EXPECT_EQ(messages(), std::vector<std::string>{" Error Loading EH Program..."});
  EXPECT_TRUE(fs::exists("bad.sca")) << "the companion file is made before the load";

  // Then RUN is refused even though an earlier load had succeeded.
  EXPECT_EQ(command("RUN 1"), 3);
  messages();

  EXPECT_EQ(command("LDAV missing"), 0);
  EXPECT_EQ(messages(), std::vector<std::string>{" Error Loading EH Program..."});

  // No name at all: the file-name routine's own message (terminal only), code 1, the failure.
  int32_t code = 0;
  const auto out = command("LDAV", code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.out.find("SYNTAX ERROR OR ILLEGAL FIL/DEV SPECIFICATION"), std::string::npos);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{" Error Loading EH Program...",
                                      acqtest::refusal("Erro na lista de parametros do comando")}));
}

TEST_F(RunControl, ANameWithADevicePrefixNeverReachesTheBoardAsACommand) {
  clear_trace();
  for (const char* line : {"LDAV dram:0", "LDAV reset:x", "LDAV fbulk:1"}) {
    EXPECT_EQ(command(line), 0) << line;
    EXPECT_EQ(SETUP.loaded, 0);
    EXPECT_EQ(messages(), std::vector<std::string>{" Error Loading EH Program..."}) << line;
  }
  EXPECT_TRUE(trace().empty()) << "the board was driven";
}

TEST_F(RunControl, RunStartsTheBoardDrainsItAndKeepsTheStartTime) {
  load_firmware();
  messages();
  std::memset(ring_.data(), 0xAB, 60);  // slot headers left by an earlier run
  EVENT.next_slot = 6;
  AQ1.buffers = 77;
  BIPSET.reference = -1;
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_hour = 13;
  t.tm_min = 7;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  rt::fix_clock(std::mktime(&t));
  clear_trace();

  int32_t code = -1;
  const auto out = command("RUN 21 First light", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(AQ1.acquiring, 1);
  EXPECT_EQ(AQ1.buffers, 0);
  EXPECT_EQ(TIMER.run_start, 13 * 3600 + 7 * 60 + 9);
  EXPECT_EQ(BIPSET.reference, TIMER.run_start);
  EXPECT_EQ(TIMER.run_start_minutes, (t.tm_mday * 24 + 13) * 60 + 7);
  EXPECT_EQ(messages(), std::vector<std::string>{"    Inicio: 13:07:09"});
  for (int k = 0; k < 15; ++k) EXPECT_EQ(slot(k), (std::pair{0, 0})) << k;
  EXPECT_EQ(EVENT.next_slot, 6) << "RUN does not move the next slot";

  // The start command, then two reads of 256 bytes; the second's count, the count word and the
  // words of the block it brought are shown.
  const auto tr = trace();
  const auto writes = fx2test::starting(tr, "usb_bulk_write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_NE(writes[0].find("ep=0x01 size=1 "), std::string::npos) << writes[0];
  EXPECT_NE(writes[0].find("data=52 = 1"), std::string::npos) << writes[0];
  const auto reads = data_reads(tr);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].size, 256);
  EXPECT_EQ(reads[1].size, 256);
  ASSERT_GT(reads[1].result, 2);
  const auto blocks = blocks_of(reads, dump_words(path("dump")));
  const auto& second = blocks.back();
  std::vector<std::string> expected = {" " + std::to_string(reads[1].result),
                                       " " + std::to_string(2 * second.size())};
  std::vector<uint16_t> shown = {static_cast<uint16_t>(2 * second.size())};
  shown.insert(shown.end(), second.begin(), second.end());
  std::string line = "     ";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    char w[8];
    std::snprintf(w, sizeof w, " %4X", shown[i]);
    line += w;
    if ((i + 1) % 6 == 0 || i + 1 == shown.size()) {
      expected.push_back(line);
      line.clear();
    }
  }
  std::vector<std::string> own;
  for (const auto& l : fx2test::lines_of(out.out)) {
    if (l.size() != 80) own.push_back(l);
  }
  EXPECT_EQ(own, expected);
}

TEST_F(RunControl, ADiskRunWritesEveryPumpedBlockAndNothingElse) {
  load_firmware();
  ASSERT_EQ(command("FILA EV"), 0);
  clear_trace();
  ASSERT_EQ(command("RUN 4 Disk run"), 0);
  pump(140);
  ASSERT_EQ(command("STOP"), 0);
  EXPECT_EQ(AQ1.acquiring, 0);

  std::vector<int> sizes;
  const auto blocks = blocks_of(data_reads(trace()), dump_words(path("dump")), &sizes);
  std::vector<uint16_t> written;
  int pumped = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (sizes[i] != 512) continue;  // the two drain reads of RUN go nowhere
    if (blocks[i].size() > 1) written.insert(written.end(), blocks[i].begin(), blocks[i].end());
    ++pumped;
  }
  ASSERT_GT(written.size(), 16384u) << "the run should fill at least one record";
  EXPECT_EQ(AQ1.buffers, pumped);
  // A record each time one fills, then the one STOP's flush writes with the words left (all
  // zeros when the words ended exactly on a record's end).
  std::vector<std::vector<uint16_t>> records;
  std::size_t at = 0;
  for (; at + 16384 <= written.size(); at += 16384)
    records.emplace_back(written.begin() + static_cast<long>(at),
                         written.begin() + static_cast<long>(at + 16384));
  records.push_back(padded(std::vector<uint16_t>(written.begin() + static_cast<long>(at),
                                                 written.end())));
  EXPECT_EQ(file_bytes("EV4.fil"), framed_records(records));
  EXPECT_EQ(SFILA.records_written, static_cast<int32_t>(records.size()));

  // The first fifteen pumped blocks sit in the ring, which nobody emptied.
  int k = 0;
  for (std::size_t i = 0; i < blocks.size() && k < 15; ++i) {
    if (sizes[i] != 512 || blocks[i].size() <= 1) continue;
    EXPECT_EQ(slot(k), (std::pair{1, static_cast<int>(blocks[i].size())})) << k;
    EXPECT_EQ(slot_words(k), blocks[i]) << k;
    ++k;
  }

  // STOP: the time line, the run line of the closed run, the status lines.
  const auto lines = messages();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 6], std::regex(R"(    STOP: \d\d:\d\d:\d\d)")))
      << lines[lines.size() - 6];
  EXPECT_EQ(lines[lines.size() - 5], " ** RUN     4  Disk run");
  EXPECT_EQ(lines[lines.size() - 3], "  PARADA:                -EH: prg:fw.ihx");
  char recs[64];
  std::snprintf(recs, sizeof recs, "  FILA: EV4.fil      Recs.:%5zu(0.0%%)", records.size());
  EXPECT_EQ(lines[lines.size() - 2].substr(0, std::strlen(recs)), recs);
}

TEST_F(RunControl, PausContinuesWithContAndOnlyStopClosesTheRun) {
  load_firmware();
  ASSERT_EQ(command("FILA P"), 0);
  ASSERT_EQ(command("RUN 1"), 0);
  pump(5);
  const int32_t start = TIMER.run_start;
  const int32_t buffers = AQ1.buffers;
  messages();
  ASSERT_EQ(command("PAUSE"), 0);
  EXPECT_EQ(AQ1.acquiring, 0);
  auto lines = messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(    PAUS: \d\d:\d\d:\d\d)"))) << lines[0];

  EXPECT_EQ(command("STOP"), 4) << "a paused run is not acquiring";
  messages();
  ASSERT_EQ(command("CONT"), 0);
  EXPECT_EQ(AQ1.acquiring, 1);
  EXPECT_EQ(TIMER.run_start, start);
  EXPECT_EQ(AQ1.buffers, buffers);
  lines = messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(    CONT: \d\d:\d\d:\d\d)"))) << lines[0];
  pump(5);
  ASSERT_EQ(command("STOP"), 0);
  messages();

  // After STOP the run is closed: CONT has nothing to go on with.
  EXPECT_EQ(command("CONT"), 4);
  EXPECT_EQ(AQ1.acquiring, 0);
  EXPECT_EQ(messages(),
            std::vector<std::string>{acqtest::refusal("Ignorado - nao estava em aquisicao")});
  EXPECT_EQ(SFILA.records_written, 1);
  EXPECT_EQ(file_bytes("P1.fil").size(), 32776u);
}

// A timed run paused past its limit is not stopped while paused (a STOP there would be refused
// and the limit lost); the first check after CONT stops it.
TEST_F(RunControl, ATimedRunPausedPastItsLimitStopsAtCont) {
  load_firmware();
  ASSERT_EQ(command("DELS 4"), 0);
  ASSERT_EQ(command("RUN 1"), 0);
  ASSERT_EQ(command("PAUS"), 0);
  messages();
  RATE.clock = (TIMER.run_start + 7) % 86400;
  bool expired = true;
  auto out = fx2test::capture([&] { expired = time_limit_check(); });
  EXPECT_FALSE(expired) << "checked while paused";
  EXPECT_EQ(TIMER.limit, 4) << "the limit is kept";
  EXPECT_EQ(out.out, "") << "no bells while paused";
  EXPECT_TRUE(messages().empty());

  ASSERT_EQ(command("CONT"), 0);
  messages();
  out = fx2test::capture([&] { expired = time_limit_check(); });
  EXPECT_TRUE(expired) << "the first check after CONT";
  EXPECT_EQ(TIMER.limit, 0);
  EXPECT_EQ(out.out.substr(0, 3), "\a\a\a");
}

TEST_F(RunControl, ANewRunAfterPausClosesThePausedOne) {
  load_firmware();
  ASSERT_EQ(command("FILA Q"), 0);
  ASSERT_EQ(command("RUN 1 one"), 0);
  pump(4);
  ASSERT_EQ(command("PAUS"), 0);
  ASSERT_GT(SFILA.fill, 0);
  messages();
  ASSERT_EQ(command("RUN 2 two"), 0);
  EXPECT_EQ(file_bytes("Q1.fil").size(), 32776u) << "the paused run's last record was flushed";
  const auto lines = messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], " ** RUN     1  one");
  EXPECT_EQ(lines[1], " ** RUN     2  two");
}

TEST_F(RunControl, WhileARunIsPausedItsMediumStaysAsItIs) {
  load_firmware();
  ASSERT_EQ(command("FILA M"), 0);
  ASSERT_EQ(command("RUN 1"), 0);
  pump(3);
  ASSERT_EQ(command("PAUS"), 0);
  messages();
  for (const char* line : {"FILA N", "FILA", "TAPE OFF", "FITA LIG", "MOUN", "MONT", "REW", "BOT",
                           "SKIP", "BACK", "DISM", "FIM"}) {
    int32_t code = 0;
    command(line, code);
    EXPECT_EQ(code, line == std::string("FIM") ? 0 : 2) << line;
    EXPECT_EQ(messages(),
              std::vector<std::string>{acqtest::refusal("Ignorado - Aquisicao em andamento")})
        << line;
  }
  EXPECT_EQ(std::string(SFILA.output_name, 7), "M1.fil ");
  EXPECT_EQ(SFILA.output_on, 1);
  ASSERT_EQ(command("CONT"), 0);
  ASSERT_EQ(command("STOP"), 0);
  EXPECT_EQ(command("FILA N"), 0) << "between runs the medium may change";
  EXPECT_EQ(std::string(SFILA.output_name, 2), "N ");
}

TEST_F(RunControl, ARunNumberThatIsAWordChangesNothing) {
  load_firmware();
  ASSERT_EQ(command("FILA W"), 0);
  ASSERT_EQ(command("RUN 4 four"), 0);
  pump(3);
  ASSERT_EQ(command("PAUS"), 0);
  const int32_t fill = SFILA.fill;
  ASSERT_GT(fill, 0);
  messages();
  clear_trace();
  // No run number used up, the paused run and its record left as they were.
  EXPECT_EQ(command("RUN abc"), 1);
  EXPECT_EQ(messages(),
            std::vector<std::string>{acqtest::refusal("Erro na lista de parametros do comando")});
  EXPECT_EQ(SFILA.run_number, 4);
  EXPECT_EQ(AQ1.acquiring, 0);
  EXPECT_EQ(SFILA.fill, fill);
  EXPECT_FALSE(fs::exists("W5.fil"));
  EXPECT_TRUE(fx2test::starting(trace(), "usb_bulk_write").empty()) << "the board was started";
  EXPECT_EQ(command("CONT"), 0) << "the paused run goes on";
}

TEST_F(RunControl, ARunWhoseEventFileCannotBeMadeDoesNotStart) {
  load_firmware();
  write_file("X3.fil", "");
  ASSERT_EQ(command("FILA X"), 0);
  clear_trace();
  int32_t code = 0;
  const auto out = command("RUN 3", code);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(AQ1.acquiring, 0);
  EXPECT_EQ(SFILA.output_on, 1) << "the disk output stays armed for the next RUN";
  EXPECT_TRUE(fx2test::starting(trace(), "usb_bulk_write").empty()) << "the board was started";
  EXPECT_EQ(messages(), (std::vector<std::string>{" ** RUN     3",
                                                  acqtest::refusal("Erro abrindo arquivo .FIL")}));
  EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\a'), 1);
}

TEST_F(RunControl, StopOnAQuietBoardStillFlushesTheRecord) {
  load_firmware();
  ASSERT_EQ(command("FILA S"), 0);
  ASSERT_EQ(command("RUN 1"), 0);
  pump(3);
  // The stop command goes to the board before the last read, which then finds nothing: the
  // buffers stay as they were and the partial record is still written.
  const int32_t buffers = AQ1.buffers;
  ASSERT_EQ(command("STOP"), 0);
  EXPECT_EQ(AQ1.buffers, buffers);
  EXPECT_EQ(SFILA.records_written, 1);
  EXPECT_EQ(file_bytes("S1.fil").size(), 32776u);
}

}  // namespace

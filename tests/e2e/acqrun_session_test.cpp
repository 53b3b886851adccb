// End-to-end tests of acquisition runs: the real vekmgr and vek-usb over the channels of the test
// installation, with the simulated FX2 board (and, for tape runs, the tape simulator) preloaded
// into vek-usb.  A worker double stands in for the scan program, which the console asks for STAT
// and END.
//
// The expected event words never come from vek-usb: the board simulator dumps every word it
// delivered and traces every read, so the words of each block, and which reads were the drain
// reads of RUN (256 bytes) and which the data pump's (512 bytes), are known independently.

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr char kPrompt[] = "VEK->";
constexpr char kReady[] = " Type H for Help on Commands\n";

Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> file_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

void put16(Bytes& out, uint16_t w) {
  out.push_back(static_cast<unsigned char>(w & 0xFF));
  out.push_back(static_cast<unsigned char>(w >> 8));
}

void put32(Bytes& out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(w >> (8 * i)));
}

// An Intel-hex line: byte count, address, type, data, and the two's complement checksum.
std::string hex_record(unsigned address, unsigned type, const Bytes& data) {
  Bytes all = {static_cast<unsigned char>(data.size()), static_cast<unsigned char>(address >> 8),
               static_cast<unsigned char>(address & 0xFF), static_cast<unsigned char>(type)};
  all.insert(all.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (unsigned char b : all) sum += b;
  all.push_back(static_cast<unsigned char>(-sum & 0xFF));
  std::string line = ":";
  char two[3];
  for (unsigned char b : all) {
    std::snprintf(two, sizeof two, "%02X", b);
    line += two;
  }
  return line + "\n";
}

// The board's 8051 program of these tests: LJMP 0006; SJMP $.
std::string firmware() {
  return hex_record(0x0000, 0, {0x02, 0x00, 0x06}) + hex_record(0x0006, 0, {0x80, 0xFE}) +
         hex_record(0, 1, {});
}

// One data-endpoint read of the board simulator's trace.
struct Read {
  int size;
  int result;
};

// The blocks the board delivered, in order, with the size each read asked for.
struct Block {
  int size;
  std::vector<uint16_t> words;
};

std::vector<Block> delivered_blocks(const std::string& trace, const std::string& dump) {
  static const std::regex read(R"(^usb_interrupt_read ep=0x86 size=(\d+) timeout=\d+ = (-?\d+)$)");
  const Bytes bytes = file_bytes(dump);
  std::vector<Block> blocks;
  std::size_t at = 0;
  for (const auto& l : file_lines(trace)) {
    std::smatch m;
    if (!std::regex_match(l, m, read)) continue;
    const int result = std::stoi(m[2]);
    if (result <= 2) continue;
    Block b{std::stoi(m[1]), {}};
    for (int i = 0; i < (result - 2) / 2; ++i, at += 2) {
      b.words.push_back(static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8));
    }
    blocks.push_back(b);
  }
  EXPECT_EQ(at, bytes.size()) << "the trace and the dump of the board disagree";
  return blocks;
}

// The words that the data pump took from the board: the blocks of its 512-byte reads.  A block
// of one word is counted but not passed on.
std::vector<uint16_t> pumped_words(const std::vector<Block>& blocks) {
  std::vector<uint16_t> words;
  for (const Block& b : blocks) {
    if (b.size == 512 && b.words.size() > 1)
      words.insert(words.end(), b.words.begin(), b.words.end());
  }
  return words;
}

// The output records of these words: 16384 words each, the last one zero-padded.
std::vector<std::vector<uint16_t>> records_of(const std::vector<uint16_t>& words) {
  std::vector<std::vector<uint16_t>> records;
  for (std::size_t at = 0; at < words.size(); at += 16384) {
    std::vector<uint16_t> r(words.begin() + static_cast<long>(at),
                            words.begin() + static_cast<long>(std::min(at + 16384, words.size())));
    r.resize(16384, 0);
    records.push_back(r);
  }
  return records;
}

Bytes record_bytes(const std::vector<uint16_t>& record) {
  Bytes out;
  for (uint16_t w : record) put16(out, w);
  return out;
}

// The messhm text that the console showed after the last typed line, as its lines.
std::vector<std::string> shown_lines(const std::string& console_output) {
  const auto end = console_output.rfind(" ====\n");
  const auto start = console_output.rfind("====\n ", end);
  if (end == std::string::npos || start == std::string::npos) return {};
  std::istringstream in(console_output.substr(start + 6, end - start - 6));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

int seconds_of(const std::string& hhmmss) {
  return std::stoi(hhmmss.substr(0, 2)) * 3600 + std::stoi(hhmmss.substr(3, 2)) * 60 +
         std::stoi(hhmmss.substr(6, 2));
}

class AcqRun : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::purge_channels();
    dir_ = e2e::scratch_dir(std::string("acqrun_") +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(dir_ + "/fw.ihx") << firmware();
  }
  void TearDown() override {
    acq_.reset();
    scan_.reset();
    console_.reset();
    e2e::purge_channels();
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Console, the scan program's double and vek-usb with the board simulator (plus extra
  // preloads and settings), all in the scratch directory.  The workers start as soon as the
  // console has made the semaphore set, while it still waits before its first prompt.
  void start(const std::string& extra_preload = "", std::map<std::string, std::string> env = {}) {
    e2e::Process::Options console;
    console.cwd = dir_;
    console_ = std::make_unique<e2e::Process>(e2e::program("console/vekmgr"), console);
    const key_t semaphores = ftok(e2e::vek_home().c_str(), 's');
    for (int i = 0; i < 200 && semget(semaphores, 0, 0) == -1; ++i)
      std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);  // the members are lowered right after the set is made

    e2e::Process::Options scan;
    scan.cwd = dir_;
    scan.args = {"1", path("scan-commands"), "SCAN"};
    scan_ = std::make_unique<e2e::Process>(e2e::program("tests/tools/worker_double"), scan);

    e2e::Process::Options acq;
    acq.cwd = dir_;
    acq.env = env;
    acq.env["LD_PRELOAD"] = e2e::program("tests/sim/libfx2board.so") + extra_preload;
    acq.env["FX2BOARD_TRACE"] = path("board-trace");
    acq.env["FX2BOARD_DUMP"] = path("board-dump");
    acq.env["FX2BOARD_SEED"] = "5";
    acq.env["FX2BOARD_PACE_MS"] = "4";
    acq_ = std::make_unique<e2e::Process>(e2e::program("acquire/vek-usb"), acq);

    ASSERT_TRUE(scan_->wait_output("ready", 10s)) << scan_->error();
    ASSERT_TRUE(console_->wait_output(kPrompt, 20s)) << console_->output();
    ASSERT_TRUE(acq_->wait_output(kReady, 20s)) << acq_->output() << acq_->error();
  }

  // Types a line at the console, waits for its next prompt and returns the lines it showed from
  // messhm (none when messhm was empty).
  // The console shows messhm before its prompt, so the prompt marks the end of the answer.
  std::vector<std::string> at_console(const std::string& line) {
    const std::string before = console_->output();
    const int prompts = e2e::occurrences(before, kPrompt);
    console_->type(line + "\n");
    EXPECT_TRUE(console_->wait_output(kPrompt, 30s, prompts + 1)) << console_->output();
    return shown_lines(console_->output().substr(before.size()));
  }

  static const std::string& settled(e2e::Process& p) {
    p.wait_output("\x01 never written", 200ms);
    return p.output();
  }

  // Ends the session with END (no histogram update) and checks that vek-usb ended normally.
  void end_session() {
    console_->type("END\n\n\n");
    EXPECT_EQ(acq_->wait_exit(20s), 0) << acq_->output();
    EXPECT_NE(console_->wait_exit(20s), -1);
  }

  // The 15 slots of event_ring: {full flag, words} and the data words.
  std::vector<std::pair<std::pair<int, int>, std::vector<uint16_t>>> ring_slots() {
    const int id = shmget(ftok((e2e::vek_home() + "vekshm").c_str(), 'S'), 0, 0);
    EXPECT_NE(id, -1);
    if (id == -1) return {};
    auto* ring = static_cast<const unsigned char*>(shmat(id, nullptr, SHM_RDONLY));
    std::vector<std::pair<std::pair<int, int>, std::vector<uint16_t>>> slots;
    for (int k = 0; k < 15; ++k) {
      int16_t h[2];
      std::memcpy(h, ring + 4 * k, 4);
      std::vector<uint16_t> w(static_cast<std::size_t>(std::max<int16_t>(h[1], 0)));
      std::memcpy(w.data(), ring + 64 + 8188 * k, 2 * w.size());
      slots.push_back({{h[0], h[1]}, w});
    }
    shmdt(ring);
    return slots;
  }

  std::string dir_;
  std::unique_ptr<e2e::Process> console_;
  std::unique_ptr<e2e::Process> scan_;
  std::unique_ptr<e2e::Process> acq_;
};

TEST_F(AcqRun, ATimedDiskRunFillsTheRingAndItsEventFileWithTheBoardsBlocks) {
  start();
  EXPECT_TRUE(at_console("LDAV fw").empty());
  EXPECT_TRUE(at_console("FILA RUNF").empty());
  EXPECT_TRUE(at_console("DELS 6").empty());
  const auto started = at_console("RUN 1 First test run");
  ASSERT_EQ(started.size(), 3u) << console_->output();
  EXPECT_EQ(started[0], " ** RUN     1  First test run");
  EXPECT_EQ(started[1], " ** File RUNF1.fil    Has been Opened");
  ASSERT_TRUE(std::regex_match(started[2], std::regex(R"(    Inicio: \d\d:\d\d:\d\d)")))
      << started[2];

  const auto stat = at_console("STATUS");
  ASSERT_EQ(stat.size(), 5u) << console_->output();
  EXPECT_TRUE(
      std::regex_match(stat[0], std::regex(R"( \d\d:\d\d:\d\d Hs   Run    1 - First test run)")))
      << stat[0];
  EXPECT_TRUE(
      std::regex_match(stat[1], std::regex(R"(  EM ANDAMENTO: 00H 0[01]M  -EH: prg:fw\.ihx)")))
      << stat[1];
  EXPECT_TRUE(std::regex_match(
      stat[2], std::regex(R"(  FILA: RUNF1\.fil    Recs\.: +\d+\(0\.0%\)   -Buffers: +\d+)")))
      << stat[2];
  EXPECT_TRUE(std::regex_match(stat[3], std::regex(R"(  Rate: +\d+\.\d\dkB/s)"))) << stat[3];
  EXPECT_EQ(stat[4], "SCAN STATUS");

  // The limit leaves time for STAT to finish first.  The run stops itself: three bells on vek-usb's
  // terminal; its lines wait in messhm and the console shows them before the answer to the next
  // line typed.
  ASSERT_TRUE(acq_->wait_output("\a\a\a", 15s)) << acq_->output();
  const auto lines = at_console("STAT");
  ASSERT_EQ(lines.size(), 1u + 2u + 4u + 4u + 1u) << console_->output();
  EXPECT_EQ(lines[0], "  ") << "the blank message posted at the expiry";
  ASSERT_TRUE(std::regex_match(lines[1], std::regex(R"(    STOP: \d\d:\d\d:\d\d)"))) << lines[1];
  const int run_seconds = seconds_of(lines[1].substr(10)) - seconds_of(started[2].substr(12));
  EXPECT_GE((run_seconds + 86400) % 86400, 6) << started[2] << " / " << lines[1];
  EXPECT_EQ(lines[2], " ** RUN     1  First test run");
  EXPECT_EQ(lines[4], "  PARADA:                -EH: prg:fw.ihx");
  EXPECT_EQ(lines[11], "SCAN STAT");

  // The event file holds exactly the pumped blocks, packed into framed 32768-byte records.
  const auto blocks = delivered_blocks(path("board-trace"), path("board-dump"));
  const auto words = pumped_words(blocks);
  ASSERT_GT(words.size(), 16384u) << "too few data for a full record";
  const auto records = records_of(words);
  Bytes expected;
  for (const auto& r : records) {
    put32(expected, 32768);
    const Bytes b = record_bytes(r);
    expected.insert(expected.end(), b.begin(), b.end());
    put32(expected, 32768);
  }
  EXPECT_EQ(file_bytes(path("RUNF1.fil")), expected);
  int pumped = 0;
  for (const Block& b : blocks) pumped += b.size == 512 ? 1 : 0;
  char recs[80];
  std::snprintf(recs, sizeof recs, "  FILA: RUNF1.fil    Recs.:%5zu(0.0%%)   -Buffers:%7d",
                records.size(), pumped);
  EXPECT_EQ(lines[5], recs);

  // No scan program took the slots: they hold the first fifteen pumped blocks, in order.
  const auto slots = ring_slots();
  std::size_t k = 0;
  for (const Block& b : blocks) {
    if (b.size != 512 || b.words.size() <= 1 || k == 15) continue;
    EXPECT_EQ(slots[k].first, (std::pair{1, static_cast<int>(b.words.size())})) << "slot " << k;
    EXPECT_EQ(slots[k].second, b.words) << "slot " << k;
    ++k;
  }
  EXPECT_EQ(k, 15u);

  // No console raised the member for the automatic STOP: later commands are served as usual.
  EXPECT_EQ(at_console("STOP"),
            (std::vector<std::string>{" ** ERRO EM VEK_IO: Ignorado - nao estava em aquisicao"}));
  end_session();
}

TEST_F(AcqRun, RefusedCommandsSayWhyAndTheScalersShowWhatTheBoardSent) {
  start();
  const std::string head = " ** ERRO EM VEK_IO: ";
  EXPECT_EQ(at_console("RUN 1 too early"),
            std::vector<std::string>{head + "Ignorado - Prog do EH nao foi carregado"});
  EXPECT_EQ(at_console("STOP"),
            std::vector<std::string>{head + "Ignorado - nao estava em aquisicao"});
  std::ofstream(path("bad.ihx")) << "not a program\n";
  EXPECT_EQ(at_console("LDAV bad"), std::vector<std::string>{" Error Loading EH Program..."});
  EXPECT_TRUE(at_console("LDAV fw").empty());
  ASSERT_EQ(at_console("RUN 2").size(), 1u);
  EXPECT_EQ(at_console("FILA X"),
            std::vector<std::string>{head + "Ignorado - Aquisicao em andamento"});
  EXPECT_EQ(at_console("STOP").size(), 5u);
  EXPECT_EQ(at_console("TAPE ON"), std::vector<std::string>{head + "Comando Invalido para FITA"});
  // One bell for each refused line (a failed load is not a refusal).
  EXPECT_EQ(e2e::occurrences(settled(*acq_), "\a"), 4) << acq_->output();

  // The board counts the blocks, the event ends and the words it delivered.
  const auto blocks = delivered_blocks(path("board-trace"), path("board-dump"));
  uint32_t ends = 0;
  uint32_t words = 0;
  for (const Block& b : blocks) {
    words += static_cast<uint32_t>(b.words.size());
    ends += static_cast<uint32_t>(std::count(b.words.begin(), b.words.end(), 0xFFFF));
  }
  const auto table = at_console("RSC");
  char row[128];
  std::snprintf(row, sizeof row, "  0:%8zu|  1:%8u|  2:%8u|  3:       0|  4:       0|  5:       0|",
                blocks.size(), ends, words);
  std::vector<std::string> expected = {
      "     COUNTS", row,
      "  6:       0|  7:       0|  8:       0|  9:       0| 10:       0| 11:       0|",
      "      RATES"};
  char rates[128];
  std::snprintf(rates, sizeof rates,
                "  0:%7.2f|  1:%7.2f|  2:%7.2f|  3:   0.00|  4:   0.00|  5:   0.00|",
                static_cast<double>(static_cast<float>(blocks.size()) / 2000.0f),
                static_cast<double>(static_cast<float>(ends) / 2000.0f),
                static_cast<double>(static_cast<float>(words) / 2000.0f));
  expected.push_back(rates);
  expected.push_back("  6:   0.00|  7:   0.00|  8:   0.00|  9:   0.00| 10:   0.00| 11:   0.00|");
  EXPECT_EQ(table, expected);
  end_session();
}

TEST_F(AcqRun, ATapeRunIsItsHeaderItsRecordsAndAFileMark) {
  std::ofstream(path("tape.img"));  // a blank tape in the drive
  start(":" + e2e::program("tests/sim/tape/libtapesim.so"), {{"VEK_TAPE_IMAGE", path("tape.img")}});
  at_console("LDAV fw");
  EXPECT_TRUE(at_console("MOUN").empty());
  EXPECT_TRUE(at_console("TAPE ON").empty());
  ASSERT_EQ(at_console("RUN 3 Tape Title").size(), 2u) << console_->output();
  std::this_thread::sleep_for(1500ms);
  const auto stopped = at_console("STOP");
  ASSERT_EQ(stopped.size(), 6u) << console_->output();
  EXPECT_EQ(stopped[1], " ** RUN     3  Tape Title");
  EXPECT_TRUE(std::regex_match(
      stopped[4], std::regex(R"(  FILA: TAPE         Recs\.: +\d+\(\d\.\d%\)   -Buffers: +\d+)")))
      << stopped[4];

  // The image: each block as its 32-bit length and bytes, a file mark as 0xFFFFFFFF.
  Bytes expected;
  Bytes header(256, 0);
  const std::string title = "Tape Title" + std::string(30, ' ');
  std::copy(title.begin(), title.end(), header.begin() + 48);
  header[128] = 3;
  put32(expected, 256);
  expected.insert(expected.end(), header.begin(), header.end());
  for (const auto& r :
       records_of(pumped_words(delivered_blocks(path("board-trace"), path("board-dump"))))) {
    put32(expected, 32768);
    const Bytes b = record_bytes(r);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  put32(expected, 0xFFFFFFFFu);
  EXPECT_EQ(file_bytes(path("tape.img")), expected);

  EXPECT_TRUE(at_console("DISM").empty());
  EXPECT_EQ(at_console("TAPE OFF"),
            std::vector<std::string>{" ** ERRO EM VEK_IO: Comando Invalido para FITA"});
  end_session();
}

}  // namespace

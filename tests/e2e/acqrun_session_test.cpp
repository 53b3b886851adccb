// End-to-end tests of acquisition runs: the real vekmgr and vek-usb over the channels of the test
// installation, with the simulated FX2 board (and, for tape runs, the tape simulator) preloaded
// into vek-usb.  A worker double stands in for the scan program, which the console asks for STAT
// and END.
//
// The expected event words never come from vek-usb: the board simulator dumps every word it
// delivered (or delivers a stream the test made) and traces every read and every command sent to
// it, so the words of each block, and which reads were the drain reads of RUN, the replies to
// scaler requests or data, are known independently.  Write failures come from a file-size limit
// that vek-usb inherits; midnight from a clock moved by a preloaded library (libclockshift); an
// unplugged board from the simulator's failing claims.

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

#include <sys/resource.h>

#include <csignal>
#include <ctime>

#include "tests/e2e/harness.h"
#include "tests/sim/tape/tape_image.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr char kPrompt[] = "VEK->";
constexpr char kReady[] = " Type H for Help on Commands\n";
const std::string kAtBeginning =
    " ** Tape at its beginning: a RUN writes over it; BOT goes behind its last run";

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

// One read of the board's data endpoint as the trace shows it: one of the two drain reads after
// a start command (R), the reply to a scaler request (N, answered by the next read), or a read
// of data.  The words of a block come from the words file (the dump, or the stream the board
// delivered from), in order; a reply's words are not in that file.
enum class Kind { drain, reply, data };
struct TracedRead {
  Kind kind;
  int size;
  int result;
  std::vector<uint16_t> words;
  int run = 0;  // start commands (R) before the read: 1 in the first run, 2 in the second...
};

std::vector<TracedRead> traced_reads(const std::string& trace, const std::string& words_file) {
  static const std::regex read(R"(^usb_interrupt_read ep=0x86 size=(\d+) timeout=\d+ = (-?\d+)$)");
  static const std::regex write(
      R"(^usb_bulk_write ep=0x01 size=\d+ timeout=\d+ data=(..)\S* = \d+$)");
  const Bytes bytes = file_bytes(words_file);
  std::vector<TracedRead> reads;
  std::size_t at = 0;
  int drains_due = 0;
  bool reply_due = false;
  int starts = 0;
  for (const auto& l : file_lines(trace)) {
    std::smatch m;
    if (std::regex_match(l, m, write)) {
      if (m[1] == "52") {
        drains_due = 2;
        ++starts;
      }
      if (m[1] == "4e") reply_due = true;
      continue;
    }
    if (!std::regex_match(l, m, read)) continue;
    TracedRead r{Kind::data, std::stoi(m[1]), std::stoi(m[2]), {}, starts};
    if (reply_due) {
      r.kind = Kind::reply;
      reply_due = false;
    } else if (drains_due > 0) {
      r.kind = Kind::drain;
      --drains_due;
    }
    if (r.kind != Kind::reply && r.result > 2) {
      for (int i = 0; i < (r.result - 2) / 2; ++i, at += 2) {
        r.words.push_back(static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8));
      }
    }
    reads.push_back(r);
  }
  return reads;
}

// The words of the data reads that passed a block on (more than one word), in order; with a run
// given, those of that run only.
std::vector<uint16_t> data_words(const std::vector<TracedRead>& reads, int run = 0) {
  std::vector<uint16_t> words;
  for (const TracedRead& r : reads) {
    if (r.kind == Kind::data && r.words.size() > 1 && (run == 0 || r.run == run))
      words.insert(words.end(), r.words.begin(), r.words.end());
  }
  return words;
}

// The number of data reads that brought a block (buffers received).
int data_blocks(const std::vector<TracedRead>& reads) {
  return static_cast<int>(std::count_if(reads.begin(), reads.end(), [](const TracedRead& r) {
    return r.kind == Kind::data && r.result > 2;
  }));
}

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

// The output records of a run of these words: a record of 16384 words each time one fills, then
// the record that the flush at the run's end writes with the words left, zero-padded; when the
// words end exactly on a record's end (or there are none) that last record is all zeros.
std::vector<std::vector<uint16_t>> records_of(const std::vector<uint16_t>& words) {
  std::vector<std::vector<uint16_t>> records;
  std::size_t at = 0;
  for (; at + 16384 <= words.size(); at += 16384)
    records.emplace_back(words.begin() + static_cast<long>(at),
                         words.begin() + static_cast<long>(at + 16384));
  std::vector<uint16_t> flushed(words.begin() + static_cast<long>(at), words.end());
  flushed.resize(16384, 0);
  records.push_back(flushed);
  return records;
}

Bytes record_bytes(const std::vector<uint16_t>& record) {
  Bytes out;
  for (uint16_t w : record) put16(out, w);
  return out;
}

// The event_file image of these records: each framed by its length 32768 before and after.
Bytes framed(const std::vector<std::vector<uint16_t>>& records) {
  Bytes out;
  for (const auto& r : records) {
    put32(out, 32768);
    const Bytes b = record_bytes(r);
    out.insert(out.end(), b.begin(), b.end());
    put32(out, 32768);
  }
  return out;
}

// The numbers of a rates row, by scaler.
std::map<int, double> rates_of(const std::string& row) {
  static const std::regex item(R"( *(\d+): *(-?\d+\.\d\d)\|)");
  std::map<int, double> rates;
  for (auto it = std::sregex_iterator(row.begin(), row.end(), item); it != std::sregex_iterator();
       ++it) {
    rates[std::stoi((*it)[1])] = std::stod((*it)[2]);
  }
  return rates;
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

// Whether a running program ignores signal sig (its SigIgn mask in /proc).
bool ignores(pid_t pid, int sig) {
  for (const auto& l : file_lines("/proc/" + std::to_string(pid) + "/status")) {
    if (l.rfind("SigIgn:", 0) == 0) return (std::stoull(l.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  ADD_FAILURE() << "no SigIgn for " << pid;
  return false;
}

// The image of a tape: each block as its 32-bit length and bytes, a file mark as 0xFFFFFFFF.
void put_block(Bytes& image, const Bytes& block) {
  put32(image, static_cast<uint32_t>(block.size()));
  image.insert(image.end(), block.begin(), block.end());
}
void put_mark(Bytes& image) { put32(image, 0xFFFFFFFFu); }

// A run on tape: its run_header (title at bytes 48-87, run number at 128), then its records.
void put_tape_run(Bytes& image, int run, const std::string& title,
                  const std::vector<std::vector<uint16_t>>& records) {
  Bytes header(256, 0);
  std::string t = title;
  t.resize(40, ' ');
  std::copy(t.begin(), t.end(), header.begin() + 48);
  for (int i = 0; i < 4; ++i)
    header[128 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(run >> (8 * i));
  put_block(image, header);
  for (const auto& r : records) put_block(image, record_bytes(r));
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
  void start(const std::string& extra_preload = "", std::map<std::string, std::string> env = {},
             const std::string& suffix = "") {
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

    start_acq(extra_preload, env, suffix);
    ASSERT_TRUE(scan_->wait_output("ready", 10s)) << scan_->error();
    ASSERT_TRUE(console_->wait_output(kPrompt, 20s)) << console_->output();
    ASSERT_TRUE(acq_->wait_output(kReady, 20s)) << acq_->output() << acq_->error();
  }

  // vek-usb with the board simulator, its trace and dump in board-trace<suffix> and
  // board-dump<suffix>.  With acq_input_ set, vek-usb's standard input is that file, open for
  // reading and writing, so that whatever is written on descriptor 0 lands in it (the shell that
  // sets it up gets no preloaded library).
  void start_acq(const std::string& extra_preload, const std::map<std::string, std::string>& env,
                 const std::string& suffix = "") {
    e2e::Process::Options acq;
    acq.cwd = dir_;
    const std::string preload = e2e::program("tests/sim/libfx2board.so") + extra_preload;
    acq.env["FX2BOARD_TRACE"] = path("board-trace" + suffix);
    acq.env["FX2BOARD_DUMP"] = path("board-dump" + suffix);
    acq.env["FX2BOARD_SEED"] = "5";
    acq.env["FX2BOARD_PACE_MS"] = "4";
    for (const auto& [name, value] : env) acq.env[name] = value;
    if (acq_input_.empty()) {
      acq.env["LD_PRELOAD"] = preload;
      acq_ = std::make_unique<e2e::Process>(e2e::program("acquire/vek-usb"), acq);
      return;
    }
    acq.env["ACQ_PRELOAD"] = preload;
    acq.args = {"-c", "LD_PRELOAD=$ACQ_PRELOAD; export LD_PRELOAD; exec \"$0\" 0<>\"$1\"",
                e2e::program("acquire/vek-usb"), acq_input_};
    acq_ = std::make_unique<e2e::Process>("/bin/sh", acq);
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

  // RUN n and its STOP; the RUN answers its run line, then the event file's line when one is
  // named, then "Inicio".
  void run_and_stop(int n, const std::string& title, const std::string& event_file = "") {
    auto answer = at_console("RUN " + std::to_string(n) + " " + title);
    std::this_thread::sleep_for(300ms);
    at_console("STOP");
    ASSERT_FALSE(answer.empty()) << console_->output();
    EXPECT_TRUE(std::regex_match(answer.back(), std::regex(R"(    Inicio: \d\d:\d\d:\d\d)")))
        << answer.back();
    answer.pop_back();
    char line[64];
    std::snprintf(line, sizeof line, " ** RUN %5d  %s", n, title.c_str());
    std::vector<std::string> expected = {line};
    if (!event_file.empty()) {
      std::snprintf(line, sizeof line, " ** File %-12s Has been Opened", event_file.c_str());
      expected.push_back(line);
    }
    EXPECT_EQ(answer, expected);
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
  std::string acq_input_;  // a file for vek-usb's standard input; empty: the harness's pipe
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
  // The board is stopped: its counts do not change between the two readings.
  expected.push_back("  0:   0.00|  1:   0.00|  2:   0.00|  3:   0.00|  4:   0.00|  5:   0.00|");
  expected.push_back("  6:   0.00|  7:   0.00|  8:   0.00|  9:   0.00| 10:   0.00| 11:   0.00|");
  EXPECT_EQ(table, expected);
  end_session();
}

TEST_F(AcqRun, ATapeRunIsItsHeaderItsRecordsAndAFileMark) {
  std::ofstream(path("tape.img"));  // a blank tape in the drive
  start(":" + e2e::program("tests/sim/tape/libtapesim.so"), {{"VEK_TAPE_IMAGE", path("tape.img")}});
  at_console("LDAV fw");
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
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

// A file-size limit for what the test starts next; the test itself gets its old limit back when
// this goes.  The test ignores SIGXFSZ meanwhile, for its own sake; the programs it starts get
// the default action, as from a shell, under which a write beyond the limit ends the program
// unless it ignores the signal itself.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &before_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit during = before_;
    during.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &during);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, handler_);
  }

 private:
  rlimit before_{};
  void (*handler_)(int) = nullptr;
};

TEST_F(AcqRun, AFullDiskLeavesWholeRecordsAndTellsTheConsoleOnce) {
  // The board delivers a stream made here; no dump (it would meet the limit first).  The trace
  // stays far below the limit.
  std::vector<uint16_t> stream;
  for (uint32_t i = 0; i < 90000; ++i)
    stream.push_back(i % 10 == 9 ? 0xFFFF : static_cast<uint16_t>((i * 7) & 0x7FFF));
  Bytes stream_bytes;
  for (uint16_t w : stream) put16(stream_bytes, w);
  std::ofstream(path("stream"), std::ios::binary)
      .write(reinterpret_cast<const char*>(stream_bytes.data()),
             static_cast<std::streamsize>(stream_bytes.size()));
  constexpr rlim_t kWholeRecords = 2;
  {
    FileSizeLimit limit(kWholeRecords * 32776 + 5000);
    start("", {{"FX2BOARD_STREAM", path("stream")}, {"FX2BOARD_DUMP", ""}});
  }
  ASSERT_FALSE(ignores(console_->pid(), SIGXFSZ)) << "the programs start with the default action";
  EXPECT_TRUE(at_console("LDAV fw").empty());
  EXPECT_TRUE(at_console("FILA FULL").empty());
  // The first failure may come before the answer to RUN is shown.
  ASSERT_GE(at_console("RUN 1").size(), 3u) << console_->output();
  std::this_thread::sleep_for(3s);  // the stream runs dry long before
  const auto stopped = at_console("STOP");

  const auto reads = traced_reads(path("board-trace"), path("stream"));
  const auto records = records_of(data_words(reads));
  ASSERT_GE(records.size(), kWholeRecords + 2) << "too few data for failed writes";
  const std::vector<std::vector<uint16_t>> whole(records.begin(),
                                                 records.begin() + kWholeRecords);
  EXPECT_EQ(file_bytes(path("FULL1.fil")), framed(whole)) << "only whole framed records";

  const std::string text = "SYSERRNO  27 :: " + std::string(std::strerror(EFBIG));
  ASSERT_GE(stopped.size(), 6u) << console_->output();
  EXPECT_EQ(e2e::occurrences(console_->output(), text + "\n"), 1) << "once a run at the console";
  EXPECT_EQ(e2e::occurrences(settled(*acq_), text),
            static_cast<int>(records.size() - kWholeRecords))
      << "each failed record on the terminal";
  char recs[80];
  std::snprintf(recs, sizeof recs, "  FILA: FULL1.fil    Recs.:%5d(0.0%%)   -Buffers:%7d",
                static_cast<int>(kWholeRecords), data_blocks(reads));
  EXPECT_EQ(stopped[stopped.size() - 2], recs);
  end_session();
}

TEST_F(AcqRun, RscAndRfifDuringARunPassTheirBlocksOnAndRatesAreChangesOverTime) {
  start();
  at_console("LDAV fw");
  at_console("FILA SC");
  ASSERT_EQ(at_console("RUN 1").size(), 3u) << console_->output();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(at_console("RFIF 20").empty());
  const auto asked = std::chrono::steady_clock::now();
  const auto table = at_console("RSC");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - asked;
  std::this_thread::sleep_for(300ms);
  const auto stopped = at_console("STOP");

  // Every block the board delivered during the run went to the file, in order: those of the
  // data pump, of RFIF and of the second reads of RSC.
  const auto reads = traced_reads(path("board-trace"), path("board-dump"));
  EXPECT_EQ(file_bytes(path("SC1.fil")), framed(records_of(data_words(reads))));
  ASSERT_EQ(stopped.size(), 6u) << console_->output();
  char buffers[40];
  std::snprintf(buffers, sizeof buffers, "   -Buffers:%7d", data_blocks(reads));
  EXPECT_NE(stopped[4].find(buffers), std::string::npos) << stopped[4];

  // The scalers (blocks, event ends and words the board delivered) were read twice; each rate
  // is the change between the two readings over the time between them (at least the 2 s wait,
  // at most the whole command), in thousands a second.
  std::vector<std::size_t> replies;
  for (std::size_t i = 0; i < reads.size(); ++i)
    if (reads[i].kind == Kind::reply) replies.push_back(i);
  ASSERT_EQ(replies.size(), 24u);
  auto scalers_before = [&](std::size_t end) {
    std::array<double, 3> s{};
    for (std::size_t i = 0; i < end; ++i) {
      if (reads[i].kind == Kind::reply || reads[i].result <= 2) continue;
      s[0] += 1;
      s[1] += static_cast<double>(std::count(reads[i].words.begin(), reads[i].words.end(), 0xFFFF));
      s[2] += static_cast<double>(reads[i].words.size());
    }
    return s;
  };
  ASSERT_EQ(table.size(), 6u) << console_->output();
  const auto rates = rates_of(table[4]);
  ASSERT_EQ(rates.size(), 6u) << table[4];
  for (int k = 0; k < 3; ++k) {
    const auto first = scalers_before(replies[static_cast<std::size_t>(k)]);
    const auto second = scalers_before(replies[static_cast<std::size_t>(12 + k)]);
    const double change = second[static_cast<std::size_t>(k)] - first[static_cast<std::size_t>(k)];
    char count[16];
    std::snprintf(count, sizeof count, "%2d:%8.0f|", k, second[static_cast<std::size_t>(k)]);
    EXPECT_NE(table[1].find(count), std::string::npos) << table[1];
    EXPECT_GT(change, 0) << "the board went on delivering during RSC";
    EXPECT_GE(rates.at(k), change / (1000.0 * took.count()) - 0.005) << k;
    EXPECT_LE(rates.at(k), change / 2000.0 + 0.005) << k;
  }
  end_session();
}

TEST_F(AcqRun, ARefusedRunLeavesTheDiskOutputArmedAndItsRunNumberUnused) {
  start();
  std::ofstream(path("AR1.fil")) << "an older run";
  const std::string head = " ** ERRO EM VEK_IO: ";
  at_console("LDAV fw");
  EXPECT_TRUE(at_console("FILA AR").empty());
  EXPECT_EQ(at_console("RUN 1 First"),
            (std::vector<std::string>{" ** RUN     1  First", head + "Erro abrindo arquivo .FIL"}));
  const auto second = at_console("RUN 2 Second");
  ASSERT_EQ(second.size(), 3u) << console_->output();
  EXPECT_EQ(second[0], " ** RUN     2  Second");
  EXPECT_EQ(second[1], " ** File AR2.fil      Has been Opened");
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(at_console("STOP").size(), 6u) << console_->output();
  const Bytes file = file_bytes(path("AR2.fil"));
  EXPECT_FALSE(file.empty());
  EXPECT_EQ(file.size() % 32776, 0u);
  EXPECT_EQ(file_bytes(path("AR1.fil")), (Bytes{'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'r',
                                                'u', 'n'}));

  // A word for the run number is refused the same way with the output on and off, and uses up
  // no run number.
  const std::vector<std::string> refused = {head + "Erro na lista de parametros do comando"};
  EXPECT_EQ(at_console("RUN abc"), refused);
  EXPECT_TRUE(at_console("FILA").empty());
  EXPECT_EQ(at_console("RUN abc"), refused);
  ASSERT_EQ(at_console("RUN").size(), 1u) << console_->output();
  const auto stat = at_console("STAT");
  ASSERT_FALSE(stat.empty()) << console_->output();
  EXPECT_TRUE(std::regex_match(stat[0], std::regex(R"( \d\d:\d\d:\d\d Hs   Run    3 - Second)")))
      << stat[0];
  EXPECT_EQ(at_console("STOP").size(), 5u) << console_->output();
  end_session();
}

TEST_F(AcqRun, ATimedRunAcrossMidnightAndTheMonthEndStopsAndShowsItsTime) {
  // vek-usb's clock: UTC, starting at 31 Jan 2026 23:59:30.
  const std::time_t target = 1769903970;
  const std::time_t shift = target - std::time(nullptr);
  start(":" + e2e::program("tests/sim/libclockshift.so"),
        {{"TZ", "UTC0"}, {"VEK_CLOCK_SHIFT", std::to_string(shift)}});
  auto acq_now = [&] { return std::time(nullptr) + shift; };
  at_console("LDAV fw");
  EXPECT_TRUE(at_console("FILA MID").empty());
  EXPECT_TRUE(at_console("DELS 15").empty());
  ASSERT_LT(acq_now(), target + 21) << "start-up took too long for this test";
  while (acq_now() < target + 22) std::this_thread::sleep_for(50ms);
  const auto started = at_console("RUN 1 Midnight");
  ASSERT_EQ(started.size(), 3u) << console_->output();
  ASSERT_TRUE(std::regex_match(started[2], std::regex(R"(    Inicio: 23:59:5\d)"))) << started[2];

  while (acq_now() < target + 31) std::this_thread::sleep_for(50ms);
  const auto stat = at_console("STAT");
  ASSERT_GE(stat.size(), 4u) << console_->output();
  EXPECT_TRUE(std::regex_match(stat[0], std::regex(R"( 00:00:\d\d Hs   Run    1 - Midnight)")))
      << stat[0];
  EXPECT_TRUE(
      std::regex_match(stat[1], std::regex(R"(  EM ANDAMENTO: 00H 0[01]M  -EH: prg:fw\.ihx)")))
      << stat[1];

  // The limit expires after midnight: the run stops itself.
  ASSERT_TRUE(acq_->wait_output("\a\a\a", 20s)) << acq_->output();
  const auto lines = at_console("STAT");
  ASSERT_EQ(lines.size(), 1u + 2u + 4u + 4u + 1u) << console_->output();
  ASSERT_TRUE(std::regex_match(lines[1], std::regex(R"(    STOP: 00:00:\d\d)"))) << lines[1];
  const int run_seconds = seconds_of(lines[1].substr(10)) - seconds_of(started[2].substr(12));
  EXPECT_GE(run_seconds + 86400, 15) << started[2] << " / " << lines[1];
  EXPECT_TRUE(std::regex_match(lines[6], std::regex(R"(  Rate: +\d+\.\d\dkB/s)"))) << lines[6];
  end_session();
}

// Waits until the board simulator's trace holds text; false after the time-out.
bool trace_shows(const std::string& trace, const std::string& text, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(trace);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

constexpr char kFailedClaim[] = "usb_claim_interface interface=0 = -";
constexpr char kBoardLost[] = " ** FX2 board not answering - no data read";
constexpr char kBoardBack[] = " ** FX2 board answering again - data read";

TEST_F(AcqRun, AFailedClaimIsTriedAgainAtOnceAndTheConsoleHearsWhenReadingWorksAgain) {
  // The board refuses its 300th claim only (about 1.2 s into the run).
  start("", {{"FX2BOARD_FAIL_CLAIM", "300@19"}});
  at_console("LDAV fw");
  at_console("FILA ONE");
  ASSERT_EQ(at_console("RUN 1").size(), 3u) << console_->output();
  ASSERT_TRUE(trace_shows(path("board-trace"), kFailedClaim, 30s));
  std::this_thread::sleep_for(1s);
  at_console("STOP");

  const std::string shown = console_->output();
  EXPECT_EQ(e2e::occurrences(shown, std::string(kBoardLost) + "\n"), 1) << shown;
  EXPECT_EQ(e2e::occurrences(shown, std::string(kBoardBack) + "\n"), 1) << shown;
  EXPECT_LT(shown.find(kBoardLost), shown.find(kBoardBack));
  EXPECT_EQ(e2e::occurrences(acq_->error(), "Failed to claim interface"), 1) << acq_->error();

  // Reading went on at once: the data reads between the failed claim and the stop command.
  static const std::regex read(R"(^usb_interrupt_read ep=0x86 size=512 timeout=\d+ = (-?\d+)$)");
  int after = 0;
  bool failed = false;
  for (const auto& l : file_lines(path("board-trace"))) {
    if (l.rfind(kFailedClaim, 0) == 0) failed = true;
    if (failed && l.find("data=53") != std::string::npos) break;
    std::smatch m;
    if (failed && std::regex_match(l, m, read) && std::stoi(m[1]) > 2) ++after;
  }
  EXPECT_GE(after, 50) << "blocks read in the second after the failure";

  const auto reads = traced_reads(path("board-trace"), path("board-dump"));
  EXPECT_EQ(file_bytes(path("ONE1.fil")), framed(records_of(data_words(reads))));
  end_session();
}

TEST_F(AcqRun, AnUnpluggedBoardIsTriedEverLessOftenToldOnceAndEveryBlockReadIsKept) {
  // From its 300th claim on, the board is gone.  The no-data bell is set to 2 s.
  start("", {{"FX2BOARD_FAIL_CLAIM", "300-2000000000@19"}});
  at_console("LDAV fw");
  at_console("FILA UP");
  EXPECT_TRUE(at_console("BIP 2").empty());
  ASSERT_EQ(at_console("RUN 1").size(), 3u) << console_->output();
  ASSERT_TRUE(trace_shows(path("board-trace"), kFailedClaim, 30s));
  const std::size_t bells_before = e2e::occurrences(acq_->output(), "\a");
  std::this_thread::sleep_for(3500ms);
  const int bells = e2e::occurrences(acq_->output(), "\a") - static_cast<int>(bells_before);
  const auto stopped = at_console("STOP");
  ASSERT_GE(stopped.size(), 7u) << console_->output();
  EXPECT_EQ(stopped[0], kBoardLost);
  EXPECT_EQ(e2e::occurrences(console_->output(), kBoardLost), 1);
  EXPECT_EQ(e2e::occurrences(console_->output(), kBoardBack), 0);

  // Tried at once, then after 0.1, 0.2, 0.4 ... s: some seven tries in 3.5 s, with the stop
  // command and STOP's last read.  Resting 10 s makes three; a try on every pass hundreds.
  const int claims = e2e::occurrences(acq_->error(), "Failed to claim interface");
  EXPECT_GE(claims, 5) << acq_->error();
  EXPECT_LE(claims, 14) << acq_->error();
  // No block for more than 2 s: the bell rings on every second pass from then on.
  EXPECT_GE(bells, 3) << "the no-data bell while the board is away";

  const auto reads = traced_reads(path("board-trace"), path("board-dump"));
  const auto words = data_words(reads);
  ASSERT_GT(words.size(), 16384u) << "the board was lost too early for this test";
  EXPECT_EQ(file_bytes(path("UP1.fil")), framed(records_of(words)));
  end_session();
}

TEST_F(AcqRun, TapeRunsFollowEachOtherAPausedRunKeepsItsMediumAndMounMovesNothing) {
  std::ofstream(path("tape.img"));  // a blank tape in the drive
  start(":" + e2e::program("tests/sim/tape/libtapesim.so"), {{"VEK_TAPE_IMAGE", path("tape.img")}});
  at_console("LDAV fw");
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
  EXPECT_TRUE(at_console("TAPE ON").empty());
  ASSERT_EQ(at_console("RUN 1 One").size(), 2u) << console_->output();
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(at_console("STOP").size(), 6u) << console_->output();

  ASSERT_EQ(at_console("RUN 2 Two").size(), 2u) << console_->output();
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(at_console("PAUS").size(), 1u) << console_->output();
  const std::vector<std::string> refused = {" ** ERRO EM VEK_IO: Ignorado - Aquisicao em andamento"};
  for (const char* line : {"REW", "DISM", "TAPE OFF", "MOUN", "FILA X", "BOT", "SKIP", "BACK"})
    EXPECT_EQ(at_console(line), refused) << line;
  ASSERT_EQ(at_console("CONT").size(), 1u) << console_->output();
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(at_console("STOP").size(), 6u) << console_->output();

  // A second MOUN without DISM: the tape stays behind run 2, where run 3 is added.
  EXPECT_TRUE(at_console("MOUN").empty());
  ASSERT_EQ(at_console("RUN 3 Three").size(), 2u) << console_->output();
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(at_console("STOP").size(), 6u) << console_->output();
  EXPECT_FALSE(fs::exists(path("X1.fil")));

  // Run 2 is the blocks of its RUN and of its CONT (the board's second and third start).
  const auto reads = traced_reads(path("board-trace"), path("board-dump"));
  std::vector<uint16_t> second = data_words(reads, 2);
  const auto continued = data_words(reads, 3);
  second.insert(second.end(), continued.begin(), continued.end());
  Bytes expected;
  put_tape_run(expected, 1, "One", records_of(data_words(reads, 1)));
  put_mark(expected);
  put_tape_run(expected, 2, "Two", records_of(second));
  put_mark(expected);
  put_tape_run(expected, 3, "Three", records_of(data_words(reads, 4)));
  put_mark(expected);
  EXPECT_EQ(file_bytes(path("tape.img")), expected);
  end_session();
}

TEST_F(AcqRun, AFullTapeKeepsWholeBlocksCountsThemAndTellsTheConsoleOnceARun) {
  std::ofstream(path("tape.img"));
  constexpr int kOnTape = 2;  // records after the run_header that the tape still takes
  start(":" + e2e::program("tests/sim/tape/libtapesim.so"),
        {{"VEK_TAPE_IMAGE", path("tape.img")},
         {"VEK_TAPE_FAULT", "capacity=" + std::to_string(256 + kOnTape * 32768 + 100)}});
  at_console("LDAV fw");
  at_console("MOUN");
  at_console("TAPE ON");
  // The first failure may come before the answer to RUN is shown.
  ASSERT_GE(at_console("RUN 1 Full").size(), 2u) << console_->output();
  std::this_thread::sleep_for(2500ms);
  const auto first = at_console("STOP");
  EXPECT_EQ(at_console("RUN 2 Fuller").size(), 3u) << "the run line, its failed run_header, Inicio";
  std::this_thread::sleep_for(300ms);
  const auto second = at_console("STOP");

  const auto reads = traced_reads(path("board-trace"), path("board-dump"));
  const auto run1 = records_of(data_words(reads, 1));
  const auto run2 = records_of(data_words(reads, 2));
  ASSERT_GT(run1.size(), static_cast<std::size_t>(kOnTape)) << "too few data to fill the tape";
  Bytes expected;
  put_tape_run(expected, 1, "Full", {run1.begin(), run1.begin() + kOnTape});
  put_mark(expected);
  put_mark(expected);  // run 2: no block fits, its file mark does
  EXPECT_EQ(file_bytes(path("tape.img")), expected);

  const std::string failed = " Tape Error = " + std::to_string(ENOSPC);
  EXPECT_EQ(e2e::occurrences(console_->output(), failed + "\n"), 2) << "once for each run";
  EXPECT_EQ(e2e::occurrences(settled(*acq_), failed),
            static_cast<int>(run1.size()) - kOnTape + 1 + static_cast<int>(run2.size()))
      << "every failed write on the terminal";
  const std::regex records(R"(  FILA: TAPE         Recs\.: +(\d+)\(.*)");
  std::smatch m;
  ASSERT_GE(first.size(), 3u) << console_->output();
  ASSERT_TRUE(std::regex_match(first[first.size() - 2], m, records)) << first[first.size() - 2];
  EXPECT_EQ(std::stoi(m[1]), kOnTape);
  ASSERT_GE(second.size(), 3u) << console_->output();
  ASSERT_TRUE(std::regex_match(second[second.size() - 2], m, records)) << second[second.size() - 2];
  EXPECT_EQ(std::stoi(m[1]), 0);
  end_session();
}

TEST_F(AcqRun, EndDuringARunWritesItsLastRecordToTheEventFileAndTheClockIsTheSystems) {
  // The setting that once moved the programs' clock is set: without the test's clock library
  // preloaded, nothing reads it.
  start("", {{"VEK_CLOCK_SHIFT", "43200"}});
  at_console("LDAV fw");
  at_console("FILA ENDR");
  const auto started = at_console("RUN 1");
  ASSERT_EQ(started.size(), 3u) << console_->output();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int here = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  EXPECT_LE((here - seconds_of(started[2].substr(12)) + 86400) % 86400, 60) << started[2];
  std::this_thread::sleep_for(1200ms);
  end_session();

  const auto reads = traced_reads(path("board-trace"), path("board-dump"));
  const auto words = data_words(reads);
  EXPECT_EQ(file_bytes(path("ENDR1.fil")), framed(records_of(words)));
}

TEST_F(AcqRun, EndDuringATapeRunWritesItsLastRecordAndFileMark) {
  std::ofstream(path("tape.img"));
  start(":" + e2e::program("tests/sim/tape/libtapesim.so"), {{"VEK_TAPE_IMAGE", path("tape.img")}});
  at_console("LDAV fw");
  at_console("MOUN");
  at_console("TAPE ON");
  ASSERT_EQ(at_console("RUN 4 Last").size(), 2u) << console_->output();
  std::this_thread::sleep_for(1200ms);
  end_session();

  const auto words = data_words(traced_reads(path("board-trace"), path("board-dump")));
  Bytes expected;
  put_tape_run(expected, 4, "Last", records_of(words));
  put_mark(expected);
  EXPECT_EQ(file_bytes(path("tape.img")), expected);
}

// A run whose data end exactly on a record's end: STOP's flush still writes a record, all zeros.
// The board delivers a stream made here, the two drain reads of RUN (127 words each) and then
// exactly one record's worth of words.
TEST_F(AcqRun, ARunWhoseDataEndOnARecordsEndGetsAnAllZeroRecordFromStop) {
  std::vector<uint16_t> stream;
  for (uint32_t i = 0; i < 2 * 127 + 16384; ++i)
    stream.push_back(i % 8 == 7 ? 0xFFFF : static_cast<uint16_t>((i * 5) & 0x7FFF));
  Bytes stream_bytes;
  for (uint16_t w : stream) put16(stream_bytes, w);
  std::ofstream(path("stream"), std::ios::binary)
      .write(reinterpret_cast<const char*>(stream_bytes.data()),
             static_cast<std::streamsize>(stream_bytes.size()));
  std::ofstream(path("tape.img"));
  start(":" + e2e::program("tests/sim/tape/libtapesim.so"),
        {{"VEK_TAPE_IMAGE", path("tape.img")}, {"FX2BOARD_STREAM", path("stream")}});
  at_console("LDAV fw");
  at_console("MOUN");
  at_console("TAPE ON");
  ASSERT_EQ(at_console("RUN 6 Even").size(), 2u) << console_->output();
  std::this_thread::sleep_for(1500ms);  // the stream runs dry long before
  at_console("STOP");
  end_session();

  const auto words = data_words(traced_reads(path("board-trace"), path("stream")));
  ASSERT_EQ(words.size(), 16384u) << "the data should fill exactly one record";
  const auto records = records_of(words);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], std::vector<uint16_t>(16384, 0));
  Bytes expected;
  put_tape_run(expected, 6, "Even", records);
  put_mark(expected);
  EXPECT_EQ(file_bytes(path("tape.img")), expected);
}

// Each run is a tape file of its own, and no run goes nowhere: a file mark that failed at STOP
// is written by the next RUN before its header (a RUN whose owed mark fails again is refused and
// the board not started); a RUN with the output on and no tape mounted (after DISM, after a MOUN
// that found no tape) is refused and the board left stopped.  Every run on the image, read file
// by file at the marks, is the blocks the board delivered after its start.
TEST_F(AcqRun, EveryTapeRunIsAFileOfItsOwnAndNoRunGoesNowhere) {
  std::ofstream(path("tape.img"));
  // The drive counts file-mark requests from each open: the second and third after the MOUN
  // that finds the tape again fail.
  start(":" + e2e::program("tests/sim/tape/libtapesim.so"),
        {{"VEK_TAPE_IMAGE", path("tape.img")}, {"VEK_TAPE_FAULT", "markfail=2,markfail=3"}});
  auto run = [&](const std::string& line) {
    ASSERT_EQ(at_console(line).size(), 2u) << console_->output();
    std::this_thread::sleep_for(300ms);
    at_console("STOP");
  };
  at_console("LDAV fw");
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
  at_console("TAPE ON");
  run("RUN 1 One");

  const std::vector<std::string> no_tape = {
      " ** RUN refused: the output is on and no tape is mounted (MOUN, or FILA)",
      " ** ERRO EM VEK_IO: Comando Invalido para FITA"};
  const std::vector<std::string> tape_failed = {
      " ** ERRO EM VEK_IO: Erro Executando Comando de FITA"};
  EXPECT_TRUE(at_console("DISM").empty());
  EXPECT_EQ(at_console("RUN 2 Two"), no_tape) << "after DISM";
  fs::rename(path("tape.img"), path("tape.out"));  // the drive is empty
  EXPECT_EQ(at_console("MOUN"), tape_failed);
  EXPECT_EQ(at_console("RUN 2 Two"), no_tape) << "after a MOUN that found no tape";
  fs::rename(path("tape.out"), path("tape.img"));
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
  EXPECT_TRUE(at_console("BOT").empty());
  run("RUN 2 Two");

  ASSERT_EQ(at_console("RUN 3 Three").size(), 2u) << console_->output();
  std::this_thread::sleep_for(300ms);
  const auto stopped = at_console("STOP");
  EXPECT_NE(std::find(stopped.begin(), stopped.end(), " Tape Error = 255"), stopped.end())
      << console_->output();
  EXPECT_EQ(at_console("RUN 4 Four"), tape_failed) << "the owed mark failed again";
  run("RUN 4 Four");
  end_session();

  // The refused RUNs started nothing: four starts of the board, one per run.
  const auto reads = traced_reads(path("board-trace"), path("board-dump"));
  EXPECT_EQ(reads.back().run, 4);
  Bytes expected;
  const char* titles[] = {"One", "Two", "Three", "Four"};
  for (int r = 1; r <= 4; ++r) {
    put_tape_run(expected, r, titles[r - 1], records_of(data_words(reads, r)));
    put_mark(expected);
  }
  EXPECT_EQ(file_bytes(path("tape.img")), expected);
}

// vek-usb killed during a tape run: the drive is closed by the kernel, which writes the closing
// file mark behind the records that reached the tape, and "/dev/st0" rewinds.  A new vek-usb
// finds the tape at its beginning and says so at MOUN; BOT takes it behind the killed run, where
// the next run is added as a tape file of its own.
TEST_F(AcqRun, AKilledTapeRunKeepsItsWholeRecordsAndTheNextVekUsbAddsItsOwnFile) {
  std::ofstream(path("tape.img"));
  const std::string tape_preload = ":" + e2e::program("tests/sim/tape/libtapesim.so");
  const std::map<std::string, std::string> drive = {{"VEK_TAPE_IMAGE", path("tape.img")},
                                                    {"VEK_TAPE_TRACE", path("tape-trace")}};
  start(tape_preload, drive);
  at_console("LDAV fw");
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
  at_console("TAPE ON");
  ASSERT_EQ(at_console("RUN 1 Killed").size(), 2u) << console_->output();
  std::this_thread::sleep_for(1500ms);
  kill(acq_->pid(), SIGKILL);
  EXPECT_EQ(acq_->wait_exit(10s), 128 + SIGKILL);

  // The records that reached the tape, as the drive's trace counts them.
  const auto lines = file_lines(path("tape-trace"));
  const auto written = static_cast<std::size_t>(
      std::count(lines.begin(), lines.end(), std::string("write 32768 -> 32768")));
  const auto killed = records_of(data_words(traced_reads(path("board-trace"), path("board-dump"))));
  ASSERT_GE(written, 1u) << "the run should have written a record";
  ASSERT_LE(written, killed.size());
  Bytes expected;
  put_tape_run(expected, 1, "Killed", {killed.begin(), killed.begin() + static_cast<long>(written)});
  put_mark(expected);
  EXPECT_EQ(file_bytes(path("tape.img")), expected) << "header, whole records, one file mark";

  start_acq(tape_preload, drive, "2");
  ASSERT_TRUE(acq_->wait_output(kReady, 20s)) << acq_->output() << acq_->error();
  at_console("LDAV fw");
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
  EXPECT_TRUE(at_console("BOT").empty());
  at_console("TAPE ON");
  ASSERT_EQ(at_console("RUN 2 Next").size(), 2u) << console_->output();
  std::this_thread::sleep_for(300ms);
  at_console("STOP");
  end_session();

  put_tape_run(expected, 2, "Next",
               records_of(data_words(traced_reads(path("board-trace2"), path("board-dump2")))));
  put_mark(expected);
  EXPECT_EQ(file_bytes(path("tape.img")), expected);
}

// A run whose file mark failed at STOP still becomes a tape file of its own, whatever comes
// between it and the next run: a move first writes the mark where the run ended (so BACK crosses
// that run's mark, as on a marked tape), BOT and SKIP write a mark missing at the end of the data
// they space over (also for a new vek-usb, which knows nothing of the debt), a mark that one of
// them fails to write is owed there like STOP's, END tries the mark once more, and a failed move
// that leaves the tape at its beginning says so.  When the mark fails again and a RUN writes over
// the run that lacks it, a line names the run lost.  The image, read back file by file at its
// marks, holds in each file the runs given, each its header and the board's blocks of that run,
// and no empty file.
struct OwedMarkCase {
  const char* name;
  const char* fault;  // the drive's faults for the first vek-usb
  // Lines typed in order: "run" is a RUN and its STOP, whose RUN must answer the lines given
  // before its own two; "end" ends the session and starts a new one, "kill" kills vek-usb and
  // starts another; any other line is typed at the console and must answer the lines given.
  std::vector<std::pair<std::string, std::vector<std::string>>> steps;
  std::vector<std::vector<int>> kept;  // each tape file's runs, counted from 1 over both vek-usb
  const char* restart_fault = "";      // the drive's faults for the second vek-usb
};

const std::string kBotMarked = " ** BOT: the last run on the tape had no file mark; written now";
const std::string kMarkLeft =
    " ** File mark of the last run not written: BOT writes it after the next MOUN";
const std::string kMarkNotWritten = " ** File mark of the last run not written: BOT writes it";
const std::string kTapeFailed = " ** ERRO EM VEK_IO: Erro Executando Comando de FITA";
const std::string kLastRunLost =
    " ** Last run on the tape lost: it has no file mark and this RUN writes over it";
std::string run_lost(int run) {
  char line[96];
  std::snprintf(line, sizeof line,
                " ** Run %5d lost: it has no file mark and this RUN writes over it", run);
  return line;
}

void PrintTo(const OwedMarkCase& c, std::ostream* out) { *out << c.name; }

class OwedMark : public AcqRun, public ::testing::WithParamInterface<OwedMarkCase> {};

TEST_P(OwedMark, TheRunWhoseMarkFailedStaysATapeFileOfItsOwn) {
  const OwedMarkCase& c = GetParam();
  std::ofstream(path("tape.img"));
  const std::string tape_preload = ":" + e2e::program("tests/sim/tape/libtapesim.so");
  const std::string image = path("tape.img");
  start(tape_preload, {{"VEK_TAPE_IMAGE", image}, {"VEK_TAPE_FAULT", c.fault}});
  at_console("LDAV fw");
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
  at_console("TAPE ON");

  // Each run: the vek-usb that made it (its trace suffix) and its run index there.
  std::vector<std::pair<std::string, int>> runs;
  std::string suffix;
  int in_process = 0;
  const std::map<std::string, std::string> second_drive = {{"VEK_TAPE_IMAGE", image},
                                                           {"VEK_TAPE_FAULT", c.restart_fault}};
  auto restarted = [&] {
    suffix = "2";
    in_process = 0;
    ASSERT_TRUE(acq_->wait_output(kReady, 20s)) << acq_->output() << acq_->error();
    at_console("LDAV fw");
    EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
    at_console("TAPE ON");
  };
  for (const auto& [line, said] : c.steps) {
    SCOPED_TRACE(line);
    if (line == "run") {
      const int n = static_cast<int>(runs.size()) + 1;
      const auto answer = at_console("RUN " + std::to_string(n) + " Run" + std::to_string(n));
      ASSERT_EQ(answer.size(), said.size() + 2) << console_->output();
      EXPECT_EQ(std::vector<std::string>(answer.begin(),
                                         answer.begin() + static_cast<long>(said.size())),
                said);
      std::this_thread::sleep_for(300ms);
      at_console("STOP");
      runs.push_back({suffix, ++in_process});
    } else if (line == "end") {
      end_session();
      EXPECT_EQ(e2e::occurrences(acq_->output(), kMarkLeft),
                said.empty() ? 0 : 1) << acq_->output();
      acq_.reset();
      scan_.reset();
      console_.reset();
      e2e::purge_channels();
      start(tape_preload, second_drive, "2");
      restarted();
    } else if (line == "kill") {
      kill(acq_->pid(), SIGKILL);
      EXPECT_EQ(acq_->wait_exit(10s), 128 + SIGKILL);
      start_acq(tape_preload, second_drive, "2");
      restarted();
    } else {
      EXPECT_EQ(at_console(line), said) << console_->output();
    }
  }
  end_session();

  std::vector<std::vector<tape::Record>> files(1);
  for (const tape::Record& r : tape::read_image(image)) {
    if (r.mark) {
      EXPECT_FALSE(files.back().empty()) << "an empty tape file";
      files.emplace_back();
    } else {
      files.back().push_back(r);
    }
  }
  EXPECT_TRUE(files.back().empty()) << "the last run has no file mark";
  files.pop_back();
  ASSERT_EQ(files.size(), c.kept.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    Bytes expected;
    std::string named;
    for (const int n : c.kept[f]) {
      const auto& [from, index] = runs[static_cast<std::size_t>(n - 1)];
      put_tape_run(expected, n, "Run" + std::to_string(n),
                   records_of(data_words(traced_reads(path("board-trace" + from),
                                                      path("board-dump" + from)),
                                         index)));
      named += " " + std::to_string(n);
    }
    EXPECT_TRUE(tape::encode(files[f]) == expected)
        << "tape file " << f << " is not run(s)" << named;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AcqRun, OwedMark,
    ::testing::Values(
        // A move after the failed mark writes it first, so BOT finds none missing.
        OwedMarkCase{"RewindWritesTheOwedMarkFirst", "markfail=1",
                     {{"run", {}}, {"REW", {}}, {"BOT", {}}, {"run", {}}},
                     {{1}, {2}}},
        OwedMarkCase{"DismountWritesTheOwedMarkFirst", "markfail=2",
                     {{"run", {}},
                      {"run", {}},
                      {"DISM", {}},
                      {"MOUN", {kAtBeginning}},
                      {"BOT", {}},
                      {"run", {}}},
                     {{1}, {2}, {3}}},
        // BACK crosses the mark it has just written: run 3 goes on in run 2's file, as on a
        // marked tape.
        OwedMarkCase{"BackWritesTheOwedMarkFirst", "markfail=2",
                     {{"run", {}}, {"run", {}}, {"BACK", {}}, {"run", {}}},
                     {{1}, {2, 3}}},
        // When the mark fails again the move is made all the same; BOT writes the mark later.
        OwedMarkCase{"RewindThenBot", "markfail=1,markfail=2",
                     {{"run", {}},
                      {"REW", {kMarkNotWritten, kAtBeginning, kTapeFailed}},
                      {"BOT", {kBotMarked}},
                      {"run", {}}},
                     {{1}, {2}}},
        // (The drive counts file marks from each open: the marks of the new open after MOUN,
        // BOT's and run 4's, are its first and second.)
        OwedMarkCase{"DismountMountThenBot", "markfail=3,markfail=4",
                     {{"run", {}},
                      {"run", {}},
                      {"run", {}},
                      {"DISM", {kMarkLeft, kTapeFailed}},
                      {"MOUN", {kAtBeginning}},
                      {"BOT", {kBotMarked}},
                      {"run", {}}},
                     {{1}, {2}, {3}, {4}}},
        // The tape that DISM took out keeps the debt: END says nothing more of it, and BOT
        // writes the mark when the tape is back.
        OwedMarkCase{"DismountFailsThenEnd", "markfail=2,markfail=3",
                     {{"run", {}},
                      {"run", {}},
                      {"DISM", {kMarkLeft, kTapeFailed}},
                      {"end", {kMarkLeft}},
                      {"BOT", {kBotMarked}},
                      {"run", {}}},
                     {{1}, {2}, {3}}},
        // A second MOUN keeps the loaded tape, and with it the mark that tape owes.
        OwedMarkCase{"ASecondMounKeepsTheDebtOfTheTapeItKeeps", "markfail=1",
                     {{"run", {}}, {"MOUN", {}}, {"run", {}}},
                     {{1}, {2}}},
        OwedMarkCase{"FailedSkip", "markfail=1",
                     {{"run", {}}, {"SKIP", {kTapeFailed}}, {"run", {}}}, {{1}, {2}}},
        OwedMarkCase{"BackThenBot", "markfail=2,markfail=3",
                     {{"run", {}},
                      {"run", {}},
                      {"BACK", {kMarkNotWritten, kTapeFailed}},
                      {"BOT", {kBotMarked}},
                      {"run", {}}},
                     {{1}, {2}, {3}}},
        // ...and a RUN that then writes over the run without its mark says which run is lost.
        OwedMarkCase{"BackThenRunWhenTheMarkFailsAgain", "markfail=2,markfail=3",
                     {{"run", {}},
                      {"run", {}},
                      {"BACK", {kMarkNotWritten, kTapeFailed}},
                      {"run", {run_lost(2)}}},
                     {{1, 3}}},
        OwedMarkCase{"EndWritesTheMark", "markfail=1",
                     {{"run", {}}, {"end", {}}, {"BOT", {}}, {"run", {}}}, {{1}, {2}}},
        OwedMarkCase{"EndFailsThenANewVekUsb", "markfail=1,markfail=2",
                     {{"run", {}}, {"end", {kMarkLeft}}, {"BOT", {kBotMarked}}, {"run", {}}},
                     {{1}, {2}}},
        OwedMarkCase{"KillThenANewVekUsb", "markfail=1",
                     {{"run", {}}, {"kill", {}}, {"BOT", {kBotMarked}}, {"run", {}}}, {{1}, {2}}},
        // SKIP, like BOT, writes the mark missing at the end of the data it spaces over.
        OwedMarkCase{"KillThenSkips", "markfail=2",
                     {{"run", {}},
                      {"run", {}},
                      {"kill", {}},
                      {"SKIP", {}},
                      {"SKIP", {kBotMarked}},
                      {"run", {}}},
                     {{1}, {2}, {3}}},
        OwedMarkCase{"EndFailsThenSkips", "markfail=2,markfail=3",
                     {{"run", {}},
                      {"run", {}},
                      {"end", {kMarkLeft}},
                      {"SKIP", {}},
                      {"SKIP", {kBotMarked}},
                      {"run", {}}},
                     {{1}, {2}, {3}}},
        // A mark that BOT or SKIP fails to write is owed there: the next BOT, or RUN, writes it
        // first.
        OwedMarkCase{"BotWhoseMarkFailsOwesIt", "markfail=1,markfail=2",
                     {{"run", {}},
                      {"end", {kMarkLeft}},
                      {"BOT", {kMarkNotWritten, kTapeFailed}},
                      {"BOT", {kBotMarked}},
                      {"run", {}}},
                     {{1}, {2}},
                     "markfail=1"},
        OwedMarkCase{"SkipWhoseMarkFailsOwesIt", "markfail=1,markfail=2",
                     {{"run", {}},
                      {"end", {kMarkLeft}},
                      {"SKIP", {kMarkNotWritten, kTapeFailed}},
                      {"run", {}}},
                     {{1}, {2}},
                     "markfail=1"},
        OwedMarkCase{"BotWhoseMarkFailsThenARunThatFailsItAgain", "markfail=1,markfail=2",
                     {{"run", {}},
                      {"end", {kMarkLeft}},
                      {"BOT", {kMarkNotWritten, kTapeFailed}},
                      {"RUN 2 Run2", {kTapeFailed}},
                      {"run", {}}},
                     {{1}, {2}},
                     "markfail=1,markfail=2"},
        OwedMarkCase{"BotWhoseMarkFailsThenRewindAndRun", "markfail=1,markfail=2",
                     {{"run", {}},
                      {"end", {kMarkLeft}},
                      {"BOT", {kMarkNotWritten, kTapeFailed}},
                      {"REW", {kMarkNotWritten, kAtBeginning, kTapeFailed}},
                      {"run", {kLastRunLost}}},
                     {{2}},
                     "markfail=1,markfail=2"},
        OwedMarkCase{"FailedBackAtTheBeginning", "markfail=1,markfail=2",
                     {{"run", {}},
                      {"BACK", {kMarkNotWritten, kAtBeginning, kTapeFailed}},
                      {"run", {run_lost(1)}}},
                     {{2}}}),
    [](const ::testing::TestParamInfo<OwedMarkCase>& info) { return info.param.name; });

// vek-usb ended by SIGHUP (its terminal closed) or SIGTERM during a run ends as END does: it says
// why, the run keeps its last partial record and its file mark on tape (or says that the mark is
// owed when the drive refuses it twice), and event_ring is removed.  The console shows the lines
// at the next line it serves itself.
struct EndSignalCase {
  const char* name;
  int sig;
  bool tape;
  const char* fault;                // the drive's faults
  std::vector<std::string> closing;  // what the console shows between the run line and the end
  bool marked = true;                // the tape run ends in a file mark
};

void PrintTo(const EndSignalCase& c, std::ostream* out) { *out << c.name; }

class EndSignal : public AcqRun, public ::testing::WithParamInterface<EndSignalCase> {};

TEST_P(EndSignal, EndsTheProgramAsEndDoesAndTheRunKeepsEveryWordTheBoardDelivered) {
  const EndSignalCase& c = GetParam();
  if (c.tape) {
    std::ofstream(path("tape.img"));
    start(":" + e2e::program("tests/sim/tape/libtapesim.so"),
          {{"VEK_TAPE_IMAGE", path("tape.img")}, {"VEK_TAPE_FAULT", c.fault}});
    at_console("LDAV fw");
    at_console("MOUN");
    at_console("TAPE ON");
    ASSERT_EQ(at_console("RUN 1 Signal").size(), 2u) << console_->output();
  } else {
    start();
    at_console("LDAV fw");
    at_console("FILA SIGR");
    ASSERT_EQ(at_console("RUN 1 Signal").size(), 3u) << console_->output();
  }
  // More than a record's worth delivered, so that the run ends in a partial record.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::error_code no_file;
  while (fs::file_size(path("board-dump"), no_file) <= 40000 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  acq_->send_signal(c.sig);
  EXPECT_EQ(acq_->wait_exit(20s), 128 + c.sig) << acq_->output();

  const std::string why = c.sig == SIGHUP ? " ** vek-usb ends on SIGHUP (its terminal closed)"
                                          : " ** vek-usb ends on SIGTERM";
  std::vector<std::string> expected = {why, " ** RUN     1  Signal"};
  expected.insert(expected.end(), c.closing.begin(), c.closing.end());
  expected.push_back(" VEK - Terminando ...");
  EXPECT_EQ(at_console("NOOP"), expected) << "the console, at a line it serves itself";
  EXPECT_EQ(e2e::occurrences(acq_->output(), why), 1) << acq_->output();
  EXPECT_EQ(shmget(ftok((e2e::vek_home() + "vekshm").c_str(), 'S'), 0, 0), -1)
      << "event_ring is removed, as at END";

  const auto words = data_words(traced_reads(path("board-trace"), path("board-dump")));
  ASSERT_GT(words.size(), 16384u) << "too few data for a full record";
  EXPECT_NE(words.size() % 16384, 0u) << "the run should end in a partial record";
  if (c.tape) {
    Bytes expected_tape;
    put_tape_run(expected_tape, 1, "Signal", records_of(words));
    if (c.marked) put_mark(expected_tape);
    EXPECT_EQ(file_bytes(path("tape.img")), expected_tape);
  } else {
    EXPECT_EQ(file_bytes(path("SIGR1.fil")), framed(records_of(words)));
  }
  console_->type("END\n\n\n");
  EXPECT_NE(console_->wait_exit(20s), -1) << console_->output();
}

INSTANTIATE_TEST_SUITE_P(
    AcqRun, EndSignal,
    ::testing::Values(EndSignalCase{"HangupDuringADiskRun", SIGHUP, false, "", {}},
                      EndSignalCase{"TermDuringADiskRun", SIGTERM, false, "", {}},
                      EndSignalCase{"TermDuringATapeRun", SIGTERM, true, "", {}},
                      // The mark fails at the run's end and again at the program's end: it is
                      // owed and said, and the tape ends behind the run's last record.
                      EndSignalCase{"TermDuringATapeRunWhoseMarkFails",
                                    SIGTERM,
                                    true,
                                    "markfail=1,markfail=2",
                                    {" Tape Error = 255", kMarkLeft},
                                    false}),
    [](const ::testing::TestParamInfo<EndSignalCase>& info) { return info.param.name; });

// A timed run paused past its limit: the check says nothing while the run is paused, and the
// first pass after CONT stops the run.  The event file holds every block the board delivered.
TEST_F(AcqRun, ATimedRunPausedPastItsLimitStopsByItselfAtCont) {
  start();
  at_console("LDAV fw");
  at_console("FILA PAUS");
  EXPECT_TRUE(at_console("DELS 4").empty());
  const auto started = at_console("RUN 2 Paused");
  ASSERT_EQ(started.size(), 3u) << console_->output();
  const int run_start = seconds_of(started[2].substr(12));
  const auto paused = at_console("PAUS");
  ASSERT_EQ(paused.size(), 1u) << console_->output();

  // Until the limit has passed by 3 s, by the clock the run's start was read from.
  const auto day_clock = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  };
  while ((day_clock() - run_start + 86400) % 86400 < 7) std::this_thread::sleep_for(100ms);
  // The pass that takes this STAT has checked the limit first.
  const auto stat = at_console("STAT");
  EXPECT_EQ(stat.size(), 5u) << "the status lines alone";
  ASSERT_GE(stat.size(), 5u) << console_->output();
  EXPECT_TRUE(std::regex_match(stat[stat.size() - 5],
                               std::regex(R"( \d\d:\d\d:\d\d Hs   Run    2 - Paused)")))
      << stat[stat.size() - 5];
  EXPECT_EQ(stat[stat.size() - 4], "  PARADA:                -EH: prg:fw.ihx");
  EXPECT_EQ(e2e::occurrences(acq_->output(), "\a\a\a"), 0) << "no run-end bells while paused";

  // The automatic STOP's lines follow CONT's in messhm, shown with CONT's answer or the next.
  auto shown = at_console("CONT");
  ASSERT_TRUE(acq_->wait_output("    STOP: ", 15s)) << "the run stops by itself after CONT";
  const auto next = at_console("STAT");
  shown.insert(shown.end(), next.begin(), next.end());
  ASSERT_GE(shown.size(), 4u) << console_->output();
  EXPECT_TRUE(std::regex_match(shown[0], std::regex(R"(    CONT: \d\d:\d\d:\d\d)"))) << shown[0];
  EXPECT_EQ(shown[1], "  ") << "the blank message posted at the expiry";
  EXPECT_TRUE(std::regex_match(shown[2], std::regex(R"(    STOP: \d\d:\d\d:\d\d)"))) << shown[2];
  EXPECT_EQ(shown[3], " ** RUN     2  Paused");
  EXPECT_EQ(e2e::occurrences(console_->output(), "Ignorado"), 0) << console_->output();
  EXPECT_EQ(e2e::occurrences(acq_->output(), "\a\a\a"), 1);
  end_session();

  const auto words = data_words(traced_reads(path("board-trace"), path("board-dump")));
  EXPECT_EQ(file_bytes(path("PAUS2.fil")), framed(records_of(words)));
}

// The rate STAT shows is the board's: with a block every 2 ms on a fixed schedule, the bytes
// the board delivered between two moments of the run (its dump's growth) over the time between
// them.  STATs typed all through the run, at moments that fall anywhere within a second, do not
// move the measurement; each STAT from the first renewal on (11 s after the run's first whole
// second), and STOP's, shows the rate of the last 11 s.
TEST_F(AcqRun, TheRateIsTheBoardsRateWhateverCommandsComeDuringTheRun) {
  start("", {{"FX2BOARD_PACE_US", "2000"}});
  at_console("LDAV fw");
  ASSERT_EQ(at_console("RUN 1 Rate").size(), 1u) << console_->output();
  using Clock = std::chrono::steady_clock;
  const auto dump_size = [&] { return static_cast<double>(fs::file_size(path("board-dump"))); };
  const Clock::time_point t0 = Clock::now();
  const double d0 = dump_size();

  static const std::regex rate_line(R"(  Rate: +(\d+\.\d\d)kB/s)");
  std::vector<std::pair<double, double>> shown;  // seconds into the run when typed, bytes/s
  const auto shown_rate = [&](const std::string& command, double at) {
    const auto lines = at_console(command);
    std::smatch m;
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return std::regex_match(l, m, rate_line);
    });
    ASSERT_NE(it, lines.end()) << console_->output();
    shown.push_back({at, 1000.0 * std::stod(m[1])});
  };
  const auto seconds_in = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  // The operator's pauses before each command, so that the commands come at any moment of a
  // second rather than in step with the console's once-a-second look.
  const std::chrono::milliseconds typing[] = {350ms, 800ms, 100ms, 600ms};
  for (std::size_t i = 0; seconds_in() < 22.0; ++i) {
    std::this_thread::sleep_for(typing[i % std::size(typing)]);
    shown_rate("STAT", seconds_in());
  }
  const double board = (dump_size() - d0) / seconds_in();
  shown_rate("STOP", seconds_in());
  int checked = 0;
  for (const auto& [at, rate] : shown) {
    if (at < 14.0) continue;
    EXPECT_NEAR(rate, board, 0.1 * board) << "typed " << at << " s into the run";
    ++checked;
  }
  EXPECT_GE(checked, 3) << "commands typed from 14 s on";
  end_session();
}

// A file mark is owed by the tape it was owed on.  Tape A gets runs 1 and 2; run 2's mark fails
// at STOP and again at DISM, and tape A leaves the drive.  Another tape then goes in: nothing is
// written or said on tape A's account, however tape B is moved and written; when tape A is back,
// BOT finds its last run without a mark and writes it, as the DISM line promised.  Every image is
// read back with the test's own reader and compared with the runs built from the board's blocks.
class AnotherTape : public AcqRun {
 protected:
  // Runs 1 and 2 on tape A, then DISM; returns A's records, which end in run 2 without a mark.
  std::vector<tape::Record> owe_a_mark_and_dismount() {
    std::ofstream(path("tape.img"));
    start(":" + e2e::program("tests/sim/tape/libtapesim.so"),
          {{"VEK_TAPE_IMAGE", path("tape.img")}, {"VEK_TAPE_FAULT", "markfail=2,markfail=3"}});
    at_console("LDAV fw");
    EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
    at_console("TAPE ON");
    run(1);
    run(2);
    EXPECT_EQ(e2e::occurrences(console_->output(), " Tape Error = 255\n"), 1) << "run 2's mark";
    EXPECT_EQ(at_console("DISM"), (std::vector<std::string>{kMarkLeft, kTapeFailed}));
    Bytes a;
    put_tape_run(a, 1, "Run1", run_records(1));
    put_mark(a);
    put_tape_run(a, 2, "Run2", run_records(2));
    EXPECT_EQ(file_bytes(path("tape.img")), a) << "tape A: run 2 has no mark";
    fs::rename(path("tape.img"), path("tapeA.img"));
    return tape::read_image(path("tapeA.img"));
  }

  // RUN n titled "Run<n>" and its STOP; the RUN answers its run line and "Inicio", nothing about
  // another run.
  void run(int n) { run_and_stop(n, "Run" + std::to_string(n)); }

  // The records of the n-th run of this vek-usb (its n-th start of the board).
  std::vector<std::vector<uint16_t>> run_records(int n) {
    return records_of(data_words(traced_reads(path("board-trace"), path("board-dump")), n));
  }

  // Tape B leaves the drive and tape A comes back: BOT writes the mark that run 2 lacks.
  void tape_a_back() {
    EXPECT_TRUE(at_console("DISM").empty());
    fs::rename(path("tape.img"), path("tapeB.img"));
    fs::rename(path("tapeA.img"), path("tape.img"));
    EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
    EXPECT_EQ(at_console("BOT"), std::vector<std::string>{kBotMarked});
    end_session();
    Bytes a;
    put_tape_run(a, 1, "Run1", run_records(1));
    put_mark(a);
    put_tape_run(a, 2, "Run2", run_records(2));
    put_mark(a);
    EXPECT_EQ(file_bytes(path("tape.img")), a) << "tape A with both marks";
  }
};

// A run_header of run n, as a tape record.
tape::Record header_record(int n) {
  Bytes header;
  put_tape_run(header, n, "B" + std::to_string(n), {});
  return {false, Bytes(header.begin() + 4, header.end())};
}

// The first file of tape B ends where run 2 ended on tape A: run 101's header and as many records
// as make the file and its mark as long as tape A's records.
std::vector<tape::Record> file_ending_where_a_ended(std::size_t a_records) {
  std::vector<tape::Record> file = {header_record(101)};
  for (unsigned i = 0; file.size() + 1 < a_records; ++i) file.push_back(tape::block(32768, i));
  file.push_back(tape::mark());
  return file;
}

TEST_F(AnotherTape, SkipsPassItsFilesAndWriteNothing) {
  const auto a = owe_a_mark_and_dismount();
  std::vector<tape::Record> b = file_ending_where_a_ended(a.size());
  for (int n : {102, 103}) {
    b.push_back(header_record(n));
    b.push_back(tape::block(32768, static_cast<unsigned>(n)));
    b.push_back(tape::mark());
  }
  tape::write_image(path("tape.img"), b);
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(at_console("SKIP").empty()) << "SKIP " << i + 1;
  EXPECT_EQ(tape::read_image(path("tape.img")), b) << "tape B as it went in";
  tape_a_back();
}

TEST_F(AnotherTape, BotAndARunAddTheRunAsAFileOfItsOwn) {
  const auto a = owe_a_mark_and_dismount();
  const std::vector<tape::Record> b = file_ending_where_a_ended(a.size());
  tape::write_image(path("tape.img"), b);
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
  EXPECT_TRUE(at_console("BOT").empty());
  EXPECT_TRUE(at_console("TAPE ON").empty());
  run(3);
  Bytes expected = tape::encode(b);
  put_tape_run(expected, 3, "Run3", run_records(3));
  put_mark(expected);
  EXPECT_EQ(file_bytes(path("tape.img")), expected) << "tape B and run 3, no empty file";
  tape_a_back();
}

TEST_F(AnotherTape, ARunOnABlankTapeNamesNoRunLost) {
  owe_a_mark_and_dismount();
  std::ofstream(path("tape.img"));
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
  EXPECT_TRUE(at_console("TAPE ON").empty());
  run(3);
  Bytes expected;
  put_tape_run(expected, 3, "Run3", run_records(3));
  put_mark(expected);
  EXPECT_EQ(file_bytes(path("tape.img")), expected);
  tape_a_back();
}

// A run goes whole to one medium, the one that the last of FILA (with a root: the disk), MOUN and
// TAPE ON chose, and STAT before the RUN names it.  Every tape run is a file of its own (read back
// file by file), and every disk run is its event file and writes nothing on the tape.  Standard
// input is a file here, so that a header written on a descriptor no MOUN opened would show.
class OneMedium : public AcqRun {
 protected:
  // STAT's output line names the medium: "TAPE", or the root or event file of the disk.
  std::string stat_medium() {
    static const std::regex output(R"(  FILA: (.{12}) Recs\..*)");
    for (const auto& l : at_console("STAT")) {
      std::smatch m;
      if (std::regex_match(l, m, output)) return m[1].str().substr(0, m[1].str().find(' '));
    }
    ADD_FAILURE() << "no output line in " << console_->output();
    return "";
  }
  void start_with_tape() {
    acq_input_ = path("vek-usb-input");
    std::ofstream{acq_input_};
    std::ofstream(path("tape.img"));
    start(":" + e2e::program("tests/sim/tape/libtapesim.so"),
          {{"VEK_TAPE_IMAGE", path("tape.img")}});
    at_console("LDAV fw");
  }
  // The n-th run's records (its n-th start of the board).
  std::vector<std::vector<uint16_t>> run_records(int n) {
    return records_of(data_words(traced_reads(path("board-trace"), path("board-dump")), n));
  }
  // The tape, file by file: each the runs given, with their titles.
  void expect_tape(const std::vector<std::pair<int, std::string>>& runs) {
    std::vector<std::vector<tape::Record>> files(1);
    for (const tape::Record& r : tape::read_image(path("tape.img"))) {
      if (r.mark) {
        files.emplace_back();
      } else {
        files.back().push_back(r);
      }
    }
    EXPECT_TRUE(files.back().empty()) << "the last run has no file mark";
    files.pop_back();
    ASSERT_EQ(files.size(), runs.size());
    for (std::size_t f = 0; f < runs.size(); ++f) {
      Bytes expected;
      put_tape_run(expected, runs[f].first, runs[f].second, run_records(runs[f].first));
      EXPECT_TRUE(tape::encode(files[f]) == expected) << "tape file " << f << " is not run "
                                                      << runs[f].first;
    }
  }
};

TEST_F(OneMedium, TheLastOfFilaMounAndTapeOnChoosesTheMediumOfTheWholeRun) {
  start_with_tape();
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
  EXPECT_TRUE(at_console("TAPE ON").empty());
  EXPECT_EQ(stat_medium(), "TAPE");
  run_and_stop(1, "One");
  EXPECT_TRUE(at_console("FILA DSK").empty());
  EXPECT_EQ(stat_medium(), "DSK");
  run_and_stop(2, "Two", "DSK2.fil");
  EXPECT_TRUE(at_console("MOUN").empty());
  EXPECT_TRUE(at_console("TAPE ON").empty());
  EXPECT_EQ(stat_medium(), "TAPE");
  run_and_stop(3, "Three");
  EXPECT_TRUE(at_console("FILA").empty());
  EXPECT_TRUE(at_console("MOUN").empty());
  EXPECT_TRUE(at_console("TAPE ON").empty());
  EXPECT_EQ(stat_medium(), "TAPE");
  run_and_stop(4, "Four");
  EXPECT_TRUE(at_console("FILA DSK").empty());
  EXPECT_TRUE(at_console("MOUN").empty());
  EXPECT_EQ(stat_medium(), "TAPE");
  run_and_stop(5, "Five");
  end_session();

  expect_tape({{1, "One"}, {3, "Three"}, {4, "Four"}, {5, "Five"}});
  EXPECT_EQ(file_bytes(path("DSK2.fil")), framed(run_records(2)));
  for (const char* name : {"DSK3.fil", "DSK4.fil", "DSK5.fil"})
    EXPECT_FALSE(fs::exists(path(name))) << name;
  EXPECT_TRUE(file_bytes(acq_input_).empty());
}

// MOUN chooses the tape and leaves the output as it was: in a vek-usb just started, whose output is
// off, the run after MOUN alone records nothing, as STAT says; TAPE ON turns the output on.
TEST_F(OneMedium, MounAloneLeavesTheOutputOffInANewVekUsb) {
  start_with_tape();
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
  const auto stat = at_console("STAT");
  EXPECT_TRUE(std::any_of(stat.begin(), stat.end(), [](const std::string& l) {
    return l.rfind("  FILA DESLIGADO ", 0) == 0;
  })) << console_->output();
  const auto started = at_console("RUN 1 One");
  at_console("STOP");
  ASSERT_EQ(started.size(), 1u) << console_->output();  // no run line: nothing is recorded
  EXPECT_TRUE(std::regex_match(started[0], std::regex(R"(    Inicio: \d\d:\d\d:\d\d)")));
  EXPECT_TRUE(at_console("TAPE ON").empty());
  EXPECT_EQ(stat_medium(), "TAPE");
  run_and_stop(2, "Two");
  end_session();

  expect_tape({{2, "Two"}});
  EXPECT_TRUE(file_bytes(acq_input_).empty());
}

TEST_F(OneMedium, ADiskRootThatReadsTapeIsADiskRoot) {
  start_with_tape();
  EXPECT_TRUE(at_console("FILA TAPE").empty());
  run_and_stop(1, "One", "TAPE1.fil");  // no tape mounted
  EXPECT_TRUE(file_bytes(acq_input_).empty()) << "a run_header on standard input";
  EXPECT_EQ(at_console("MOUN"), std::vector<std::string>{kAtBeginning});
  EXPECT_TRUE(at_console("FILA TAPE").empty());
  run_and_stop(2, "Two", "TAPE2.fil");
  EXPECT_TRUE(at_console("TAPE ON").empty());
  run_and_stop(3, "Three");
  end_session();

  EXPECT_EQ(file_bytes(path("TAPE1.fil")), framed(run_records(1)));
  EXPECT_EQ(file_bytes(path("TAPE2.fil")), framed(run_records(2)));
  expect_tape({{3, "Three"}});
  EXPECT_TRUE(file_bytes(acq_input_).empty());
  EXPECT_EQ(settled(*acq_).find(" Tape Error"), std::string::npos) << acq_->output();
}

}  // namespace

// End-to-end tests of the event ring across a restart of vek-usb, and of the key files that the
// programs start from.
//
// The real vekmgr, vek-usb (with the board simulator preloaded) and vekhist run over the channels
// of the test installation.  The board delivers a stream that the test writes: events of the
// simulator's own shape (header 0x8001, four values, end word), cut into blocks of 255 words, so
// that every block boundary splits an event.  What the histograms must hold comes from
// make_demo_histograms summary, which decodes the boards' dumps on its own, in delivery order.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/tools/board_trace.h"

namespace {

using namespace std::chrono_literals;
using e2e::Process;

const std::string kHome = e2e::vek_home();
constexpr char kPrompt[] = "VEK->";
constexpr int kBlockWords = 255;  // data words of a block of 512 bytes
constexpr int kDrainWords = 127;  // data words of each of the two reads of 256 bytes at RUN
constexpr int kRingSlots = 15;

std::string read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Events as the simulator's generator makes them with 4 parameters: 0x8001, then the value of
// parameter p, (p - 1) x 1024 + u1 + u2 with u1 and u2 in 0..511, then 0xFFFF.  The words are
// cut so that the board delivers the two reads of 256 bytes of the drain at RUN and then blocks
// full blocks, and nothing more.
std::vector<uint16_t> stream_of_blocks(int blocks, uint32_t seed) {
  std::vector<uint16_t> words;
  const std::size_t size = 2 * kDrainWords + static_cast<std::size_t>(blocks) * kBlockWords;
  uint32_t x = seed;
  auto uniform = [&x] {
    x = x * 1103515245u + 12345u;
    return static_cast<int>((x >> 16) % 512);
  };
  while (words.size() < size) {
    words.push_back(0x8001);
    for (int p = 1; p <= 4; ++p) {
      words.push_back(static_cast<uint16_t>((p - 1) * 1024 + uniform() + uniform()));
    }
    words.push_back(0xFFFF);
  }
  words.resize(size);
  return words;
}

void write_words(const std::string& path, const std::vector<uint16_t>& words) {
  std::ofstream file(path, std::ios::binary);
  for (uint16_t w : words) {
    const char bytes[2] = {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
    file.write(bytes, 2);
  }
}

bool wait_stopped(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

class RingRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::purge_channels();
    dir_ = e2e::scratch_dir("ring_restart");
    Process make(e2e::program("tests/tools/make_demo_histograms"), {{"make", "demo"}, {}, dir_});
    ASSERT_EQ(make.wait_exit(30s), 0) << make.error();
    std::ofstream(dir_ + "/demo.ihx") << e2e::board_program_hex();
  }

  void TearDown() override {
    console_.reset();
    acq_.reset();
    scan_.reset();
    if (ring_ != nullptr) shmdt(ring_);
    e2e::purge_channels();
  }

  Process::Options in_dir() const {
    Process::Options options;
    options.cwd = dir_;
    return options;
  }

  // vek-usb on a board that delivers the words of <dir>/<name>.stream, with its dump and trace
  // in <name>.dump and <name>.trace.  With pace_ms above 0 the board's own generator (seed 42)
  // delivers a block every pace_ms milliseconds instead, without end.
  void start_acq(const std::string& name, int pace_ms = 0) {
    Process::Options options = in_dir();
    options.env["LD_PRELOAD"] = e2e::program("tests/sim/libfx2board.so");
    options.env["FX2BOARD_PARAMS"] = "4";
    if (pace_ms > 0) {
      options.env["FX2BOARD_SEED"] = "42";
      options.env["FX2BOARD_PACE_MS"] = std::to_string(pace_ms);
    } else {
      options.env["FX2BOARD_STREAM"] = dir_ + "/" + name + ".stream";
    }
    options.env["FX2BOARD_DUMP"] = dir_ + "/" + name + ".dump";
    options.env["FX2BOARD_TRACE"] = dir_ + "/" + name + ".trace";
    acq_ = std::make_unique<Process>(e2e::program("acquire/vek-usb"), options);
    ASSERT_TRUE(acq_->wait_output(" Type H for Help on Commands\n", 20s)) << acq_->output();
  }

  void start_all(int pace_ms = 0) {
    console_ = std::make_unique<Process>(e2e::program("console/vekmgr"), in_dir());
    ASSERT_TRUE(console_->wait_output(kPrompt, 20s)) << console_->output();
    prompts_ = 1;
    ASSERT_NO_FATAL_FAILURE(start_acq("first", pace_ms));
    scan_ = std::make_unique<Process>(e2e::program("scan/vekhist"), in_dir());
    ASSERT_TRUE(scan_->wait_output(" ipc: Opening Shared Memory...\n", 20s, 2)) << scan_->output();
    const int id = shmget(ftok((kHome + "vekshm").c_str(), 'S'), 0, 0);
    ASSERT_NE(id, -1);
    void* at = shmat(id, nullptr, SHM_RDONLY);
    ASSERT_NE(at, reinterpret_cast<void*>(-1));
    ring_ = static_cast<const char*>(at);
  }

  // Types one line at the console and waits for its next prompt.
  void type(const std::string& line) {
    console_->type(line + "\n");
    ASSERT_TRUE(console_->wait_output(kPrompt, 30s, ++prompts_))
        << "no prompt after \"" << line << "\":\n" << console_->output();
  }

  // The number of full slots of event_ring.
  int full_slots() const {
    int full = 0;
    for (int k = 0; k < kRingSlots; ++k) {
      int16_t flag = 0;
      std::memcpy(&flag, ring_ + 4 * k, sizeof flag);
      full += flag != 0;
    }
    return full;
  }

  // Waits until the board of <name> has delivered all its words (its dump is as long as its
  // stream) and, when full is 0 or more, the ring holds that many full slots; false after 30 s.
  bool wait_delivered(const std::string& name, int full = -1) const {
    const auto size = std::filesystem::file_size(dir_ + "/" + name + ".stream");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      std::error_code error;
      if (std::filesystem::file_size(dir_ + "/" + name + ".dump", error) == size &&
          (full < 0 || full_slots() == full)) {
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

  // STAT, then the blocks that vekhist's line shows as processed; -1 without the line.
  long scan_blocks() {
    const std::size_t from = console_->output().size();
    type("STAT");
    const std::string text = console_->output().substr(from);
    const std::size_t at = text.find("  Buffers: ");
    long blocks = -1;
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "  Buffers: %ld", &blocks) != 1) {
      return -1;
    }
    return blocks;
  }

  // Waits until the ring holds at least full full slots; false after 30 s.
  bool wait_full_slots(int full) const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (full_slots() < full) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Waits until vekhist has taken every full slot of the ring; false after 20 s.
  bool wait_ring_emptied() const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (full_slots() != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // HAC demo and run 1 of the first board's seven blocks, all taken by vekhist: the ring's
  // writer and vekhist's reader both stand at slot 7.
  void first_run_to_slot_7() {
    type("HAC demo");
    ASSERT_TRUE(scan_->wait_output("  Histogramming Acquisition Started...\n")) << scan_->output();
    type("LDAV demo");
    type("RUN 1");
    ASSERT_TRUE(wait_delivered("first")) << acq_->output();
    type("STOP");
    wait_ring_emptied();
    ASSERT_EQ(scan_blocks(), 7) << "the ring is not at slot 7:\n" << console_->output();
  }

  // RUN 20 of the second board's ten blocks while vekhist is held stopped, then vekhist goes on
  // and takes them all before STOP.
  void second_run_held() {
    scan_->send_signal(SIGSTOP);
    ASSERT_TRUE(wait_stopped(scan_->pid()));
    type("RUN 20");
    const bool delivered = wait_delivered("second", 10);
    scan_->send_signal(SIGCONT);
    ASSERT_TRUE(delivered) << "the second run's ten blocks did not all reach the ring\n"
                           << acq_->output();
    wait_ring_emptied();
    type("STOP");
  }

  std::string dir_;
  std::unique_ptr<Process> console_;
  std::unique_ptr<Process> acq_;
  std::unique_ptr<Process> scan_;
  const char* ring_ = nullptr;
  int prompts_ = 0;
};

// vek-usb is killed after a run that left vekhist waiting at slot 7, and a new vek-usb makes the
// next run while vekhist is held stopped: its ten blocks are all in the ring when vekhist goes
// on.  They must be decoded in the order the board delivered them, so the histograms agree
// half-word for half-word with the decode of both boards' blocks in delivery order.
TEST_F(RingRestart, AVekUsbStartedAgainGoesOnWhereTheRingsLastWriterStopped) {
  write_words(dir_ + "/first.stream", stream_of_blocks(7, 11));
  write_words(dir_ + "/second.stream", stream_of_blocks(10, 23));
  ASSERT_NO_FATAL_FAILURE(start_all());
  ASSERT_NO_FATAL_FAILURE(first_run_to_slot_7());

  acq_->send_signal(SIGKILL);
  ASSERT_EQ(acq_->wait_exit(), 128 + SIGKILL);
  ASSERT_NO_FATAL_FAILURE(start_acq("second"));
  type("LDAV demo");
  ASSERT_NO_FATAL_FAILURE(second_run_held());
  EXPECT_EQ(scan_blocks(), 17) << console_->output();
  type("HUP");
  ASSERT_TRUE(scan_->wait_output("  Updading Histograms on file...\n")) << scan_->output();

  // The two boards' records one after the other, as the blocks came.
  std::ofstream(dir_ + "/board.dump", std::ios::binary)
      << read_text(dir_ + "/first.dump") << read_text(dir_ + "/second.dump");
  std::ofstream(dir_ + "/board.trace")
      << read_text(dir_ + "/first.trace") << read_text(dir_ + "/second.trace");
  Process summary(e2e::program("tests/tools/make_demo_histograms"),
                  {{"summary", "demo", "board.dump", "board.trace"}, {}, dir_});
  EXPECT_EQ(summary.wait_exit(60s), 0) << summary.output() << summary.error();
  EXPECT_NE(summary.output().find(" board: 21 blocks delivered, 4 drained at RUN, 17 into the ring"),
            std::string::npos)
      << summary.output();
}

// vekhist and vek-usb are both killed after a run that left the ring's writer at slot 7; a new
// vek-usb goes on there, and a new vekhist, which starts at slot 0, must wait there too after its
// HAC.  It is held stopped while the next run's ten blocks fill slots 7 to 14, 0 and 1, and must
// then decode them in the order the board delivered them: the histograms agree half-word for
// half-word with what its HAC found (the first run's counts, written back from the segment the
// killed vekhist left) and the decode of the second board's blocks in delivery order.
TEST_F(RingRestart, AVekhistStartedAgainWaitsWhereTheWriterGoesOn) {
  write_words(dir_ + "/first.stream", stream_of_blocks(7, 31));
  write_words(dir_ + "/second.stream", stream_of_blocks(10, 47));
  ASSERT_NO_FATAL_FAILURE(start_all());
  ASSERT_NO_FATAL_FAILURE(first_run_to_slot_7());

  scan_->send_signal(SIGKILL);
  ASSERT_EQ(scan_->wait_exit(), 128 + SIGKILL);
  acq_->send_signal(SIGKILL);
  ASSERT_EQ(acq_->wait_exit(), 128 + SIGKILL);
  ASSERT_NO_FATAL_FAILURE(start_acq("second"));
  scan_ = std::make_unique<Process>(e2e::program("scan/vekhist"), in_dir());
  ASSERT_TRUE(scan_->wait_output(" ipc: Opening Shared Memory...\n", 20s, 2)) << scan_->output();
  type("HAC demo");
  ASSERT_TRUE(scan_->wait_output("  Histogramming Acquisition Started...\n")) << scan_->output();
  std::filesystem::copy_file(dir_ + "/demo.his", dir_ + "/before.his");
  type("LDAV demo");
  ASSERT_NO_FATAL_FAILURE(second_run_held());
  EXPECT_EQ(scan_blocks(), 10) << console_->output();
  type("HUP");
  ASSERT_TRUE(scan_->wait_output("  Updading Histograms on file...\n")) << scan_->output();

  Process summary(e2e::program("tests/tools/make_demo_histograms"),
                  {{"summary", "demo", "second.dump", "second.trace", "before.his"}, {}, dir_});
  EXPECT_EQ(summary.wait_exit(60s), 0) << summary.output() << summary.error();
  EXPECT_NE(summary.output().find(" board: 12 blocks delivered, 2 drained at RUN, 10 into the ring"),
            std::string::npos)
      << summary.output();
}

// The board's records (dump and trace) cut at each start command (R): part 0 holds what came
// before the first start, part n the trace lines from the n-th start up to the next one and the
// dump's words of the data reads among them.  A read of the data endpoint that returns more than
// 2 bytes dumps its (result - 2) / 2 words, unless it answers a scaler request (N), which is
// not dumped.
struct BoardPart {
  std::string trace;
  std::string dump;
  int data_reads = 0;
};

std::vector<BoardPart> board_parts(const std::string& dump_path, const std::string& trace_path) {
  const std::string dump = read_text(dump_path);
  std::vector<BoardPart> parts(1);
  std::istringstream trace(read_text(trace_path));
  std::size_t at = 0;
  bool scaler_reply_due = false;
  std::string line;
  while (std::getline(trace, line)) {
    const board_trace::Line traced = board_trace::parse(line);
    if (traced.kind == board_trace::Kind::start) parts.emplace_back();
    if (traced.kind == board_trace::Kind::scaler_request) scaler_reply_due = true;
    if (traced.kind == board_trace::Kind::data_read && traced.result > 0) {
      if (scaler_reply_due) {
        scaler_reply_due = false;
      } else if (traced.result > 2) {
        const std::size_t bytes = 2 * static_cast<std::size_t>((traced.result - 2) / 2);
        parts.back().dump += dump.substr(at, bytes);
        at += bytes;
        ++parts.back().data_reads;
      }
    }
    parts.back().trace += line + "\n";
  }
  return parts;
}

// The board's generator delivers a block every 300 ms.  Run 1 leaves vekhist and the ring's
// writer at one slot s, every block taken.  vekhist is held stopped across run 2, which leaves k
// blocks unread in slots s to s + k - 1, and across the start of run 3, whose RUN empties those
// slots (their blocks are dropped); run 3's blocks go on from slot s + k, and its block
// 15 - k + 1 comes round to slot s before vekhist goes on.  vekhist must take run 3's blocks in
// the order the board delivered them, so the histograms agree half-word for half-word with the
// decode of run 1's and run 3's blocks in delivery order.
TEST_F(RingRestart, BlocksOfARunAfterOneWhoseUnreadSlotsWereEmptiedAreReadInOrder) {
  ASSERT_NO_FATAL_FAILURE(start_all(300));
  type("HAC demo");
  ASSERT_TRUE(scan_->wait_output("  Histogramming Acquisition Started...\n")) << scan_->output();
  type("LDAV demo");
  type("RUN 1");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (board_parts(dir_ + "/first.dump", dir_ + "/first.trace").back().data_reads < 7) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << acq_->output();
    std::this_thread::sleep_for(5ms);
  }
  type("STOP");
  ASSERT_TRUE(wait_ring_emptied());
  const long first_run = scan_blocks();
  ASSERT_GT(first_run, 0) << console_->output();

  scan_->send_signal(SIGSTOP);
  ASSERT_TRUE(wait_stopped(scan_->pid()));
  type("RUN 2");
  const bool unread = wait_full_slots(5);
  type("STOP");
  ASSERT_TRUE(unread) << acq_->output();
  const int k = full_slots();
  // vekhist must go on before run 3 fills the ring, or a block would not reach it at all.
  ASSERT_GE(k, 3);
  type("RUN 3");
  const bool wrapped = wait_full_slots(kRingSlots - k + 1);
  scan_->send_signal(SIGCONT);
  ASSERT_TRUE(wrapped) << acq_->output();
  ASSERT_TRUE(wait_ring_emptied());
  type("STOP");
  ASSERT_TRUE(wait_ring_emptied());
  const long taken = scan_blocks();
  type("HUP");
  ASSERT_TRUE(scan_->wait_output("  Updading Histograms on file...\n")) << scan_->output();

  // Run 2's blocks were dropped: the board's records without them.
  const std::vector<BoardPart> parts = board_parts(dir_ + "/first.dump", dir_ + "/first.trace");
  ASSERT_EQ(parts.size(), 4u);
  std::ofstream(dir_ + "/board.dump", std::ios::binary) << parts[0].dump << parts[1].dump
                                                          << parts[3].dump;
  std::ofstream(dir_ + "/board.trace") << parts[0].trace << parts[1].trace << parts[3].trace;
  Process summary(e2e::program("tests/tools/make_demo_histograms"),
                  {{"summary", "demo", "board.dump", "board.trace"}, {}, dir_});
  EXPECT_EQ(summary.wait_exit(60s), 0) << summary.output() << summary.error();
  long passed = -1;
  const std::size_t at = summary.output().find(" board: ");
  if (at != std::string::npos) {
    std::sscanf(summary.output().c_str() + at, " board: %*d blocks delivered, %*d drained at RUN, %ld",
                &passed);
  }
  EXPECT_EQ(passed, taken) << "vekhist did not take every block of runs 1 and 3:\n"
                           << summary.output();
}

// Moves a key file of the test installation away for the life of the object, leaving in its
// place nothing or a FIFO; the file (its inode, which the keys are made from) comes back after.
class KeyFileAway {
 public:
  KeyFileAway(const std::string& name, bool fifo) : path_(kHome + name) {
    std::filesystem::rename(path_, path_ + ".away");
    if (fifo) made_fifo_ = mkfifo(path_.c_str(), 0660) == 0;
  }
  ~KeyFileAway() {
    std::error_code error;
    std::filesystem::remove(path_, error);
    std::filesystem::rename(path_ + ".away", path_, error);
  }
  KeyFileAway(const KeyFileAway&) = delete;
  KeyFileAway& operator=(const KeyFileAway&) = delete;
  bool made_fifo() const { return made_fifo_; }

 private:
  std::string path_;
  bool made_fifo_ = false;
};

struct KeyCase {
  std::string program;   // its path in the build tree
  std::string name;      // as it names itself
  std::string key_file;  // the one taken away
};

// Runs the program with its standard input closed; its status (-1 when it had not ended within
// 10 s) and its whole output.
std::pair<int, std::string> run_without(const KeyCase& c) {
  Process::Options options;
  options.cwd = e2e::scratch_dir("ring_restart_keys");
  options.env["LD_PRELOAD"] = e2e::program("tests/sim/libfx2board.so");
  Process p(e2e::program(c.program), options);
  p.close_input();
  const int status = p.wait_exit(10s);
  return {status, p.output()};
}

// A worker started without the key file of a channel it opens names it, as the console does,
// and ends at once; it does not send the operator to start a program.
TEST_F(RingRestart, AWorkerWithoutAKeyFileNamesIt) {
  const KeyCase cases[] = {
      {"scan/vekhist", "vekhist", "vekshm"},
      {"scan/vekhist", "vekhist", "messhm"},
      {"acquire/vek-usb", "vek-usb", "messhm"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name + " without " + c.key_file);
    std::pair<int, std::string> result;
    {
      KeyFileAway away(c.key_file, false);
      result = run_without(c);
    }
    EXPECT_EQ(result.first, 1);
    EXPECT_EQ(result.second,
              " " + c.name + ": key file " + kHome + c.key_file + ": No such file or directory\n");
  }
}

// A key file made a FIFO: every program and tool that starts from it refuses it at once with a
// line that names it, instead of waiting in its open for a writer that never comes.
TEST_F(RingRestart, AKeyFileThatIsAFifoIsRefusedAtOnce) {
  const KeyCase cases[] = {
      {"scan/vekhist", "vekhist", "scanshm"},    {"console/segpurge", "segpurge", "scanshm"},
      {"scan/vekhist", "vekhist", "vekshm"},     {"acquire/vek-usb", "vek-usb", "vekshm"},
      {"console/vekmgr", "vekmgr", "messhm"},    {"console/qpurge", "qpurge", "messhm"},
      {"console/segpurge", "segpurge", "vekshm"}, {"scan/vekhist", "vekhist", "messhm"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name + " with " + c.key_file + " a FIFO");
    std::pair<int, std::string> result;
    {
      KeyFileAway fifo(c.key_file, true);
      ASSERT_TRUE(fifo.made_fifo());
      result = run_without(c);
    }
    EXPECT_EQ(result.first, 1);
    const std::string line = " " + c.name + ": key file " + kHome + c.key_file + ": not a plain file\n";
    EXPECT_NE(result.second.find(line), std::string::npos) << result.second;
  }
}

}  // namespace

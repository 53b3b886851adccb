// End-to-end tests of the scan program: the real vekmgr and vekhist over the channels of the test
// installation, a worker double serving acq_member, and the test itself writing event blocks
// into event_ring the way the acquisition program does (data first, then the slot header); and
// ZERO during a run of the whole chain on the simulated board.
//
// The histogram files are made by the fixture maker; what the histograms must hold after the
// blocks is worked out here from the event list and the program's description, independently of
// the scan program.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ipctool.h"
#include "tests/e2e/board_session.h"
#include "tests/e2e/harness.h"
#include "tests/tools/scanfixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::Process;
using fixture::byte_param;

const std::string kHome = e2e::vek_home();
const std::string kPrompt = "VEK->";

// Op codes of the compiled program.
constexpr int16_t kAxis1 = 24;
constexpr int16_t kIncHw = 26;
constexpr int16_t kIncFw = 27;
constexpr int16_t kEndev = 32;
constexpr int16_t kEnd = 16;

constexpr int kImageHalfWords = 8192;  // header word 5 = 1
constexpr int kHist1 = 1000;           // 16-bit, parameter 1, 256 channels
constexpr int kHist2 = 2000;           // 32-bit, parameter 2, 128 channels

struct Event {
  int p1;  // -1: absent
  int p2;
};

std::vector<int16_t> original_image() {
  std::vector<int16_t> image(kImageHalfWords);
  for (int k = 1; k <= kImageHalfWords; ++k) image[k - 1] = static_cast<int16_t>(k % 500);
  return image;
}

void add_fw(std::vector<int16_t>& image, int k) {
  uint32_t v = static_cast<uint16_t>(image[2 * k - 2]) |
               uint32_t{static_cast<uint16_t>(image[2 * k - 1])} << 16;
  ++v;
  image[2 * k - 2] = static_cast<int16_t>(v & 0xFFFF);
  image[2 * k - 1] = static_cast<int16_t>(v >> 16);
}

// The image after the events: the hit counters of parameters 1 and 2 in full words 1 and 2, a
// channel of the first histogram for p1 below 256, one of the second for p2 below 128.
void histogram(std::vector<int16_t>& image, const std::vector<Event>& events) {
  for (const Event& e : events) {
    if (e.p1 >= 0) add_fw(image, 1);
    if (e.p2 >= 0) add_fw(image, 2);
    if (e.p1 >= 0 && e.p1 < 256) image[kHist1 + e.p1] = static_cast<int16_t>(image[kHist1 + e.p1] + 1);
    if (e.p2 >= 0 && e.p2 < 128) add_fw(image, kHist2 / 2 + e.p2 + 1);
  }
}

std::vector<Event> make_events(int count, int seed) {
  std::vector<Event> events;
  uint32_t x = static_cast<uint32_t>(seed);
  for (int i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    int p1 = static_cast<int>((x >> 8) % 300) - 20;  // some absent, some beyond 255
    x = x * 1103515245u + 12345u;
    int p2 = static_cast<int>((x >> 8) % 150) - 10;
    events.push_back({p1 < 0 ? -1 : p1, p2 < 0 ? -1 : p2});
  }
  return events;
}

// The event_stream words of the events: a header and a value per present parameter, the end
// word.
std::vector<int16_t> stream_of(const std::vector<Event>& events) {
  std::vector<int16_t> words;
  for (const Event& e : events) {
    if (e.p1 >= 0) words.insert(words.end(), {static_cast<int16_t>(0x8001), static_cast<int16_t>(e.p1)});
    if (e.p2 >= 0) words.insert(words.end(), {static_cast<int16_t>(0x8002), static_cast<int16_t>(e.p2)});
    if (e.p1 < 0 && e.p2 < 0) words.push_back(static_cast<int16_t>(0x8003));
    words.push_back(-1);
  }
  return words;
}

// The stream of the events in blocks of at most max_words that hold whole events only.
std::vector<std::vector<int16_t>> whole_event_blocks(const std::vector<Event>& events,
                                                     std::size_t max_words) {
  std::vector<std::vector<int16_t>> blocks(1);
  for (const Event& e : events) {
    std::vector<int16_t> words = stream_of({e});
    if (blocks.back().size() + words.size() > max_words) blocks.emplace_back();
    blocks.back().insert(blocks.back().end(), words.begin(), words.end());
  }
  return blocks;
}

// The words cut into blocks of block_words, whatever they hold.
std::vector<std::vector<int16_t>> cut(const std::vector<int16_t>& words, std::size_t block_words) {
  std::vector<std::vector<int16_t>> blocks;
  for (std::size_t at = 0; at < words.size(); at += block_words) {
    blocks.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(at),
                        words.begin() + static_cast<std::ptrdiff_t>(std::min(words.size(), at + block_words)));
  }
  return blocks;
}

// The events' stream as blocks for the ring: first a block that only ends an event (the decoder
// skips to the first end word after HAC), then the stream, with one more event left open, cut
// into 8 blocks, so that events run across the blocks.
std::vector<std::vector<int16_t>> blocks_across(const std::vector<Event>& events) {
  std::vector<int16_t> words = {-1};
  std::vector<int16_t> stream = stream_of(events);
  words.insert(words.end(), stream.begin(), stream.end());
  words.insert(words.end(), {static_cast<int16_t>(0x8001), 5});
  std::vector<std::vector<int16_t>> blocks = {{-1}};
  for (auto& block : cut(words, (words.size() + 7) / 8)) blocks.push_back(block);
  return blocks;
}

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

int histogram_segment() { return shmget(ftok((kHome + "scanshm").c_str(), 'Y'), 0, 0); }

// The half-words as a file holds them, little-endian, with no padding to whole records.
std::vector<std::byte> raw_bytes(const std::vector<int16_t>& half_words) {
  std::vector<std::byte> bytes(2 * half_words.size());
  std::memcpy(bytes.data(), half_words.data(), bytes.size());
  return bytes;
}

// The value of scan_member (member 1 of the semaphore set), -1 when there is no set.
int scan_member_value() {
  int id = semget(ftok(kHome.c_str(), 's'), 0, 0);
  return id == -1 ? -1 : semctl(id, 1, GETVAL);
}

// True once the process is stopped (state T in /proc), waiting up to 10 s.
bool wait_stopped(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// The STAT line of the scan program as its description builds it.
std::string stat_line(int blocks, int events, int rejected) {
  char text[128];
  std::snprintf(text, sizeof text, "  Buffers: %6d - %8dk Processed,   %8d Rejected.", blocks,
                events / 1000, rejected);
  return text;
}

class ScanSession : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::purge_channels();
    dir = e2e::scratch_dir(std::string("scan_") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fixture::MilFile mil;
    mil.header.word(1) = 3;  // parameters per event (parameter 3 marks an empty event)
    mil.header.word(5) = 1;
    mil.program = {kAxis1, 20, 0, byte_param(1), 0, 256, kIncHw, 0, kHist1, 0,
                   kAxis1, 20, 0, byte_param(2), 0, 128, kIncFw, 0, kHist2, 0,
                   kEndev, 0, kEnd};
    fixture::write_mil_file(dir + "/run7.mil", mil);
    fixture::write_his_file(dir + "/run7.his", original_image());
    fixture::DrrHistogram h10;
    h10.id = 10;
    h10.highest[0] = 255;
    h10.offset = kHist1;
    fixture::write_drr_file(dir + "/run7.drr", {h10});
  }

  void TearDown() override {
    console.reset();
    acq.reset();
    scan.reset();
    if (ring != nullptr) shmdt(ring);
    e2e::purge_channels();
  }

  // The console, event_ring (as the acquisition program makes it), the acquisition double and
  // the scan program, each waited for.
  void start() {
    Process::Options options;
    options.cwd = dir;
    console = std::make_unique<Process>(e2e::program("console/vekmgr"), options);
    ASSERT_TRUE(console->wait_output(kPrompt, 10s)) << console->output();
    prompts = 1;
    int32_t ring_id = -1;
    ring = static_cast<char*>(createshm_(ring_id, (kHome + "vekshm").c_str()));
    ASSERT_NE(ring, nullptr);
    acq = std::make_unique<Process>(e2e::program("tests/tools/worker_double"),
                                    Process::Options{{"0", dir + "/acq.rec", "A"}, {}, dir});
    ASSERT_TRUE(acq->wait_output("ready\n")) << acq->error();
    scan = std::make_unique<Process>(e2e::program("scan/vekhist"), options);
    ASSERT_TRUE(scan->wait_output(" ipc: Opening Shared Memory...\n", 10s, 2))
        << scan->output() << scan->error();
  }

  // Types one line at the console and waits for its next prompt.
  void type(const std::string& line) {
    console->type(line + "\n");
    ++prompts;
    ASSERT_TRUE(console->wait_output(kPrompt, 20s, prompts))
        << "no prompt after \"" << line << "\":\n" << console->output();
  }

  // Puts the blocks into the ring slot after slot from slot, each as soon as the reader has
  // emptied its slot, then waits until every slot is empty.  The reader looks at the slots in
  // turn and may pass an empty one just before it is filled, so blocks in flight together can be
  // taken out of order: blocks that split an event go one at a time (one_by_one).
  void put_blocks(const std::vector<std::vector<int16_t>>& blocks, int& slot, bool one_by_one,
                  bool keeps_word = true) {
    for (const auto& block : blocks) {
      EXPECT_TRUE(wait_slot_empty(slot));
      store_block(slot, block, keeps_word);
      if (one_by_one) {
        EXPECT_TRUE(wait_slot_empty(slot));
      }
      slot = (slot + 1) % 15;
    }
    for (int k = 0; k < 15; ++k) EXPECT_TRUE(wait_slot_empty(k));
  }

  // Fills slot as vek-usb's ring writer does: the block's data, then its next slot in the
  // writer's word past the slots' data areas (the tag 0x5257 in the high half, the slot in the
  // low half), then the header.  A writer that keeps the ring's protocol but not the writer's
  // word (keeps_word false) never stores it.
  void store_block(int slot, const std::vector<int16_t>& block, bool keeps_word = true) {
    std::memcpy(ring + 64 + 8188 * slot, block.data(), block.size() * 2);
    if (keeps_word) {
      const int32_t next = 0x5257 << 16 | (slot + 1) % 15;
      std::memcpy(ring + 122884, &next, sizeof next);
    }
    int16_t header[2] = {1, static_cast<int16_t>(block.size())};
    std::memcpy(ring + 4 * slot, header, sizeof header);
  }

  bool wait_slot_empty(int slot) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      int16_t full = 0;
      std::memcpy(&full, ring + 4 * slot, sizeof full);
      if (full == 0) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

  // Answers the two questions of END; update y or n.
  void end(char update) {
    console->type("END\n");
    ASSERT_TRUE(console->wait_output("[y]", 10s));
    console->type("y\n");
    ASSERT_TRUE(console->wait_output("[n]", 10s));
    console->type(std::string(1, update) + "\n");
    EXPECT_EQ(console->wait_exit(20s), 0) << console->output();
    EXPECT_EQ(scan->wait_exit(10s), 0) << scan->output();
  }

  // After a HAC that got no histogram space: HUP says histogramming is off, END with update
  // reports no close or delete of a segment it never attached, and the his_file is as it was.
  void expect_off_until_end() {
    type("HUP");
    EXPECT_TRUE(scan->wait_output(
        "  Histogramming is off (no histogram space): HIS File not updated...\n"))
        << scan->output();
    end('y');
    EXPECT_EQ(scan->error().find("shm_close_"), std::string::npos) << scan->error();
    EXPECT_EQ(scan->error().find("shm_delete"), std::string::npos) << scan->error();
    EXPECT_EQ(fixture::read_bytes(dir + "/run7.his"), fixture::his_bytes(original_image()));
  }

  std::string dir;
  std::unique_ptr<Process> console;
  std::unique_ptr<Process> acq;
  std::unique_ptr<Process> scan;
  char* ring = nullptr;
  int prompts = 0;
};

TEST_F(ScanSession, HistogramsFromTheRingAreWrittenBackZeroedAndReleased) {
  start();

  // A program that does not exist: both lines reach the console.
  type("HAC nothing");
  EXPECT_NE(console->output().find("====\n  ERROR TRYING TO OPEN MIL-FILE - ZSTAT =       1D\n"
                                   "SYNTAX ERROR OR ILLEGAL COMMAND - IGNORED\n ===="),
            std::string::npos)
      << console->output();

  type("HAC run7");
  ASSERT_TRUE(scan->wait_output("  Histogramming Acquisition Started...\n")) << scan->output();
  const int segment = histogram_segment();
  ASSERT_GE(segment, 0);
  const int64_t pair = static_cast<int64_t>(uint64_t{0xFFFFFFFF} << 32 | static_cast<uint32_t>(segment));
  EXPECT_EQ(read_text(dir + "/run7.shm"), " " + std::to_string(pair) + "\n");

  // The decoder skips the event in progress at HAC: the stream starts inside one.
  std::vector<Event> events = make_events(3000, 7);
  int slot = 0;
  put_blocks({{5, 6, -1}}, slot, true);
  std::vector<std::vector<int16_t>> blocks = whole_event_blocks(events, 1001);
  put_blocks(blocks, slot, false);
  const int blocks_taken = 1 + static_cast<int>(blocks.size());

  type("STAT");
  EXPECT_NE(console->output().find("A STAT\n" + stat_line(blocks_taken, 3000, 0) + "\n ===="),
            std::string::npos)
      << console->output();

  type("HUP");
  ASSERT_TRUE(scan->wait_output("  Updading Histograms on file...\n"));
  std::vector<int16_t> image = original_image();
  histogram(image, events);
  EXPECT_EQ(fixture::read_bytes(dir + "/run7.his"), fixture::his_bytes(image));

  type("ZERO 10");
  type("HUP");
  for (int k = kHist1 + 1; k <= kHist1 + 256; ++k) image[k - 1] = 0;
  EXPECT_EQ(fixture::read_bytes(dir + "/run7.his"), fixture::his_bytes(image));

  type("hupx");
  EXPECT_TRUE(scan->wait_output("  SCAN: Command not reconized...\n"));

  type("zero all");
  type("HUP");
  EXPECT_EQ(fixture::read_bytes(dir + "/run7.his"),
            fixture::his_bytes(std::vector<int16_t>(kImageHalfWords, 0)));

  // END without the update: the marker and the segment go, the file stays as written.
  end('n');
  EXPECT_NE(scan->output().find(" VekHist - Terminando...\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/run7.shm"));
  shmid_ds status{};
  EXPECT_EQ(shmctl(segment, IPC_STAT, &status), -1);
  EXPECT_EQ(fixture::read_bytes(dir + "/run7.his"),
            fixture::his_bytes(std::vector<int16_t>(kImageHalfWords, 0)));
}

TEST_F(ScanSession, EndhWritesTheHistogramsBeforeEnding) {
  start();
  type("HAC run7");
  ASSERT_TRUE(scan->wait_output("  Histogramming Acquisition Started...\n")) << scan->output();

  // The first events run across the ends of small blocks; the rest come in whole.
  std::vector<Event> events = make_events(200, 11);
  std::vector<int16_t> words = {-1};
  std::vector<int16_t> first = stream_of(std::vector<Event>(events.begin(), events.begin() + 8));
  words.insert(words.end(), first.begin(), first.end());
  int slot = 0;
  put_blocks(cut(words, 7), slot, true);
  put_blocks(whole_event_blocks(std::vector<Event>(events.begin() + 8, events.end()), 50), slot,
             false);

  type("ZBUC");
  type("STAT");
  EXPECT_NE(console->output().find("A STAT\n" + stat_line(0, 0, 0) + "\n ===="),
            std::string::npos)
      << console->output();

  end('y');
  std::vector<int16_t> image = original_image();
  histogram(image, events);
  EXPECT_EQ(fixture::read_bytes(dir + "/run7.his"), fixture::his_bytes(image));
  EXPECT_FALSE(std::filesystem::exists(dir + "/run7.shm"));
  EXPECT_EQ(histogram_segment(), -1);
}

// A his_file that ends inside a 512-byte record (8000 bytes): every byte it has is loaded, no
// record past its end is looked for, and HUP and ENDH write the whole image back, the file's
// bytes with the counts of the blocks and the rest of the image with its counts alone.
TEST_F(ScanSession, AHisFileEndingInsideARecordLosesNothing) {
  const std::vector<int16_t> whole = original_image();
  const std::vector<int16_t> file(whole.begin(), whole.begin() + 4000);
  fixture::write_bytes(dir + "/run7.his", raw_bytes(file));
  start();
  type("HAC run7");
  ASSERT_TRUE(scan->wait_output("  Histogramming Acquisition Started...\n")) << scan->output();
  EXPECT_NE(scan->output().find("  HIS File holds 8000 of the 16384 bytes of the image: the rest"
                                " starts from zero\n"),
            std::string::npos)
      << scan->output();
  EXPECT_EQ(scan->output().find("BUFI ERROR"), std::string::npos) << scan->output();

  std::vector<Event> events = make_events(500, 5);
  int slot = 0;
  put_blocks({{-1}}, slot, true);
  put_blocks(whole_event_blocks(events, 700), slot, false);
  std::vector<int16_t> image = file;
  image.resize(kImageHalfWords, 0);
  histogram(image, events);

  type("HUP");
  ASSERT_TRUE(scan->wait_output("  Updading Histograms on file...\n"));
  EXPECT_EQ(fixture::read_bytes(dir + "/run7.his"), fixture::his_bytes(image));

  end('y');
  EXPECT_EQ(scan->output().find("BUFO ERROR"), std::string::npos) << scan->output();
  EXPECT_EQ(fixture::read_bytes(dir + "/run7.his"), fixture::his_bytes(image));
}

// A file set in a directory whose name holds a dot, named with "./" in front: the set's dot is
// the one of the last component, for the program, the histogram file and the marker alike.
TEST_F(ScanSession, ASetInADirectoryWithADotInItsName) {
  const std::string sub = dir + "/exp.2024";
  std::filesystem::create_directories(sub);
  for (const char* name : {"run7.mil", "run7.his", "run7.drr"}) {
    std::filesystem::rename(dir + "/" + name, sub + "/" + name);
  }
  start();
  type("HAC ./exp.2024/run7");
  ASSERT_TRUE(scan->wait_output("  Histogramming Acquisition Started...\n")) << scan->output();
  const int segment = histogram_segment();
  ASSERT_GE(segment, 0);
  const int64_t pair =
      static_cast<int64_t>(uint64_t{0xFFFFFFFF} << 32 | static_cast<uint32_t>(segment));
  EXPECT_EQ(read_text(sub + "/run7.shm"), " " + std::to_string(pair) + "\n");

  std::vector<Event> events = make_events(300, 3);
  int slot = 0;
  put_blocks({{-1}}, slot, true);
  put_blocks(whole_event_blocks(events, 500), slot, false);
  type("ZERO 10");
  end('y');
  std::vector<int16_t> image = original_image();
  histogram(image, events);
  for (int k = kHist1 + 1; k <= kHist1 + 256; ++k) image[k - 1] = 0;
  EXPECT_EQ(fixture::read_bytes(sub + "/run7.his"), fixture::his_bytes(image));
  EXPECT_FALSE(std::filesystem::exists(sub + "/run7.shm"));
  EXPECT_EQ(histogram_segment(), -1);
}

// A segment of another size left under the histogram key: HAC names it and how to remove it,
// HUP says that histogramming is off, and END complains of no segment it never had and leaves
// the file and the other segment alone.
TEST_F(ScanSession, AStaleSegmentOfAnotherSizeIsNamed) {
  const int stale = shmget(ftok((kHome + "scanshm").c_str(), 'Y'), 4096, IPC_CREAT | 0660);
  ASSERT_GE(stale, 0);
  start();
  type("HAC run7");
  const std::string id = std::to_string(stale);
  EXPECT_TRUE(scan->wait_output("  ERROR Getting Shared Memory: -1\n  Segment " + id +
                                " under the histogram key has 4096 bytes, 67108864 asked: a"
                                " stale one, remove it (ipcrm -m " + id + ")\n"))
      << scan->output();
  EXPECT_EQ(scan->output().find("Histogramming Acquisition Started"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/run7.shm"));

  expect_off_until_end();
  EXPECT_EQ(scan->output().find("HIS File not Opened"), std::string::npos) << scan->output();
  shmid_ds info{};
  EXPECT_EQ(shmctl(stale, IPC_STAT, &info), 0);
}

// A kernel whose SHMMAX is below the 64 MiB space.  The limit is lowered only inside an IPC
// namespace of this test's own (ctest runs each test in a process of its own; the limit is set
// back at the end for any test that follows in the same process), so nothing else on the machine
// sees it; without the privilege for that the test is skipped.
TEST_F(ScanSession, AKernelLimitBelowTheSpaceIsNamed) {
  if (::unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "no IPC namespace of this test's own";
  const std::string limit_path = "/proc/sys/kernel/shmmax";
  const std::string old_limit = read_text(limit_path);
  {
    std::ofstream limit(limit_path);
    limit << "33554432\n";
  }
  if (read_text(limit_path) != "33554432\n") GTEST_SKIP() << "SHMMAX cannot be lowered here";
  struct Restore {
    std::string path, value;
    ~Restore() { std::ofstream(path) << value; }
  } restore{limit_path, old_limit};

  start();
  type("HAC run7");
  EXPECT_TRUE(scan->wait_output("  ERROR Getting Shared Memory: -1\n  Kernel limit SHMMAX is"
                                " 33554432 bytes, below the 67108864 asked: raise it (see"
                                " README)\n"))
      << scan->output();
  EXPECT_NE(scan->error().find("\nSHM_get_hisspace: " + std::string(std::strerror(EINVAL))),
            std::string::npos)
      << scan->error();
  expect_off_until_end();
  EXPECT_EQ(histogram_segment(), -1);
}

// HAC while the writer has wrapped the ring: the blocks wait in slots 10 to 14 and 0 to 3, the
// oldest in slot 10, and events run across the blocks.  The scan program is held stopped while
// the blocks are written and the HAC is sent, so that the ring is wrapped when HAC is served;
// after it the blocks must be decoded oldest first, every event whole.
TEST_F(ScanSession, HacOnAWrappedRingDecodesTheOldestBlockFirst) {
  start();
  type("HAC run7");
  ASSERT_TRUE(scan->wait_output("  Histogramming Acquisition Started...\n")) << scan->output();
  // Ten blocks that only end events take the reader (and this writer) to slot 10.
  int slot = 0;
  put_blocks(std::vector<std::vector<int16_t>>(10, {-1}), slot, true);
  ASSERT_EQ(slot, 10);

  std::vector<Event> events = make_events(600, 13);
  std::vector<std::vector<int16_t>> blocks = blocks_across(events);
  ASSERT_EQ(blocks.size(), 9u);

  scan->send_signal(SIGSTOP);
  ASSERT_TRUE(wait_stopped(scan->pid()));
  for (const auto& block : blocks) {
    store_block(slot, block);
    slot = (slot + 1) % 15;
  }
  console->type("HAC run7\n");
  ++prompts;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (scan_member_value() != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  scan->send_signal(SIGCONT);
  ASSERT_TRUE(console->wait_output(kPrompt, 20s, prompts)) << console->output();
  ASSERT_TRUE(scan->wait_output("  Histogramming Acquisition Started...\n", 10s, 2));
  for (int k = 0; k < 15; ++k) EXPECT_TRUE(wait_slot_empty(k));

  type("HUP");
  std::vector<int16_t> image = original_image();
  histogram(image, events);
  EXPECT_EQ(fixture::read_bytes(dir + "/run7.his"), fixture::his_bytes(image));
  end('n');
}

// A writer that keeps the ring's protocol (data, then header; slots in ring order, each once it
// is empty) but never stores the writer's word, as a replay of an event file or another front
// end may: the word keeps the 0 of a new segment.  vekhist waits at slot 12, every block before
// it taken, and is held stopped while the writer fills slots 12, 13 and 14 and wraps into slots
// 0 to 5, events running across the blocks.  The blocks must be decoded in the order written:
// the histograms agree with the events histogrammed in order, every event whole.
TEST_F(ScanSession, AWriterThatDoesNotKeepTheWordIsReadInOrderAcrossAWrap) {
  start();
  type("HAC run7");
  ASSERT_TRUE(scan->wait_output("  Histogramming Acquisition Started...\n")) << scan->output();
  int slot = 0;
  put_blocks(std::vector<std::vector<int16_t>>(12, {-1}), slot, true, false);
  ASSERT_EQ(slot, 12);

  std::vector<Event> events = make_events(600, 17);
  std::vector<std::vector<int16_t>> blocks = blocks_across(events);
  scan->send_signal(SIGSTOP);
  ASSERT_TRUE(wait_stopped(scan->pid()));
  for (const auto& block : blocks) {
    store_block(slot, block, false);
    slot = (slot + 1) % 15;
  }
  scan->send_signal(SIGCONT);
  for (int k = 0; k < 15; ++k) EXPECT_TRUE(wait_slot_empty(k));

  type("HUP");
  ASSERT_TRUE(scan->wait_output("  Updading Histograms on file...\n")) << scan->output();
  std::vector<int16_t> image = original_image();
  histogram(image, events);
  EXPECT_EQ(fixture::read_bytes(dir + "/run7.his"), fixture::his_bytes(image));
  int32_t word = -1;
  std::memcpy(&word, ring + 122884, sizeof word);
  EXPECT_EQ(word, 0);
  end('n');
}

// Adds a histogram to a drr_file: its entry after the others and its ID at the end of the list
// (the list of a handful of IDs stays in its one record).
void add_histogram(const std::string& path, const fixture::DrrHistogram& histogram) {
  const std::vector<std::byte> old = fixture::read_bytes(path);
  int32_t n = 0;
  std::memcpy(&n, old.data() + 12, sizeof n);
  const std::string alone = path + ".alone";
  fixture::write_drr_file(alone, {histogram});
  const std::vector<std::byte> made = fixture::read_bytes(alone);
  std::filesystem::remove(alone);
  const auto list = old.begin() + 128 + 128 * n;
  std::vector<std::byte> bytes(old.begin(), list);
  bytes.insert(bytes.end(), made.begin() + 128, made.begin() + 256);  // the entry
  bytes.insert(bytes.end(), list, list + 4 * n);                      // the IDs before it
  bytes.insert(bytes.end(), made.begin() + 256, made.begin() + 260);  // its ID
  bytes.resize((bytes.size() + 127) / 128 * 128, std::byte{0});
  const int32_t more = n + 1;
  std::memcpy(bytes.data() + 12, &more, sizeof more);
  fixture::write_bytes(path, bytes);
}

// ZERO of one histogram, three times during a run of the real programs at 1000 blocks a second.
// ZERO waits 20 ms before it clears the channels, longer than the ring's 15 slots last at that
// rate, so the ring must be served during the wait.  Every block the board passed into the ring
// is histogrammed (vekhist's STAT counts them all), and every other histogram agrees half-word
// for half-word with the board's dump decoded independently (make_demo_histograms summary).  The
// histogram zeroed is one that the events do not reach, added to the demo set with counts in
// the his_file: after ZERO it holds zeros, as the decode of the dump says.
TEST(ZeroDuringARun, EveryBlockIsHistogrammedAndTheZeroedHistogramIsCleared) {
  const std::string run_dir = e2e::scratch_dir("zero_during_run");
  e2e::BoardSession session(run_dir, 1000, false);
  ASSERT_TRUE(session.ready()) << session.console().output();
  fixture::DrrHistogram zeroed;  // 256 16-bit channels from half-word 4097, beyond the demo's
  zeroed.id = 5;
  zeroed.highest[0] = 255;
  zeroed.offset = 4096;
  add_histogram(run_dir + "/demo.drr", zeroed);
  std::vector<int16_t> image(kImageHalfWords, 0);
  for (int c = 0; c < 256; ++c) image[static_cast<std::size_t>(4096 + c)] = static_cast<int16_t>(c + 1);
  fixture::write_his_file(run_dir + "/demo.his", image);

  ASSERT_TRUE(session.prepare()) << session.console().output() << session.scan().output();
  ASSERT_TRUE(session.type("RUN 1 Zero during a run")) << session.console().output();
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(session.type("ZERO 5")) << session.console().output();
  ASSERT_TRUE(session.type("STOP")) << session.console().output();
  const long histogrammed = session.scan_blocks();
  EXPECT_EQ(session.console().output().find("ID not found"), std::string::npos)
      << session.console().output();
  ASSERT_TRUE(session.end()) << session.console().output() << session.scan().output();

  const e2e::BoardSession::Summary summary = session.summary();
  EXPECT_EQ(summary.status, 0) << summary.text;
  EXPECT_GE(summary.passed, 1000) << summary.text;  // the run lasted the three ZEROs, 3 s or more
  EXPECT_EQ(histogrammed, summary.passed) << summary.text;
}

}  // namespace

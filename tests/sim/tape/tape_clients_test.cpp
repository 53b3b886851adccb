// The tape simulator driven by clients no one here wrote: Debian's mt-st (mt), coreutils' dd,
// GNU tar and GNU cpio, each run as its own process with the simulator preloaded, on the
// rewinding device <dir>/st0 and its no-rewind twin <dir>/nst0.  What they print comes from
// them; what the tape holds afterwards is read with the independent image reader of
// tape_image.h, and the expected positions and status bits are the st driver's.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mtio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/tape/tape_image.h"
#include "tests/sim/tape/tapesim.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tape::block;
using tape::Bytes;
using tape::mark;
using tape::Record;

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class Clients : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tape::scratch();
    image_ = dir_ + "/tape.img";
    st_ = dir_ + "/st0";
    nst_ = dir_ + "/nst0";
    tape::write_image(image_, {});  // a blank tape
  }

  // Runs a program found on PATH with the simulator preloaded; stdin from a file when given.
  Outcome run(const std::vector<std::string>& command, const std::string& input = "/dev/null") {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("VEK_TAPE_", 0) != 0) {
        env_text.push_back(entry);
      }
    }
    env_text.push_back(std::string("LD_PRELOAD=") + TAPESIM_CLIENT_LIBRARY);
    env_text.push_back(std::string(kTapeDeviceVar) + "=" + st_);
    env_text.push_back(std::string(kTapeImageVar) + "=" + image_);
    env_text.push_back(std::string(kTapeTraceVar) + "=" + dir_ + "/trace");
    env_text.push_back("LC_ALL=C");
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> arg_text = command;
    std::vector<char*> args;
    for (std::string& a : arg_text) args.push_back(a.data());
    args.push_back(nullptr);

    const std::string out = dir_ + "/stdout";
    const std::string err = dir_ + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome result;
    if (spawned != 0) {
      ADD_FAILURE() << command[0] << " cannot be started (" << std::strerror(spawned)
                    << "): the tests need the Debian packages mt-st, coreutils, tar and cpio";
      return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = text_of(out);
    result.err = text_of(err);
    return result;
  }

  // mt -f <device> <words>: must succeed; its standard output comes back.
  std::string mt(const std::string& device, const std::vector<std::string>& words) {
    std::vector<std::string> command = {"mt", "-f", device};
    command.insert(command.end(), words.begin(), words.end());
    const Outcome r = run(command);
    EXPECT_EQ(r.status, 0) << "mt " << words[0] << ": " << r.err;
    return r.out;
  }

  long tell(const std::string& device) {
    const std::string out = mt(device, {"tell"});
    long block = -99;
    EXPECT_EQ(std::sscanf(out.c_str(), "At block %ld.", &block), 1) << out;
    return block;
  }

  // The position line and the status bits line of mt status.
  std::string status(const std::string& device) {
    std::istringstream lines(mt(device, {"status"}));
    std::string line, kept;
    while (std::getline(lines, line)) {
      if (line.rfind("File number=", 0) == 0 || line.rfind("General status bits on", 0) == 0) {
        kept += line + "\n";
      }
    }
    return kept;
  }

  static std::string status_text(long file, long block, long bits) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "File number=%ld, block number=%ld, partition=0.\n"
                  "General status bits on (%lx):\n",
                  file, block, bits);
    return text;
  }

  void make_file(const std::string& name, const Bytes& bytes) {
    fs::create_directories(fs::path(dir_ + "/" + name).parent_path());
    tape::write_file(dir_ + "/" + name, bytes);
  }

  void expect_no_file_at_the_devices() {
    EXPECT_FALSE(fs::exists(st_)) << "a file appeared at the device path";
    EXPECT_FALSE(fs::exists(nst_)) << "a file appeared at the device path";
  }

  std::string dir_, image_, st_, nst_;
};

constexpr long kOnline = GMT_ONLINE(~0L);
constexpr long kBot = GMT_BOT(~0L);
constexpr long kEof = GMT_EOF(~0L);
constexpr long kEod = GMT_EOD(~0L);

// Three files of blocks, each closed by a mark.
const std::vector<Record> kThreeFiles = {block(100, 1), block(200, 2), mark(), block(300, 3),
                                         mark(), block(400, 4), mark()};

TEST_F(Clients, MtPositionsTheTapeAcrossProcessesOnTheNoRewindDevice) {
  tape::write_image(image_, kThreeFiles);
  EXPECT_EQ(status(nst_), status_text(0, 0, kOnline | kBot));
  EXPECT_EQ(tell(nst_), 0);
  mt(nst_, {"fsf", "1"});
  EXPECT_EQ(tell(nst_), 3);  // two blocks and a mark behind the head
  EXPECT_EQ(status(nst_), status_text(1, 0, kOnline | kEof));
  mt(nst_, {"fsf", "1"});
  EXPECT_EQ(tell(nst_), 5);
  mt(nst_, {"bsf", "1"});
  EXPECT_EQ(tell(nst_), 4);  // before the mark that closes the second file
  EXPECT_EQ(status(nst_), status_text(1, -1, kOnline));
  mt(nst_, {"eod"});
  EXPECT_EQ(tell(nst_), 7);
  EXPECT_EQ(status(nst_), status_text(3, -1, kOnline | kEod));
  mt(nst_, {"rewind"});
  EXPECT_EQ(tell(nst_), 0);
  EXPECT_EQ(status(nst_), status_text(0, 0, kOnline | kBot));

  // Spacing past the end of data: mt reports the driver's error, and the end is known.
  const Outcome past = run({"mt", "-f", nst_, "fsf", "4"});
  EXPECT_NE(past.status, 0);
  EXPECT_NE(past.err.find("Input/output error"), std::string::npos) << past.err;
  EXPECT_EQ(status(nst_), status_text(3, -1, kOnline | kEod));

  // The rewinding device rewinds when mt closes it.
  mt(st_, {"rewind"});
  mt(st_, {"fsf", "2"});
  EXPECT_EQ(tell(nst_), 0);

  // Positioning changes nothing on the tape; weof at the end of data adds marks there.
  EXPECT_EQ(tape::read_image(image_), kThreeFiles);
  mt(nst_, {"eod"});
  mt(nst_, {"weof", "2"});
  EXPECT_EQ(status(nst_), status_text(5, 0, kOnline | kEof));
  std::vector<Record> expected = kThreeFiles;
  expected.push_back(mark());
  expected.push_back(mark());
  EXPECT_EQ(tape::read_image(image_), expected);
  expect_no_file_at_the_devices();
}

TEST_F(Clients, MtStatusOfABlankTapeShowsNoEndOfDataUntilItIsFound) {
  EXPECT_EQ(status(nst_), status_text(0, 0, kOnline | kBot));
  mt(nst_, {"eod"});
  EXPECT_EQ(status(nst_), status_text(0, -1, kOnline | kEod));
  EXPECT_EQ(tell(nst_), 0);
}

TEST_F(Clients, DdWritesOneBlockPerWriteAndReadsFileByFile) {
  const Bytes first = tape::pattern(1300, 1);
  const Bytes second = tape::pattern(1000, 2);
  make_file("first", first);
  make_file("second", second);
  Outcome r = run({"dd", "if=first", "of=" + nst_, "bs=512"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"dd", "if=second", "of=" + nst_, "bs=1000"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each dd wrote its blocks and the driver closed its file with a mark; the no-rewind device
  // left the tape behind the first file for the second.
  const std::vector<Record> written = {
      {false, Bytes(first.begin(), first.begin() + 512)},
      {false, Bytes(first.begin() + 512, first.begin() + 1024)},
      {false, Bytes(first.begin() + 1024, first.end())},
      mark(),
      {false, second},
      mark()};
  EXPECT_EQ(tape::read_image(image_), written);
  EXPECT_EQ(status(nst_), status_text(2, 0, kOnline | kEof));

  mt(nst_, {"rewind"});
  r = run({"dd", "if=" + nst_, "of=back1", "bs=4096"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("0+3 records in"), std::string::npos) << r.err;
  EXPECT_EQ(tape::file_bytes(dir_ + "/back1"), first);
  r = run({"dd", "if=" + nst_, "of=back2", "bs=4096"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tape::file_bytes(dir_ + "/back2"), second);
  // Behind the last mark: the end of data reads as 0 bytes once, then as the drive's error.
  r = run({"dd", "if=" + nst_, "of=back3", "bs=4096"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(tape::file_bytes(dir_ + "/back3").empty());
  r = run({"dd", "if=" + nst_, "of=back4", "bs=4096"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
  // A block longer than the read count is the driver's error as well.
  mt(nst_, {"rewind"});
  r = run({"dd", "if=" + nst_, "of=back5", "bs=256"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Cannot allocate memory"), std::string::npos) << r.err;

  // Through the rewinding device: written from the beginning, rewound at the close.
  mt(nst_, {"rewind"});
  r = run({"dd", "if=second", "of=" + st_, "bs=1000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tape::read_image(image_), (std::vector<Record>{{false, second}, mark()}));
  EXPECT_EQ(tell(nst_), 0);
  expect_no_file_at_the_devices();
}

TEST_F(Clients, TarArchivesOneAfterTheOtherAndReadsThemBack) {
  make_file("src/a.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  make_file("src/b.bin", tape::pattern(30000, 5));
  make_file("other/c.bin", tape::pattern(15000, 6));
  Outcome r = run({"tar", "-cf", nst_, "-C", "src", "a.txt", "b.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"tar", "-cf", nst_, "-C", "other", "c.bin"});
  EXPECT_EQ(r.status, 0) << r.err;

  // Two files of 10240-byte blocks (tar's default record), each closed by one mark.
  const std::vector<Record> records = tape::read_image(image_);
  std::vector<long> layout;
  for (const Record& rec : records) {
    layout.push_back(rec.mark ? -1 : static_cast<long>(rec.data.size()));
  }
  const std::vector<long> expected_layout = {10240, 10240, 10240, 10240, -1, 10240, 10240, -1};
  EXPECT_EQ(layout, expected_layout);

  mt(nst_, {"rewind"});
  r = run({"tar", "-tf", nst_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.txt\nb.bin\n");
  mt(nst_, {"rewind"});
  mt(nst_, {"fsf", "1"});
  fs::create_directories(dir_ + "/back");
  r = run({"tar", "-xf", nst_, "-C", "back"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tape::file_bytes(dir_ + "/back/c.bin"), tape::pattern(15000, 6));
  mt(st_, {"rewind"});
  r = run({"tar", "-xf", st_, "-C", "back"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tape::file_bytes(dir_ + "/back/b.bin"), tape::pattern(30000, 5));
  expect_no_file_at_the_devices();
}

TEST_F(Clients, CpioWritesAndListsAnArchive) {
  make_file("a.txt", {'x', '\n'});
  make_file("b.bin", tape::pattern(2000, 7));
  tape::write_file(dir_ + "/list", {'a', '.', 't', 'x', 't', '\n', 'b', '.', 'b', 'i', 'n', '\n'});
  Outcome r = run({"cpio", "-o", "-H", "newc", "-O", nst_}, dir_ + "/list");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<Record> records = tape::read_image(image_);
  ASSERT_GE(records.size(), 2u);
  EXPECT_TRUE(records.back().mark);
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i].data.size(), 512u) << "cpio writes 512-byte blocks";
  }
  mt(nst_, {"rewind"});
  r = run({"cpio", "-i", "-t", "-I", nst_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.txt\nb.bin\n");
  expect_no_file_at_the_devices();
}

}  // namespace

// Tests that run fx2_cmd, a real program linked with the real libusb 0.1, with the board
// simulator preloaded in front of it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "fx2_testing.h"

namespace {

namespace fs = std::filesystem;
using fx2test::Fx2Board;
using fx2test::lines_of;
using fx2test::slurp;
using fx2test::starting;
using Lines = std::vector<std::string>;

// The outcome of one run: status stays -1 when the program could not be spawned, otherwise it is
// the exit code, or 128 plus the signal number; out and err hold the whole text written to
// standard output and standard error.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs fx2_cmd with args; the environment is this one without FX2BOARD_* settings, plus env.
// With preload the simulator is preloaded.
Result run_fx2_cmd(const fs::path& dir, const Lines& args,
                   const std::map<std::string, std::string>& env, bool preload) {
  // Starts from this process's environment but drops every FX2BOARD_ setting, so the test's own
  // simulator settings never reach the child; entries without '=' are skipped.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr || std::strncmp(*e, "FX2BOARD_", 9) == 0) continue;
    vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  // Applied after the filtering, so FX2BOARD_ settings passed in env do reach the child, and they
  // override any inherited value of the same name.
  for (const auto& [k, v] : env) vars[k] = v;
  if (preload) {
    vars["LD_PRELOAD"] = FX2BOARD_LIB_PATH;
    // A sanitized build: the simulator stands before the sanitizer's run time.
    std::string asan = vars.count("ASAN_OPTIONS") ? vars["ASAN_OPTIONS"] + ":" : "";
    // Appends to any existing sanitizer options instead of replacing them, e.g. "detect_leaks=0"
    // becomes "detect_leaks=0:verify_asan_link_order=0".
    vars["ASAN_OPTIONS"] = asan + "verify_asan_link_order=0";
  }
  // envp and argv point into env_text and argv_text, so those vectors must not grow or be
  // destroyed before posix_spawn; because vars is a map, the child's environment comes sorted by
  // name.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{FX2_CMD_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  const std::string out = (dir / "stdout").string();
  const std::string err = (dir / "stderr").string();
  // Standard input is /dev/null so the child never waits on input; both output files are
  // truncated, so a second run in the same dir never sees the first run's text.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  Result r;
  if (posix_spawn(&pid, FX2_CMD_PATH, &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run ended by a signal reports 128 plus its number, e.g. SIGSEGV (11) gives 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Two lower-case digits per byte, high nibble first: "\x01\xab" gives "01ab", the form the program
// prints its data in.
std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

TEST_F(Fx2Board, PreloadedProgramLoadsTheBoardAndReadsItsData) {
  const std::string fw = write_file("fw.ihx", ":0300300002337A1E\n:00000001FF\n");
  const std::string dump = path("dump");
  // Four @read commands: three after sbulk:1,R, one after sbulk:1,S.
  Result r = run_fx2_cmd(dir,
                         {"@reset", "@init", "prg:" + fw, "@run", "sbulk:1,R", "@read:512",
                          "@read:512", "@read:512", "sbulk:1,S", "@read:512"},
                         {{"FX2BOARD_TRACE", path("child_trace")},
                          {"FX2BOARD_DUMP", dump},
                          {"FX2BOARD_IDLE_MS", "1"},
                          {"FX2BOARD_SEED", "3"}},
                         true);
  ASSERT_EQ(r.status, 0) << r.err;
  // The first line comes from @reset, which runs before @init has opened the board.
  EXPECT_EQ(r.err,
            "WriteRAM: Not connected!\nUsing ID 04b4:8613 on 001.002.\nPutting 8051 into "
            "reset.\nProgramming 8051 using \"" + fw + "\".\nSending 1 bytes to EP adr 0x01\n"
            "Sending 1 bytes to EP adr 0x01\n");

  // The blocks on standard output: each a count word and the words it counts, which are
  // exactly the words the board dumped.
  const Lines out = lines_of(r.out);
  // Six setup lines, the sbulk:1,R result, three result and data pairs, the sbulk:1,S result and
  // the last read's result: 6 + 1 + 6 + 1 + 1 = 15.
  ASSERT_EQ(out.size(), 15u) << r.out;
  EXPECT_EQ(Lines(out.begin(), out.begin() + 6),
            (Lines{"resetfx2_ = 1", "usbdev opened OK", "initfx2_ = 0", " PROG = " + fw,
                   "cmd_proc_ prg:" + fw + " = 0", "runfx2_ = 0"}));
  EXPECT_EQ(out[6], "cmd_proc_ sbulk:1,R = 0");
  std::string words;
  // Each data line has a 5-character prefix, then n bytes as hex; the first two bytes are a
  // little-endian count of the bytes after them, e.g. n = 6 gives a 17-character line whose count
  // bytes "0400" give 4.
  for (int block = 0; block < 3; ++block) {
    const std::string& result = out[7 + 2 * block];
    const std::string& data = out[8 + 2 * block];
    ASSERT_EQ(result.compare(0, 19, "get_fx2buff_ 512 = "), 0) << result;
    const int n = std::stoi(result.substr(19));
    ASSERT_GT(n, 2);
    ASSERT_EQ(data.size(), 5 + 2 * static_cast<size_t>(n));
    const int count = std::stoi(data.substr(5, 2), nullptr, 16) +
                      256 * std::stoi(data.substr(7, 2), nullptr, 16);
    EXPECT_EQ(count, n - 2);
    words += data.substr(9);
  }
  // Joined across the three blocks, the payloads must match the dump byte for byte, so nothing was
  // lost or repeated between reads.
  EXPECT_EQ(hex_of(slurp(dump)), words);
  EXPECT_EQ(out[13], "cmd_proc_ sbulk:1,S = 0");
  // After sbulk:1,S the read returns -1.
  EXPECT_EQ(out[14], "get_fx2buff_ 512 = -1");

  // The USB traffic: the program written while the 8051 is held, then released; the data read
  // by interrupt transfers under alternate setting 2; the handle closed at the program's end.
  const Lines t = lines_of(slurp(path("child_trace")));
  // CPUCS at 0xe600 gets 01 before the program's three bytes at 0x0030 and 00 after them.
  EXPECT_EQ(starting(t, "usb_control_msg"),
            (Lines{"usb_control_msg type=0x40 request=0xa0 value=0xe600 index=0x0000 size=1 "
                   "timeout=1000 data=01 = 1",
                   "usb_control_msg type=0x40 request=0xa0 value=0x0030 index=0x0000 size=3 "
                   "timeout=1000 data=02337a = 3",
                   "usb_control_msg type=0x40 request=0xa0 value=0xe600 index=0x0000 size=1 "
                   "timeout=1000 data=00 = 1"}));
  EXPECT_EQ(starting(t, "usb_bulk_write"),
            (Lines{"usb_bulk_write ep=0x01 size=1 timeout=200 data=52 = 1",
                   "usb_bulk_write ep=0x01 size=1 timeout=200 data=53 = 1"}));
  // As many setting changes and interrupt reads as there are @read commands.
  EXPECT_EQ(starting(t, "usb_set_altinterface alternate=2").size(), 4u);
  EXPECT_EQ(starting(t, "usb_interrupt_read ep=0x86 size=512 timeout=500").size(), 4u);
  EXPECT_EQ(t.back(), "usb_close bus=001 device=002 = 0");
}

TEST_F(Fx2Board, PreloadedProgramWithoutABoardAndAFailingClose) {
  // With no devices, @init returns 1, @busses prints nothing, and the bulk write fails as not
  // connected.
  Result r = run_fx2_cmd(dir, {"@init", "@busses", "sbulk:1,R"},
                         {{"FX2BOARD_TRACE", path("child_trace")}, {"FX2BOARD_DEVICES", "none"}}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "initfx2_ = 1\ncmd_proc_ sbulk:1,R = 1\n");
  EXPECT_EQ(r.err, "No unconfigured Cypress FX2 attached.\nSending 1 bytes to EP adr 0x01\n"
                   "BlockWrite: Not connected!\n");

  r = run_fx2_cmd(dir, {"@init", "@busses"},
                  {{"FX2BOARD_TRACE", path("child_trace")},
                   {"FX2BOARD_DEVICES", "001/002:04b4:8613,002/003:1234:0001"},
                   {"FX2BOARD_FAIL_CLOSE", "all"}},
                  true);
  // The failing close at exit still leaves the exit status 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "usbdev opened OK\ninitfx2_ = 0\nBus 001 Device 002: ID 04b4:8613 (unconfigured FX2)\n"
            "Bus 002 Device 003: ID 1234:0001\n");
  // The registered destructor closes the handle at exit and reports the failure.
  EXPECT_EQ(r.err, "Using ID 04b4:8613 on 001.002.\nclosing USB device: tried to close device fd "
                   "3: No such device\n");
}

TEST_F(Fx2Board, WithoutPreloadTheProgramUsesTheRealLibrary) {
  Result r = run_fx2_cmd(dir, {"@init"}, {{"FX2BOARD_TRACE", path("child_trace")}}, false);
  EXPECT_EQ(r.status, 0);
  // Only the simulator writes the trace file, so its absence shows the real library answered.
  EXPECT_FALSE(fs::exists(path("child_trace"))) << "the simulator answered without preloading";
}

}  // namespace

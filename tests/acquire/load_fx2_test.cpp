// Tests of the board program load, LDAV, through the dispatcher on the simulated board: every
// kind of Intel-hex file either loads whole and then lets the 8051 run, or fails, logs its line
// and leaves the 8051 held in reset; a program built by Debian's 8051 toolchain loads byte for
// byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/acquire/acq_testing.h"
#include "tests/fx2/ihex_fixtures.h"
#include "tests/fx2/sdcc_program.h"

namespace {

using acqtest::AcqTest;
using Lines = std::vector<std::string>;

const Lines kLoadFailed = {" Error Loading EH Program..."};

class BoardLoad : public AcqTest {
 protected:
  // Serves LDAV name; the code, with all output captured in texts.
  int32_t ldav(const std::string& name, fx2test::Captured* texts = nullptr) {
    int32_t code = -1;
    const fx2test::Captured c = fx2test::capture([&] { serve("LDAV " + name, code); });
    if (texts != nullptr) *texts = c;
    return code;
  }
};

TEST_F(BoardLoad, EveryKindOfFileLoadsWholeAndRunsOrStaysHeld) {
  for (const fx2test::LoadCase& k : fx2test::load_cases()) {
    configure({});  // a fresh board, not yet opened, its 8051 held
    SETUP = {};
    const std::string file = std::string(k.name) + ".ihx";
    write_file(file, k.text);
    fx2test::Captured texts;
    EXPECT_EQ(ldav(k.name, &texts), 0) << k.name;
    EXPECT_EQ(SETUP.loaded, k.loads ? 1 : 0) << k.name;
    EXPECT_EQ(messages(), k.loads ? Lines{} : kLoadFailed) << k.name;
    EXPECT_EQ(texts.err, "WriteRAM: Not connected!\nUsing ID 04b4:8613 on 001.002.\n"
                         "Putting 8051 into reset.\nProgramming 8051 using \"" + file + "\".\n" +
                             fx2test::with_path(k.err, file))
        << k.name;
    fx2test::expect_memory(k.image, k.name);
    // Held for the load; let run only after a load without error.
    EXPECT_EQ(fx2test::cpucs_writes(trace()), k.loads ? (Lines{"01", "00"}) : Lines{"01"})
        << k.name;
    EXPECT_EQ(fx2board_peek(0, 0xE600), k.loads ? 0 : 1) << k.name;
  }
}

// A failed load after a good one stops the board's old program and does not start the new one:
// the board sends nothing, and RUN is refused.
TEST_F(BoardLoad, AFailedLoadAfterAGoodOneLeavesThe8051Held) {
  load_firmware();
  ASSERT_EQ(SETUP.loaded, 1);
  ASSERT_EQ(fx2board_peek(0, 0xE600), 0);
  const std::string whole = acqtest::firmware_hex();
  write_file("half.ihx", whole.substr(0, whole.find('\n') + 1));  // the first record alone
  clear_trace();
  EXPECT_EQ(ldav("half"), 0);
  EXPECT_EQ(SETUP.loaded, 0);
  EXPECT_EQ(messages(), kLoadFailed);
  EXPECT_EQ(fx2test::cpucs_writes(trace()), (Lines{"01", "01"}));
  EXPECT_EQ(fx2board_peek(0, 0xE600), 1);

  int32_t code = 0;
  fx2test::capture([&] { serve("RUN 1", code); });
  EXPECT_EQ(code, 3);
  messages();
  unsigned char area[512];
  fx2test::capture([&] {
    EXPECT_EQ(cmd_proc_(1, "sbulk:1,R"), 0);
    EXPECT_EQ(get_fx2buff_(512, area), -1) << "a held 8051 sends nothing";
  });
}

TEST_F(BoardLoad, AProgramBuiltBySdccLoadsByteForByteAndRuns) {
  ASSERT_EQ(fx2test::build_sdcc_program(dir), "");
  for (const char* name : {"prog", "packed"}) {
    configure({});
    SETUP = {};
    EXPECT_EQ(ldav(name), 0) << name;
    EXPECT_EQ(SETUP.loaded, 1) << name;
    EXPECT_TRUE(messages().empty()) << name;
    fx2test::expect_memory(
        fx2test::reference_image(fx2test::file_text(dir / (std::string(name) + ".ihx"))), name);
    EXPECT_EQ(fx2board_peek(0, 0xE600), 0) << name;
  }
  // The loaded board runs: RUN starts its data, which the drain reads bring.
  clear_trace();
  int32_t code = -1;
  fx2test::capture([&] { serve("RUN 1", code); });
  EXPECT_EQ(code, 0);
  messages();
  const std::regex block(R"(^usb_interrupt_read ep=0x86 size=256 timeout=500 = ([3-9]|\d\d+)$)");
  const Lines reads = fx2test::starting(trace(), "usb_interrupt_read");
  EXPECT_TRUE(std::any_of(reads.begin(), reads.end(),
                          [&](const std::string& l) { return std::regex_match(l, block); }))
      << reads.size();
  fx2test::capture([&] { serve("STOP", code); });
}

}  // namespace

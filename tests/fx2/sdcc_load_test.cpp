// A program built at test time by Debian's 8051 toolchain, loaded through the interpreter's prg
// command on the simulated board: the board's memory must hold exactly the bytes that the
// reference reader finds in the file, in every form the toolchain writes it.

#include "fx2_testing.h"
#include "ihex_fixtures.h"
#include "sdcc_program.h"

namespace {

using fx2test::Fx2Board;
using fx2test::capture;

class SdccProgram : public Fx2Board {
 protected:
  void SetUp() override {
    Fx2Board::SetUp();
    const std::string failed = fx2test::build_sdcc_program(dir);
    ASSERT_EQ(failed, "");
  }

  // Loads file through prg on a fresh board; the error sum.
  int prg(const std::string& file) {
    configure({});
    open_board();
    int sum = -1;
    capture([&] { sum = cmd_proc_(1, ("prg:" + path(file)).c_str()); });
    return sum;
  }
};

TEST_F(SdccProgram, LoadsByteForByteInEveryFormTheToolchainWrites) {
  // objcopy rewrites the packed file with a start-address record: type 3 for a start below
  // 1 MiB, type 5 above it.
  ASSERT_EQ(fx2test::run_tool(dir, "objcopy -I ihex -O ihex --set-start 0x0006 packed.ihx "
                                   "start3.ihx"),
            "");
  ASSERT_EQ(fx2test::run_tool(dir, "objcopy -I ihex -O ihex --set-start 0x123456 packed.ihx "
                                   "start5.ihx"),
            "");
  EXPECT_NE(fx2test::file_text(dir / "start3.ihx").find(":04000003"), std::string::npos);
  EXPECT_NE(fx2test::file_text(dir / "start5.ihx").find(":04000005"), std::string::npos);

  const std::vector<fx2test::Span> image =
      fx2test::reference_image(fx2test::file_text(dir / "prog.ihx"));
  size_t bytes = 0;
  for (const auto& s : image) bytes += s.bytes.size();
  ASSERT_GT(bytes, 100u) << "a program of some size";

  for (const char* file : {"prog.ihx", "packed.ihx", "start3.ihx", "start5.ihx"}) {
    // Each file read on its own gives the same bytes.
    const std::vector<fx2test::Span> own =
        fx2test::reference_image(fx2test::file_text(dir / file));
    EXPECT_EQ(prg(file), 0) << file;
    fx2test::expect_memory(own, file);
    fx2test::expect_memory(image, file);
    EXPECT_EQ(fx2board_peek(0, 0xE600), 1) << file << ": prg leaves the 8051 held";
  }
}

// Placed beyond 16 bits, the program is not the board's: the load fails.
TEST_F(SdccProgram, AProgramBeyondSixteenBitsFails) {
  ASSERT_EQ(fx2test::run_tool(dir, "objcopy -I ihex -O ihex --change-addresses 0x10000 "
                                   "packed.ihx high.ihx"),
            "");
  EXPECT_EQ(prg("high.ihx"), 1);
  EXPECT_EQ(fx2board_peek(0, 0xE600), 1);
}

}  // namespace

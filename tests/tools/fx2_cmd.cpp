// fx2_cmd.cpp - a small program that drives the FX2 entry points from its arguments, for tests.
//
// Each argument is one step, carried out in order; each step prints one line on standard output
// with its result (the interface's own texts go where the interface puts them):
//   @init          initfx2_            "initfx2_ = R"
//   @reset         resetfx2_           "resetfx2_ = R"
//   @run           runfx2_             "runfx2_ = R"
//   @read:N        get_fx2buff_(N)     "get_fx2buff_ N = R" then, when R > 0, "data HEX" with the
//                                      R bytes received as two lower-case hex digits each
//   @busses        USBDumpBusses on standard output
//   anything else  cmd_proc_(1, text)  "cmd_proc_ TEXT = SUM"
// The program then ends normally, so that fx2dev's registered destructor closes the board.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fx2/fx2-iolib.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    if (std::strcmp(step, "@init") == 0) {
      std::printf("initfx2_ = %d\n", initfx2_());
    } else if (std::strcmp(step, "@reset") == 0) {
      std::printf("resetfx2_ = %d\n", resetfx2_());
    } else if (std::strcmp(step, "@run") == 0) {
      std::printf("runfx2_ = %d\n", runfx2_());
    } else if (std::strncmp(step, "@read:", 6) == 0) {
      const int size = std::atoi(step + 6);
      std::vector<unsigned char> area(size > 0 ? static_cast<size_t>(size) : 1);
      const int r = get_fx2buff_(size, area.data());
      std::printf("get_fx2buff_ %d = %d\n", size, r);
      if (r > 0) {
        std::printf("data ");
        for (int k = 0; k < r; ++k) std::printf("%02x", area[static_cast<size_t>(k)]);
        std::printf("\n");
      }
    } else if (std::strcmp(step, "@busses") == 0) {
      USBDumpBusses(stdout);
    } else {
      std::printf("cmd_proc_ %s = %d\n", step, cmd_proc_(1, step));
    }
    std::fflush(stdout);
  }
  return 0;
}

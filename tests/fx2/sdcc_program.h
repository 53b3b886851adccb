// sdcc_program.h - a small 8051 program built at test time by Debian's toolchain (sdcc, its
// packihx, binutils' objcopy), so that board program loads are checked against files that no one
// here wrote.  The tests need the Debian packages sdcc and binutils.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fx2test {

// An FX2 program: it copies a pattern table into external RAM, then walks it out on port A.
constexpr char kSdccSource[] = R"(/* walk a pattern on port A */
__sfr __at (0x80) IOA;
__sfr __at (0xB2) OEA;
__xdata __at (0x3000) volatile unsigned char mirror[8];
const unsigned char pattern[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
unsigned char step = 3;

void main(void) {
  unsigned char i;
  OEA = 0xFF;
  for (i = 0; i < 8; ++i) mirror[i] = pattern[i];
  for (;;) {
    IOA = mirror[step & 7];
    ++step;
  }
}
)";

// Runs command (a shell line) in dir with its output in dir/tool.log.  "" when it succeeded,
// else a text that names the command and shows its output.
inline std::string run_tool(const std::filesystem::path& dir, const std::string& command) {
  const std::string log = (dir / "tool.log").string();
  const std::string line = "cd '" + dir.string() + "' && (" + command + ") > '" + log + "' 2>&1";
  if (std::system(line.c_str()) == 0) return "";
  std::ifstream in(log);
  return "\"" + command + "\" failed (are the Debian packages sdcc and binutils installed?):\n" +
         std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the program in dir: prog.ihx as sdcc's linker writes it, packed.ihx as packihx packs
// it.  "" when both were made, else the failure.
inline std::string build_sdcc_program(const std::filesystem::path& dir) {
  std::ofstream(dir / "prog.c") << kSdccSource;
  std::string failed = run_tool(dir, "sdcc -mmcs51 prog.c");
  if (failed.empty()) failed = run_tool(dir, "packihx prog.ihx > packed.ihx");
  return failed;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fx2test

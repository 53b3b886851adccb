// tape_driver.cpp - runs the tape primitives named on its command line, one after the other.
//
// Usage: tape_driver <step>...   each step one of
//   openrw:<name>  openro:<name>  close  blk:<n>  ff:<n>  bf:<n>  fr:<n>  br:<n>  weof  rew
//   rewul  getstatus  write:<n>  read:<n>
// Every step works on the descriptor of the last open and prints one line on standard output:
//   openrw <descriptor>                 (openro likewise)     close
//   blk <status>                        (ff, bf, fr, br, weof, rew, rewul likewise)
//   getstatus <type> <status register> <error register> <residue> <status>
//   write <written> <status>            the block is n bytes, byte i = (n + i) mod 256
//   read <got> <status> <hex bytes>     the bytes read, two small hex digits each
// It ends with status 2 on a step it does not know, else 0.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/mt.h"

namespace {

using DriveRequest = void (*)(const int32_t&, const int32_t&, int32_t&);
using PlainRequest = void (*)(const int32_t&, int32_t&);

struct Counted {
  const char* name;
  DriveRequest routine;
};
struct Plain {
  const char* name;
  PlainRequest routine;
};

constexpr Counted kCounted[] = {{"blk", mt_blk_}, {"ff", mt_ff_}, {"bf", mt_bf_},
                                {"fr", mt_fr_},   {"br", mt_br_}};
constexpr Plain kPlain[] = {{"weof", mt_weof_}, {"rew", mt_rew_}, {"rewul", mt_rewul_}};

bool run(const std::string& step, int32_t& descriptor) {
  const std::size_t colon = step.find(':');
  const std::string word = step.substr(0, colon);
  const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
  const auto number = static_cast<int32_t>(std::atol(value.c_str()));
  int32_t status = 0;
  if (word == "openrw" || word == "openro") {
    std::vector<char> name(value.begin(), value.end());
    name.push_back('\0');
    (word == "openrw" ? mt_openrw_ : mt_openro_)(name.data(), descriptor);
    std::printf("%s %d\n", word.c_str(), descriptor);
    return true;
  }
  if (word == "close") {
    mt_close_(descriptor);
    std::printf("close\n");
    return true;
  }
  for (const Counted& c : kCounted) {
    if (word == c.name) {
      c.routine(descriptor, number, status);
      std::printf("%s %d\n", c.name, status);
      return true;
    }
  }
  for (const Plain& p : kPlain) {
    if (word == p.name) {
      p.routine(descriptor, status);
      std::printf("%s %d\n", p.name, status);
      return true;
    }
  }
  if (word == "getstatus") {
    int32_t type = 0, dsreg = 0, erreg = 0, resid = 0;
    mt_getstatus_(descriptor, type, dsreg, erreg, resid, status);
    std::printf("getstatus %d %d %d %d %d\n", type, dsreg, erreg, resid, status);
    return true;
  }
  if (word == "write") {
    std::vector<unsigned char> block(static_cast<std::size_t>(number > 0 ? number : 0));
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<unsigned char>((block.size() + i) % 256);
    }
    int32_t written = 0;
    mt_write_(descriptor, block.data(), number, written, status);
    std::printf("write %d %d\n", written, status);
    return true;
  }
  if (word == "read") {
    std::vector<unsigned char> block(static_cast<std::size_t>(number > 0 ? number : 0));
    int32_t got = 0;
    mt_read_(descriptor, block.data(), number, got, status);
    std::printf("read %d %d ", got, status);
    for (int32_t i = 0; i < got; ++i) std::printf("%02x", block[static_cast<std::size_t>(i)]);
    std::printf("\n");
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t descriptor = -1;
  for (int i = 1; i < argc; ++i) {
    if (!run(argv[i], descriptor)) {
      std::fprintf(stderr, "tape_driver: unknown step %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}

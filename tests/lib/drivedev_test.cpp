// Tests of drivedev: a drive name lowered in place and turned into a path under /dev/.

#include "lib/drivedev.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::string;

// Each case gives the drive field, that field after the call, and all 16 bytes of the path field;
// a '#' marks a byte the call must leave untouched.
struct Case {
  string name;
  string name_after;
  string path;  // the 16 bytes of a path field after the call
};

TEST(Drivedev, PathsAndLoweredNames) {
  const string nul(1, '\0');
  const std::vector<Case> cases = {
      {"MT0:    ", "mt0:    ", "/dev/mt0" + nul + nul + "######"},
      {"ABCDEFGHIJ", "abcdefghIJ", "/dev/abcdefg" + nul + nul + "##"},
      {"st0 XYZ ", "st0 XYZ ", "/dev/st0" + nul + nul + "######"},
      {"Tape1:AB", "tape1:AB", "/dev/tape1" + nul + nul + "####"},
      {"        ", "        ", "/dev/" + nul + nul + "#########"},
      {":RMT0   ", ":RMT0   ", "/dev/" + nul + nul + "#########"},
      {"NRST0-9X", "nrst0-9x", "/dev/nrst0-9" + nul + nul + "##"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.name + "]");
    string name = c.name;
    // The '#' fill shows where writing stops: "/dev/", at most seven name characters, then two
    // NULs, so "MT0:" gives "/dev/mt0", NUL, NUL and six '#'.
    string path(16, '#');
    drivedev(name, path);
    EXPECT_EQ(name, c.name_after);
    EXPECT_EQ(path, c.path);
  }
}

// Short spans are kept to: a 14-byte span still takes both NULs after "/dev/ab1", while an 8-byte
// span is cut at "/dev/abc" with no NUL and its last 12 bytes stay '#'.
TEST(Drivedev, ShortFieldsAreNotOverrun) {
  string name = "AB1";
  string path(20, '#');
  drivedev(name, std::span<char>(path.data(), 14));
  EXPECT_EQ(name, "ab1");
  EXPECT_EQ(path, "/dev/ab1" + string(2, '\0') + string(10, '#'));

  name = "ABCDEFGH";
  path.assign(20, '#');
  drivedev(name, std::span<char>(path.data(), 8));
  EXPECT_EQ(path, "/dev/abc" + string(12, '#'));
}

}  // namespace

// Tests of tapedevpath: short and full drive names turned into NUL-terminated device paths.

#include "lib/tapedevpath.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using std::string;

struct Case {
  string name;
  int32_t length;
  string path;  // up to the NUL; for length -1 the path only starts with a NUL
};

TEST(Tapedevpath, DriveNames) {
  const string dir24 = "/dev/" + string(24, 'a');  // 29 characters
  const std::vector<Case> cases = {
      // Short forms laid over /dev/nrmt0h, unit digit on column 10, density letter on 11.
      {"1", 11, "/dev/nrmt1h"},
      {"0l", 11, "/dev/nrmt0l"},
      {"4h", 11, "/dev/nrmt4h"},
      {"rmt3m", 11, "/dev/nrmt3m"},
      {"st0", 11, "/dev/nrst0h"},
      {"nrst2", 11, "/dev/nrst2h"},
      {"nrmt0h", 11, "/dev/nrmt0h"},
      {" \t st0 \t", 11, "/dev/nrst0h"},  // blanks and tabs around the name do not count
      // Full paths, "h" added without a density letter.
      {"/dev/nst0", 10, "/dev/nst0h"},
      {"/dev/st1l", 9, "/dev/st1l"},
      {"  /dev/st1  ", 9, "/dev/st1h"},
      {dir24 + "0", 31, dir24 + "0h"},
      {dir24 + "0l", 31, dir24 + "0l"},
      // No drive names.
      {"5", -1, ""},
      {"tape", -1, ""},
      {"12", -1, ""},        // the first digit is not at the end, and 2 is no density letter
      {"3H", -1, ""},        // density letters are small letters only
      {"0lx", -1, ""},
      {"/dev/", -1, ""},
      {"xnrst0", -1, ""},    // a short form that would reach into "/dev/"
      {"tmp/x0", -1, ""},
      {"../x0", -1, ""},     // would give /dev/../x0h, outside /dev/
      {"./3", -1, ""},
      {"a/1h", -1, ""},
      {"xnrmt0h", -1, ""},
      {"abcdefghijklm1", -1, ""},  // would start before the path field
      {dir24 + "a0", -1, ""},      // its "h" would not fit 31 characters
      {dir24 + "aa0l", -1, ""},    // 33 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.name + "]");
    std::array<char, 32> path;
    path.fill('#');
    int32_t length = -7;
    tapedevpath(c.name, path, length);
    EXPECT_EQ(length, c.length);
    if (c.length > 0) {
      EXPECT_EQ(string(path.data(), c.path.size() + 1), c.path + '\0');
    } else {
      EXPECT_EQ(path[0], '\0');
    }
  }
}

TEST(Tapedevpath, BlankName) {
  for (const string& name : {string(""), string("        "), string(" \t \t")}) {
    std::array<char, 32> path;
    path.fill('#');
    int32_t length = -7;
    tapedevpath(name, path, length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(string(path.data(), 32), string(32, ' '));
  }
}

}  // namespace

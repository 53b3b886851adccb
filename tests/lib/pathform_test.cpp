// Tests of pathform: the file name built from a command line with the default prefix DISK and a
// default extension, and its syntax error.

#include "lib/pathform.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "lib/postnote.h"

namespace {

using std::string;

std::array<char, 80> line_of(const string& s) {
  std::array<char, 80> line;
  line.fill(' ');
  std::memcpy(line.data(), s.data(), s.size());
  return line;
}

template <std::size_t N>
std::array<char, N> field_of(const string& s) {
  std::array<char, N> f;
  f.fill(' ');
  std::memcpy(f.data(), s.data(), s.size());
  return f;
}

string padded(const string& s, std::size_t n) { return s + string(n - s.size(), ' '); }

struct Result {
  string name;
  string extension;
  int32_t dot;
  string option;
  int32_t error;
  string terminal;
};

// Runs pathform with outputs filled with junk beforehand, so that every output is seen written.
Result run(const string& line, const string& disk, const string& default_ext) {
  const auto l = line_of(line);
  const auto prefix = field_of<8>(disk);
  const auto def = field_of<4>(default_ext);
  std::array<char, 80> name;
  std::array<char, 4> extension;
  std::array<char, 4> option;
  name.fill('#');
  extension.fill('#');
  option.fill('#');
  int32_t dot = -7;
  int32_t error = -7;
  LLL.terminal_unit = 6;
  ::testing::internal::CaptureStdout();
  pathform(l, prefix, def, name, extension, dot, option, error);
  Result r{string(name.data(), 80), string(extension.data(), 4), dot,
           string(option.data(), 4), error, ::testing::internal::GetCapturedStdout()};
  return r;
}

TEST(Pathform, DiskStartsBlank) { EXPECT_EQ(string(DISK.prefix, 8), string(8, ' ')); }

struct Case {
  string line;
  string disk;
  string default_ext;
  string name;
  string extension;
  int32_t dot;
  string option;
};

TEST(Pathform, BuildsNames) {
  const string long76(76, 'n');
  const string long73(73, 'n');
  const std::vector<Case> cases = {
      {"LDAV myprog", "prg:", ".ihx", "prg:myprog.ihx", ".ihx", 11, "    "},
      {"HAC run5.his", "", ".his", "run5.his", ".his", 5, "    "},
      {"HAC run5.dat", "", ".his", "run5.dat", ".dat", 5, "    "},  // the typed one wins
      {"HAC run5.hist", "", ".his", "run5.hist", ".his", 5, "    "},  // 4 characters from the dot
      // A typed prefix replaces DISK.
      {"HAC disk1:run5,RW", "prg:", ".his", "disk1:run5.his", ".his", 11, "RW  "},
      {"HAC disk1:run5,RW", "", ".his", "disk1:run5.his", ".his", 11, "RW  "},
      // Dots inside brackets are no extension dots.
      {"HAC [A.B]run5", "", ".his", "[A.B]run5.his", ".his", 10, "    "},
      // The extension dot lies in the last path component: dots of directories are none.
      {"HAC ./run7", "", ".his", "./run7.his", ".his", 7, "    "},
      {"HAC /data/exp.2024/run7", "", ".his", "/data/exp.2024/run7.his", ".his", 20, "    "},
      {"HAC /data/exp.2024/run7.his", "", ".his", "/data/exp.2024/run7.his", ".his", 20, "    "},
      {"HAC ../x.y/run7.dat,RW", "", ".his", "../x.y/run7.dat", ".dat", 12, "RW  "},
      {"LDAV fw.v2/prog", "prg:", ".ihx", "prg:fw.v2/prog.ihx", ".ihx", 15, "    "},
      // The only dot lies in the option part: the extension comes from there, none is appended.
      {"HAC run5,a.b", "", ".his", "run5", ".b  ", 0, "a.b "},
      // Only the first four characters of DISK decide whether it is used.
      {"HAC run5", "    xyz:", ".his", "run5.his", ".his", 5, "    "},
      {"HAC run5", "ab:", ".his", "ab:run5.his", ".his", 8, "    "},
      // Blanks inside the name stay; the command word may be any length.
      {"X my file", "", ".mil", "my file.mil", ".mil", 8, "    "},
      {"HAC    run5   ", "", ".sca", "run5.sca", ".sca", 5, "    "},
      // Extension and option words that reach past column 80 read blanks there.
      {"X " + string(76, 'f') + ".h", "", ".his", string(76, 'f') + ".h", ".h  ", 77, "    "},
      {"X " + string(76, 'f') + ",R", "", ".his", string(76, 'f') + ".his", ".his", 77, "R   "},
      // Names that just fit the 80-character field.
      {"X " + long76, "", ".his", long76 + ".his", ".his", 77, "    "},
      {"X " + long73, "ab:", ".his", "ab:" + long73 + ".his", ".his", 77, "    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.line + "] DISK [" + c.disk + "]");
    const Result r = run(c.line, c.disk, c.default_ext);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.name, padded(c.name, 80));
    EXPECT_EQ(r.extension, c.extension);
    EXPECT_EQ(r.dot, c.dot);
    EXPECT_EQ(r.option, c.option);
    EXPECT_EQ(r.terminal, "");
  }
}

TEST(Pathform, SyntaxErrorClearsOutputsAndPosts) {
  const string message = " SYNTAX ERROR OR ILLEGAL FIL/DEV SPECIFICATION";
  const std::vector<std::array<string, 2>> cases = {
      {"HAC", ""},
      {"HAC      ", ""},
      {"", ""},
      {string(80, 'X'), ""},                 // no blank after the command word
      {"X " + string(77, 'n'), ""},          // 77 + ".his" does not fit
      {"X " + string(74, 'n'), "ab:"},       // 3 + 74 + 4 characters
      {"X " + string(70, 'n'), "abcdefg:"},  // 8 + 70 + 4 characters
  };
  for (const auto& [line, disk] : cases) {
    SCOPED_TRACE("[" + line + "] DISK [" + disk + "]");
    const Result r = run(line, disk, ".his");
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(r.name, string(80, ' '));
    EXPECT_EQ(r.extension, "    ");
    EXPECT_EQ(r.dot, 0);
    EXPECT_EQ(r.option, "    ");
    EXPECT_EQ(r.terminal, padded(message, 80) + "\n");
  }
  EXPECT_EQ(string(LLL.message, 112), string(112, ' '));
}

}  // namespace

// Tests of pathtake: the file name after a command word, its extension and option as typed.

#include "lib/pathtake.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "lib/postnote.h"

namespace {

using std::string;

// Each case gives the command line, blank-padded to 80 columns, with the expected name,
// 4-character extension, dot column and 4-character option.
struct Case {
  string line;
  string name;
  string extension;
  // dot is the 1-based column of the extension dot within the name, or 0 without one: 5 in
  // "NAME.DAT", 14 in "exp.2024/NAME.DAT".
  int32_t dot;
  string option;
};

// The name runs from the first non-blank after the command word to before a ','; the extension
// keeps four characters with its dot, as ".LON" from "LONGER", and the option at most three, as
// "ABC " from "ABCD".
TEST(Pathtake, TakesTheNameAsTyped) {
  const std::vector<Case> cases = {
      {"X NAME.DAT ,RW", "NAME.DAT", ".DAT", 5, "RW  "},
      {"X NAME", "NAME", "    ", 0, "    "},
      {"LOAD NAME.LONGER", "NAME.LONGER", ".LON", 5, "    "},
      {"X NAME.D,RW", "NAME.D", ".D  ", 5, "RW  "},
      {"X  dir:a.b", "dir:a.b", ".b  ", 6, "    "},  // a prefix belongs to the name
      {"X [A.B]N", "[A.B]N", "    ", 0, "    "},
      {"X ,RW", "", "    ", 0, "RW  "},
      {"X my file.x,ABCD", "my file.x", ".x  ", 8, "ABC "},
      // The extension dot lies in the last path component: dots of directories are none.
      {"X ./NAME", "./NAME", "    ", 0, "    "},
      {"X exp.2024/NAME.DAT,RW", "exp.2024/NAME.DAT", ".DAT", 14, "RW  "},
      {"X exp.2024/NAME", "exp.2024/NAME", "    ", 0, "    "},
      // A dot that stands only in the option part is no dot of the name.
      {"X NAME,a.b", "NAME", "    ", 0, "a.b "},
      {"X " + string(77, 'n') + ",", string(77, 'n'), "    ", 0, "    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.line + "]");
    std::array<char, 80> line;
    line.fill(' ');
    std::memcpy(line.data(), c.line.data(), c.line.size());
    std::array<char, 80> name;
    std::array<char, 4> extension;
    std::array<char, 4> option;
    // Outputs start as '#' and dot and error as -7, so each expected value proves the call wrote
    // it.
    name.fill('#');
    extension.fill('#');
    option.fill('#');
    int32_t dot = -7;
    int32_t error = -7;
    ::testing::internal::CaptureStdout();
    pathtake(line, name, extension, dot, option, error);
    // A name taken without fault writes nothing to the terminal.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(string(name.data(), 80), c.name + string(80 - c.name.size(), ' '));
    EXPECT_EQ(string(extension.data(), 4), c.extension);
    EXPECT_EQ(dot, c.dot);
    EXPECT_EQ(string(option.data(), 4), c.option);
  }
}

// A line with nothing after the command word, or with no blank in all 80 columns, is a syntax
// error.
TEST(Pathtake, SyntaxError) {
  for (const string& text : {string("X"), string("X     "), string(80, 'X')}) {
    SCOPED_TRACE("[" + text + "]");
    std::array<char, 80> line;
    line.fill(' ');
    std::memcpy(line.data(), text.data(), text.size());
    std::array<char, 80> name;
    std::array<char, 4> extension;
    std::array<char, 4> option;
    name.fill('#');
    extension.fill('#');
    option.fill('#');
    int32_t dot = -7;
    // error starts at 0 so that the 1 expected afterwards can only come from the call.
    int32_t error = 0;
    // The message goes to the terminal unit, so unit 6 is set for the captured standard output to
    // receive it.
    LLL.terminal_unit = 6;
    ::testing::internal::CaptureStdout();
    pathtake(line, name, extension, dot, option, error);
    const string expected = " SYNTAX ERROR OR ILLEGAL FIL/DEV SPECIFICATION";
    // The message is written once, padded with blanks to 80 characters and ended by a newline.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              expected + string(80 - expected.size(), ' ') + "\n");
    EXPECT_EQ(error, 1);
    // On the error every output is blanked and dot is set to 0, not left as it was.
    EXPECT_EQ(string(name.data(), 80), string(80, ' '));
    EXPECT_EQ(string(extension.data(), 4), "    ");
    EXPECT_EQ(string(option.data(), 4), "    ");
    EXPECT_EQ(dot, 0);
  }
}

}  // namespace

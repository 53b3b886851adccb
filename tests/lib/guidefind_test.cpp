// Tests of guidefind: the help-file search through the working directory, /usr/local/bin/ and
// the directory named in $HOME/vorn_help_path, with a scratch HOME and real files.

#include "lib/guidefind.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "lib/postnote.h"
#include "platform/iounits.h"
#include "tests/tools/scratch_root.h"

namespace {

namespace fs = std::filesystem;
using std::string;

constexpr int32_t kUnit = 21;

string name_line(const string& name) { return " " + name + string(79 - name.size(), ' ') + "\n"; }

class Guidefind : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved first: TearDown restores them also after a failed precondition below.
    old_cwd = fs::current_path();
    if (const char* h = std::getenv("HOME")) old_home = h;
    scratch = testroot::scratch_root() / ("vek_guide_" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch / "home");
    fs::create_directories(scratch / "help");
    ASSERT_LT(scratch.string().size(), 40u) << "scratch directory too deep for 64-column names";
    fs::current_path(scratch);
    home = (scratch / "home").string();
    ::setenv("HOME", home.c_str(), 1);
    LLL.terminal_unit = 6;
  }
  void TearDown() override {
    rt::unit_close(kUnit);
    fs::current_path(old_cwd);
    if (old_home) {
      ::setenv("HOME", old_home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(scratch);
  }

  static void write_file(const fs::path& p, const string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
  }

  struct Outcome {
    string answer;
    string terminal;
  };
  static Outcome find(const string& name) {
    std::array<char, 4> answer;
    answer.fill('#');
    ::testing::internal::CaptureStdout();
    guidefind(kUnit, name, answer);
    string terminal = ::testing::internal::GetCapturedStdout();
    return {string(answer.data(), 4), terminal};
  }
  // The first line of the file open on the unit.
  static string first_line() {
    std::array<char, 20> line;
    EXPECT_EQ(rt::unit_read_line(kUnit, line), 0);
    return string(line.data(), line.size());
  }

  fs::path scratch;
  fs::path old_cwd;
  std::optional<string> old_home;
  string home;
};

TEST_F(Guidefind, NameInWorkingDirectoryOpensAtFirstTry) {
  write_file("VEKHELP", "working copy\n");
  for (const string& name : {string("VEKHELP"), string("VEKHELP      "),
                             string("VEKHELP and more"), string("VEKHELP\0tail", 12)}) {
    SCOPED_TRACE("[" + name + "]");
    const Outcome o = find(name);
    EXPECT_EQ(o.answer, "YES ");
    EXPECT_EQ(o.terminal, "");
    EXPECT_EQ(first_line(), "working copy        ");
    rt::unit_close(kUnit);
  }
}

TEST_F(Guidefind, HomeNotKnown) {
  const string name = "NOSUCHHELP_ABCDEFGHIJKLMNO";  // 26 characters; 20 go to the second name
  const string expected = string(" Unable to open following files:\n") + name_line(name) +
                          name_line("/usr/local/bin/NOSUCHHELP_ABCDEFGHI") +
                          " Unable to determine \"home directory path\"\n"
                          " Run-time help unavailable!\n";
  ::unsetenv("HOME");
  Outcome o = find(name);
  EXPECT_EQ(o.answer, "NO  ");
  EXPECT_EQ(o.terminal, expected);
  EXPECT_FALSE(rt::unit_connected(kUnit));

  // A home directory too long for its 80-character field is as good as none.
  ::setenv("HOME", ("/" + string(80, 'h')).c_str(), 1);
  o = find(name);
  EXPECT_EQ(o.answer, "NO  ");
  EXPECT_EQ(o.terminal, expected);
}

TEST_F(Guidefind, NoPathFile) {
  const Outcome o = find("NOSUCHHELP");
  EXPECT_EQ(o.answer, "NO  ");
  EXPECT_EQ(o.terminal, " Following files not found - Run-time help unavailable!\n" +
                            name_line("NOSUCHHELP") + name_line("/usr/local/bin/NOSUCHHELP") +
                            name_line(home + "/vorn_help_path"));
  EXPECT_FALSE(rt::unit_connected(kUnit));
}

TEST_F(Guidefind, EmptyPathFile) {
  write_file(fs::path(home) / "vorn_help_path", "");
  const Outcome o = find("NOSUCHHELP");
  EXPECT_EQ(o.answer, "NO  ");
  EXPECT_EQ(o.terminal, " Error reading following file - Run-time help unavailable!\n" +
                            name_line(home + "/vorn_help_path"));
  EXPECT_FALSE(rt::unit_connected(kUnit));  // the path file is not left open
}

TEST_F(Guidefind, FoundThroughPathFile) {
  const string help_dir = (scratch / "help").string() + "/";
  write_file(fs::path(home) / "vorn_help_path", help_dir + "\n");
  write_file(scratch / "help" / "VEKHELP", "from help dir\n");
  Outcome o = find("VEKHELP");
  EXPECT_EQ(o.answer, "YES ");
  EXPECT_EQ(o.terminal, "");
  EXPECT_EQ(first_line(), "from help dir       ");
  rt::unit_close(kUnit);

  // Only the first 16 characters of the name go after the help directory.
  write_file(scratch / "help" / "ABCDEFGHIJKLMNOP", "sixteen\n");
  o = find("ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(o.answer, "YES ");
  EXPECT_EQ(first_line(), "sixteen             ");
  rt::unit_close(kUnit);

  // Only the first 64 characters of the line count, and blanks in them are squeezed out.
  string line = " " + help_dir.substr(0, 5) + " " + help_dir.substr(5);
  line += string(64 - line.size(), ' ') + "IGNORED/";
  write_file(fs::path(home) / "vorn_help_path", line + "\n");
  o = find("VEKHELP");
  EXPECT_EQ(o.answer, "YES ");
  EXPECT_EQ(first_line(), "from help dir       ");
}

TEST_F(Guidefind, HelpFileMissingFromHelpDirectory) {
  write_file(fs::path(home) / "vorn_help_path", "/opt/help/\n");
  const Outcome o = find("ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(o.answer, "NO  ");
  EXPECT_EQ(o.terminal, " Following files not found - Run-time help unavailable!\n" +
                            name_line("ABCDEFGHIJKLMNOPQRST") +
                            name_line("/usr/local/bin/ABCDEFGHIJKLMNOPQRST") +
                            name_line("/opt/help/ABCDEFGHIJKLMNOP"));
  EXPECT_FALSE(rt::unit_connected(kUnit));
}

TEST_F(Guidefind, HomeLongerThan64IsOverlaid) {
  // A real home of 70 characters with a working path file: the search must still fail, because
  // only its first 64 characters reach the path-file name.
  const string long_home = home + "/" + string(70 - home.size() - 1, 'd');
  ASSERT_EQ(long_home.size(), 70u);
  fs::create_directories(long_home);
  write_file(fs::path(long_home) / "vorn_help_path", (scratch / "help").string() + "/\n");
  write_file(scratch / "help" / "VEKHELP", "from help dir\n");
  ::setenv("HOME", long_home.c_str(), 1);
  const Outcome o = find("VEKHELP");
  EXPECT_EQ(o.answer, "NO  ");
  EXPECT_EQ(o.terminal, " Following files not found - Run-time help unavailable!\n" +
                            name_line("VEKHELP") + name_line("/usr/local/bin/VEKHELP") +
                            name_line(long_home.substr(0, 64) + "/vorn_help_path"));
  EXPECT_FALSE(rt::unit_connected(kUnit));
}

}  // namespace

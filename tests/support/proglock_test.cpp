// Tests of the programs' lifelong locks on a key file of a scratch directory.

#include "support/proglock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/tools/scratch_root.h"

namespace {

class ProgramLock : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = (testroot::scratch_root() /
             ("proglock_" + std::to_string(getpid())))
                .string() +
            "/";
    std::filesystem::create_directories(home_);
    std::ofstream(home_ + "key") << "";
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::string home_;
};

TEST_F(ProgramLock, TellsWhetherAProgramHoldsItsKeyFile) {
  const int probe = open_key_file("tester", home_.c_str(), "key");
  EXPECT_FALSE(program_running(probe));
  EXPECT_FALSE(program_running(probe)) << "a check leaves the lock free";
  EXPECT_FALSE(program_running(-1));

  // Another open file description holds it, as another process would.
  const int holder = open_key_file("tester", home_.c_str(), "key");
  hold_program_lock("tester", holder);
  EXPECT_TRUE(program_running(probe));
  EXPECT_EXIT(hold_program_lock("tester", probe), ::testing::ExitedWithCode(1), "");

  // The kernel drops the lock with the holder's description (with its process).
  close(holder);
  EXPECT_FALSE(program_running(probe));
  close(probe);
}

TEST_F(ProgramLock, AMissingDirectoryOrKeyFileEndsTheProgram) {
  EXPECT_EXIT(open_key_file("tester", (home_ + "none/").c_str(), "key"),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(open_key_file("tester", home_.c_str(), "nokey"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(open_key_file("tester", (home_ + "key/").c_str(), "key"),
              ::testing::ExitedWithCode(1), "");
}

// A key file that is no plain file is refused at once with a line that names it: a FIFO is not
// waited on (the open of a FIFO for reading waits for a writer), a directory is not taken.  Each
// try runs in a child that an alarm ends after 5 s, so a wait shows as a failure, not a hang.
TEST_F(ProgramLock, AKeyFileThatIsNoPlainFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo((home_ + "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(home_ + "directory");
  for (const std::string name : {"fifo", "directory"}) {
    SCOPED_TRACE(name);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      close(out[0]);
      dup2(out[1], STDOUT_FILENO);
      alarm(5);
      open_key_file("tester", home_.c_str(), name.c_str());
      _exit(0);
    }
    close(out[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(output, " tester: key file " + home_ + name + ": not a plain file\n");
  }
}

// A removal tool holds every program's lock or none: refused by one program that runs, it gives
// back the locks it took; with all free it keeps them, so none of the programs can start.
TEST_F(ProgramLock, ARemovalToolLocksOutEveryProgramOrNone) {
  std::ofstream(home_ + "other") << "";
  const ProgramKey programs[] = {{"first", "key"}, {"second", "other"}};
  const int second = open_key_file("tester", home_.c_str(), "other");
  hold_program_lock("second", second);
  const int probe = open_key_file("tester", home_.c_str(), "key");

  testing::internal::CaptureStdout();
  EXPECT_FALSE(lock_out_programs("tool", home_.c_str(), programs));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " tool: second is running (pid " + std::to_string(getpid()) + ") - nothing removed\n");
  EXPECT_FALSE(program_running(probe)) << "the first program's lock was not given back";

  close(second);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(lock_out_programs("tool", home_.c_str(), programs));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(program_running(probe));
  close(probe);
}

TEST_F(ProgramLock, ProcessesThatEndedDoNotExist) {
  EXPECT_TRUE(process_exists(getpid()));
  EXPECT_FALSE(process_exists(0));
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_exists(child));
}

}  // namespace

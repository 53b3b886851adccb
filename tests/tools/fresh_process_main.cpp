// fresh_process_main.cpp - main of a test program whose tests each need a process of their own.
//
// The scan program keeps its records (STATT, XXX, the histogram space it attached, the loaded
// set) for the life of its one process, and its tests start from those records as a new program
// finds them.  ctest runs every test alone; run whole, this main runs each selected test in a new
// copy of the program, one after the other, so that no test starts from what an earlier one left.
// A run that selects at most one test (ctest's, a single name) and the listing of the tests run in
// this process as with GoogleTest's own main.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char kOneTest[] = "VEK_TEST_ONE_PROCESS";

bool starts_with(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// A filter that names one test or none: no pattern characters, no list, no exclusion.
bool names_at_most_one(const std::string& filter) {
  return filter.find_first_of("*?:-") == std::string::npos;
}

// The program run with args; its standard output when out is given.  Returns its exit status,
// or -1 when it could not be run or ended by a signal.
int run(const std::vector<std::string>& args, std::string* out) {
  int pipe_ends[2] = {-1, -1};
  if (out != nullptr && pipe(pipe_ends) != 0) return -1;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (out != nullptr) {
      dup2(pipe_ends[1], STDOUT_FILENO);
      close(pipe_ends[0]);
      close(pipe_ends[1]);
    }
    setenv(kOneTest, "1", 1);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  if (out != nullptr) {
    close(pipe_ends[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) != 0) {
      if (got > 0) out->append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The full names of the tests that the arguments select, from the program's own listing.
std::vector<std::string> selected_tests(std::vector<std::string> args, bool* ok) {
  args.push_back("--gtest_list_tests");
  std::string listing;
  *ok = run(args, &listing) == 0;
  std::vector<std::string> names;
  std::string suite;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(start, end - start);
    start = end + 1;
    const std::size_t comment = line.find("  #");
    if (comment != std::string::npos) line.resize(comment);
    if (line.empty()) continue;
    if (line[0] != ' ') {
      suite = line;
    } else {
      const std::size_t first = line.find_first_not_of(' ');
      names.push_back(suite + line.substr(first));
    }
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  testing::InitGoogleTest(&argc, argv);
  if (std::getenv(kOneTest) != nullptr || GTEST_FLAG_GET(list_tests) ||
      names_at_most_one(GTEST_FLAG_GET(filter))) {
    return RUN_ALL_TESTS();
  }

  // What each copy gets: the arguments given, less those that this run takes on itself.
  std::vector<std::string> passed;
  for (const std::string& arg : args) {
    if (starts_with(arg, "--gtest_repeat") || starts_with(arg, "--gtest_shuffle") ||
        starts_with(arg, "--gtest_random_seed") || starts_with(arg, "--gtest_output")) {
      continue;
    }
    passed.push_back(arg);
  }
  bool listed = false;
  std::vector<std::string> tests = selected_tests(passed, &listed);
  if (!listed) {
    std::fprintf(stderr, "could not list the tests of %s\n", args[0].c_str());
    return 1;
  }
  for (std::string& arg : passed) {
    if (starts_with(arg, "--gtest_filter")) arg.clear();
  }
  passed.erase(std::remove(passed.begin(), passed.end(), std::string()), passed.end());

  const int repeat = GTEST_FLAG_GET(repeat);
  std::mt19937 order(static_cast<unsigned>(GTEST_FLAG_GET(random_seed) != 0
                                               ? GTEST_FLAG_GET(random_seed)
                                               : std::random_device{}()));
  std::vector<std::string> failed;
  int runs = 0;
  for (int round = 0; repeat < 0 || round < repeat; ++round) {
    if (GTEST_FLAG_GET(shuffle)) std::shuffle(tests.begin(), tests.end(), order);
    for (const std::string& test : tests) {
      std::vector<std::string> one = passed;
      one.push_back("--gtest_filter=" + test);
      ++runs;
      if (run(one, nullptr) != 0) failed.push_back(test);
    }
  }
  std::printf("[==========] %d tests run, each in a process of its own\n", runs);
  std::printf("[  PASSED  ] %d tests.\n", runs - static_cast<int>(failed.size()));
  if (!failed.empty()) {
    std::printf("[  FAILED  ] %d tests, listed below:\n", static_cast<int>(failed.size()));
    for (const std::string& test : failed) std::printf("[  FAILED  ] %s\n", test.c_str());
  }
  return failed.empty() ? 0 : 1;
}

// fresh_process_main.cpp - main of a test program whose tests each need a process of their own.
//
// The scan program keeps its records (STATT, XXX, the histogram space it attached, the loaded
// set) for the life of its one process, and its tests start from those records as a new program
// finds them.  ctest runs every test alone; run whole, this main runs each selected test in a new
// copy of the program, one after the other, so that no test starts from what an earlier one left.
// A run that selects at most one test (ctest's, a single name) and the listing of the tests run in
// this process as with GoogleTest's own main.  An XML report asked for (--gtest_output or
// GTEST_OUTPUT) is made of the copies' own: each writes its report to a scratch directory, and
// their test suites are merged, suite by suite, into the one file asked for; a copy that left no
// report (it crashed) is listed there as a failed test.  Other report formats are refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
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

// The report asked for: its path, empty when none is.  format_ok is false for a format other
// than XML.  "xml" alone names test_detail.xml, a path ending in "/" the program's name plus
// ".xml" in that directory, as GoogleTest's own main does.
std::string report_path(const std::string& output, const std::string& program, bool* format_ok) {
  *format_ok = true;
  if (output.empty()) return "";
  const std::size_t colon = output.find(':');
  if (output.substr(0, colon) != "xml") {
    *format_ok = false;
    return "";
  }
  std::string path = colon == std::string::npos ? "" : output.substr(colon + 1);
  if (path.empty()) return "test_detail.xml";
  if (path.back() == '/') {
    const std::size_t slash = program.rfind('/');
    path += (slash == std::string::npos ? program : program.substr(slash + 1)) + ".xml";
  }
  return path;
}

std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The value of attribute name in the tag text, empty when it has none.
std::string attribute(const std::string& tag, const std::string& name) {
  const std::string head = " " + name + "=\"";
  const std::size_t at = tag.find(head);
  if (at == std::string::npos) return "";
  const std::size_t from = at + head.size();
  const std::size_t to = tag.find('"', from);
  return to == std::string::npos ? "" : tag.substr(from, to - from);
}

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// One test suite of the merged report: its counts summed over the copies, its test cases in the
// order run.
struct Suite {
  std::string name;
  std::string timestamp;
  long tests = 0, failures = 0, disabled = 0, skipped = 0, errors = 0;
  double time = 0;
  std::string cases;
};

struct Report {
  std::vector<Suite> suites;
  std::string timestamp;

  Suite& suite(const std::string& name, const std::string& timestamp) {
    for (Suite& s : suites) {
      if (s.name == name) return s;
    }
    suites.push_back(Suite{});
    suites.back().name = name;
    suites.back().timestamp = timestamp;
    return suites.back();
  }

  // Takes in the test suites of one copy's report; false when it holds none.
  bool add(const std::string& xml) {
    bool any = false;
    std::size_t at = 0;
    while ((at = xml.find("<testsuite ", at)) != std::string::npos) {
      const std::size_t tag_end = xml.find('>', at);
      if (tag_end == std::string::npos) break;
      const std::string tag = xml.substr(at, tag_end + 1 - at);
      std::size_t next = tag_end + 1;
      std::string cases;
      if (tag[tag.size() - 2] != '/') {
        const std::size_t close = xml.find("</testsuite>", next);
        if (close == std::string::npos) break;
        cases = xml.substr(next, close - next);
        next = close;
      }
      if (timestamp.empty()) timestamp = attribute(xml, "timestamp");
      Suite& s = suite(attribute(tag, "name"), attribute(tag, "timestamp"));
      s.tests += std::atol(attribute(tag, "tests").c_str());
      s.failures += std::atol(attribute(tag, "failures").c_str());
      s.disabled += std::atol(attribute(tag, "disabled").c_str());
      s.skipped += std::atol(attribute(tag, "skipped").c_str());
      s.errors += std::atol(attribute(tag, "errors").c_str());
      s.time += std::atof(attribute(tag, "time").c_str());
      while (!cases.empty() && (cases.back() == ' ' || cases.back() == '\n')) cases.pop_back();
      while (!cases.empty() && cases.front() == '\n') cases.erase(0, 1);
      s.cases += cases + "\n";
      any = true;
      at = next;
    }
    return any;
  }

  // A test whose copy left no report: a failed test case.
  void add_lost(const std::string& test, int status) {
    const std::size_t dot = test.find('.');
    Suite& s = suite(test.substr(0, dot), "");
    ++s.tests;
    ++s.failures;
    s.cases += "    <testcase name=\"" + escaped(test.substr(dot + 1)) +
               "\" status=\"run\" result=\"completed\" time=\"0\" classname=\"" +
               escaped(s.name) + "\">\n      <failure message=\"" +
               escaped("its process left no report (exit status " + std::to_string(status) + ")") +
               "\" type=\"\"></failure>\n    </testcase>\n";
  }

  bool write(const std::string& path) const {
    long tests = 0, failures = 0, disabled = 0, errors = 0;
    double time = 0;
    for (const Suite& s : suites) {
      tests += s.tests;
      failures += s.failures;
      disabled += s.disabled;
      errors += s.errors;
      time += s.time;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", time);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" << tests
        << "\" failures=\"" << failures << "\" disabled=\"" << disabled << "\" errors=\"" << errors
        << "\" time=\"" << seconds << "\" timestamp=\"" << timestamp << "\" name=\"AllTests\">\n";
    for (const Suite& s : suites) {
      std::snprintf(seconds, sizeof seconds, "%.3f", s.time);
      out << "  <testsuite name=\"" << s.name << "\" tests=\"" << s.tests << "\" failures=\""
          << s.failures << "\" disabled=\"" << s.disabled << "\" skipped=\"" << s.skipped
          << "\" errors=\"" << s.errors << "\" time=\"" << seconds << "\" timestamp=\""
          << s.timestamp << "\">\n" << s.cases << "  </testsuite>\n";
    }
    out << "</testsuites>\n";
    out.close();
    return static_cast<bool>(out);
  }
};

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
  bool xml = true;
  const std::string report = report_path(GTEST_FLAG_GET(output), args[0], &xml);
  if (!xml) {
    std::fprintf(stderr, "%s: run whole, it writes only an XML report\n", args[0].c_str());
    return 1;
  }
  std::string scratch;
  if (!report.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/vek-report-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    scratch = pattern;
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
  Report merged;
  for (int round = 0; repeat < 0 || round < repeat; ++round) {
    if (GTEST_FLAG_GET(shuffle)) std::shuffle(tests.begin(), tests.end(), order);
    for (const std::string& test : tests) {
      std::vector<std::string> one = passed;
      one.push_back("--gtest_filter=" + test);
      const std::string own = scratch + "/" + std::to_string(runs) + ".xml";
      if (!scratch.empty()) one.push_back("--gtest_output=xml:" + own);
      ++runs;
      const int status = run(one, nullptr);
      if (status != 0) failed.push_back(test);
      if (scratch.empty()) continue;
      if (!merged.add(file_text(own))) merged.add_lost(test, status);
      std::remove(own.c_str());
    }
  }
  if (!scratch.empty()) {
    rmdir(scratch.c_str());
    if (!merged.write(report)) {
      std::fprintf(stderr, "%s: could not write the report %s\n", args[0].c_str(), report.c_str());
      return 1;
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

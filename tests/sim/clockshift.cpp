// clockshift.cpp - a moved wall clock for tests: libclockshift.so, preloaded (LD_PRELOAD) into a
// real program, adds a whole number of seconds to every reading of the system's wall clock.
//
// The programs and the library read the wall clock as everyone does (time, gettimeofday,
// clock_gettime of CLOCK_REALTIME); this library stands in front of the C library's calls, so a
// test can show a program midnight or the end of a month without any hook in the program itself.
// The monotonic clocks are left alone: waits and time-outs are not moved.
//
// Environment, read once at the first reading of the clock:
//   VEK_CLOCK_SHIFT  the seconds to add, a decimal integer with an optional sign, at most 100
//                    years either way.  Unset or empty: no shift.  Anything else (a word, a
//                    number with other characters after it, a larger value) ends the program
//                    with a line on standard error and status 70, so a test never runs on an
//                    unmoved clock by mistake.

#include <dlfcn.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr long long kLargestShift = 100LL * 366 * 86400;
constexpr int kBadSetting = 70;  // EX_SOFTWARE

using time_fn = time_t (*)(time_t*);
using gettimeofday_fn = int (*)(struct timeval*, void*);
using clock_gettime_fn = int (*)(clockid_t, struct timespec*);

[[noreturn]] void bad_setting(const char* text) {
  std::fprintf(stderr, "clockshift: VEK_CLOCK_SHIFT \"%s\" is not a number of seconds\n", text);
  _exit(kBadSetting);
}

long long read_shift() {
  const char* text = std::getenv("VEK_CLOCK_SHIFT");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || n > kLargestShift || n < -kLargestShift) bad_setting(text);
  return n;
}

long long shift() {
  static const long long seconds = read_shift();
  return seconds;
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool wall_clock(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

}  // namespace

extern "C" {

time_t time(time_t* out) noexcept {
  static const time_fn real = next<time_fn>("time");
  const time_t now = real(nullptr) + static_cast<time_t>(shift());
  if (out != nullptr) *out = now;
  return now;
}

int gettimeofday(struct timeval* tv, void* tz) noexcept {
  static const gettimeofday_fn real = next<gettimeofday_fn>("gettimeofday");
  const int r = real(tv, tz);
  if (r == 0) tv->tv_sec += static_cast<time_t>(shift());
  return r;
}

int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
  static const clock_gettime_fn real = next<clock_gettime_fn>("clock_gettime");
  const int r = real(id, ts);
  if (r == 0 && wall_clock(id)) ts->tv_sec += static_cast<time_t>(shift());
  return r;
}

}  // extern "C"

// clocktext.cpp - the local clock and its date and time texts.
//
// The clock is the system's, or a fixed instant set by a test that links this layer; nothing
// else differs.  No setting of the environment moves it: a test that runs a whole program at
// another time of day preloads a clock of its own in front of the system's.

#include "platform/clocktext.h"

namespace rt {
namespace {

std::optional<std::time_t> fixed_time;

// Writes v as two digits with a leading zero.
void two_digits(int v, char* out) {
  out[0] = static_cast<char>('0' + (v / 10) % 10);
  out[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

std::time_t clock_seconds() { return fixed_time ? *fixed_time : std::time(nullptr); }

std::tm local_now() {
  std::time_t now = clock_seconds();
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

void fix_clock(std::optional<std::time_t> when) { fixed_time = when; }

void date_text(const std::tm& t, std::span<char, 9> out) {
  static constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
  two_digits(t.tm_mday, &out[0]);
  out[2] = '-';
  out[3] = kMonths[month][0];
  out[4] = kMonths[month][1];
  out[5] = kMonths[month][2];
  out[6] = '-';
  two_digits((t.tm_year + 1900) % 100, &out[7]);
}

void time_text(const std::tm& t, std::span<char, 8> out) {
  two_digits(t.tm_hour, &out[0]);
  out[2] = ':';
  two_digits(t.tm_min, &out[3]);
  out[5] = ':';
  two_digits(t.tm_sec, &out[6]);
}

}  // namespace rt

// clocktext.cpp - the local clock and its date and time texts.
//
// The clock is the system's, shifted by a whole number of seconds when a test asks for it, or a
// fixed instant set by a test; nothing else differs.

#include "platform/clocktext.h"

#include <cstdio>
#include <cstdlib>

namespace rt {
namespace {

std::optional<std::time_t> fixed_time;

// Writes v as two digits with a leading zero.
void two_digits(int v, char* out) {
  out[0] = static_cast<char>('0' + (v / 10) % 10);
  out[1] = static_cast<char>('0' + v % 10);
}

// The shift of the system's clock that a test asked for; 0 for a program in normal use.
std::time_t clock_shift() {
  static const std::time_t shift = [] {
    const char* text = std::getenv("VEK_CLOCK_SHIFT");
    return text == nullptr ? std::time_t{0} : static_cast<std::time_t>(std::atoll(text));
  }();
  return shift;
}

}  // namespace

std::time_t clock_seconds() {
  return fixed_time ? *fixed_time : std::time(nullptr) + clock_shift();
}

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

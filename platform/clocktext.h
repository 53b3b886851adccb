// clocktext.h - the local clock of the run-time layer and its date and time texts.
//
// Every routine of the suite reads the time of day through local_now(), so that a test can fix
// the clock with fix_clock() and compare whole lines.  The clock is otherwise the system's
// (time()); a test that runs a whole program at another time moves the system's clock for that
// program alone, with a preloaded library of its own.
#pragma once

#include <ctime>
#include <optional>
#include <span>

namespace rt {

// The current time in seconds since the epoch: the fixed time while one is set, else the
// system's clock.  Cheap enough to read on every pass of a loop.
std::time_t clock_seconds();

// The current local time, broken down (clock_seconds() in the local time zone).
std::tm local_now();

// Fixes the clock at the given local time (seconds since the epoch), or frees it with nullopt.
void fix_clock(std::optional<std::time_t> when);

// Writes the date of t as dd-Mmm-yy (9 characters, English month abbreviation).
void date_text(const std::tm& t, std::span<char, 9> out);

// Writes the time of t as hh:mm:ss (8 characters, 24-hour clock).
void time_text(const std::tm& t, std::span<char, 8> out);

}  // namespace rt

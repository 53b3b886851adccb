// clocktext.h - the local clock of the run-time layer and its date and time texts.
//
// Every routine of the suite reads the time of day through local_now(), so that a test can fix
// the clock with fix_clock() and compare whole lines.
#pragma once

#include <ctime>
#include <optional>
#include <span>

namespace rt {

// The current local time, broken down; the fixed time while one is set.
std::tm local_now();

// Fixes the clock at the given local time (seconds since the epoch), or frees it with nullopt.
void fix_clock(std::optional<std::time_t> when);

// Writes the date of t as dd-Mmm-yy (9 characters, English month abbreviation).
void date_text(const std::tm& t, std::span<char, 9> out);

// Writes the time of t as hh:mm:ss (8 characters, 24-hour clock).
void time_text(const std::tm& t, std::span<char, 8> out);

}  // namespace rt

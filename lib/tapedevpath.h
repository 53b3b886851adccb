// tapedevpath.h - the device path of a tape drive from a short or full drive name.
#pragma once

#include <cstdint>
#include <span>

// Turns name (its width comes with it; leading and trailing blanks and tabs do not count) into a
// NUL-terminated device path in path (32 characters).  A drive
// name ends with a unit digit 0-4, optionally followed by a density letter h, l or m (small).
//   - A full path, beginning "/dev/": copied with "h" appended when it has no density letter;
//     length := the path's length.  A path that would not fit 31 characters is no drive name.
//   - A short form ("1", "0l", "rmt3m", "st0"): laid over "/dev/nrmt0h" so that its unit digit
//     falls on column 10 (density letter on 11); length := 11.  A short form too long to fit
//     after "/dev/" (more than 5 characters, 6 with a density letter), or holding a "/", is no
//     drive name.
// A blank name gives path := 32 blanks and length := 0.  A name that is no drive name gives
// length := -1 with the path starting with a NUL.  Cannot fail otherwise.
void tapedevpath(std::span<const char> name, std::span<char, 32> path, int32_t& length);

// guidefind.h - finding and opening a program's help file.
#pragma once

#include <cstdint>
#include <span>

// Looks for the help file called name (up to its first blank or NUL, at most 80 characters)
// under three names in turn and opens the first that exists on unit, read-only, as an existing
// formatted sequential file: the name itself; "/usr/local/bin/" and its first 20 characters;
// the directory on the first line of $HOME/vorn_help_path (its first 64 characters) and its
// first 16 characters.  answer := "YES " with the file open on unit, or "NO  " with nothing
// open on unit after the explanation lines (which name every file tried) have been written
// straight to LLL's terminal unit, not to the log.  A failed open never ends the program.
void guidefind(const int32_t& unit, std::span<const char> name, std::span<char, 4> answer);

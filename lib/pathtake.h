// pathtake.h - the file name after a command word, taken as typed.
#pragma once

#include <cstdint>
#include <span>

// Takes from line the name that follows the command word, as typed: name (80 characters,
// blank-padded) := from its first character to its last non-blank before the first "," (or
// before the end of the line); extension := the name's characters from its extension dot (a "."
// with no "]" and no "/" after it), at most 4, blank-padded; dot := the column (1-based) of that
// dot counted
// from the name's first character, 0 when the name has none; option := the three characters
// after the first "," and a blank, or 4 blanks.  error := 0.
// Failure: no blank after the command word or nothing after it: "SYNTAX ERROR OR ILLEGAL FIL/DEV
// SPECIFICATION" posted through postnote with LLL's units, error := 1, the outputs blank, dot 0.
void pathtake(std::span<const char, 80> line, std::span<char, 80> name,
              std::span<char, 4> extension, int32_t& dot, std::span<char, 4> option,
              int32_t& error);

// pathclip.h - a file name taken from between given columns of a text.
#pragma once

#include <cstdint>
#include <span>

// Takes from columns first to last (1-based) of text the name that begins at the first
// non-blank and ends before the next "," or blank, whichever comes first, into name (80
// characters, blank-padded from its first character); the copy stops before a carriage return
// or "!".  error := 0.  error := 1, name blank, when the columns hold no non-blank, when no blank
// stands after the name's first character within them (a "," alone does not close a name that
// runs to the last column), and when the name is empty or longer than 80 characters.  Columns
// outside text are not looked at.  Posts nothing.
void pathclip(std::span<const char> text, const int32_t& first, const int32_t& last,
              std::span<char, 80> name, int32_t& error);

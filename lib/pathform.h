// pathform.h - a complete file name built from the words after a command word, and DISK.
//
// A command that names a file carries it after its command word: an optional prefix ending in
// ":" (a device or directory), the file part, an optional extension from its dot, and an
// optional "," followed by a three-letter option word.  pathform puts a default prefix and a
// default extension where the typed name has none.
#pragma once

#include <cstdint>
#include <span>

// DISK, the default device or directory prefix of pathform (8 bytes):
//   offset 0  prefix   8 characters, blank-padded (for example "prg:    "); 8 blanks at start
// It is used only when its first four characters are not all blank.
struct DISK_t {
  char prefix[8];
};
static_assert(sizeof(DISK_t) == 8, "DISK is 8 bytes");

// The default prefix of this program; 8 blanks at start.
extern DISK_t DISK;

// Builds into name (80 characters, blank-padded) the file name that follows the command word of
// line: the typed prefix up to its ":" or else prefix (when its first four characters are not
// all blank, up to its last non-blank), the file part up to the last non-blank or to the
// character before the first ",", and default_ext (up to its last non-blank) when the typed
// name has no extension dot (a "." with no "]" and no "/" after it: dots inside "[...]" and in
// directory names before the last "/" do not count).
// extension := the typed extension (4 characters from its dot) or default_ext; dot := the
// column (1-based) of the extension dot in name, 0 when it has none; option := the three
// characters after the first "," and a blank, or 4 blanks.  error := 0.
// Failure: no blank after the command word, nothing after it, or a name that would not fit 80
// characters: "SYNTAX ERROR OR ILLEGAL FIL/DEV SPECIFICATION" posted through postnote with LLL's
// units, error := 1, name and option blank, extension blank, dot 0.
void pathform(std::span<const char, 80> line, std::span<const char, 8> prefix,
              std::span<const char, 4> default_ext, std::span<char, 80> name,
              std::span<char, 4> extension, int32_t& dot, std::span<char, 4> option,
              int32_t& error);

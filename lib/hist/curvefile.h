// curvefile.h - creating or opening a spectrum file (.spk) on an I/O unit.
#pragma once

#include <cstdint>
#include <span>

// Closes unit, then checks that the four characters from the last dot of name (as lext finds
// it in columns 1 to 80) are ".SPK" or ".spk"; otherwise posts "SYNTAX ERROR IN FILENAME OR
// EXTENSION NOT .SPK" and gives status 1.  mode "CREA" opens name (its used length) as a new
// file, direct access, unformatted, 2048-byte records, then calls spkio(0, unit, 0, ...) and
// spkerr with its status and returns that status.  Any other mode opens the existing file so,
// read-write when rw is "RW  ", else read-only.  A failed open: the run time's text posted
// through reportrtl, status 1.
void curvefile(std::span<const char, 4> mode, std::span<const char, 80> name, const int32_t& unit,
               std::span<const char, 4> rw, int32_t& status);

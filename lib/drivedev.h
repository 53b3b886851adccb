// drivedev.h - a drive name turned into a path under /dev/.
#pragma once

#include <span>

// path := "/dev/" followed by the drive name of name and two NUL bytes.  The name is name's
// characters from the first up to the first blank or ":", at most 7 of its first 8 characters;
// capital letters among the characters looked at (at most 8) become small letters in name
// itself.  name holds at least 8 characters and path at least 14; with shorter fields only the
// characters they hold are looked at and written.  Cannot fail.
void drivedev(std::span<char> name, std::span<char> path);

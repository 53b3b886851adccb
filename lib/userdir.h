// userdir.h - the user's home directory from the environment.
#pragma once

#include <cstdint>

// field (field_length characters) := blanks, then the value of the environment variable HOME
// from character 1 when it is set and holds at most field_length characters, without a NUL;
// length := the number of characters copied, 0 when HOME is not set, is empty or is longer than
// the field (the field is then all blanks).  Nothing is written for a field_length of 0 or
// below.  Cannot fail.
void userdir_(char* field, int32_t& length, int32_t field_length);

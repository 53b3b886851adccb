// userdir.cpp - the user's home directory from the environment.
//
// A home directory that does not fit the field is not cut: a cut path would name some other
// directory, so the caller learns "unknown" (length 0) instead.

#include "lib/userdir.h"

#include <cstdlib>
#include <cstring>

void userdir_(char* field, int32_t& length, int32_t field_length) {
  length = 0;
  if (field_length <= 0) return;
  std::memset(field, ' ', static_cast<std::size_t>(field_length));
  const char* home = std::getenv("HOME");
  if (home == nullptr) return;
  const std::size_t n = std::strlen(home);
  if (n > static_cast<std::size_t>(field_length)) return;
  std::memcpy(field, home, n);
  length = static_cast<int32_t>(n);
}

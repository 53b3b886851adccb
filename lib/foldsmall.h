// foldsmall.h - small letters through the platform's case mapping.
#pragma once

#include <cstdint>

// Replaces each of the first count characters of text by its lower-case form from tolower (the
// current C locale); nothing when count is 0 or below.  Cannot fail.
void foldsmall_(char* text, int32_t count);

// reportstat.h - posting the text of a status number.
#pragma once

#include <cstdint>

// When status is not 0: its text (stattext) goes into message characters 1-80 of LLL and is
// posted with LLL's units.  Status 0 leaves LLL untouched.  Cannot fail.
void reportstat(const int32_t& status);

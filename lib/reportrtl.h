// reportrtl.h - posting the run-time text of an I/O status.
#pragma once

#include <cstdint>

// When status is not 0: the run time's text line for it (get_decf77err) goes into message
// characters 1-80 of LLL and is posted with LLL's units.  Status 0 posts nothing.
void reportrtl(const int32_t& status);

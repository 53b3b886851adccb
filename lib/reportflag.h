// reportflag.h - status report with a condition code.
#pragma once

#include <cstdint>

// code := 0; when status is not 0, reportstat(status) and code := 4.
void reportflag(const int32_t& status, int32_t& code);

// errtexts.h - texts of system and run-time I/O status numbers.
//
// Both builders blank characters 1-77 of an 80-character field given by address, write their
// text from character 1 followed by one NUL byte, and leave characters 78-80 as they were when
// the text is shorter.  A length passed after the field is not used.
#pragma once

#include <cstdint>

// The texts of run-time I/O statuses 100 to 130, index 0 = status 100.
extern const char* const f77_errlist[31];

// "SYSERRNO %3d :: %s" with the system's text for every status above 0; nothing otherwise.
void get_sys_error_(const int32_t& status, char* field, int32_t length = 80);

// "f77ERRNO %3d :: %s" for 100 to 130, "SYSMSG     :: %s" for 997 (tape write timeout),
// 998 (tape read timeout) and 999 (eof); nothing for any other status.
void get_f77_error_(const int32_t& status, char* field, int32_t length = 80);

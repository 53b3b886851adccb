// fx2_io.h - the command dispatcher of the acquisition program.
#pragma once

#include <cstdint>
#include <span>

// Dispatches the command line held in ML01 (fields split, first word in capitals); done is the
// caller's 4-character done field and code its error code, both outputs.  A keyword that the
// dispatcher does not know, which at present is every keyword, leaves done blank and code 0 and
// is ignored without a message.  Cannot fail.
void fx2_io(std::span<char, 4> done, int32_t& code);

// milv.h - the number reader of one 8-character command field.
#pragma once

#include <cstdint>
#include <span>

// Decodes field as an integer (blanks, an optional sign and digits up to column 8) or, failing
// that, as a real in exponent form (sign, digits with at most one ".", exponent E/D/e/d or a
// bare sign, blanks ignored).  Integer: kind 1, real := integer.  Real: kind 2, integer := real
// truncated toward zero (held at the 32-bit limits when the real lies beyond them).  A blank
// field is the integer 0.  A field that is not a number, a real beyond the 32-bit floating
// range, or a field that the latest split marked as a cut number (gread_cut), posts "Error decoding string: <field> - 0-value returned" through postnote with LLL's
// units and gives error 1, kind 0, integer 0, real 0.0; otherwise error 0.
void milv(std::span<const char, 8> field, int32_t& integer, float& real, int32_t& kind,
          int32_t& error);

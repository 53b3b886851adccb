// znbounds.h - the neutron numbers for which an element is tabulated.
#pragma once

#include <cstdint>

// 1 when Z is 10 to 140 and N lies within the element's lowest and highest tabulated neutron
// number (both included), else 0.  Cannot fail.
int32_t znbounds(const int32_t& Z, const int32_t& N);

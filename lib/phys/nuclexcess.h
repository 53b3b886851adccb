// nuclexcess.h - mass excess of a nucleus from the liquid drop and its shell correction.
#pragma once

#include <cstdint>

// Mass excess in MeV of the nucleus with atomic number Z and mass number A: the liquid drop
// of qmqedrop with the nucleon masses, pairing, Wigner and electron-binding terms, plus the
// shell correction of shelldef, whose status goes to shell_status (the correction is 0 when
// that status is 1).  status := 0; status := 1 and result 0 when Z or A is not above 0, and
// shelldef is then not called (shell_status is left as it was).
double nuclexcess(const int32_t& Z, const int32_t& A, int32_t& shell_status, int32_t& status);

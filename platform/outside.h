// outside.h - small routines the library calls that lie outside its own modules.
#pragma once

#include <cstdint>

// Used length of a blank-padded text of len characters: the position (1-based) of its last
// character that is neither blank nor NUL; 0 for an empty or all-blank text.
int32_t strlen_(const char* text, int32_t len);

// The current local date: cells[0] day of the month, cells[1] month 1-12, cells[2] full year.
void idate(int32_t cells[3]);

// The current local time: cells[0] hour 0-23, cells[1] minute, cells[2] second.
void itime(int32_t cells[3]);

// Liquid-drop energy in MeV of the nucleus (Z, A) at the quadrupole deformation alpha, relative
// to free nucleons (binding negative).  The deformation energy is a quadratic-cubic curve whose
// barrier is the drop's fission barrier.  K = 2 gives the spherical energy plus the quadratic
// term of the deformation energy only, K = 3 the spherical energy plus the cubic term only, any
// other K the full energy, so that at alpha = 0 every K gives the spherical energy.  second is
// a further shape coordinate that is not modelled (every caller passes 0.0).  0 when Z < 0 or
// A <= 0.  Cannot fail.
double qmqedrop(const int32_t& Z, const int32_t& A, const double& alpha, const double& second,
                const int32_t& K);

// A uniform random number strictly between 0 and 1 in single precision; seed, any 32-bit
// value, is advanced to the next state of the generator.  Cannot fail.
float RAN(int32_t& seed);

// Spectrum-file set-up on the open unit (direct access, 2048-byte records).  Request 0 prepares
// a new file by writing record 1 as 2048 zero bytes; status := that write's I/O status.  Any
// other request is not served: status := 1.  The six further arguments are not read.
void spkio(const int32_t& request, const int32_t& unit, const int32_t& a, const int32_t& b,
           const int32_t& c, const int32_t& d, const int32_t& e, const int32_t& f,
           int32_t& status);

// Report of a spkio status: nothing for 0, else the line " SPKIO ERROR - STAT =" with the status
// right-aligned in 8 columns on unit 6.
void spkerr(const int32_t& status);

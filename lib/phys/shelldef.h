// shelldef.h - shell correction, ground-state deformation and fission saddle of a nucleus.
#pragma once

#include <cstdint>

// Shell and deformation correction in MeV of the nucleus with Z protons and N neutrons, whose
// spherical liquid-drop energy qmqedrop gives as ELD; drop_excess (the mass excess without the
// shell term) is accepted and not read.  Searches the fission saddle (saddle_deformation and
// saddle_energy, the deformation energy there) and, when the spherical shell term is positive,
// the deformed minimum (ground_deformation); shell_correction is the deformation-plus-shell
// energy at the ground state.  status := 2 spherical ground state (also when the minimum
// search finds the energy rising from the sphere outwards), 3 deformed ground state,
// 1 on failure: (Z, N) outside znbounds, a search that leaves its bounds, does not settle or
// does not converge.  On failure shell_correction is 0 and ground_deformation is not set;
// after the range test saddle_deformation and saddle_energy are 0 unless the saddle was found.
void shelldef(const int32_t& Z, const int32_t& N, const double& drop_excess, const double& ELD,
              double& ground_deformation, double& shell_correction,
              double& saddle_deformation, double& saddle_energy, int32_t& status);

// chargefrac.h - effective-charge fraction of a hydrogen ion.
#pragma once

// The effective-charge fraction, 0 at rest and rising towards 1, of a hydrogen ion of energy E
// (the unit of the stopping-power tables, E / 1.0079 being the energy per mass unit), in single
// precision.  A negative E gives a result that is not a number.  Cannot fail otherwise.
float chargefrac(const float& E);

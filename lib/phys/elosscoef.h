// elosscoef.h - the hydrogen stopping-power coefficients of the elements, in QSQ001.
#pragma once

#include <cstdint>

// QSQ001 (4416 bytes): for each target element Z = 1 to 92, in order, the 12 single-precision
// coefficients A1 to A12 of its hydrogen electronic stopping power; coefficient i of element Z
// is coefficient[(Z - 1) * 12 + i - 1].  Programs that evaluate stopping powers read it.
struct QSQ001_t {
  float coefficient[92 * 12];
};
static_assert(sizeof(QSQ001_t) == 4416, "QSQ001 is 1104 single-precision values");

// The coefficient record; zero until elosscoef fills it.
extern QSQ001_t QSQ001;

// Copies the whole coefficient table into QSQ001 (again at every call).  Cannot fail.
void elosscoef();

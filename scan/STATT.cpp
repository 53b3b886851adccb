// STATT.cpp - the scan program's status record and its start values.

#include "scan/STATT.h"

#include <cstring>

STATT_t STATT = [] {
  STATT_t status{};
  std::memset(status.his_name, ' ', sizeof status.his_name);
  std::memset(status.marker_name, ' ', sizeof status.marker_name);
  return status;
}();

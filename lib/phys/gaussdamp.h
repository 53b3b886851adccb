// gaussdamp.h - the Gaussian damping factor of the shell correction.
#pragma once

// exp(-x squared); 0 when |x| is 10 or more (the value is below 4e-44 there).  Cannot fail.
double gaussdamp(const double& x);

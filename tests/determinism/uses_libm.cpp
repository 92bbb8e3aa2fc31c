// Fixture for the transcendental-function check: a library that does call libm,
// which the check must refuse.
#include <cmath>

double fixtureUsesPlatformSine(double x) { return std::sin(x) + std::pow(x, 0.3); }

// The rounding steps of the tax formulas, all through number's helpers.
#pragma once

#include "number/number.h"

namespace dv::nfe {

using number::R2;
inline double R3(double x) { return number::RoundFloat(x, 3); }
inline double R4(double x) { return number::RoundFloat(x, 4); }
// v / 100 * r in decimal arithmetic, 2 decimals.
inline double P(double v, double r) { return number::Percentage(v, r, 2); }
// p / t * 100 cut to 2 decimals; 0 when t is 0.
inline double C(double t, double p) { return number::CalcPercentage(t, p, 2); }

}  // namespace dv::nfe

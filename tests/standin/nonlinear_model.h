// The stand-in's nonlinear model: each simulated value is a known function of
// the parameters, a product of powers of their values, so that a test can
// compute what the model gives at any parameter values without running it.
//
//   y(b) = y0 * prod_j (b_j / ref_j)^a_j = y0 * exp(sum_j a_j ln(b_j / ref_j))
//
// y0 is the entry's base value (its observed value, shifted a little by a
// hash of its name), ref_j the reference value of parameter j (fixed by its
// bounds, so that it stays the same whatever values a SEN file holds) and a_j
// an exponent from a hash of the entry's and the parameter's names. The
// derivatives are y a_j / b_j, and y a_j with respect to ln b_j.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace standin {

/// A number in [0, 1) from a name (FNV-1a).
inline double hash01(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return (h % 100003u) / 100003.0;
}

/// Base value of an entry: its observed value shifted by up to 1 % of its size.
inline double base_value(std::string_view name, int plot, double observed) {
  const double h = hash01(std::string(name) + std::to_string(plot));
  return observed + 0.02 * (std::fabs(observed) + 1.0) * (h - 0.5);
}

/// Reference value of a parameter: the geometric mean of its bounds when both
/// are positive, else their mean (else 1).
inline double reference_value(double bl, double bu) {
  if (bl > 0.0 && bu > 0.0) return std::sqrt(bl * bu);
  const double mean = 0.5 * (bl + bu);
  return mean != 0.0 ? mean : 1.0;
}

/// Exponent of a parameter in an entry's value, in [-0.48, 0.72).
inline double exponent(std::string_view entry, std::string_view parameter) {
  return 1.2 * (hash01(std::string(entry) + "^" + std::string(parameter)) - 0.4);
}

/// One factor (b / ref)^a of a value; a value that is not above zero counts as
/// a tiny one, so that the factor stays finite.
inline double factor(double b, double ref, double a) {
  const double ratio = std::fabs(b / ref);
  return std::exp(a * std::log(ratio > 1e-30 ? ratio : 1e-30));
}

}  // namespace standin

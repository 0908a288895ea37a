// Shared helpers of the periodic spectrum tests: loading propagators into a calculator, the
// lines of a listing, and the time signal that a list of lines stands for.
#ifndef KORVEX_TESTS_NMR_PERIODIC_SPECTRUM_TESTING_H
#define KORVEX_TESTS_NMR_PERIODIC_SPECTRUM_TESTING_H

#include <cmath>
#include <numbers>
#include <vector>

#include "korvex/List"
#include "korvex/complex"
#include "periodic_testing.h"

namespace korvex::testing {

template <class T>
struct Line {
  T amplitude;
  double frequency;
};

// Every line a calculator lists.
template <class T, class Calculator>
std::vector<Line<T>> listing(Calculator& calc) {
  std::vector<Line<T>> lines;
  T a;
  double f;
  while (calc.next(a, f)) lines.push_back({a, f});
  return lines;
}

// sum over lines of a exp(-2 pi i f t_k), t_k = k dt.
template <class T>
List<complex> synthesise(const std::vector<Line<T>>& lines, double dt, std::size_t n) {
  List<complex> fid(long(n), complex(0.0));
  for (const Line<T>& line : lines)
    for (std::size_t k = 0; k < n; k++)
      fid(k) += complex(line.amplitude) *
                expi(-2.0 * std::numbers::pi * line.frequency * dt * double(k));
  return fid;
}

// One side's propagators into a calculator taking a period: numbers for a block of one
// state; which 0 loads a diagonal pair.
template <class Calculator>
void set_periodic_side(Calculator& calc, char which, std::vector<Matrix<complex>> Us,
                       double period) {
  if (Us[0].rows() == 1) {
    if (which)
      calc.set_Us(which, numbers_of(Us), period);
    else
      calc.set_Us(numbers_of(Us), period);
  } else if (which) {
    calc.set_Us(which, view_of(Us), period);
  } else {
    calc.set_Us(view_of(Us), period);
  }
}

// The states of mz level (-1: the whole space).
inline std::vector<std::size_t> level_states(std::size_t spins, int level) {
  if (level >= 0) return mz_levels(spins)[std::size_t(level)];
  std::vector<std::size_t> all;
  for (std::size_t s = 0; s < (std::size_t(1) << spins); s++) all.push_back(s);
  return all;
}

struct SpectrumPairCase {
  const char* name;
  std::size_t spins;
  int row_level, col_level;
};
inline constexpr SpectrumPairCase spectrum_pair_cases[] = {
    {"one spin, whole space (matrix-matrix)", 1, -1, -1},
    {"one spin, alpha-beta (scalar-scalar)", 1, 0, 1},
    {"two spins, whole space (matrix-matrix)", 2, -1, -1},
    {"two spins, mz 0 diagonal (matrix-matrix)", 2, 1, 1},
    {"two spins, mz 1 to 0 (scalar-matrix)", 2, 0, 1},
    {"two spins, mz 0 to -1 (matrix-scalar)", 2, 1, 2},
    {"two spins, aa-bb (scalar-scalar)", 2, 0, 2},
    {"three spins, single quantum 3x3 (matrix-matrix)", 3, 1, 2},
};

// Loads the pair: once for a diagonal pair, else each side.
template <class Calculator>
void load_pair(Calculator& calc, const std::vector<Matrix<complex>>& Us,
               const std::vector<std::size_t>& rows, const std::vector<std::size_t>& cols,
               double period) {
  if (rows == cols) {
    set_periodic_side(calc, 0, pick_all(Us, rows), period);
  } else {
    set_periodic_side(calc, 'r', pick_all(Us, rows), period);
    set_periodic_side(calc, 'c', pick_all(Us, cols), period);
  }
}

}  // namespace korvex::testing

#endif

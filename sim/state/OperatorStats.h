// sim/state/OperatorStats.h: the elements of an operator in the spin-1/2 product basis
// classified by the coherence order and the spin order they carry over chosen spins.
#ifndef QARVEL_STATE_OPERATORSTATS_H
#define QARVEL_STATE_OPERATORSTATS_H

#include <cstddef>
#include <iosfwd>
#include <vector>

#include "korvex/Matrix"
#include "korvex/complex"

struct order_stats {
  unsigned count = 0;     // elements considered
  unsigned nonzero = 0;   // of which above the tolerance
  korvex::complex sum{};  // of the non-zero elements
  double normsum = 0.0;   // of their squared moduli
};

struct operator_stats {
  size_t dimension = 0;
  size_t spins = 0;   // log2 of the dimension
  size_t active = 0;  // selected spins k
  std::vector<order_stats> coherence;   // 2k+1, index order + k
  std::vector<order_stats> spinorder;   // k+1
  std::vector<size_t> selected_beta;    // per basis state: selected spins in their second state

  // spinmask: bit n-1-i for spin i of nspins, 0 for all; mask, when not empty, selects the
  // elements considered. InvalidParameter "log2: input is not a power of 2"; Failed
  // "operator_stats: unexpected number of selected spins".
  operator_stats(const korvex::Matrix<korvex::complex>& op, size_t spinmask, size_t nspins,
                 const korvex::Matrix<bool>& mask, double tolerance);
};

std::ostream& operator<<(std::ostream& ostr, const operator_stats& stats);

// The tolerance below which elements count as zero: QARVEL_COHERENCE_TOLERANCE, read once
// (input errors for a value that is not a number or not above 0), else 1e-8.
double coherence_tolerance();

#endif

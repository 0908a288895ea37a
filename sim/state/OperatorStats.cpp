// Coherence-order and spin-order statistics of an operator.
#include "sim/state/OperatorStats.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"

namespace {

// Tallies an operator's elements by order and prints the tallies. The operator_stats constructor
// turns the spin mask into a count of second-state spins per basis state, then walks the matrix
// once and enters each element the filter lets through in two tables, one by coherence order and
// one by spin order. The stream operator prints both tables. The zero threshold is an argument,
// which callers can take from coherence_tolerance, where it is kept after the first successful
// read.
ThreadWarning<korvex::Failed>& nothing_selected_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "No states survive both spin selection and coherence filter - statistics will all be zero!",
      &program_warning_once, 3);
  return w;
}

// Zero is refused as well, so an empty operator, whose dimension is 0, ends here; 8 gives 3.
size_t exact_log2(size_t n) {
  if (n == 0 || !std::has_single_bit(n)) throw korvex::InvalidParameter("log2: input is not a power of 2");
  return static_cast<size_t>(std::countr_zero(n));
}

// Elements below the tolerance still raise count, while sum and normsum take in only those above
// it.
void add(order_stats& entry, const korvex::complex& z, bool nonzero) {
  ++entry.count;
  if (!nonzero) return;
  ++entry.nonzero;
  entry.sum += z;
  entry.normsum += korvex::norm(z);
}

}  // namespace

// spins is computed from dimension, so dimension must stay declared before it in the struct.
operator_stats::operator_stats(const korvex::Matrix<korvex::complex>& op, size_t spinmask, size_t nspins,
                               const korvex::Matrix<bool>& mask, double tolerance)
    : dimension(op.empty() ? 0 : op.rows()), spins(exact_log2(dimension)) {
  size_t m = spinmask;
  if (m) {
    active = static_cast<size_t>(std::popcount(m));
    if (active == 0 || active > spins || nspins < spins)
      throw korvex::Failed("operator_stats: unexpected number of selected spins");
  } else {
    active = spins;
    // One bit per spin of the matrix: 3 spins give 7.
    m = (size_t(1) << spins) - 1;
  }
  coherence.assign(2 * active + 1, order_stats());
  spinorder.assign(active + 1, order_stats());
  if ((verbose & VER_GEN) && verbose_level > 1)
    std::cout << "Selection mask: " << std::hex << m << std::dec << '\n';
  selected_beta.resize(dimension);
  for (size_t j = 0; j < dimension; ++j) selected_beta[j] = static_cast<size_t>(std::popcount(m & j));
  // Squared because the test below compares squared moduli.
  const double t2 = tolerance * tolerance;
  const bool filtered = !mask.empty();
  size_t considered = 0;
  for (size_t r = dimension; r-- > 0;)
    for (size_t c = dimension; c-- > 0;) {
      if (filtered && !mask(r, c)) continue;
      // Adding active first keeps the unsigned index from wrapping, as selected_beta[r] is at most
      // active. With two spins, r = 0 and c = 3 give 2 + 2 - 0 = 4, order +2.
      const size_t h = active + selected_beta[c] - selected_beta[r];
      // Counts the selected spins that differ between row and column: r = 1, c = 2 has spin order
      // 2 but coherence order 0.
      const size_t g = static_cast<size_t>(std::popcount(m & (r ^ c)));
      const korvex::complex& z = op(r, c);
      const bool nonzero = korvex::norm(z) > t2;
      add(coherence[h], z, nonzero);
      add(spinorder[g], z, nonzero);
      ++considered;
    }
  if (!considered) nothing_selected_warning().raise();
}

namespace {

void print_line(std::ostream& ostr, long label, const order_stats& entry) {
  ostr << label << ": " << entry.nonzero << " non-zero states out of " << entry.count;
  if (entry.nonzero) ostr << " with sum of " << entry.sum << " and norm of " << std::sqrt(entry.normsum);
  ostr << '\n';
}

}  // namespace

std::ostream& operator<<(std::ostream& ostr, const operator_stats& stats) {
  ostr << "Decomposition of " << stats.dimension << " x " << stats.dimension << " operator matrix over "
       << stats.active << " active spins:\n";
  ostr << "By coherence order:\n";
  const long k = static_cast<long>(stats.active);
  for (long h = 0; h < 2 * k + 1; ++h) print_line(ostr, h - k, stats.coherence[static_cast<size_t>(h)]);
  ostr << "By spin order:\n";
  for (long g = 0; g <= k; ++g) print_line(ostr, g, stats.spinorder[static_cast<size_t>(g)]);
  return ostr;
}

double coherence_tolerance() {
  static double tolerance = 0.0;
  // 0 can mark "not read yet" because accepted values are above 0.
  if (tolerance != 0.0) return tolerance;
  const char* text = std::getenv("QARVEL_COHERENCE_TOLERANCE");
  if (!text) return tolerance = 1e-8;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end) input_error(std::string("Couldn't convert '") + text + "' to valid floating point number");
  // Written as a negation so that NaN is refused too.
  if (!(value > 0.0)) input_error("Negative or zero tolerance specified in QARVEL_COHERENCE_TOLERANCE");
  return tolerance = value;
}

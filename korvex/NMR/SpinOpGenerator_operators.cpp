// Operators of the spin-operator generator: Larmor frequencies and the Zeeman Hamiltonian,
// Iz and Fz as blocked diagonals, and operator specifications as full or blocked matrices.
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/nuclei"
#include "korvex/find_blocks"
#include "korvex/kernels"
#include "korvex/list_print"
#include "korvex/multiply"

namespace korvex {

namespace {

// The lookup by label runs once, at the first call, and the function-local static keeps the value
// for later calls.
double proton_gamma() {
  static const double value = gamma(labeltonuc("1H"));
  return value;
}

}  // namespace

// Scales the proton frequency by the ratio of the gyromagnetic ratios, so a nucleus with a quarter
// of the proton's value gets 100 MHz when the proton frequency is 400 MHz. The sign of the ratio
// carries through. A frequency of 0 means not yet set.
double SpinOpGenerator::larmor(std::size_t i) const {
  if (proton_frequency_ == 0.0)
    throw Failed("proton frequency must be set for non-secular Hamiltonians");
  return proton_frequency_ * (*system_)(i).gamma() / proton_gamma();
}

// Zero is refused because larmor() reads it as unset. An unchanged value returns early and saves
// the rebuild; a new one must be stored before Hzeeman() runs, since that reads it through
// larmor().
void SpinOpGenerator::proton_frequency(double f) {
  if (f == 0.0) throw InvalidParameter("SpinOpGenerator::proton_frequency");
  if (f == proton_frequency_) return;
  proton_frequency_ = f;
  Hzeeman();
}

void SpinOpGenerator::Hzeeman() {
  // structure_ has to be tested before it is dereferenced. On this early return an existing
  // zeeman_ is kept as it is.
  if ((flags_ & classicQ_flag) || !structure_ || structure_->quadrupole_order() == 1) return;
  // mla_Iz adds to a filled destination, so terms computed for the former frequency would remain
  // in the sum if they were not cleared.
  zeeman_.clear();
  zeeman_sorted_.kill();
  for (std::size_t i = nspins_cell_; i--;)
    if (structure_->nonsecular(i)) mla_Iz(zeeman_, i, larmor(i));
  if (verbose_ > 1) std::cout << "Hzeeman: " << zeeman_ << " Hz\n";
  // For order 2 the rows are also regrouped. zeeman_sorted_ keeps the grouping that find_blocks
  // makes with tolerance 1e-5, and zeeman_ is then rewritten in that order, so entry k of a row no
  // longer belongs to state k of the block but to state order[k].
  if (structure_->quadrupole_order() != 2) return;
  zeeman_sorted_.create(static_cast<long>(zeeman_.rows()));
  List<double> reordered;
  for (std::size_t r = zeeman_.rows(); r--;) {
    BaseList<double> row = zeeman_(r);
    zeeman_sorted_[r] = find_blocks(row, 1e-5);
    const BaseList<std::size_t> order = zeeman_sorted_[r].row();
    // A separate buffer is needed because writing in place would overwrite values still to be
    // read. For the row {5, 6, 7} and the order {2, 0, 1} it becomes {7, 5, 6}.
    reordered.create(static_cast<long>(row.size()));
    for (std::size_t k = 0; k < order.size(); k++) reordered[k] = row[order[k]];
    row = reordered;
  }
  if (verbose_ > 1) std::cout << "Hzeeman (sorted): " << zeeman_ << " Hz\n";
}

void SpinOpGenerator::mla_Iz(ListList<double>& dest, std::size_t i, double scale) const {
  mla_diagonal(dest, system_->Iz(i), scale);
}

// Sums Iz over the spins of one nucleus, including their copies in the other cells. When no spin
// matches, dest is left alone, which is how Fz() notices an absent nucleus.
void SpinOpGenerator::mla_Fz(ListList<double>& dest, std::size_t nucleus) const {
  const basespin_system& sys = *system_;
  List<double> sum;
  for (std::size_t s = nspins_cell_; s--;) {
    if (sys(s).nucleus() != nucleus) continue;
    // Copies of a spin lie nspins_cell_ apart: with 2 spins per cell and 6 in total, s = 1 visits
    // spins 1, 3 and 5.
    for (std::size_t k = s; k < sys.nspins(); k += nspins_cell_) sys.mla_Iz(sum, k, 1.0);
  }
  if (!sum.empty()) mla_diagonal(dest, sum, 1.0);
}

// The operator is cached for each nucleus at scale 1, and the scale is applied only on the way
// into dest, so calls with different scales share one entry.
void SpinOpGenerator::Fz(ListList<double>& dest, std::size_t nucleus, double scale) {
  // The entry is inserted empty and filled in place. It is erased again if filling throws or finds
  // no spin, so the cache keeps only usable operators.
  const auto [at, inserted] = Fz_cache_.try_emplace(nucleus);
  ListList<double>& entry = at->second;
  if (entry.empty()) {
    try {
      mla_Fz(entry, nucleus);
    } catch (...) {
      Fz_cache_.erase(at);
      throw;
    }
    if (entry.empty()) {
      Fz_cache_.erase(at);
      throw Failed("Fz: nucleus not present in spin system!");
    }
  }
  // An empty dest takes a copy first and scales that copy, which leaves the cached operator at
  // scale 1.
  if (dest.empty()) {
    dest = entry;
    dest *= scale;
    return;
  }
  if (dest.rows() != entry.rows()) throw Mismatch("Mla<N,0,N>", dest.rows(), entry.rows());
  for (std::size_t r = entry.rows(); r--;) {
    BaseList<double> row = dest(r);
    Mla(row, scale, entry(r));
  }
}

// Covers the spins of the whole system, not just one cell, and builds each diagonal at its first
// request. The returned reference points into shifts_, so it lasts only as long as that table is
// not resized or refilled.
const ListList<double>& SpinOpGenerator::Iz(std::size_t i) {
  const std::size_t n = system_->nspins();
  if (i >= n) throw BadIndex("Bad spin index", static_cast<long>(i), n);
  if (shifts_.size() != n) shifts_.create(static_cast<long>(n));
  if (shifts_[i].empty()) mla_Iz(shifts_[i], i, 1.0);
  return shifts_[i];
}

// Adds one operator to dest, selected either by nucleus or by spin. For a transition, op and
// second are read as level numbers; otherwise op is the operator's letter.
void SpinOpGenerator::mla(Matrix<complex>& dest, const operator_spec& spec, double scale) const {
  const basespin_system& sys = *system_;
  if (spec.isnucleus()) {
    if (spec.istransition())
      sys.mla_F(dest, spec.nucleus, static_cast<std::size_t>(spec.op),
                static_cast<std::size_t>(spec.second), scale);
    else
      sys.mla_F(dest, spec.nucleus, spec.op, scale);
    return;
  }
  // A spin of the unit cell stands for its copies too, so the operator is added for each of them.
  for (std::size_t k = spec.spin; k < sys.nspins(); k += nspins_cell_) {
    if (spec.istransition())
      korvex::mla_ST(sys, dest, k, static_cast<std::size_t>(spec.op),
                     static_cast<std::size_t>(spec.second), scale);
    else
      sys.mla_I(dest, k, spec.op, scale);
  }
}

// mla() accumulates, so the former factor has to be dropped before this one is built.
void SpinOpGenerator::factor_matrix(Matrix<complex>& dest, const operator_spec& spec) const {
  dest.kill();
  mla(dest, spec, 1.0);
}

// Adds the sum over the cells of the product a b, both spins taken from the same cell. This is why
// the indices must lie within the unit cell: a larger one would reach into the next cell.
void SpinOpGenerator::mla(Matrix<complex>& dest, const operator_spec& a, const operator_spec& b,
                          double scale) const {
  if (a.spin >= nspins_cell_ || b.spin >= nspins_cell_)
    throw InvalidParameter("SpinOpGenerator::mla restricted to unit cell for periodic problems");
  const basespin_system& sys = *system_;
  const bool letters = !a.istransition() && !b.istransition();
  Matrix<complex> fa, fb, product;
  for (std::size_t c = 0; c < ncells_; c++) {
    const std::size_t g = c * nspins_cell_ + a.spin;
    const std::size_t h = c * nspins_cell_ + b.spin;
    if (letters && g != h) {
      // The pair form is called with the lower spin first. Operators on different spins commute,
      // so swapping them leaves the product unchanged.
      if (g < h)
        sys.mla_I(dest, g, a.op, h, b.op, scale);
      else
        sys.mla_I(dest, h, b.op, g, a.op, scale);
    } else if (letters) {
      // On one spin the operators need not commute, so the two letters are passed in their written
      // order.
      const char both[2] = {a.op, b.op};
      sys.mla_I(dest, g, BaseList<char>(2, const_cast<char*>(both)), scale);
    } else {
      // With a transition involved, the factors are built separately and multiplied. Both are
      // cleared for each cell because the calls below add to them, and a remnant of the previous
      // cell would bring in products between cells.
      fa.kill();
      fb.kill();
      if (a.istransition())
        korvex::mla_ST(sys, fa, g, static_cast<std::size_t>(a.op),
                       static_cast<std::size_t>(a.second), 1.0);
      else
        sys.mla_I(fa, g, a.op, 1.0);
      if (b.istransition())
        korvex::mla_ST(sys, fb, h, static_cast<std::size_t>(b.op),
                       static_cast<std::size_t>(b.second), 1.0);
      else
        sys.mla_I(fb, h, b.op, 1.0);
      multiply(product, fa, fb);
      Mla(dest, scale, product);
    }
  }
}

// Builds the operator in the full space and then cuts it along the pattern, which is an output as
// well and replaces what the caller passed. The scale goes in with F, so chop_mla gets 1.
void SpinOpGenerator::mla(BlockedMatrix<complex>& dest, block_pattern& pattern,
                          const operator_spec& spec, double scale) const {
  if (!spec.isnucleus() && spec.spin >= nspins_cell_)
    throw InvalidParameter("SpinOpGenerator::mla restricted to unit cell for periodic problems");
  pattern = block_pattern(*this, spec, true);
  if (verbose_ > 1) std::cout << "Block structure: " << pattern << '\n';
  Matrix<complex> F;
  mla(F, spec, scale);
  chop_mla(dest, F, pattern, 1.0);
}

// Replaces dest by the sum of coefficient times factor product. A coefficient may be 2 or 3i, but
// 1 + i throws.
void SpinOpGenerator::full(Matrix<complex>& dest, const productoperator_spec& spec) const {
  dest.kill();
  Matrix<complex> term, factor, product;
  const complex i_unit(0.0, 1.0);
  for (std::size_t t = spec.size(); t--;) {
    const complex z = spec.coefficients()(t);
    const BaseList<operator_spec> factors = spec.factors()(t);
    const bool real = z.im == 0.0;
    if (!real && z.re != 0.0)
      throw Failed("productoperator_spec: scale factor must be pure real or pure imaginary");
    if (factors.empty()) throw Undefined("BaseList<T>::front");
    // The mla() forms take a real scale. A real coefficient therefore adds straight into dest,
    // while for 2i the product is built in term with scale 2 and then added to dest multiplied by
    // i.
    if (factors.size() <= 2) {
      Matrix<complex>& into = real ? dest : term;
      const double x = real ? z.re : z.im;
      if (!real) term.kill();
      if (factors.size() == 1)
        mla(into, factors.front(), x);
      else
        mla(into, factors[0], factors[1], x);
      if (!real) Mla(dest, i_unit, term);
      continue;
    }
    // Written order: factor 0 leftmost.
    factor_matrix(term, factors[0]);
    // Each factor is multiplied on from the right, which keeps the written order. The swap hands
    // the product over without copying it.
    for (std::size_t k = 1; k < factors.size(); k++) {
      factor_matrix(factor, factors[k]);
      multiply(product, term, factor);
      term.swap(product);
    }
    Mla(dest, z, term);
  }
}

void SpinOpGenerator::mla(BlockedMatrix<complex>& dest, block_pattern& pattern,
                          const productoperator_spec& spec) const {
  pattern = block_pattern(*this, spec);
  Matrix<complex> F;
  full(F, spec);
  chop_mla(dest, F, pattern, 1.0);
}

}  // namespace korvex

// Transverse and product operators of the crystal generator, and blocked matrices shaped by
// its block patterns.
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/CrystalSystem_iterator"
#include "korvex/NMR/add_Hamiltonian"
#include "korvex/ScratchList"
#include "korvex/list_print"

namespace korvex {

// Lays out K consecutive blocks for each pattern block, one per k, and zeroes them. Pattern block
// 1 at k = 2 with K = 4 is block 6. No block links different k, so rows and columns are sized with
// the same k.
template <class T>
void CrystalOpGenerator::create_empty(BlockedMatrix<T>& dest, const block_pattern& pattern) const {
  const std::size_t K = eigblocks(), V = mzblocks();
  ScratchList<std::size_t, 96> rows(static_cast<long>(pattern.blocks * K));
  ScratchList<std::size_t, 96> cols(static_cast<long>(pattern.blocks * K));
  block_pattern::iterator it(pattern);
  std::size_t r, c, b;
  while (it.next(r, c, b)) {
    // mirror blocks under mz symmetry take the dimensions of their partners
    const std::size_t fr = r >= V ? c : r;
    // Uses fr and not r, so that a mirrored pair becomes square. With V = 2, the pair r = 1, c = 2
    // takes both dimensions from value 1.
    const std::size_t fc = c >= V ? fr : c;
    for (std::size_t k = 0; k < K; k++) {
      rows[b * K + k] = eigdistribution_(fr, k);
      cols[b * K + k] = eigdistribution_(fc, k);
    }
  }
  if (verbose_ > 1)
    std::cout << "Creating empty BlockedMatrix:  rows: " << static_cast<BaseList<std::size_t>&>(rows)
              << "  cols: " << static_cast<BaseList<std::size_t>&>(cols) << '\n';
  dest.create(rows, cols);
  // Skipped when the blocks hold no elements, as there is nothing to assign to.
  if (dest.elements()) dest = T(0.0);
}

// The template body is in this source file, so other sources can link only against the element
// types instantiated here.
template void CrystalOpGenerator::create_empty(BlockedMatrix<complex>&, const block_pattern&) const;
template void CrystalOpGenerator::create_empty(BlockedMatrix<double>&, const block_pattern&) const;

void CrystalOpGenerator::rawmla(BlockedMatrix<complex>& dest, block_pattern& outpattern,
                                const operator_spec& spec, double scale) const {
  if (spec.op == 'z') {
    ListList<double> diagonal;
    mla_Iz(diagonal, spec, scale);
    // The qualifier is needed because the member mla hides the free function of that name.
    korvex::mla(dest, 1.0, diagonal);
    outpattern = diagpattern_;
    return;
  }
  outpattern = block_pattern(*this, spec, true);
  const std::size_t K = eigblocks();
  // An empty destination is shaped from the pattern; an existing one is added to and must have the
  // same number of blocks.
  if (dest.empty())
    create_empty(dest, outpattern);
  else if (dest.size() != outpattern.blocks * K)
    throw Mismatch("rawmla");
  // A spec without a nucleus names a single spin, whose nucleus then selects the transitions.
  const std::size_t nucleus = spec.nucleus ? spec.nucleus : spinsystem()(spec.spin).nucleus();
  if (spec.op == '-' && outpattern.coherence < 0) {
    // The pairs of an mz-blocked lowering operator are those of its raising operator, block
    // b of one holding the (A, B) pair whose (B, A) pair is block b of the other.
    operator_spec raising = spec;
    raising.op = '+';
    BlockedMatrix<complex> raised;
    block_pattern raised_pattern;
    // Recurses once only, as the op is now '+'. The result starts empty, so it holds this operator
    // alone and none of what dest already contains.
    rawmla(raised, raised_pattern, raising, scale);
    for (std::size_t b = dest.size(); b--;) {
      const Matrix<complex>& from = raised(b);
      Matrix<complex>& to = dest(b);
      for (std::size_t i = 0; i < from.rows(); i++)
        for (std::size_t j = 0; j < from.cols(); j++) {
          const complex& z = from(i, j);
          // Adds the conjugate transpose. The real scale is already in the raised matrix and is
          // unchanged by conjugation.
          to(j, i) += complex(z.re, -z.im);
        }
    }
    return;
  }
  CrystalSystem_iterator pairs(*this, outpattern, nucleus, 1, false);
  pairs.mla(dest, spec, scale);
}

void CrystalOpGenerator::mla(BlockedMatrix<complex>& dest, block_pattern& outpattern,
                             const productoperator_spec& spec) const {
  static const complex i_unit(0.0, 1.0);
  const ListList<operator_spec>& factors = spec.factors();
  // Terms are added from the last to the first. Each call overwrites outpattern, so the caller
  // gets the pattern of term 0.
  for (std::size_t t = spec.size(); t--;) {
    if (factors.size(t) != 1)
      throw Failed("Can't use multi-spin productoperators with CrystalSystem");
    const operator_spec& op = factors(t, 0);
    const complex z = spec.coefficients()(t);
    if (z.im == 0.0) {
      rawmla(dest, outpattern, op, z.re);
      continue;
    }
    if (z.re != 0.0)
      throw Failed("productoperator_spec: scale factor must be pure real or pure imaginary");
    // rawmla takes only a real scale, so an imaginary term is built on its own with z.im and
    // multiplied by i while being added.
    BlockedMatrix<complex> term;
    rawmla(term, outpattern, op, z.im);
    if (term.size() == 0) throw Undefined("Mla<N,0,N>");
    if (dest.empty()) {
      dest = term;
      if (dest.elements()) dest.row() *= i_unit;
      continue;
    }
    if (dest.size() != term.size()) throw Mismatch("Mla<N,0,N>", dest.size(), term.size());
    for (std::size_t b = term.size(); b--;) {
      Matrix<complex>& to = dest(b);
      const Matrix<complex>& from = term(b);
      if (to.rows() != from.rows() || to.cols() != from.cols())
        throw Mismatch("func_allownull<N,N>");
      for (std::size_t r = 0; r < from.rows(); r++)
        for (std::size_t c = 0; c < from.cols(); c++) to(r, c) += i_unit * from(r, c);
    }
  }
}

}  // namespace korvex

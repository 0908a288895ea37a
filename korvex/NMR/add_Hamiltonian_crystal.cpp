// The Hamiltonian assembly of periodic systems: interaction stores into (mz, k) blocks of a
// crystal generator, as static blocks or as tensor lists for spinning Hamiltonians.
#include <iostream>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/CrystalSystem_iterator"
#include "korvex/NMR/MatrixTensor"
#include "korvex/NMR/add_Hamiltonian"
#include "korvex/matrix_print"

namespace korvex {

namespace {

// Assembles the Hamiltonian of a periodic system in one of two forms. Both check the sizes, sum
// the store's couplings into one rank 0 and one rank 2 matrix, add these pair by pair, then add
// the single-spin terms and refuse defined quadrupoles. The static form reduces each tensor to its
// m = 0 value, while the tensor-list form keeps the components. Pair sums come from a walk with
// CrystalSystem_iterator or from terms kept in the generator, which are rebuilt when they do not
// cover the couplings.
bool defined(const Tensor<complex>& A) noexcept { return A.max_rank() >= 0; }
bool defined(double x) noexcept { return x != 0.0; }

// Adds A00 and A20, the parts a static shift contributes; an absent rank adds nothing.
double secular(const Tensor<complex>& A) {
  double shift = A.have_rank(0) ? real(A(0, 0)) : 0.0;
  if (A.have_rank(2)) shift += real(A(2, 0));
  return shift;
}
double secular(double x) noexcept { return x; }

void check_store(const CrystalOpGenerator& gen, std::size_t total, std::size_t cells) {
  // Both numbers are needed: 2 cells of 6 spins and 3 cells of 4 spins each make 12 in total.
  if (total != gen.ncells() * gen.nspins_cell() || cells != gen.ncells())
    throw Mismatch("add_Hamiltonian: Operator generator and HamiltonianStore don't match");
}

void check_columns(const CrystalOpGenerator& gen, std::size_t cols) {
  if (cols != gen.ncells() * gen.nspins_cell())
    throw Mismatch("Hcoupling_matrix: coupling matrix doesn't match CrystalOpGenerator");
}

// A defined quadrupole entry, the highest spin deciding.
template <class T>
void refuse_quadrupoles(const CrystalOpGenerator& gen, const List<T>& quadrupoles) {
  for (std::size_t i = quadrupoles.size(); i--;) {
    // Undefined entries are passed over. Any defined one ends in a throw, the tests below choosing
    // just the message, so a normal return means that the list holds no defined quadrupole.
    if (!defined(quadrupoles(i))) continue;
    const HamiltonianStructure* structure = gen.structure();
    // The index is compared with the list's size first, because the non-secular list may be
    // shorter than the store's.
    if (structure && i < structure->nonsecular().size() && structure->nonsecular(i))
      throw Failed("CrystalOpGenerator: non-secular interactions not supported");
    if ((gen.flags() & SpinOpGeneratorBase::classicQ_flag) && structure &&
        structure->quadrupole_order() != 1)
      throw Failed("Can't use second order quadrupoles with CrystalOpGenerator");
    throw Failed("Qaudrupolar interactions not supported");
  }
}

// The A20 components of the tensors holding rank 2; 0 elsewhere.
Matrix<double> secular_part(const TensorMatrix& couplings) {
  Matrix<double> A(static_cast<long>(couplings.rows()), static_cast<long>(couplings.cols()), 0.0);
  for (std::size_t r = 0; r < couplings.rows(); r++)
    for (std::size_t c = 0; c < couplings.cols(); c++) {
      const Tensor<complex>& t = couplings(r, c);
      if (t.have_rank(2)) A(r, c) = real(t(2, 0));
    }
  return A;
}

// An empty dest gets the generator's square blocks, zero (as CrystalSystem_iterator::ensure,
// without making the walk's scratch storage).
void ensure_blocks(BlockedMatrix<complex>& dest, const CrystalOpGenerator& gen) {
  // Existing blocks are left alone so that contributions add up over several calls.
  if (!dest.empty()) return;
  const List<std::size_t>& sizes = gen.diagonal_structure();
  dest.create(sizes, sizes);
  if (dest.elements()) dest = complex(0.0);
}

// Rank 0 (b 1, c 1) or rank 2 (b 2, c -1) couplings through the kept pair terms, or by the
// walk over the pairs.
void pair_driver(BlockedMatrix<complex>& dest, const CrystalOpGenerator& gen,
                 const Matrix<double>& couplings, int rank) {
  check_columns(gen, couplings.cols());
  ensure_blocks(dest, gen);
  // Kept terms replace the walk over the pairs; both routes add to dest.
  if (gen.keeps_pair_terms()) {
    gen.kept_pair_terms(rank, couplings).add(dest, couplings);
    return;
  }
  const int b = rank ? 2 : 1, c = rank ? -1 : 1;
  CrystalSystem_iterator pairs(gen);
  std::size_t r, s;
  while (pairs.next(r, s)) {
    // The pair's values are worked out inside the iterator and fold then adds them to dest, so the
    // two calls must stay in this order with the same r and s.
    pairs.Hcoupling_matrix(couplings, b, c, r, s);
    pairs.fold(dest, r, s);
  }
}

template <class Couplings>
void print_anisotropic(const Couplings& A2) {
  std::cout << "A2 couplings\n";
  if constexpr (std::is_same_v<Couplings, Matrix<double>>) {
    std::cout << A2 << '\n';
  } else {
    for (std::size_t r = 0; r < A2.rows(); r++)
      for (std::size_t c = 0; c < A2.cols(); c++)
        if (A2(r, c).defined()) std::cout << r << ',' << c << ": " << A2(r, c);
  }
}

template <class T>
void assemble(BlockedMatrix<complex>& dest, const CrystalOpGenerator& gen,
              const HamiltonianStore<T>& store) {
  check_store(gen, store.total_spins(), store.ncells());
  const int verbose = gen.verbose();
  Matrix<double> A0;
  coupling_matrix_t<T> A2;
  store.sum_couplings(A0, A2);
  // The blocks are made even when the store has no couplings, because the single-spin terms below
  // need somewhere to go.
  ensure_blocks(dest, gen);
  if (!A0.empty()) {
    if (verbose > 1) std::cout << "A0 couplings\n" << A0 << '\n';
    add_A0_couplings(dest, gen, A0);
    if (verbose > 1) std::cout << "After A0 add\n" << dest << '\n';
  }
  if (verbose > 1) print_anisotropic(A2);
  if (!A2.empty()) add_A2_couplings(dest, gen, A2);
  for (const auto& [kind, values] : store.singles_map()) {
    // A list of kind 4 with a defined entry throws here, before its values could be added as
    // shifts.
    if (kind == 4) refuse_quadrupoles(gen, values);
    for (std::size_t i = values.size(); i--;)
      if (defined(values(i))) gen.mla_Iz(dest, i, secular(values(i)));
  }
  // This list is checked last, so dest may already hold the other terms when the refusal is
  // thrown.
  refuse_quadrupoles(gen, store.quadrupole_list());
}

// One pair's work added into the entries of its k blocks: component (0, 0) or (2, m).
template <class T>
void add_pair(List<MatrixTensor>& dest, const CrystalSystem_iterator& pairs, bool single,
              std::size_t rowset, std::size_t colset, int l, int m) {
  const CrystalOpGenerator& gen = pairs.generator();
  const CrystalSymmetriseBase& sym = gen.symmetriser();
  const Matrix<int>& ep = gen.eigpointers();
  const std::size_t K = gen.eigblocks();
  // dest holds K consecutive entries for each mz block. With K = 4 and blockcount() = 2, k = 3
  // lands in entry 11.
  const std::size_t base = pairs.blockcount() * K;
  const std::size_t m1 = static_cast<std::size_t>(sym.setsizes()[rowset]);
  const std::size_t m2 = static_cast<std::size_t>(sym.setsizes()[colset]);
  auto put = [&](std::size_t k, const complex& value) {
    MatrixTensor& entry = dest(base + k);
    const std::size_t r = static_cast<std::size_t>(ep(rowset, k));
    const std::size_t c = static_cast<std::size_t>(ep(colset, k));
    // An entry of size 1 holds its tensor components as plain numbers, so it has no row or column
    // to address.
    if (entry.size() == 1)
      entry.element(l, m) += value;
    else
      entry.matrix(l, m)(r, c) += value;
  };
  const double N = static_cast<double>(gen.ncells());
  // For a pair flagged as single, the iterator gives one total instead of a work matrix. It is
  // scaled by the number of cells and goes into k = 0 alone.
  if (single) {
    if constexpr (std::is_same_v<T, double>)
      put(0, complex(N * pairs.realtotal()));
    else
      put(0, N * pairs.complextotal());
    return;
  }
  // Binds a reference to the iterator's scratch matrix for this pair, real or complex by T, so it
  // must be read before the iterator moves on.
  const Matrix<T>& work = [&]() -> const Matrix<T>& {
    if constexpr (std::is_same_v<T, double>)
      return pairs.realwork(m1, m2);
    else
      return pairs.complexwork(m1, m2);
  }();
  if (work.empty()) throw Failed("sum: container is empty!");
  for (std::size_t k = K; k--;) {
    // A negative pointer means that the set has no state in this k block, so there is no element
    // to add to.
    if (ep(rowset, k) < 0 || ep(colset, k) < 0) continue;
    if (k == 0) {
      complex sum(0.0);
      for (std::size_t r = 0; r < work.rows(); r++)
        for (std::size_t c = 0; c < work.cols(); c++) sum += work(r, c);
      // For k = 0 a plain sum over the work matrix is enough, scaled by a factor looked up by the
      // product of the set sizes: sets of 2 and 3 states use entry 6. Other k go through
      // symmetrise.
      put(0, sym.scalefactors()[m1 * m2] * sum);
    } else {
      put(k, sym.symmetrise(work, static_cast<int>(k)));
    }
  }
}

}  // namespace

void add_A0_couplings(BlockedMatrix<complex>& dest, const CrystalOpGenerator& gen,
                      const Matrix<double>& couplings) {
  pair_driver(dest, gen, couplings, 0);
}

void add_A2_couplings(BlockedMatrix<complex>& dest, const CrystalOpGenerator& gen,
                      const Matrix<double>& couplings) {
  pair_driver(dest, gen, couplings, 2);
}

void add_A2_couplings(BlockedMatrix<complex>& dest, const CrystalOpGenerator& gen,
                      const TensorMatrix& couplings) {
  // The width is checked before secular_part builds its matrix, so a mismatch costs no work.
  check_columns(gen, couplings.cols());
  pair_driver(dest, gen, secular_part(couplings), 2);
}

void add_Hamiltonian(BlockedMatrix<complex>& dest, const CrystalOpGenerator& gen,
                     const HamiltonianStore<double>& store) {
  assemble(dest, gen, store);
}

void add_Hamiltonian(BlockedMatrix<complex>& dest, const CrystalOpGenerator& gen,
                     const HamiltonianStore<Tensor<complex>>& store) {
  assemble(dest, gen, store);
}

// Adds A times the spin's Iz to each block. Iz is diagonal, so only diagonal elements change. dest
// must already have one entry per block, of the form that suits the block's size.
void CrystalOpGenerator::add_Hcs(List<MatrixTensor>& dest, const Tensor<complex>& A,
                                 std::size_t spin) const {
  const std::size_t nblocks = diagstructure_.size();
  if (dest.size() != nblocks) throw Mismatch("add_Hcs");
  const ListList<double>& z = izlist_(spin);
  for (std::size_t b = nblocks; b--;) {
    const std::size_t d = diagstructure_[b];
    // An empty block has no states and is skipped.
    if (d == 0) continue;
    MatrixTensor& entry = dest(b);
    const BaseList<double> diagonal = z(b);
    if (d == 1) {
      if (entry.size() != 1) throw Failed("MatrixTensor::element: not an element");
      // The scaling is done on a copy, since A is const and is needed unscaled for the remaining
      // blocks.
      Tensor<complex> scaled(A);
      for (int l = 0; l <= scaled.rank(); l++)
        if (scaled.have_rank(l))
          for (int m = -l; m <= l; m++) scaled(l, m) = diagonal[0] * scaled(l, m);
      entry.elements() += scaled;
      continue;
    }
    if (entry.size() < 2) throw Failed("MatrixTensor::matrix: not an matrix");
    Tensor<Matrix<complex>>& T = entry.matrices();
    for (int l = A.rank(); l >= 0; l--) {
      if (!A.have_rank(l)) continue;
      if (!T.have_rank(l)) {
        // A missing rank can be added only up to the entry's highest rank; anything above that is
        // refused.
        if (l > T.rank()) throw BadRank("ensure_rank");
        entry.ensure_rank(l);
      }
      for (int m = -l; m <= l; m++) {
        Matrix<complex>& M = T(l, m);
        // Matrices are made when first needed and start at zero, because the loop below adds to
        // them.
        if (M.empty()) M.create(static_cast<long>(d), static_cast<long>(d), complex(0.0));
        if (M.rows() != M.cols()) throw NotSquare("mla");
        if (M.rows() != d) throw Mismatch("Mla<2,0,1>", M.rows(), d);
        for (std::size_t j = 0; j < d; j++) M(j, j) += diagonal[j] * A(l, m);
      }
    }
  }
}

void CrystalOpGenerator::diag_Hcs(ListList<double>& dest, const List<double>& shifts) const {
  if (shifts.size() != nspins_cell_) throw Mismatch("diag_Hcs: size of shift vector");
  // Unlike add_Hcs, this replaces the contents of dest: the result holds the given shifts and
  // nothing from before.
  dest.clear();
  for (std::size_t i = 0; i < shifts.size(); i++) Iz(dest, i, shifts[i]);
}

void CrystalOpGenerator::add_A0(List<MatrixTensor>& dest, const Matrix<double>& couplings) const {
  // The entries must have rank 0 before either route below can add to component (0, 0).
  ensure_rank(dest, *this, 0);
  check_columns(*this, couplings.cols());
  if (keeps_pair_terms()) {
    kept_pair_terms(0, couplings).add(dest, couplings);
    return;
  }
  CrystalSystem_iterator pairs(*this);
  std::size_t r, c;
  while (pairs.next(r, c)) {
    // The returned flag tells add_pair whether to read the iterator's single total or its work
    // matrix.
    const bool single = pairs.Hcoupling_matrix(couplings, 1, 1, r, c);
    add_pair<double>(dest, pairs, single, r, c, 0, 0);
  }
}

void CrystalOpGenerator::add_A2(List<MatrixTensor>& dest, const TensorMatrix& couplings) const {
  ensure_rank(dest, *this, 2);
  if (keeps_pair_terms()) {
    kept_pair_terms(couplings).add(dest, couplings);
    return;
  }
  CrystalSystem_iterator pairs(*this);
  std::size_t r, c;
  while (pairs.next(r, c))
    for (int m = -2; m <= 2; m++) {
      // The iterator's values are for one m at a time, so each of the five components is computed
      // and added before the next one overwrites it.
      const bool single = pairs.Hcoupling_matrix(couplings, r, c, m);
      add_pair<complex>(dest, pairs, single, r, c, 2, m);
    }
}

// Returns a reference to a member of the generator. A later call with couplings that are not
// covered replaces its contents, so the result should be used at once.
const CrystalPairTerms& CrystalOpGenerator::kept_pair_terms(int rank,
                                                           const Matrix<double>& couplings) const {
  const int b = rank ? 2 : 1, c = rank ? -1 : 1;
  // The rank 2 member is shared with the TensorMatrix overload below, so alternating between the
  // two kinds of coupling can force a rebuild each time.
  CrystalPairTerms& kept = rank ? anisotropic_terms_ : isotropic_terms_;
  if (!kept.covers(couplings, b, c)) kept = CrystalPairTerms(*this, couplings, b, c);
  return kept;
}

const CrystalPairTerms& CrystalOpGenerator::kept_pair_terms(const TensorMatrix& couplings) const {
  // Terms are reused as long as they cover the couplings, which saves repeating the pair walk on
  // every assembly.
  if (!anisotropic_terms_.covers(couplings))
    anisotropic_terms_ = CrystalPairTerms(*this, couplings);
  return anisotropic_terms_;
}

void add_Hamiltonian(List<MatrixTensor>& dest, const CrystalOpGenerator& gen,
                     const HamiltonianStore<Tensor<complex>>& store) {
  check_store(gen, store.total_spins(), store.ncells());
  const int verbose = gen.verbose();
  Matrix<double> A0;
  TensorMatrix A2;
  store.sum_couplings(A0, A2);
  if (!A0.empty()) {
    if (verbose > 1) std::cout << "A0 couplings\n" << A0 << '\n';
    gen.add_A0(dest, A0);
    if (verbose > 1) std::cout << "After A0 add\n" << dest << '\n';
  }
  if (verbose > 1) print_anisotropic(A2);
  if (!A2.empty()) gen.add_A2(dest, A2);
  // Without couplings nothing has created the entries yet, and add_Hcs throws unless dest has one
  // per block.
  if (dest.empty()) ensure_rank(dest, gen, 0);
  for (const auto& [kind, values] : store.singles_map()) {
    if (kind == 4) refuse_quadrupoles(gen, values);
    // Each shift is added as a whole tensor, not as the reduced number used in the static form.
    for (std::size_t i = values.size(); i--;)
      if (defined(values(i))) gen.add_Hcs(dest, values(i), i);
  }
  refuse_quadrupoles(gen, store.quadrupole_list());
}

}  // namespace korvex

/*
 * Applies a 180 degree pulse on one nucleus to a blocked operator by moving elements between
 * states instead of multiplying matrices. Construction builds a second generator without that
 * nucleus among the blocking nuclei, computes the x pulse there and reduces it to a table of one
 * target state and one factor per state. apply then carries each source element to the place of
 * its targets in the original generator's blocks, after phase_table has adjusted the factors if
 * the pulse phase is not zero. Both generators' blocks are tied together by a common state number.
 */
#include "korvex/NMR/InversionGenerator"

#include <cmath>
#include <iostream>
#include <string>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/operator_spec"
#include "korvex/list_print"
#include "korvex/matrix_print"

namespace korvex {

Warning<Failed> pulse180_blocking_warning(
    "Nucleus subject to pulse180 not in blocking specification: ", &warning_root, 3, std::cerr);

namespace {

constexpr double pi_value = 3.141592653589793;

// Rounding noise removed from a factor that is purely real or purely imaginary.
complex cleaned(const complex& z) {
  // The comparison is relative, so (6e-17, -1) becomes (0, -1) while (1, 1) is left alone. Exact
  // zeros matter because apply compares factors for equality.
  const double x = real(z), y = imag(z);
  if (std::fabs(y) < 1e-10 * std::fabs(x)) return complex(x, 0.0);
  if (std::fabs(x) < 1e-10 * std::fabs(y)) return complex(0.0, y);
  return z;
}

// The states of each block of an ordinary generator: its basis states.
void block_states(List<List<std::size_t>>& states, const SpinOpGenerator& gen) {
  states.create(static_cast<long>(gen.mzblocks() * gen.eigblocks()));
  for (std::size_t mz = 0; mz < gen.mzblocks(); mz++) {
    const BaseList<std::size_t> list = gen.indices(gen.blockindex(mz, 0));
    List<std::size_t>& to = states(gen.blockindex(mz, 0));
    for (std::size_t p = 0; p < list.size(); p++) to.push_back(list(p));
  }
}

// The states of each block of a crystal generator: linked set o in k block k is state
// o K + k, at position eigpointers(o, k) of block (mz value of o, k).
void block_states(List<List<std::size_t>>& states, const CrystalOpGenerator& gen) {
  // With K = 3, linked set 2 in k block 1 is state 2 * 3 + 1 = 7.
  const std::size_t K = gen.eigblocks();
  states.create(static_cast<long>(gen.mzblocks() * K));
  for (std::size_t v = 0; v < gen.mzblocks(); v++) {
    const BaseList<std::size_t> sets = gen.linkedsets(v);
    for (std::size_t k = 0; k < K; k++) {
      List<std::size_t>& to = states(gen.blockindex(v, k));
      to.create(static_cast<long>(gen.size(v, k)), std::size_t(0));
      for (std::size_t i = 0; i < sets.size(); i++) {
        const int p = gen.eigpointers()(sets(i), k);
        // A negative pointer means that the set has no state in this k block, so its state number
        // stays unplaced.
        if (p >= 0) to(static_cast<std::size_t>(p)) = sets(i) * K + k;
      }
    }
  }
}

// The number the states are counted up to: the basis states, or the linked sets times the
// k blocks.
std::size_t state_range(const SpinOpGenerator& gen) { return gen.nstates(); }
// This counts state numbers, not states: numbers without a place in a block are included, so it
// can exceed the number placed.
std::size_t state_range(const CrystalOpGenerator& gen) {
  return gen.eigpointers().rows() * gen.eigblocks();
}

// place[state] = {block, position} over the blocks; the states placed.
std::size_t fill_places(List<InversionGenerator::place>& places,
                        const List<List<std::size_t>>& states, std::size_t range) {
  // Numbers that no block lists keep a default place.
  places.create(static_cast<long>(range), InversionGenerator::place());
  std::size_t placed = 0;
  for (std::size_t block = 0; block < states.size(); block++) {
    const List<std::size_t>& list = states(block);
    for (std::size_t p = 0; p < list.size(); p++) places(list(p)) = {block, p};
    placed += list.size();
  }
  return placed;
}

// Empty blocks of the pattern, in the generator's layout.
void create_blocks(BlockedMatrix<complex>& dest, const SpinOpGeneratorBase& gen,
                   const block_pattern& pattern) {
  // The generator arrives by its base type, so the crystal kind has to be recognised at run time
  // to use its own way of creating blocks.
  if (const auto* crystal = dynamic_cast<const CrystalOpGenerator*>(&gen))
    crystal->create_empty(dest, pattern);
  else
    gen.create(dest, pattern);
}

// The generator without the pulsed nucleus among the blocking nuclei.
std::unique_ptr<SpinOpGeneratorBase> reduced_generator(const SpinOpGenerator& sysgen,
                                                       const basespin_system& sys,
                                                       const CrystalStructure& crystal,
                                                       const List<std::size_t>& reduced) {
  return std::make_unique<SpinOpGenerator>(sys, crystal, reduced, sysgen.flags(), 0);
}
std::unique_ptr<SpinOpGeneratorBase> reduced_generator(const CrystalOpGenerator& sysgen,
                                                       const basespin_system& sys,
                                                       const CrystalStructure& crystal,
                                                       const List<std::size_t>& reduced) {
  return std::make_unique<CrystalOpGenerator>(sys, crystal, reduced, 0, sysgen.flags());
}

// A destination block of the pattern: (row mz, column mz) and its running index.
struct pair_block {
  std::size_t row, col, index;
};

}  // namespace

// Only the address of the generator is kept, and apply reads it, so it must outlive this object.
InversionGenerator::InversionGenerator(const SpinOpGenerator& sysgen, const basespin_system& sys,
                                       const CrystalStructure& crystal, std::size_t nucleus)
    : sysgen_(&sysgen) {
  build(sysgen, sys, crystal, nucleus);
}

InversionGenerator::InversionGenerator(const CrystalOpGenerator& sysgen,
                                       const basespin_system& sys,
                                       const CrystalStructure& crystal, std::size_t nucleus)
    : sysgen_(&sysgen) {
  build(sysgen, sys, crystal, nucleus);
}

// The order matters: the pulse needs the reduced generator, and the table needs the pulse and the
// state lists of both generators.
template <class Generator>
void InversionGenerator::build(const Generator& sysgen, const basespin_system& sys,
                               const CrystalStructure& crystal, std::size_t nucleus) {
  const int verbose = sysgen.verbose();
  const DynamicList<std::size_t>& blocking = sysgen.blocking_nuclei();
  List<std::size_t> reduced;
  bool found = false;
  for (std::size_t k = 0; k < blocking.size(); k++) {
    if (blocking(k) == nucleus)
      found = true;
    else
      reduced.push_back(blocking(k));
  }
  // A warning rather than an error: the reduced list then equals the original one and the build
  // goes on.
  if (!found) pulse180_blocking_warning.raise(nucleus_label(nucleus), true);

  // The block pattern of a raising operator on this nucleus, kept so that apply can recognise
  // sources whose block structure the pulse reverses.
  ref_pattern_ = block_pattern(sysgen, operator_spec::nucleus_wide(nucleus, '+'));
  // The reduced generator is built on a clone owned by this object, not on the caller's spin
  // system.
  spins_.reset(sys.clone());
  invgen_ = reduced_generator(sysgen, *spins_, crystal, reduced);
  // The cast holds because the reduced_generator overload chosen for this Generator makes an
  // object of the same type.
  const Generator& invgen = static_cast<const Generator&>(*invgen_);
  PulseGenerator pgen(invgen, nucleus, 0);
  zsource_ = std::make_unique<ZshiftCache>(pgen, 0);

  BlockedMatrix<complex> U180x;
  pgen.pulse(U180x, pi_value, 0.0);
  if (verbose > 1) std::cout << "U180x:\n" << U180x << '\n';

  block_states(sys_states_, sysgen);
  block_states(inv_states_, invgen);
  const std::size_t range = state_range(sysgen);
  const std::size_t placed = fill_places(sys_place_, sys_states_, range);
  fill_places(inv_place_, inv_states_, range);
  // For a crystal the size of the space is the number of states that have a place, since some
  // state numbers may have none.
  nstates_ = std::is_same_v<Generator, CrystalOpGenerator> ? placed : sysgen.nstates();
  table_.create(static_cast<long>(range), entry());

  std::size_t count = 0;
  for (std::size_t b = U180x.size(); b-- > 0;) {
    const Matrix<complex>& u = U180x(b);
    if (u.rows() != u.cols()) throw InternalError("InversionGenerator");
    const List<std::size_t>& states = inv_states_(b);
    for (std::size_t i = u.rows(); i-- > 0;) {
      bool seen = false;
      for (std::size_t t = u.cols(); t-- > 0;) {
        const complex& z = u(i, t);
        // Elements this small count as zero. A row must have exactly one element above the limit,
        // as expected of a perfect inversion; otherwise the table could not describe the pulse.
        if (norm(z) <= 0.01) continue;
        if (seen)
          throw Failed("InversionGenerator: multiple non-zero elements found in inversion propagator");
        seen = true;
        // Column t is the state before the pulse and row i the state after it. For a single spin
        // 1/2 the x pulse has -i off the diagonal, so state 0 gets target 1 with factor -i, and
        // state 1 gets target 0 with the same factor.
        table_(states(t)) = {states(i), cleaned(z)};
        count++;
      }
      if (!seen) throw Failed("InversionGenerator: failed to find non-zero element");
    }
  }
  if (placed != nstates_) count = placed;  // mz symmetry leaves states outside the blocks
  if (count != nstates_)
    throw Mismatch(
        "InversionGenerator: number of indexed states does not match size of space (MzSymmetry "
        "used?)",
        count, nstates_);
}

// Turns the x pulse into one of another phase by a z rotation on both sides: the factor from s to
// its target is multiplied by z(target) and the conjugate of z(s). With z(target) = i and z(s) =
// -i that product is -1, so a factor of -i becomes i.
void InversionGenerator::phase_table(double phase) {
  zshifts_ = (*zsource_)(phase);
  if (sysgen_->verbose() > 1) std::cout << "z shifts: " << zshifts_ << '\n';
  if (zshifts_.size() != nstates_)
    throw Mismatch("InversionGenerator::unitary_simtrans_ip", zshifts_.size(), nstates_);
  const std::size_t range = table_.size();
  // The z shifts are laid out in the blocks of the reduced generator, so a state is looked up
  // through inv_place_, not sys_place_.
  auto z = [&](std::size_t state) -> const complex& {
    const place& p = inv_place_(state);
    return zshifts_(p.block)(p.position);
  };
  // Starts afresh from the x table, so phases of successive calls do not add up.
  phased_table_ = table_;
  for (std::size_t s = 0; s < range; s++) {
    entry& e = phased_table_(s);
    e.factor = cleaned(e.factor * z(e.target) * conj(z(s)));
  }
  if (sysgen_->verbose() > 0)
    std::cout << "Phase-adjusted inversion matrix: " << phased_table_ << '\n';
}

// Forms U m U^dagger element by element, where U has one entry per column. The source is still
// read after dest has been rebuilt and zeroed, which is why they must be different objects.
void InversionGenerator::apply(BlockedOperator& dest, const BlockedOperator& source, double phase) {
  if (&dest == &source) throw ArgumentClash("InversionGenerator()");
  const int verbose = sysgen_->verbose();
  const List<entry>* used = &table_;
  if (phase != 0.0) {
    phase_table(phase);
    used = &phased_table_;
  }
  const List<entry>& table = *used;

  const block_pattern& spattern = source.pattern();
  // A pulse of 180 degrees turns raising into lowering, so a source with the raising pattern needs
  // the transposed one for its result. A hermitian pattern is not reversed.
  const bool invert = spattern.samestructure(ref_pattern_) && !spattern.hermitian;
  if (verbose > 1) std::cout << "Need to invert block structure: " << (invert ? "Yes\n" : "No\n");

  // This step supplies the block structure of dest; its element values are zeroed and refilled
  // below.
  if (invert)
    conj_transpose(dest, source);
  else
    dest = source;
  // Noted now so that the match can be made again once dest is filled.
  const bool identities = !source.identity_match().empty();
  create_blocks(dest.matrix(), *sysgen_, dest.pattern());
  BlockedMatrix<complex>& out = dest.matrix();
  if (out.size()) {
    // Positions that no source element reaches must read as zero.
    BaseList<complex> all = out.row();
    for (std::size_t i = 0; i < all.size(); i++) all(i) = complex(0.0);
  }

  const block_pattern& dpattern = dest.pattern();
  const bool dhermitian = dpattern.hermitian;
  List<pair_block> dblocks;
  {
    block_pattern::iterator it(dpattern);
    std::size_t r, c, k;
    while (it.next(r, c, k)) dblocks.push_back({r, c, k});
  }
  // The destination block and whether the element goes transposed into it.
  auto locate = [&](std::size_t ra, std::size_t cb, bool& transposed) -> std::size_t {
    for (std::size_t i = 0; i < dblocks.size(); i++)
      if (dblocks(i).row == ra && dblocks(i).col == cb) {
        transposed = false;
        return dblocks(i).index;
      }
    // A hermitian pattern may store only one of the blocks (row, col) and (col, row). If the
    // wanted one is absent, its partner is used and the caller must transpose and conjugate.
    if (dhermitian)
      for (std::size_t i = 0; i < dblocks.size(); i++)
        if (dblocks(i).row == cb && dblocks(i).col == ra) {
          transposed = true;
          return dblocks(i).index;
        }
    throw Failed("InversionGenerator: inversion outside of block structure");
  };

  const SpinOpGeneratorBase& gen = *sysgen_;
  const std::size_t E = gen.eigblocks();
  const BlockedMatrix<complex>& in = source.matrix();
  block_pattern::iterator it(spattern);
  std::size_t r, c, k;
  while (it.next(r, c, k))
    for (std::size_t e = 0; e < E; e++) {
      // Blocks are numbered with the eigenvalue index running fastest: with E = 4, pattern block 2
      // and e = 1 give block 9.
      const std::size_t sblock = k * E + e;
      const Matrix<complex>& m = in(sblock);
      if (m.empty()) continue;
      const List<std::size_t>& R = sys_states_(gen.blockindex(r, e));
      const List<std::size_t>& C = sys_states_(gen.blockindex(c, e));
      bool first = true, transposed = false;
      std::size_t blockA = 0, blockB = 0;
      Matrix<complex>* target = nullptr;
      std::size_t tblock = 0;
      for (std::size_t i = m.rows(); i-- > 0;)
        for (std::size_t j = m.cols(); j-- > 0;) {
          const std::size_t a = R(i), b = C(j);
          const entry& ea = table(a);
          const entry& eb = table(b);
          complex v = m(i, j);
          // Equal factors of unit modulus cancel, f * conj(f) = 1, so the multiplication is
          // skipped. Factors -i and i do not cancel: -i * conj(i) = -1 flips the sign.
          if (!(ea.factor == eb.factor)) v = v * ea.factor * conj(eb.factor);
          const place& A = sys_place_(ea.target);
          const place& B = sys_place_(eb.target);
          // The first element visited settles the destination for the whole source block, and
          // later ones are only checked against it. The pulse must keep the eigenvalue index e;
          // dividing the block number by E leaves the mz index that locate expects.
          if (first) {
            if (A.block % E != e || B.block % E != e)
              throw InternalError("InversionGenerator: mismatch of eigenvalue blocks");
            tblock = locate(A.block / E, B.block / E, transposed) * E + e;
            target = &out(tblock);
            // Recorded as they are before any transposition, because later elements are compared
            // in that same order.
            blockA = A.block;
            blockB = B.block;
            first = false;
          } else if (A.block != blockA || B.block != blockB)
            throw InternalError("InversionGenerator: not inverting to same block");
          std::size_t row = A.position, col = B.position;
          // The element belongs to the partner block, so its indices are swapped and its value
          // conjugated.
          if (transposed) {
            std::swap(row, col);
            v = conj(v);
          }
          // Checked after the swap, against the shape of the block actually written to.
          if (row >= target->rows() || col >= target->cols())
            throw InternalError("InversionGenerator: placement outside destination block");
          (*target)(row, col) = v;
          if (verbose > 1)
            std::cout << "Placing " << v << " (from " << i << ',' << j << " of " << sblock << ':'
                      << e << ") at " << row << ',' << col << " of block " << tblock << ':' << e
                      << '\n';
        }
    }
  // Done last, when the elements are in place, and only if the source had an identity match.
  if (identities) dest.match_identity();
}

// Entries come in state order, so the position gives the starting state and the number after R its
// target.
std::ostream& operator<<(std::ostream& ostr, const List<InversionGenerator::entry>& table) {
  for (std::size_t s = 0; s < table.size(); s++)
    ostr << 'R' << table(s).target << ": " << table(s).factor << ' ';
  return ostr << '\n';
}

std::ostream& operator<<(std::ostream& ostr, const InversionGenerator& gen) {
  return ostr << gen.table();
}

}  // namespace korvex

#include "korvex/NMR/InversionGenerator"

#include <cmath>
#include <iostream>
#include <string>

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
  const double x = real(z), y = imag(z);
  if (std::fabs(y) < 1e-10 * std::fabs(x)) return complex(x, 0.0);
  if (std::fabs(x) < 1e-10 * std::fabs(y)) return complex(0.0, y);
  return z;
}

// place[state] = {block, position} over the generator's active blocks; the states placed.
std::size_t fill_places(List<InversionGenerator::place>& places, const SpinOpGeneratorBase& gen) {
  places.create(static_cast<long>(gen.nstates()), InversionGenerator::place());
  std::size_t placed = 0;
  for (std::size_t mz = 0; mz < gen.mzblocks(); mz++)
    for (std::size_t e = 0; e < gen.eigblocks(); e++) {
      const std::size_t block = gen.blockindex(mz, e);
      const BaseList<std::size_t> states = gen.indices(block);
      for (std::size_t p = 0; p < states.size(); p++) places(states(p)) = {block, p};
      placed += states.size();
    }
  return placed;
}

// A destination block of the pattern: (row mz, column mz) and its running index.
struct pair_block {
  std::size_t row, col, index;
};

}  // namespace

InversionGenerator::InversionGenerator(const SpinOpGenerator& sysgen, const basespin_system& sys,
                                       const CrystalStructure& crystal, std::size_t nucleus)
    : sysgen_(&sysgen) {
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
  if (!found) pulse180_blocking_warning.raise(nucleus_label(nucleus), true);

  ref_pattern_ = block_pattern(sysgen, operator_spec::nucleus_wide(nucleus, '+'));
  spins_.reset(sys.clone());
  invgen_ = std::make_unique<SpinOpGenerator>(*spins_, crystal, reduced, sysgen.flags(), 0);
  PulseGenerator pgen(*invgen_, nucleus, 0);
  zsource_ = std::make_unique<ZshiftCache>(pgen, 0);

  BlockedMatrix<complex> U180x;
  pgen.pulse(U180x, pi_value, 0.0);
  if (verbose > 1) std::cout << "U180x:\n" << U180x << '\n';

  nstates_ = sysgen.nstates();
  const std::size_t placed = fill_places(sys_place_, sysgen);
  fill_places(inv_place_, *invgen_);
  table_.create(static_cast<long>(nstates_), entry());

  std::size_t count = 0;
  for (std::size_t b = U180x.size(); b-- > 0;) {
    const Matrix<complex>& u = U180x(b);
    if (u.rows() != u.cols()) throw InternalError("InversionGenerator");
    const BaseList<std::size_t> states = invgen_->indices(b);
    for (std::size_t i = u.rows(); i-- > 0;) {
      bool seen = false;
      for (std::size_t t = u.cols(); t-- > 0;) {
        const complex& z = u(i, t);
        if (norm(z) <= 0.01) continue;
        if (seen)
          throw Failed("InversionGenerator: multiple non-zero elements found in inversion propagator");
        seen = true;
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

void InversionGenerator::phase_table(double phase) {
  zshifts_ = (*zsource_)(phase);
  if (sysgen_->verbose() > 1) std::cout << "z shifts: " << zshifts_ << '\n';
  if (zshifts_.size() != nstates_)
    throw Mismatch("InversionGenerator::unitary_simtrans_ip", zshifts_.size(), nstates_);
  auto z = [&](std::size_t state) -> const complex& {
    const place& p = inv_place_(state);
    return zshifts_(p.block)(p.position);
  };
  phased_table_ = table_;
  for (std::size_t s = 0; s < nstates_; s++) {
    entry& e = phased_table_(s);
    e.factor = cleaned(e.factor * z(e.target) * conj(z(s)));
  }
  if (sysgen_->verbose() > 0)
    std::cout << "Phase-adjusted inversion matrix: " << phased_table_ << '\n';
}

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
  const bool invert = spattern.samestructure(ref_pattern_) && !spattern.hermitian;
  if (verbose > 1) std::cout << "Need to invert block structure: " << (invert ? "Yes\n" : "No\n");

  if (invert)
    conj_transpose(dest, source);
  else
    dest = source;
  const bool identities = !source.identity_match().empty();
  sysgen_->create(dest.matrix(), dest.pattern());
  BlockedMatrix<complex>& out = dest.matrix();
  if (out.size()) {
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
      const std::size_t sblock = k * E + e;
      const Matrix<complex>& m = in(sblock);
      if (m.empty()) continue;
      const BaseList<std::size_t> R = gen.indices(gen.blockindex(r, e));
      const BaseList<std::size_t> C = gen.indices(gen.blockindex(c, e));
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
          if (!(ea.factor == eb.factor)) v = v * ea.factor * conj(eb.factor);
          const place& A = sys_place_(ea.target);
          const place& B = sys_place_(eb.target);
          if (first) {
            if (A.block % E != e || B.block % E != e)
              throw InternalError("InversionGenerator: mismatch of eigenvalue blocks");
            tblock = locate(A.block / E, B.block / E, transposed) * E + e;
            target = &out(tblock);
            blockA = A.block;
            blockB = B.block;
            first = false;
          } else if (A.block != blockA || B.block != blockB)
            throw InternalError("InversionGenerator: not inverting to same block");
          std::size_t row = A.position, col = B.position;
          if (transposed) {
            std::swap(row, col);
            v = conj(v);
          }
          if (row >= target->rows() || col >= target->cols())
            throw InternalError("InversionGenerator: placement outside destination block");
          (*target)(row, col) = v;
          if (verbose > 1)
            std::cout << "Placing " << v << " (from " << i << ',' << j << " of " << sblock << ':'
                      << e << ") at " << row << ',' << col << " of block " << tblock << ':' << e
                      << '\n';
        }
    }
  if (identities) dest.match_identity();
}

std::ostream& operator<<(std::ostream& ostr, const List<InversionGenerator::entry>& table) {
  for (std::size_t s = 0; s < table.size(); s++)
    ostr << 'R' << table(s).target << ": " << table(s).factor << ' ';
  return ostr << '\n';
}

std::ostream& operator<<(std::ostream& ostr, const InversionGenerator& gen) {
  return ostr << gen.table();
}

}  // namespace korvex

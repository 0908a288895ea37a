/*
 * Turns the RF settings of one nucleus (tip, phase, offset, duration) into propagators and
 * Hamiltonians. The constructors fetch Fx_ and Fz_ from an operator generator, and the rest is
 * built from these two. An ideal pulse goes through pulse(), which exponentiates Fx_ in its
 * eigenbasis; a finite pulse goes through make_propagator as one complete propagator, or through
 * H_and_Us as a Hamiltonian with its start and finish corrections. Phases are rotations about Fz_.
 * Setting the system Hamiltonian or the transient size raises stamp_, which lets holders of
 * earlier results notice that these are stale.
 */
#include "korvex/NMR/PulseGenerator"

#include <bit>
#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/RoundFunc"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/block_pattern"
#include "korvex/NMR/blocked_eigensystem"
#include "korvex/NMR/blocked_propagator"
#include "korvex/NMR/blocked_simtrans"
#include "korvex/NMR/operator_spec"
#include "korvex/NMR/rotatez"
#include "korvex/Warnings"
#include "korvex/detail/angles.h"
#include "korvex/list_print"
#include "korvex/printtime"

namespace korvex {

namespace {

// Blocks to visit: all (last first) for block < 0, else the one.
template <class F>
void for_blocks(std::size_t n, int block, F f) {
  if (block >= 0) {
    f(static_cast<std::size_t>(block));
    return;
  }
  for (std::size_t b = n; b-- > 0;) f(b);
}

// U = U diag(z) or diag(z) U on the blocks selected.
void multiply_diagonal(BlockedMatrix<complex>& U, const ListList<complex>& z, int block,
                       bool left) {
  // Both lists must cover the same blocks even when one block is selected, because b indexes U and
  // z alike.
  if (z.rows() != U.size())
    throw Mismatch(left ? "multiply_ip<2,1>" : "BlockedMatrix*=", z.rows(), U.size());
  for_blocks(U.size(), block, [&](std::size_t b) {
    Matrix<complex>& m = U[b];
    if (m.empty()) return;
    const BaseList<complex> f = z(b);
    if (f.size() != m.rows())
      throw Mismatch(left ? "multiply_ip<2,1>" : "BlockedMatrix*=", f.size(), m.rows());
    // The left form scales row i by f(i), the right form scales column j by f(j). With f = (1,
    // -1), left negates the second row and right the second column.
    for (std::size_t i = 0; i < m.rows(); i++)
      for (std::size_t j = 0; j < m.cols(); j++) m(i, j) *= left ? f(i) : f(j);
  });
}

// exp(-2 pi i t D_kk) row by row.
void diagonal_propagator(ListList<complex>& dest, const ListList<double>& D, double t) {
  dest.clear();
  for (std::size_t b = 0; b < D.rows(); b++) {
    const BaseList<double> d = D(b);
    // The row is appended at full length first, since r is a view into dest and can only overwrite
    // elements that exist.
    dest.push_back(d.size(), complex(1.0));
    BaseList<complex> r = dest(b);
    // The product t d(k) counts turns: t = 0.25 with d(k) = 1 gives exp(-i pi/2) = -i, while a
    // whole number of turns gives 1.
    for (std::size_t k = 0; k < d.size(); k++)
      r(k) = expi(-2.0 * PulseGeneratorBase::pi_value * t * d(k));
  }
}

// dest += scale D on the diagonals of the blocks.
void add_diagonal(BlockedMatrix<complex>& dest, const ListList<double>& D, double scale) {
  if (D.rows() != dest.size()) throw Mismatch("mla", D.rows(), dest.size());
  for (std::size_t b = dest.size(); b-- > 0;) {
    Matrix<complex>& m = dest[b];
    const BaseList<double> d = D(b);
    for (std::size_t k = 0; k < m.rows() && k < d.size(); k++) m(k, k) += scale * d(k);
  }
}

// A real source has to be widened to complex. Once dest has the block layout of src, row() exposes
// the elements of all blocks as one flat list, so a single loop does the work.
void scaled_copy(BlockedMatrix<complex>& dest, const BlockedMatrix<double>& src, double scale) {
  dest.create_like(src);
  BaseList<complex> d = dest.row();
  const BaseList<double> s = src.row();
  for (std::size_t k = 0; k < s.size(); k++) d(k) = complex(scale * s(k));
}

void scaled_copy(BlockedMatrix<complex>& dest, const BlockedMatrix<complex>& src, double scale) {
  dest = src;
  dest.scale(scale);
}

void add_to(BlockedMatrix<complex>& U, const BlockedMatrix<complex>& H) {
  // No blocks means a zero Hamiltonian: an empty H leaves U as it is, and an empty U becomes a
  // copy of H. Two filled ones must have the same block structure.
  if (H.size() == 0) return;
  if (U.size() == 0) {
    U = H;
    return;
  }
  if (!U.ismatching(H)) throw Mismatch("func_allownull<N,N>");
  U += H;
}

// U_b = V_b diag(p_b) V_b^dagger.
template <class T>
void diagonal_simtrans(BlockedMatrix<complex>& U, const BlockedMatrix<T>& V,
                       const ListList<complex>& p) {
  U.create_like(V);
  for (std::size_t b = V.size(); b-- > 0;) {
    const Matrix<T>& v = V[b];
    Matrix<complex>& u = U[b];
    const BaseList<complex> f = p(b);
    const std::size_t n = v.rows();
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = 0; j < n; j++) {
        complex s(0.0);
        // Converting v to complex lets real and complex eigenvectors share this loop; for real
        // ones conj changes nothing.
        for (std::size_t k = 0; k < n; k++) s += complex(v(i, k)) * f(k) * conj(complex(v(j, k)));
        u(i, j) = s;
      }
  }
}

// U_b = T_b^dagger U_b T_b for one block.
void isimtrans_block(Matrix<complex>& u, const Matrix<complex>& t) {
  const std::size_t n = u.rows();
  // The product u t needs scratch space: each of its elements uses a whole row of the old u, so
  // writing into u directly would spoil the later sums.
  Matrix<complex> ut(n, n, complex(0.0));
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) {
      complex s(0.0);
      for (std::size_t k = 0; k < n; k++) s += u(i, k) * t(k, j);
      ut(i, j) = s;
    }
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) {
      complex s(0.0);
      for (std::size_t k = 0; k < n; k++) s += conj(t(k, i)) * ut(k, j);
      u(i, j) = s;
    }
}

// The partition of one block over its groups of states (sizes): a group pair is present when
// F+ (or its adjoint F-) couples them, and every group with itself, so that it holds any
// channel Hamiltonian nu Fx_phi - Delta Fz plus a secular system Hamiltonian.
matrix_partition channel_partition(const Matrix<complex>& Fplus,
                                   const BaseList<std::size_t>& sizes) {
  const std::size_t n = sizes.size();
  // Maps each state to its group. Sizes (1, 2, 1) give group = (0, 1, 1, 2); the sizes must add up
  // to the dimension of F+.
  List<std::size_t> group(static_cast<long>(Fplus.rows()));
  std::size_t state = 0;
  for (std::size_t g = 0; g < n; g++)
    for (std::size_t k = 0; k < sizes(g); k++) group(state++) = g;
  if (state != Fplus.rows()) throw Mismatch("PulseGenerator: partition", state, Fplus.rows());
  Matrix<bool> mask(static_cast<long>(n), static_cast<long>(n), false);
  for (std::size_t g = 0; g < n; g++) mask(g, g) = true;
  // Only F+ is scanned. Marking the pair in both orders accounts for F-, and one nonzero element,
  // however small, is enough to make the group pair present.
  for (std::size_t i = 0; i < Fplus.rows(); i++)
    for (std::size_t j = 0; j < Fplus.cols(); j++)
      if (real(Fplus(i, j)) != 0.0 || imag(Fplus(i, j)) != 0.0) {
        mask(group(i), group(j)) = true;
        mask(group(j), group(i)) = true;
      }
  return matrix_partition(mask, sizes);
}

}  // namespace

// A nucleus of 0 selects the one returned by homonucleus(). Fx_ is stored as real here (type 1),
// while the CrystalOpGenerator constructor stores it as complex (type 2); later code branches on
// that type.
PulseGeneratorBase::PulseGeneratorBase(const SpinOpGenerator& gen, std::size_t nucleus, int verbose,
                                       simple_counter* counter)
    : nucleus_(nucleus ? nucleus : gen.spinsystem().homonucleus()),
      opgen_(&gen),
      verbose_(verbose),
      counter_(counter) {
  gen.mla_Fz(Fz_, nucleus_);
  if (Fz_.empty() || Fz_.size() == 0)
    throw Failed("PulseGenerator: nucleus not present in spin system!");
  bool any = false;
  // A nucleus that is absent from the spin system shows up as an Fz_ with nothing but zeros, so
  // one nonzero element proves that it is there.
  for (std::size_t i = 0; i < Fz_.size(); i++) any = any || Fz_.row()(i) != 0.0;
  if (!any) throw Failed("PulseGenerator: nucleus not present in spin system!");
  const operator_spec spec = operator_spec::nucleus_wide(nucleus_, 'x');
  block_pattern pattern(gen, spec);
  // Fx changes mz of its nucleus by one. If the basis were blocked by that mz, Fx would link
  // different blocks instead of lying inside them, and the blockwise algebra used below would not
  // apply.
  if (pattern.coherence != 0) throw Failed("PulseGenerator: RF channel cannot have mz blocking");
  BlockedMatrix<complex> Fxc;
  gen.mla(Fxc, pattern, spec, 1.0);
  BlockedMatrix<double>& Fxr = Fx_.template set<1>();
  Fxr.create_like(Fxc);
  // Fx has real matrix elements in the Zeeman basis, so the real parts carry the whole operator
  // and allow a real eigenproblem in diagonalise.
  BaseList<double> d = Fxr.row();
  const BaseList<complex> s = Fxc.row();
  for (std::size_t k = 0; k < s.size(); k++) d(k) = real(s(k));
  BlockedMatrix<complex> Fplus;
  // F+ is needed only to work out the channel partitions, so it is built just when the generator
  // partitions its diagonal blocks.
  if (gen.partitioned_diagonal().rows()) {
    const operator_spec plus = operator_spec::nucleus_wide(nucleus_, '+');
    block_pattern plus_pattern(gen, plus);
    gen.mla(Fplus, plus_pattern, plus, 1.0);
  }
  initialise(Fplus);
}

// Differs from the SpinOpGenerator constructor in that presence of the nucleus is tested by
// counting spins, and Fx_ is kept as complex because rawmla accumulates directly into the type 2
// member.
PulseGeneratorBase::PulseGeneratorBase(const CrystalOpGenerator& gen, std::size_t nucleus,
                                       int verbose, simple_counter* counter)
    : nucleus_(nucleus ? nucleus : gen.spinsystem().homonucleus()),
      opgen_(&gen),
      verbose_(verbose),
      counter_(counter) {
  if (gen.spinsystem().nspins_of(nucleus_) == 0)
    throw Failed("PulseGenerator: nucleus not present in spin system!");
  gen.Fz(Fz_, nucleus_);
  const operator_spec spec = operator_spec::nucleus_wide(nucleus_, 'x');
  block_pattern pattern(gen, spec);
  if (pattern.coherence != 0) throw Failed("PulseGenerator: RF channel cannot have mz blocking");
  gen.rawmla(Fx_.template set<2>(), pattern, spec, 1.0);
  BlockedMatrix<complex> Fplus;
  if (gen.partitioned_diagonal().rows()) {
    const operator_spec plus = operator_spec::nucleus_wide(nucleus_, '+');
    block_pattern plus_pattern(gen, plus);
    gen.rawmla(Fplus, plus_pattern, plus, 1.0);
  }
  initialise(Fplus);
}

// Shared tail of both constructors; it reads Fx_ and Fz_, so they must be filled before the call.
void PulseGeneratorBase::initialise(const BlockedMatrix<complex>& Fplus) {
  if (verbose_ == 1)
    std::cout << "Initialising pulse generator with " << (Fx_.type() == 2 ? "complex" : "real")
              << " Fx operator\n";
  if (verbose_ >= 2) {
    std::cout << "Pulse Fx:\n";
    if (Fx_.type() == 1)
      std::cout << Fx_.get<1>();
    else if (Fx_.type() == 2)
      std::cout << Fx_.get<2>();
    else
      std::cout << "<unset>\n";
    std::cout << "Pulse Fz: " << Fz_ << '\n';
  }
  nblocks_a_ = opgen_->blocksizes().size();
  nblocks_b_ = 1;
  nblocks_ = Fz_.rows();
  // A generator that reports no block sizes gets its count from the rows of Fz_.
  if (nblocks_a_ == 0) nblocks_a_ = nblocks_;
  // The dimension is meaningful only for an unblocked problem; with several blocks dim_ is simply
  // 1.
  dim_ = nblocks_ == 1 ? Fz_.size(0) : 1;
  transient_ = 0.0;
  parts_.clear();
  const ListList<std::size_t>& partition = opgen_->partitioned_diagonal();
  if (partition.rows() == 0) return;
  if (Fplus.size() < partition.rows())
    throw Mismatch("PulseGenerator: partition", partition.rows(), Fplus.size());
  // One partition is made for each diagonal block, so parts_ is indexed like the blocks. It stays
  // empty when the generator has no partitioning.
  for (std::size_t k = 0; k < partition.rows(); k++)
    parts_.push_back(channel_partition(Fplus[k], partition(k)));
}

void PulseGeneratorBase::finite_transients(double) {
  throw Failed("PulseGenerator: can't set transients for this type");
}

// Refused while a transient is unfinished, since the Hamiltonian would then change in the middle
// of a pulse. has_Hsys_ becomes true even if H is empty.
void PulseGeneratorBase::Hsystem(const blocked_type& H) {
  if (!transient_finished()) throw Failed("Hsystem: invalid while PulseGenerator active");
  Hsys_ = H;
  stamp_++;
  has_Hsys_ = true;
}

void PulseGeneratorBase::diagonalise() {
  // Type 0 means nothing has been computed yet. The eigensystem depends on Fx_ alone, so it is
  // worked out at the first pulse that needs it and then reused for every tip and phase.
  if (eigvecs_.type() != 0) return;
  if (Fx_.type() == 2)
    hermitian_eigensystem(eigvecs_.set<2>(), eigvals_, Fx_.get<2>());
  else
    hermitian_eigensystem(eigvecs_.set<1>(), eigvals_, Fx_.get<1>());
  if (verbose_ > 1) {
    std::cout << "Diagonalised RF Hamiltonian\n";
    if (Fx_.type() == 2)
      std::cout << Fx_.get<2>() << '\n';
    else
      std::cout << Fx_.get<1>() << '\n';
  }
}

// Computes U = V exp(-i tip lambda) V^dagger, with Fx_ = V lambda V^dagger, and then rotates about
// z to set the phase. The result depends on neither the system Hamiltonian nor the transient size,
// so the kept pulses need no clearing when those change.
void PulseGeneratorBase::pulse(blocked_type& U, double tip, double phase) {
  // Comparing bit patterns makes a match exact: tips that differ in the last bit, or 0.0 and -0.0,
  // count as different pulses.
  const std::uint64_t tip_bits = std::bit_cast<std::uint64_t>(tip);
  const std::uint64_t phase_bits = std::bit_cast<std::uint64_t>(phase);
  const KeptPulse* kept = nullptr;
  for (std::size_t k = 0; k < kept_count_ && !kept; k++)
    if (kept_[k].tip == tip_bits && kept_[k].phase == phase_bits) kept = &kept_[k];
  if (kept) {
    U = kept->U;
  } else {
    diagonalise();
    // pfactors_ is scratch space kept between calls and reshaped only when it doesn't fit the
    // eigenvalues.
    if (pfactors_.rows() != eigvals_.rows() || pfactors_.size() != eigvals_.size()) {
      pfactors_.clear();
      for (std::size_t b = 0; b < eigvals_.rows(); b++)
        pfactors_.push_back(eigvals_.size(b), complex(1.0));
    }
    const BaseList<double> lambda = eigvals_.row();
    BaseList<complex> p = pfactors_.row();
    // For a single spin 1/2, lambda is +1/2 or -1/2, so a tip of pi gives the factors -i and +i.
    for (std::size_t k = 0; k < lambda.size(); k++) p(k) = expi(-tip * lambda(k));
    if (eigvecs_.type() == 2)
      diagonal_simtrans(U, eigvecs_.get<2>(), pfactors_);
    else
      diagonal_simtrans(U, eigvecs_.get<1>(), pfactors_);
    if (phase != 0.0) rotatez_ip(U, Fz_, phase);
    // Only small propagators are kept, which bounds the memory used. The slots form a ring: once
    // kept_pulses entries exist, the next new pulse overwrites the oldest.
    if (U.size() && U.elements() <= hard_pulse_elements) {
      KeptPulse& slot = kept_[kept_next_];
      slot.tip = tip_bits;
      slot.phase = phase_bits;
      slot.U = U;
      kept_next_ = (kept_next_ + 1) % kept_pulses;
      if (kept_count_ < kept_pulses) kept_count_++;
    }
  }
  if (verbose_)
    std::cout << "Pulse tip: " << tip * detail::degrees_per_radian
              << "  Phase: " << phase * detail::degrees_per_radian << '\n'
              << U;
}

// Gives Hrf = nu Fx_phase - offset Fz and, for pulses that aren't phase coherent, the diagonal
// Ufinish that undoes the frame rotation built up over tau.
void PulseGeneratorBase::make_Hrf(blocked_type& Hrf, factors_type& Ufinish, bool coherent,
                                  double tau, double offset, double tip, double phase) {
  Ufinish.clear();
  // No duration or no tip yields an empty Hrf and an empty Ufinish, whatever the offset; this also
  // avoids dividing by a zero tau.
  if (tau == 0.0 || tip == 0.0) {
    Hrf.kill();
    return;
  }
  // The tip in radians becomes a nutation rate in Hz: pi/2 in 5 us is a quarter turn, so nu = 0.25
  // / 5e-6 = 50000.
  const double nu = tip / (2.0 * pi_value * tau);
  if (Fx_.type() == 2)
    scaled_copy(Hrf, Fx_.get<2>(), nu);
  else
    scaled_copy(Hrf, Fx_.get<1>(), nu);
  rotatez_ip(Hrf, Fz_, phase);
  if (offset != 0.0) {
    add_diagonal(Hrf, Fz_, -offset);
    // Under -offset Fz the frame gains exp(+2 pi i offset tau Fz), and these factors are its
    // inverse. A coherent pulse keeps the accumulated phase, so Ufinish stays empty.
    if (!coherent) diagonal_propagator(Ufinish, Fz_, offset * tau);
  }
  if (verbose_) {
    std::cout << "Created Hrf for pulse duration: ";
    printtime(std::cout, 2, tau);
    std::cout << "  Angle: " << tip * detail::degrees_per_radian
              << "  Phase: " << phase * detail::degrees_per_radian << '\n'
              << Hrf;
    if (Ufinish.rows()) std::cout << "Off-resonance correction: " << Ufinish << '\n';
  }
}

void PulseGeneratorBase::make_propagator(blocked_type& U, const blocked_type& H, int flags,
                                         double tau, double offset, double tip, double phase) {
  // Written as a negation so that a NaN duration is rejected along with zero and negative ones.
  if (!(tau > 0.0)) throw InvalidParameter("PulseGenerator()");
  const double nu = tip / (2.0 * pi_value * tau);
  if (Fx_.type() == 2)
    scaled_copy(U, Fx_.get<2>(), nu);
  else
    scaled_copy(U, Fx_.get<1>(), nu);
  // The phase is applied while U holds nothing but the RF term; after add_to the rotation would
  // act on the system Hamiltonian as well.
  if (phase != 0.0) rotatez_ip(U, Fz_, phase);
  add_to(U, H);
  if (offset != 0.0) add_diagonal(U, Fz_, -offset);
  korvex::propagator(U, U, tau);
  finish_flags(U, flags, -1, tau, offset, tip, phase);
}

void PulseGeneratorBase::finish_flags(blocked_type& U, int flags, int block, double tau,
                                      double offset, double tip, double phase) {
  // The offset factors go in before the transient, because a rotation about z and the tilted
  // transient pulse don't commute in general.
  if (offset != 0.0 && !(flags & coherent_flag)) {
    diagonal_propagator(zfactors_, Fz_, tau * offset);
    multiply_diagonal(U, zfactors_, block, false);
  }
  if (flags & transients_flag) {
    blocked_type T;
    transient_propagator(T, tip / (2.0 * pi_value * tau), phase);
    apply_transient(U, T, block);
  }
}

void PulseGeneratorBase::apply_flags(blocked_type& U, int flags, int block, double nu,
                                     double offset, double phase) {
  // This variant receives nu but no duration, so it can't work out the frame rotation and refuses
  // an offset unless the pulse is coherent.
  if (offset != 0.0 && !(flags & coherent_flag))
    throw Failed("apply_flags: can't perform off-resonance correction");
  if (flags & transients_flag) {
    blocked_type T;
    transient_propagator(T, nu, phase);
    apply_transient(U, T, block);
  }
}

void PulseGeneratorBase::transient_propagator(blocked_type& T, double nu, double phase) {
  // transient_ is an angle in degrees per kHz of RF strength: 0.1 at nu = 50000 Hz gives 0.1 * 50
  // = 5 degrees, or about 0.087 radians.
  const double alpha = transient_ * nu * 0.001 / detail::degrees_per_radian;
  if (verbose_ > 1)
    std::cout << "Creating transient of phase " << phase * detail::degrees_per_radian
              << " and tip angle " << alpha * detail::degrees_per_radian << '\n';
  // The transient is an ideal pulse 90 degrees ahead of the main phase. Without one, T is left
  // empty, which apply_transient takes as nothing to do.
  if (alpha != 0.0)
    pulse(T, alpha, phase + pi_value / 2.0);
  else
    T.kill();
}

void PulseGeneratorBase::apply_transient(blocked_type& U, const blocked_type& T, int block) const {
  if (T.size() == 0) return;
  if (block < 0) {
    unitary_isimtrans(U, T);
    return;
  }
  // Here U contains all blocks and is indexed by block, unlike in correct_frame_shift, where a
  // selected block arrives alone.
  Matrix<complex>& u = U[block];
  if (!u.empty()) isimtrans_block(u, T[block]);
}

void PulseGeneratorBase::correct_frame_shift(blocked_type& U, int block, double t, double offset) {
  if (has_Hsys_) correct_partial_warning.raise();
  const double c = t * offset;
  // Whole turns are dropped, leaving f in [0, 1): 10 us at 25 kHz is 0.25 turns (90 degrees), and
  // -0.25 turns becomes 0.75. Since the eigenvalues of Fz differ by integers, a dropped turn
  // changes at most the overall sign of U.
  const double f = c - std::floor(c);
  if (verbose_) {
    std::cout << "Correcting for frame shift of " << 360.0 * f << " degrees from ";
    printtime(std::cout, 2, t);
    std::cout << " spent " << offset / 1000.0 << " kHz off-resonance\n";
  }
  diagonal_propagator(zfactors_, Fz_, f);
  if (block < 0) {
    multiply_diagonal(U, zfactors_, block, true);
    return;
  }
  // U holds block `block` alone
  Matrix<complex>& m = U.front();
  if (m.empty()) return;
  // The factors still cover all blocks, so they are indexed by block while the matrix is taken
  // from the front of U.
  const BaseList<complex> z = zfactors_(static_cast<std::size_t>(block));
  if (z.size() != m.rows()) throw Mismatch("multiply_ip<2,1>", z.size(), m.rows());
  for (std::size_t i = 0; i < m.rows(); i++)
    for (std::size_t j = 0; j < m.cols(); j++) m(i, j) *= z(i);
}

void PulseGeneratorBase::check_unblocked() const {
  if (nblocks_ > 1) throw Failed("PulseGenerator(): only valid if unblocked");
}

namespace {
// A dim x dim matrix as a one-block blocked matrix, handed back after f.
template <class F>
void as_blocked(Matrix<complex>& U, F f) {
  BlockedMatrix<complex> B;
  if (!U.empty()) B.swap(U);
  f(B);
  // An empty result is passed on as an empty matrix, so callers can test for a null propagator in
  // either form.
  if (B.size() == 0) {
    U.kill();
    return;
  }
  B.swap(U);
}
}  // namespace

void PulseGeneratorBase::propagator(Matrix<complex>& U, const Matrix<complex>& H, int flags,
                                    double duration, double offset, double tip, double phase) {
  check_unblocked();
  BlockedMatrix<complex> HB;
  // An empty H stays a blocked matrix without blocks, the form that add_to reads as no system
  // Hamiltonian.
  if (!H.empty()) HB = BlockedMatrix<complex>(H);
  as_blocked(U, [&](BlockedMatrix<complex>& B) {
    propagator(B, HB, flags, duration, offset, tip, phase);
  });
}

void PulseGeneratorBase::pulse_propagator(Matrix<complex>& U, int flags, double duration,
                                          double offset, double tip, double phase) {
  check_unblocked();
  as_blocked(U, [&](BlockedMatrix<complex>& B) {
    pulse_propagator(B, flags, duration, offset, tip, phase);
  });
}

void PulseGeneratorBase::correct_frame_shift(Matrix<complex>& U, double t, double offset) {
  check_unblocked();
  as_blocked(U, [&](BlockedMatrix<complex>& B) { correct_frame_shift(B, 0, t, offset); });
}

void PulseGeneratorBase::pulse(Matrix<complex>& U, double tip, double phase) {
  check_unblocked();
  as_blocked(U, [&](BlockedMatrix<complex>& B) { pulse(B, tip, phase); });
}

PulseGenerator::PulseGenerator(const SpinOpGenerator& gen, std::size_t nucleus, int verbose,
                               simple_counter* counter)
    : PulseGeneratorBase(gen, nucleus, verbose, counter) {}

PulseGenerator::PulseGenerator(const CrystalOpGenerator& gen, std::size_t nucleus, int verbose,
                               simple_counter* counter)
    : PulseGeneratorBase(gen, nucleus, verbose, counter) {}

PulseGenerator::PulseGenerator(const PulseGenerator& other) : PulseGeneratorBase(other) {
  if (!parts_.empty() && other.parts_.empty())
    throw Failed(
        "Can't create create dynamic object from non-dynamic or vice versa; use reference!");
}

// An unchanged size costs nothing. A new one raises stamp_ so that events rebuild, and drops
// last_, which may contain the old transient.
void PulseGenerator::transients(double size) {
  if (size == transient_) return;
  stamp_++;
  transient_ = size;
  last_.kill();
}

// last_ was computed with the previous Hsys_, so it must go once the base class has accepted the
// new one.
void PulseGenerator::Hsystem(const blocked_type& H) {
  PulseGeneratorBase::Hsystem(H);
  last_.kill();
}

void PulseGenerator::propagator(blocked_type& U, const blocked_type& H, int flags, double duration,
                                double offset, double tip, double phase) {
  if (has_Hsys_ && H.size() != 0) throw Failed("PulseGenerator: ambiguous system Hamiltonian");
  make_propagator(U, H, flags, duration, offset, tip, phase);
}

void PulseGenerator::propagator(blocked_type& U, const blocked_type& H, double t) {
  // The namespace qualifier is required: a plain propagator(...) would find the member functions,
  // which hide the free function.
  korvex::propagator(U, H, t);
}

// Keeps the latest propagator at phase zero and rotates a copy to the phase asked for, so pulses
// that differ only in phase share one exponentiation. This equals a direct calculation only if
// Hsys_ commutes with Fz_.
void PulseGenerator::pulse_propagator(blocked_type& U, int flags, double duration, double offset,
                                      double tip, double phase) {
  if (duration == 0.0) {
    U.kill();
    return;
  }
  // With the flag off the transient size has no effect, so it enters the comparison as zero.
  const double tr = (flags & transients_flag) ? transient_ : 0.0;
  const bool coherent = (flags & coherent_flag) != 0;
  if (last_.size() != 0 && duration == last_duration_ && offset == last_offset_ &&
      tip == last_tip_ && tr == last_transient_ && coherent == last_coherent_) {
    if (verbose_ > 1) std::cout << "Reusing last pulse propagator\n";
  } else {
    make_propagator(last_, Hsys_, flags, duration, offset, tip, 0.0);
    last_duration_ = duration;
    last_offset_ = offset;
    last_tip_ = tip;
    last_transient_ = tr;
    last_coherent_ = coherent;
  }
  U = last_;
  if (phase != 0.0) rotatez_ip(U, Fz_, phase);
}

// Serves callers that do the evolution themselves: apply Uinitial, evolve with Hrf added to their
// Hamiltonian, then apply Ufinish and undo Uinitial. Parts that aren't needed come back empty.
void PulseGenerator::H_and_Us(blocked_type& Uinitial, blocked_type& Hrf, factors_type& Ufinish,
                              int flags, double duration, double offset, double tip, double phase) {
  if (!(duration > 0.0)) throw InvalidParameter("H_and_Us: duration cannot be <=0");
  make_Hrf(Hrf, Ufinish, (flags & coherent_flag) != 0, duration, offset, tip, phase);
  if (flags & transients_flag)
    transient_propagator(Uinitial, duration, tip, phase);
  else
    Uinitial.kill();
}

// Computes the rotation factors once per distinct phase. The lookup uses the exact double, so
// phases that differ by rounding or by 2 pi get separate entries.
const ListList<complex>& ZshiftCache::operator()(double phase) {
  auto it = cache_.find(phase);
  if (it != cache_.end()) return it->second;
  ListList<complex> f;
  for (std::size_t b = 0; b < Fz_.rows(); b++) {
    f.push_back(Fz_.size(b), complex(1.0));
    rotatezfacs(f(b), Fz_(b), phase);
  }
  if (verbose_)
    std::cout << "ZshiftCache: inserting factors for phase=" << phase * detail::degrees_per_radian
              << ": " << f << '\n';
  return cache_.emplace(phase, std::move(f)).first->second;
}

void ZshiftCache::operator()(BlockedMatrix<complex>& U, double phase) {
  const ListList<complex>& D = (*this)(phase);
  unitary_simtrans(U, D);
}

}  // namespace korvex

// Construction, block structure, diagonal operators and printing of the crystal generator.
#include "korvex/NMR/CrystalOpGenerator"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/spinhalf_system"
#include "korvex/ScratchList"
#include "korvex/kernels"
#include "korvex/list_print"
#include "korvex/matrix_print"

namespace korvex {

namespace {

// The one bit per spin of the state model needs spin-1/2 nuclei.
const basespin_system& spinhalf_only(const basespin_system& sys) {
  for (std::size_t k = 0; k < sys.nspins(); k++)
    if (sys(k).deg() != 2)
      throw Failed("spinhalf_system: can only be constructed from pure spin-1/2 systems");
  return sys;
}

// Only used to print integer matrices. An empty source gives back an unsized matrix, so create
// never sees a zero dimension.
template <class T>
Matrix<double> as_double(const Matrix<T>& m) {
  Matrix<double> d;
  if (m.empty()) return d;
  d.create(static_cast<long>(m.rows()), static_cast<long>(m.cols()));
  for (std::size_t r = 0; r < m.rows(); r++)
    for (std::size_t c = 0; c < m.cols(); c++) d(r, c) = static_cast<double>(m(r, c));
  return d;
}

// dest += scale x source row by row (dest empty: a scaled copy).
void add_scaled(ListList<double>& dest, const ListList<double>& source, double scale) {
  if (dest.empty()) {
    dest = source;
    dest *= scale;
    return;
  }
  // Only the number of rows is compared here. The lengths within a row are left to Mla, and a row
  // that is empty on both sides is skipped.
  if (dest.rows() != source.rows()) throw Mismatch("Mla<N,0,N>", dest.rows(), source.rows());
  for (std::size_t r = source.rows(); r--;) {
    if (source.size(r) == 0 && dest.size(r) == 0) continue;
    BaseList<double> row = dest(r);
    Mla(row, scale, source(r));
  }
}

}  // namespace

CrystalOpGenerator::CrystalOpGenerator(const HamiltonianStructure& structure,
                                       const CrystalStructure& crystal, int verbose)
    : SpinOpGeneratorBase(structure, crystal, verbose) {
  totalsystem_.reset(new spinhalf_system(structure.spinsystem(), ncells_));
  if (structure.quadrupole_order() != 1)
    throw Failed("CrystalOpGenerator doesn't support 2nd order quadrupoles");
  setup(structure.blocking_nuclei());
}

CrystalOpGenerator::CrystalOpGenerator(const basespin_system& cell,
                                       const CrystalStructure& crystal,
                                       const BaseList<std::size_t>& blocking, int verbose,
                                       int flags)
    : SpinOpGeneratorBase(crystal, cell.nspins(), flags, verbose) {
  own_system(cell);
  setup(blocking);
}

CrystalOpGenerator::CrystalOpGenerator(const basespin_system& cell,
                                       const CrystalStructure& crystal, std::size_t nucleus,
                                       int verbose, int flags)
    : SpinOpGeneratorBase(crystal, cell.nspins(), flags, verbose) {
  own_system(cell);
  // The list is a view of this local array, so it is valid only until the constructor returns. The
  // const_cast is there because BaseList takes a plain pointer, while setup takes the list as
  // const.
  const std::size_t code[1] = {nucleus};
  setup(BaseList<std::size_t>(1, const_cast<std::size_t*>(code)));
}

CrystalOpGenerator::CrystalOpGenerator(const basespin_system& cell,
                                       const CrystalStructure& crystal, int verbose, int flags)
    : SpinOpGeneratorBase(crystal, cell.nspins(), flags, verbose) {
  own_system(cell);
  setup(BaseList<std::size_t>());
}

CrystalOpGenerator::CrystalOpGenerator(const CrystalOpGenerator& other) = default;

// Must run before setup, which reads totalsystem_ through Fz. With one cell the generator only
// refers to the caller's system, which therefore has to outlive it; with more cells it holds its
// own clone spanning ncells_ cells.
void CrystalOpGenerator::own_system(const basespin_system& cell) {
  spinhalf_only(cell);
  if (ncells_ == 1)
    totalsystem_.reset(&cell, mxflag::nondynamic);
  else
    totalsystem_.reset(cell.clone(ncells_));
}

// The order of the steps matters: the symmetriser gives the linked sets, these are sorted into mz
// blocks, the blocks give eigpointers_ and diagstructure_, and only then can Fz fill izlist_.
void CrystalOpGenerator::setup(const BaseList<std::size_t>& blocking) {
  const std::size_t N = ncells_, n = nspins_cell_;
  if (n == 0 || N == 0) throw InvalidParameter("CrystalOpGenerator");
  if (crystal_.ndims() > 1 || !crystal_.permutation().empty())
    throw Failed("library compiled without support for periodicity in >1 dimension");
  symmetriser_.reset(new SimpleSymmetrise(static_cast<int>(N), static_cast<int>(n), flags_));
  const CrystalSymmetriseBase& sym = *symmetriser_;
  const std::size_t K = sym.nkblocks();
  const std::size_t S = sym.linkedstates().rows();
  if (verbose_) {
    std::cout << "Found " << S << " sets of symmetry-linked states\n";
    if (verbose_ > 1) std::cout << sym.linkedstates() << '\n';
  }
  // Has to come before the counting below, which reads nuclei_, mzblocks() and block_structure_.
  findmzblocks(K, blocking);
  singlenucleus_ = nuclei_.size() == 1 ? nuclei_[0] : 0;

  const std::size_t V = mzblocks();
  const std::size_t nvalues = block_structure_.size();
  eigdistribution_.create(static_cast<long>(V), static_cast<long>(K), std::size_t(0));
  // An entry of -1 means that the set has no symmetrised state for that k. Fz and the pair terms
  // test for a negative value before using it as an index.
  eigpointers_.create(static_cast<long>(S), static_cast<long>(K), -1);
  List<List<std::size_t>> groupcounts(static_cast<long>(V * K));
  const Matrix<bool>& pattern = sym.pattern();
  List<std::size_t> counter(static_cast<long>(K));
  // Numbers the sets inside each (mz, k) block. The counters restart for each mz value and both
  // loops run backwards, so the last set gets index 0: if a value holds sets 3 and 5 in one group
  // and both have a state at k, set 5 gets 0 and set 3 gets 1.
  for (std::size_t u = nvalues; u--;) {
    counter = std::size_t(0);
    const ListList<std::size_t>& groups = block_structure_[u];
    for (std::size_t g = groups.rows(); g--;) {
      const BaseList<std::size_t> sets = groups(g);
      for (std::size_t i = sets.size(); i--;) {
        const std::size_t o = sets[i];
        const std::size_t m = static_cast<std::size_t>(sym.setsizes()[o]);
        for (std::size_t k = K; k--;) {
          if (!pattern(m, k)) continue;
          eigpointers_(o, k) = static_cast<int>(counter[k]);
          counter[k]++;
          // Values from V on still get pointers, but they have no row in eigdistribution_ and no
          // group counts.
          if (u < V) {
            List<std::size_t>& counts = groupcounts[blockindex(u, k)];
            // Created on the first hit with one zero per group, so groups that add nothing at this
            // k keep a zero count. A block without a single state keeps an empty list.
            if (counts.empty()) counts.create(static_cast<long>(groups.rows()), std::size_t(0));
            counts[g]++;
          }
        }
      }
    }
    if (u < V)
      for (std::size_t k = 0; k < K; k++) eigdistribution_(u, k) += counter[k];
  }
  if (verbose_) {
    std::cout << "Eigenvalue distribution:\n" << as_double(eigdistribution_) << '\n';
    std::cout << "Flop count: " << flopcount() << '\n';
    if (verbose_ > 1) std::cout << "Eigenvalue pointers:\n" << as_double(eigpointers_) << '\n';
  }

  // Counts the product states behind each mz block by adding the set sizes, unlike
  // eigdistribution_, which counts symmetrised states for each k.
  mzblocksizes_.create(static_cast<long>(V), std::size_t(0));
  for (std::size_t v = 0; v < V; v++) {
    const BaseList<std::size_t> sets = linkedsets(v);
    for (std::size_t i = 0; i < sets.size(); i++)
      mzblocksizes_[v] += static_cast<std::size_t>(sym.setsizes()[sets[i]]);
  }
  if (verbose_) std::cout << "Sizes of mz blocks: " << mzblocksizes_ << '\n';

  diagstructure_.create(static_cast<long>(V * K));
  for (std::size_t v = 0; v < V; v++)
    for (std::size_t k = 0; k < K; k++) diagstructure_[blockindex(v, k)] = eigdistribution_(v, k);
  if (verbose_ > 1) std::cout << "Overall diagonal structure: " << diagstructure_ << '\n';

  if (flags_ & mzpartitioning_flag) {
    partitioned_diagonal_.clear();
    for (std::size_t b = 0; b < V * K; b++) {
      // An empty entry is still pushed, so that position b in the partition stays equal to the
      // block index.
      if (groupcounts[b].empty())
        partitioned_diagonal_.push_back();
      else
        partitioned_diagonal_.push_back(groupcounts[b]);
    }
    init_partitioned();
  }

  // Left empty when the symmetriser has a permutation; Iz and the unspecific Fz take the empty
  // list as the sign that they cannot work.
  izlist_.create(0);
  if (!sym.haspermutation()) {
    izlist_.create(static_cast<long>(n));
    for (std::size_t i = 0; i < n; i++) {
      // A spin of cell 0 is enough, because Fz sums over the linked states. The result is the Iz
      // of spin i added up over the cells.
      const std::size_t spin[1] = {i};
      Fz(izlist_[i], BaseList<std::size_t>(1, const_cast<std::size_t*>(spin)));
      if (verbose_) std::cout << "Iz_" << i << ": " << izlist_[i] << '\n';
    }
  }
  diagpattern_ = block_pattern(active_, 0, 0, false);
}

// The remainder recovers k, since the K blocks of one mz value lie next to each other. The flags
// themselves play no part.
std::size_t CrystalOpGenerator::flag_count(const BaseList<char>&, std::size_t index) const {
  return static_cast<std::size_t>(blockweight(index % eigblocks()));
}

// Under eigsymmetry a block that is not its own conjugate counts twice, as it also stands for its
// partner. Without it each block counts once.
int CrystalOpGenerator::blockweight(std::size_t k) const {
  const CrystalSymmetriseBase& sym = *symmetriser_;
  if (!sym.eigsymmetry()) return 1;
  return sym.selfconjugate()(k) ? 1 : 2;
}

// Sum of the cubed block sizes, the scaling of dense matrix work. Blocks of 2 and 3 states give 8
// + 27 = 35.
double CrystalOpGenerator::flopcount() const {
  double total = 0.0;
  for (std::size_t v = 0; v < eigdistribution_.rows(); v++)
    for (std::size_t k = 0; k < eigdistribution_.cols(); k++) {
      const double d = static_cast<double>(eigdistribution_(v, k));
      total += d * d * d;
    }
  return total;
}

// M(r, o) receives the number of down spins of nucleus r in set o, and L[r] the number of values
// this count can take.
void CrystalOpGenerator::mzindexmatrix(Matrix<std::size_t>& M, List<std::size_t>& L,
                                       const BaseList<std::size_t>& nuclei) const {
  const basespin_system& sys = *totalsystem_;
  const CrystalSymmetriseBase& sym = *symmetriser_;
  const ListList<std::size_t>& sets = sym.linkedstates();
  const std::size_t R = nuclei.size(), S = sets.rows();
  const std::size_t total = sym.nspins();
  M.create(static_cast<long>(R), static_cast<long>(S));
  L.create(static_cast<long>(R));
  for (std::size_t r = 0; r < R; r++) {
    const std::size_t h = sys.nspins_of(nuclei[r]);
    for (std::size_t o = 0; o < S; o++) {
      // The first member speaks for the whole set, because translation moves spins between cells
      // without changing how many of a nucleus are down.
      const std::size_t s = sets(o, 0);
      std::size_t down = 0;
      for (std::size_t c = 0; c < ncells_; c++)
        for (std::size_t j = 0; j < nspins_cell_; j++) {
          const std::size_t p = c * nspins_cell_ + j;
          if (sys(p).nucleus() != nuclei[r]) continue;
          // Spin 0 is the highest bit and a set bit means down. With 4 spins in total, spin 1 is
          // tested with 1 << 2.
          if (s & (std::size_t(1) << (total - 1 - p))) down++;
        }
      M(r, o) = down;
    }
    // The count runs from 0 to h, which makes h + 1 values.
    L[r] = h + 1;
  }
}

// Writes the diagonal set by set: each member state adds +0.5 or -0.5 for each listed spin, and
// the sum goes to the set's place in each k block. Needs diagstructure_ and eigpointers_ to be
// filled.
void CrystalOpGenerator::Fz(ListList<double>& dest, const BaseList<std::size_t>& spins) const {
  const CrystalSymmetriseBase& sym = *symmetriser_;
  const std::size_t total = sym.nspins();
  ScratchList<std::size_t, 96> masks(static_cast<long>(spins.size()));
  // refuses an empty list as the container does
  (void)spins.back();
  for (std::size_t i = 0; i < spins.size(); i++) {
    if (spins[i] >= total) throw BadIndex("Bad spin index");
    masks[i] = std::size_t(1) << (total - 1 - spins[i]);
  }
  dest.create(diagstructure_, 0.0);
  const std::size_t K = eigblocks();
  for (std::size_t v = 0; v < mzblocks(); v++) {
    const BaseList<std::size_t> sets = linkedsets(v);
    for (std::size_t i = 0; i < sets.size(); i++) {
      const std::size_t o = sets[i];
      const BaseList<std::size_t> members = sym.linkedstates()(o);
      double t = 0.0;
      for (std::size_t s = 0; s < members.size(); s++)
        for (std::size_t q = 0; q < masks.size(); q++) t += (members[s] & masks[q]) ? -0.5 : 0.5;
      // A set shorter than ncells_ repeats under translation, so its sum is scaled up to a full
      // cycle. With 2 cells, the state with both spins up is alone in its set: t = 0.5 for one
      // spin, times 2/1 gives 1. The pair up-down and down-up gives 0.5 - 0.5 = 0.
      const double value = static_cast<double>(ncells_ / members.size()) * t;
      for (std::size_t k = 0; k < K; k++) {
        const int at = eigpointers_(o, k);
        if (at >= 0) dest(blockindex(v, k))[static_cast<std::size_t>(at)] = value;
      }
    }
  }
  if (verbose_ > 1) std::cout << "Computed Fz for spins " << spins << ": " << dest << '\n';
}

// Nucleus 0 means all spins and is summed from izlist_. Otherwise the unscaled diagonal is
// computed once, kept in fzcache_ and added with the scale, so calls with different scales share
// one entry.
void CrystalOpGenerator::Fz(ListList<double>& dest, std::size_t nucleus, double scale) const {
  if (nucleus == 0) {
    if (izlist_.empty()) throw Failed("Can't compute unspecific Fz here");
    for (std::size_t i = 0; i < izlist_.size(); i++) add_scaled(dest, izlist_[i], scale);
    return;
  }
  const auto [at, inserted] = fzcache_.try_emplace(nucleus);
  ListList<double>& entry = at->second;
  if (entry.empty()) {
    try {
      const basespin_system& sys = *totalsystem_;
      if (sys.nspins() < nspins_cell_) throw BadIndex("Bad spin index");
      List<std::size_t> spins;
      // Only cell 0 is searched, as the sum over linked states brings in the other cells.
      for (std::size_t i = nspins_cell_; i--;)
        if (sys(i).nucleus() == nucleus) spins.push_back(i);
      // Fz refuses an empty list, so it is skipped here and the still empty entry leads to the
      // clearer message below.
      if (!spins.empty()) Fz(entry, spins);
      if (entry.empty()) throw Failed("Fz: nucleus not present in spin system!");
    } catch (...) {
      // Removes the unfilled entry, so a nucleus that failed leaves nothing behind in the cache.
      fzcache_.erase(at);
      throw;
    }
  }
  add_scaled(dest, entry, scale);
}

void CrystalOpGenerator::Iz(ListList<double>& dest, std::size_t spin, double scale) const {
  if (izlist_.empty()) throw Failed("Can't compute Iz when permutation active");
  add_scaled(dest, izlist_(spin), scale);
}

void CrystalOpGenerator::mla_Iz(ListList<double>& dest, const operator_spec& spec,
                                double scale) const {
  if (spec.op != 'z') throw InvalidParameter("mla_Iz: only valid for z operators");
  // A nonzero nucleus takes precedence and spec.spin is then ignored.
  if (spec.nucleus)
    Fz(dest, spec.nucleus, scale);
  else
    Iz(dest, spec.spin, scale);
}

// Adds to the diagonal of blocks that must already have the right square shape; nothing is created
// here. Iz is real, so imaginary parts stay untouched.
void CrystalOpGenerator::mla_Iz(BlockedMatrix<complex>& dest, std::size_t spin,
                                double scale) const {
  const ListList<double>& d = izlist_(spin);
  for (std::size_t b = d.rows(); b--;) {
    if (d.size(b) == 0) continue;
    Matrix<complex>& block = dest(b);
    if (block.rows() != d.size(b) || block.cols() != d.size(b))
      throw Mismatch("Mla<2,0,1>", block.rows(), d.size(b));
    const BaseList<double> z = d(b);
    for (std::size_t j = 0; j < z.size(); j++) block(j, j).re += scale * z[j];
  }
}

ListList<double> crystal_Iz(const CrystalOpGenerator& gen, std::size_t spin) {
  return gen.izlist()(spin);
}

void mla_crystal_Iz(ListList<double>& dest, const CrystalOpGenerator& gen, std::size_t spin,
                    double x) {
  add_scaled(dest, gen.izlist()(spin), x);
}

// Here block is the flat index over mz value and k, as given by blockindex, and dest is that one
// block.
void mla_crystal_Iz(Matrix<complex>& dest, const CrystalOpGenerator& gen, std::size_t block,
                    std::size_t spin, double x) {
  const BaseList<double> z = gen.izlist()(spin)(block);
  if (dest.rows() != z.size() || dest.cols() != z.size())
    throw Mismatch("Mla<2,0,1>", dest.rows(), z.size());
  for (std::size_t j = 0; j < z.size(); j++) dest(j, j).re += x * z[j];
}

std::ostream& operator<<(std::ostream& ostr, const CrystalOpGenerator& gen) {
  // Without cells or a diagonal structure there is nothing to print, and the calls below would
  // have no valid contents to show.
  if (gen.ncells() == 0 || gen.diagonal_structure().empty()) return ostr << "<undefined>\n";
  ostr << "Total spin system: " << gen.spinsystem() << '\n';
  ostr << "Number of cells: " << gen.ncells() << '\n';
  gen.print(ostr);
  if (gen.verbose() == 0) return ostr;
  gen.symmetriser().print(ostr);
  ostr << "Eigenvalue distribution:\n" << as_double(gen.eigdistribution()) << '\n';
  if (gen.verbose() > 1) ostr << "Ptrs:\n" << as_double(gen.eigpointers()) << '\n';
  return ostr;
}

}  // namespace korvex

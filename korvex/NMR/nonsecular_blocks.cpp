// Non-secular component blocks.
#include "korvex/NMR/nonsecular_blocks"

#include <cmath>
#include <cstdio>

#include "korvex/Exceptions"
#include "korvex/NMR/interaction_kinds"
#include "korvex/NMR/spin_A2_ns"

namespace korvex {

namespace {

// The threshold is absolute. The count feeds only the lost-elements report and does not affect the
// blocks.
std::size_t count_present(const BaseList<double>& a) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < a.size(); k++)
    if (std::fabs(a[k]) > 1e-8) n++;
  return n;
}

}  // namespace

void chop_ns(const SpinOpGeneratorBase& gen, List<MultiMatrix<double, 3>>& dest,
             const MultiMatrix<double, 3>& source) {
  if (source.size() == 0) throw Undefined("chop_ns");
  const List<ListList<std::size_t>>& structure = gen.block_structure();
  // With no blocking, the whole source becomes the single block. The address test skips copying
  // the source onto itself when it already is dest(0).
  if (gen.mzblocks() <= 1 && gen.eigblocks() <= 1 && structure.size() <= 1) {
    dest.create(1);
    if (&dest(0) != &source) dest(0) = source;
    return;
  }
  const std::size_t m = source.dimension(0);
  dest.create(static_cast<long>(structure.size()));
  for (std::size_t b = structure.size(); b--;) {
    const BaseList<std::size_t> idx = gen.indices(b);
    const std::size_t d = idx.size();
    if (d == 0 || m == 0) throw InvalidParameter("Indexer: dimensions must be >0");
    MultiMatrix<double, 3>& block = dest(b);
    block.create(m, d, d);
    // The component index is kept, while row and column go through the same state list. With idx =
    // {1, 2}, block(c, 0, 1) is source(c, 1, 2); elements that link states of different blocks are
    // dropped.
    for (std::size_t c = 0; c < m; c++)
      for (std::size_t r = 0; r < d; r++)
        for (std::size_t s = 0; s < d; s++) block(c, r, s) = source(c, idx[r], idx[s]);
  }
  // Counting scans every element, so it is done only at higher verbosity. A mismatch raises a
  // warning through the shared object and leaves dest as built.
  if (gen.verbose() > 1) {
    std::size_t final_count = 0;
    for (std::size_t b = 0; b < dest.size(); b++) final_count += count_present(dest(b).row());
    const std::size_t initial_count = count_present(source.row());
    if (final_count != initial_count && lost_elements_warning().enabled()) {
      char buffer[256];
      std::snprintf(buffer, sizeof(buffer),
                    " final: %zu vs initial: %zu [hook in chop_ns at line %i of %s]", final_count,
                    initial_count, __LINE__, "NMR/nonsecular_blocks.cpp");
      lost_elements_warning().raise(buffer);
    }
  }
}

void makeraw_ns(const SpinOpGeneratorBase& gen, List<MultiMatrix<double, 3>>& dest, std::size_t i,
                std::size_t j, int flag) {
  const basespin_system& sys = gen.spinsystem();
  const std::size_t cells = gen.ncells(), per_cell = gen.nspins_cell();
  const std::size_t total = sys.nspins();
  MultiMatrix<double, 3> sum, term;
  for (std::size_t cell = 0; cell < cells; cell++) {
    const std::size_t l = cell * per_cell + i;
    // When i equals j the same spin is passed twice, and no wrapping is needed.
    std::size_t second = l;
    if (i != j) {
      // periodic images wrap round the last spin
      const long raw = static_cast<long>(l) + static_cast<long>(j) - static_cast<long>(i);
      const long n = static_cast<long>(total);
      // With three cells of two spins, i = 1 and j = 2, the last cell has l = 5 and raw = 6, which
      // wraps to 0. Only one turn is added or removed, and the signed type lets raw go below zero
      // when j < i.
      second = static_cast<std::size_t>(raw >= n ? raw - n : (raw < 0 ? raw + n : raw));
    }
    // The first cell writes sum directly and sets its size; later cells go through term and are
    // added element by element.
    MultiMatrix<double, 3>& target = cell == 0 ? sum : term;
    spin_A2_ns(target, sys, l, second, flag);
    if (cell > 0) {
      if (term.size() != sum.size()) throw Mismatch("func_allownull<N,N>", term.size(), sum.size());
      BaseList<double> s = sum.row();
      const BaseList<double> t = term.row();
      for (std::size_t k = 0; k < s.size(); k++) s[k] += t[k];
    }
  }
  // Reached with no cells, or when the first term came back empty.
  if (sum.size() == 0) throw InternalError("makeraw_ns");
  chop_ns(gen, dest, sum);
}

}  // namespace korvex

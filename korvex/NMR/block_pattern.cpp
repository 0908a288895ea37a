/*
 * Works out which pairs of mz blocks an operator connects and walks through them. A
 * blocking_information gives each nucleus a place value in a mixed-radix block index; a
 * block_pattern takes one nucleus and a coherence from it and derives the distance between coupled
 * blocks and their number. The iterator turns the pattern into row, column and running number, and
 * the folding iterator maps those pairs onto the stored half when mz symmetry is used. An iterator
 * keeps a pointer to its pattern, which must outlive it.
 */
#include "korvex/NMR/block_pattern"

#include <cstdlib>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/operator_spec"
#include "korvex/list_print"

namespace korvex {

// With mz symmetry only half the blocks are active, the middle one included: 5 become 3 and 4
// become 2. The zero check comes before any member is changed.
void BaseStructure::set(std::size_t nmz, std::size_t eigblocks, bool mzsymmetry) {
  const std::size_t active = mzsymmetry ? (nmz + 1) / 2 : nmz;
  if (active == 0) throw InternalError("BaseStructure::set");
  indexer_.setdims(active, eigblocks);
  nmz_ = nmz;
  mzsymmetry_ = mzsymmetry;
}

blocking_information& blocking_information::operator=(const blocking_information& other) {
  if (this != &other) {
    levels = static_cast<const BaseList<std::size_t>&>(other.levels);
    multipliers = other.multipliers;
    usemz = other.usemz;
    total = other.total;
  }
  return *this;
}

// order lists the nuclei from the fastest varying to the slowest, and each multiplier is the
// product of the levels placed before it. Levels {2, 3} with order {1, 0} give multipliers 3 and 1
// and a total of 6. A nucleus left out of order keeps multiplier 0, which the block_pattern
// constructor refuses.
blocking_information::blocking_information(const BaseList<std::size_t>& levels_,
                                           const BaseList<std::size_t>& order, bool usemz_)
    : levels(levels_), usemz(usemz_) {
  multipliers.create(static_cast<long>(levels.size()), std::size_t(0));
  if (usemz && levels.size() > 1)
    throw Failed("blocking_information: mz symmetry incompatible with heteronuclear systems");
  std::size_t product = 1;
  for (std::size_t k = 0; k < order.size(); k++) {
    const std::size_t j = order[k];
    multipliers(j) = product;
    product *= levels(j);
  }
  if (product == 0) throw InternalError("blocking_information");
  total = product;
}

std::ostream& operator<<(std::ostream& ostr, const blocking_information& info) {
  if (info.total == 0) return ostr << "<undefined>\n";
  ostr << "Levels: " << static_cast<const BaseList<std::size_t>&>(info.levels)
       << "  Multipliers: " << info.multipliers << "  Use mz symmetry: ";
  return ostr << (info.usemz ? "Yes\n" : "No\n");
}

// A block index splits into g * M * L + l * M + m, with g one of G groups, l the level of nucleus
// j and m the faster nuclei. Coherence c links level l to l + |c|, a distance of M * |c|. For L =
// 3, M = 2, total 12 and c = 1, G is 2, the offset 2, the span 6 and the number of blocks 2 * 2 *
// 2 = 8.
block_pattern::block_pattern(const blocking_information& info, std::size_t j, int c, bool h)
    : coherence(c), hermitian(h), magnitude(static_cast<std::size_t>(std::abs(c))) {
  const std::size_t L = info.levels(j);
  const std::size_t M = info.multipliers(j);
  if (magnitude >= L) throw Failed("blocking_information: coherence can't be supported");
  if (M == 0) throw InvalidParameter("Indexer: dimensions must be >0");
  const std::size_t G = info.total / (M * L);
  offset = M * magnitude;
  span = M * L;
  mzsymmetry = info.usemz;
  std::size_t P;
  // Only pairs not related by reversing the levels are kept. For L = 5 and c = 1 these are (0, 1)
  // and (1, 2), as (3, 4) and (2, 3) mirror them; blocks is 2 and midpoint 3.
  if (mzsymmetry) {
    midpoint = (L + 1) / 2;
    blocks = (L - magnitude + 1) / 2;
    P = (L - magnitude + 1) / 2;
  } else {
    blocks = G * (L - magnitude) * M;
    midpoint = info.total;
    P = L - magnitude;
  }
  // Off-diagonal patterns carry one extra position on the level axis, and iterator::reset and next
  // subtract it again. The two sides must change together.
  if (c != 0) P++;
  indexer.setdims(G, M, P);
}

namespace {

// The coherence-0 pattern over the generator's active mz blocks, outside any record.
block_pattern trivial_pattern(std::size_t blocks) {
  block_pattern p;
  p.blocks = blocks;
  p.midpoint = blocks;
  p.indexer.setdims(1, 1, blocks);
  return p;
}

// A zero nucleus means that the operator addresses one spin, whose own nucleus is then used.
std::size_t spec_nucleus(const SpinOpGeneratorBase& gen, const operator_spec& spec) {
  return spec.nucleus ? spec.nucleus : gen.spinsystem()(spec.spin).nucleus();
}

}  // namespace

// between_blocks selects the active blocking, otherwise the inactive one. An operator on a nucleus
// that is not used for blocking cannot change the active block, so between blocks it gets the
// diagonal pattern.
block_pattern::block_pattern(const SpinOpGeneratorBase& gen, const operator_spec& spec,
                             bool between_blocks) {
  const std::size_t n = spec_nucleus(gen, spec);
  const blocking_information* info;
  if (gen.isblocking(n))
    info = between_blocks ? &gen.active() : &gen.inactive();
  else if (between_blocks) {
    *this = trivial_pattern(gen.mzblocks());
    return;
  } else
    info = &gen.inactive();
  *this = block_pattern(*info, static_cast<std::size_t>(gen.nuctoindex(n)), spec.coherence(),
                        spec.ishermitian());
}

// Tries the cheap case first: if every term is a single operator and all share one pattern, that
// pattern serves for the sum. Otherwise a coherence-0 pattern is used where the nucleus is not
// blocking, nothing is blocked or the operator is diagonal, and what remains throws.
block_pattern::block_pattern(const SpinOpGeneratorBase& gen, const productoperator_spec& spec) {
  if (spec.empty()) throw Undefined("productoperator_spec");
  const std::size_t nucleus = spec.nucleus();
  if (nucleus) {
    bool passed = true;
    block_pattern first;
    for (std::size_t k = 0; k < spec.size(); k++) {
      const BaseList<operator_spec> factors = spec.factors()(k);
      if (factors.size() != 1) {
        passed = false;
        break;
      }
      const block_pattern p(gen, factors.front(), true);
      if (k == 0)
        first = p;
      else if (!p.sameas(first)) {
        passed = false;
        break;
      }
    }
    if (passed) {
      *this = first;
      return;
    }
    if (!gen.isblocking(nucleus)) {
      *this = block_pattern(gen.active(), 0, 0, false);
      return;
    }
  }
  if (gen.isunblocked() || spec.isdiagonal()) {
    *this = block_pattern(gen.active(), 0, 0, false);
    return;
  }
  throw Failed(
      "Can't determine block_pattern for general off-diagonal productoperator: disable "
      "blocking");
}

// Ignores the sign of the coherence and the hermitian flag, so patterns for +1 and -1 from the
// same blocking match. operator&= depends on that.
bool block_pattern::samestructure(const block_pattern& other) const noexcept {
  return blocks == other.blocks && indexer.dimension(0) == other.indexer.dimension(0) &&
         indexer.dimension(1) == other.indexer.dimension(1) &&
         indexer.dimension(2) == other.indexer.dimension(2);
}

// A hermitian partner leaves this pattern as it is, while a hermitian pattern takes the negated
// coherence of a non-hermitian partner. Two non-hermitian patterns combine only with opposite
// coherences: +1 with -1 stays +1, but +1 with +1 ends with zero blocks.
block_pattern& block_pattern::operator&=(const block_pattern& other) {
  if (samestructure(other)) {
    if (other.hermitian) return *this;
    if (hermitian) {
      hermitian = false;
      coherence = -other.coherence;
      return *this;
    }
    if (coherence == -other.coherence) return *this;
  }
  coherence = 0;
  blocks = magnitude = offset = span = midpoint = 0;
  return *this;
}

void block_pattern::connectivity(Matrix<bool>& dest) const {
  const long n = static_cast<long>(midpoint);
  dest.create(n, n, false);
  iterator it(*this);
  std::size_t r, c, k;
  while (it.next(r, c, k)) {
    dest(r, c) = true;
    dest(c, r) = true;
  }
}

std::ostream& operator<<(std::ostream& ostr, const block_pattern& p) {
  return ostr << "Coherence: " << p.coherence << "  Blocks: " << p.blocks
              << "  Hermitian: " << (p.hermitian ? "Yes" : "No")
              << "  Using mz symmetry: " << (p.mzsymmetry ? "Yes" : "No") << '\n';
}

block_pattern::iterator::iterator(const block_pattern& pattern) : pattern_(&pattern) {
  for (std::size_t k = 0; k < 3; k++) loops_[k] = k;
  reset();
}

// The permutation lists the axes from the outermost loop to the innermost: 0 for the group, 1 for
// the faster nuclei, 2 for the level. It changes the order of the pairs, while k still counts 0,
// 1, 2 as they are visited. Coherence 0 is unaffected.
block_pattern::iterator::iterator(const block_pattern& pattern,
                                  const BaseList<std::size_t>& permutation)
    : pattern_(&pattern) {
  if (permutation.size() != 3) detail::throw_permutation_length();
  bool used[3] = {false, false, false};
  for (std::size_t k = 0; k < 3; k++) {
    const std::size_t axis = permutation[k];
    if (axis >= 3 || used[axis]) detail::throw_bad_permutation();
    used[axis] = true;
    loops_[k] = axis;
  }
  reset();
}

void block_pattern::iterator::reset() noexcept {
  index_[0] = index_[1] = index_[2] = 0;
  count_ = 0;
  const Indexer<3>& ix = pattern_->indexer;
  if (pattern_->coherence == 0)
    end_ = ix.size();
  else
    end_ = ix.dimension(2) ? ix.dimension(0) * ix.dimension(1) * (ix.dimension(2) - 1) : 0;
}

bool block_pattern::iterator::next(std::size_t& r, std::size_t& c, std::size_t& k) {
  if (count_ >= end_) return false;
  const block_pattern& p = *pattern_;
  if (p.coherence == 0) {
    r = c = k = count_++;
    return true;
  }
  const std::size_t M = p.indexer.dimension(1);
  // A is the lower block of the pair and B the upper one; the sign of the coherence only decides
  // which of them is the row.
  const std::size_t A = index_[0] * p.span + index_[2] * M + index_[1];
  const std::size_t B = A + p.offset;
  if (p.coherence > 0) {
    r = A;
    c = B;
  } else {
    r = B;
    c = A;
  }
  k = count_++;
  // Advance the innermost loop; the level axis runs over P - 1 positions.
  const std::size_t dims[3] = {p.indexer.dimension(0), M, p.indexer.dimension(2) - 1};
  for (std::size_t loop = 3; loop-- > 0;) {
    const std::size_t axis = loops_[loop];
    if (++index_[axis] < dims[axis]) break;
    index_[axis] = 0;
  }
  return true;
}

bool block_pattern::folding_iterator::next(std::size_t& r, std::size_t& c, std::size_t& k,
                                           fold& folded) {
  if (!it_.next(r, c, k)) return false;
  folded = fold();
  const block_pattern& p = *pattern_;
  if (!p.mzsymmetry) return true;
  // One blocking nucleus: a single group, place value 1, L levels.
  const std::size_t M = p.indexer.dimension(1);
  const std::size_t L = M ? p.span / M : 0;
  if (L == 0) return true;
  // Must be tested before r and c are folded. Such a pair mirrors onto its own transpose: for L =
  // 4, (1, 2) reverses to (2, 1).
  folded.self = r + c + 1 == L;
  if (r >= p.midpoint) {
    r = L - 1 - r;
    folded.row = true;
  }
  if (c >= p.midpoint) {
    c = L - 1 - c;
    folded.col = true;
  }
  return true;
}

bool block_pattern::folding_iterator::next(std::size_t& r, std::size_t& c, std::size_t& k,
                                           bool& mirrored) {
  fold folded;
  if (!next(r, c, k, folded)) return false;
  mirrored = folded.row || folded.col;
  return true;
}

// A pair that stands for its mirror image too counts twice. For L = 4 and c = 1, (0, 1) weighs 2
// and (1, 2) weighs 1, which adds up to the 3 pairs of the unfolded pattern.
bool block_pattern::folding_iterator::next(std::size_t& r, std::size_t& c, std::size_t& k,
                                           double& weight) {
  fold folded;
  if (!next(r, c, k, folded)) return false;
  weight = (pattern_->mzsymmetry && !folded.self) ? 2.0 : 1.0;
  return true;
}

}  // namespace korvex

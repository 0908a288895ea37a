// Connected index sets of a matrix pattern and groups of nearly equal values.
#include "korvex/find_blocks"

#include "korvex/Exceptions"
#include "korvex/ScratchList"

namespace korvex {

namespace {

// Sizes up to which the working lists stay inline.
constexpr std::size_t matrix_inline = 192;
constexpr std::size_t value_inline = 96;

[[noreturn, gnu::noinline, gnu::cold]] void broken_search() { throw InternalError("find_blocks"); }

double magnitude2(const complex& z) noexcept { return z.re * z.re + z.im * z.im; }

// Only the first groups entries of sizes are filled, so a list over just those is passed on. Sizes
// 2, 1 with indices 0, 2, 1 stand for the sets {0, 2} and {1}. The const_cast only satisfies the
// constructor; nothing is written here.
template <std::size_t N>
ListList<std::size_t> grouped(const ScratchList<std::size_t, N>& sizes, std::size_t groups,
                              const ScratchList<std::size_t, N>& indices) {
  const BaseList<std::size_t> used(static_cast<long>(groups),
                                   const_cast<std::size_t*>(sizes.vector()));
  return ListList<std::size_t>(used, indices);
}

}  // namespace

SameWithinTol::SameWithinTol(double tol) : tol_(tol) {
  if (tol < 0) throw InvalidParameter("SameWithinTol");
}

// Treats indices as nodes, linked when either element between them exceeds tol in modulus, and
// collects each connected set by a depth-first search. If only a(0, 2) of a 3 by 3 matrix is
// large, the blocks are {0, 2} and {1}.
ListList<std::size_t> find_blocks(const Matrix<complex>& a, double tol) {
  if (!a.issquare()) throw NotSquare("find_blocks");
  const std::size_t n = a.rows();
  const long count = static_cast<long>(n);
  const double tol2 = tol * tol;

  Matrix<bool> connected(count, count, false);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = i + 1; j < n; j++)
      if (magnitude2(a(i, j)) > tol2 || magnitude2(a(j, i)) > tol2)
        connected(i, j) = connected(j, i) = true;

  ScratchList<bool, matrix_inline> assigned(count, false);
  ScratchList<bool, matrix_inline> marked(count);
  ScratchList<std::size_t, matrix_inline> sizes(count);
  ScratchList<std::size_t, matrix_inline> indices(count);
  // Indices marked whose neighbours are still to be looked at; each enters once.
  ScratchList<std::size_t, matrix_inline> pending(count);

  // The start index p only moves forward, since an assigned index is never released.
  std::size_t p = 0, groups = 0, written = 0;
  while (written < n) {
    while (p < n && assigned[p]) p++;
    if (p == n) broken_search();
    // Marks belong to one search, whereas assigned lasts across all of them.
    marked = false;
    marked[p] = true;
    pending[0] = p;
    std::size_t depth = 1;
    while (depth) {
      const std::size_t current = pending[--depth];
      for (std::size_t j = n; j-- > 0;)
        if (!marked[j] && connected(j, current)) {
          marked[j] = true;
          pending[depth++] = j;
        }
    }
    std::size_t members = 0;
    // Scanning upwards lists each block in ascending order, whatever order the search reached its
    // members in.
    for (std::size_t i = 0; i < n; i++)
      if (marked[i]) {
        indices[written + members++] = i;
        assigned[i] = true;
      }
    // Each search marks at least its start index, so an empty block can only mean broken
    // bookkeeping.
    if (!members || groups == n) broken_search();
    sizes[groups++] = members;
    written += members;
  }
  return grouped(sizes, groups, indices);
}

// Each value is compared with the first member of the group, not with its neighbours, so groups do
// not chain. If same accepts differences up to 1, the values 0, 0.8, 1.6 give {0, 1} and {2},
// although the last two are close.
ListList<std::size_t> find_blocks(const BaseList<double>& v, const SameWithinTol& same) {
  const std::size_t n = v.size();
  if (!n) throw Undefined("find_blocks");
  const long count = static_cast<long>(n);
  ScratchList<bool, value_inline> used(count, false);
  ScratchList<std::size_t, value_inline> sizes(count);
  ScratchList<std::size_t, value_inline> indices(count);
  std::size_t groups = 0, written = 0;
  for (std::size_t k = 0;; k++) {
    while (k < n && used[k]) k++;
    if (k == n) break;
    used[k] = true;
    indices[written++] = k;
    std::size_t members = 1;
    for (std::size_t m = k + 1; m < n; m++)
      if (!used[m] && same(v[m], v[k])) {
        used[m] = true;
        indices[written++] = m;
        members++;
      }
    sizes[groups++] = members;
  }
  return grouped(sizes, groups, indices);
}

ListList<std::size_t> find_blocks(const BaseList<double>& v, double tol) {
  return find_blocks(v, SameWithinTol(tol));
}

}  // namespace korvex

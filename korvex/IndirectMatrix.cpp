// The refusals of sub-matrix views and the check of a selection against a matrix dimension.
#include "korvex/IndirectMatrix"

#include "korvex/Exceptions"

namespace korvex::detail {

// Throws the library's exceptions for a null or resized view and bounds-checks row or column
// selections before they are used.
void throw_indirect_matrix_null() { throw InvalidParameter("IndirectMatrix cannot be null"); }

void throw_indirect_matrix_resize() { throw Mismatch("IndirectMatrix::create"); }

// An empty range is still refused when its start reaches count. Comparing the size with count -
// start avoids overflow: count 5, start 3, size 3 gives 3 > 2 and reports index 5.
void check_matrix_selection(const range& selection, std::size_t count, const char* what) {
  const std::size_t start = selection.start();
  if (start >= count) throw BadIndex(what, static_cast<long>(start), count);
  if (selection.size() > count - start)
    throw BadIndex(what, static_cast<long>(start + selection.size() - 1), count);
}

// Reports the first index out of range; an empty list passes.
void check_matrix_selection(const BaseList<std::size_t>& selection, std::size_t count,
                            const char* what) {
  const std::size_t* index = selection.vector();
  for (std::size_t i = 0; i < selection.size(); i++)
    if (index[i] >= count) throw BadIndex(what, static_cast<long>(index[i]), count);
}

}  // namespace korvex::detail

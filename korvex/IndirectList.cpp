// The refusals of index views and the check of a selection against the list it selects from.
#include "korvex/IndirectList"

#include "korvex/Exceptions"

namespace korvex::detail {

void throw_indirect_null() { throw InvalidParameter("IndirectList cannot be null"); }

void throw_indirect_scaling() {
  throw InvalidParameter("IndirectList scaling cannot be 0 or negative\n");
}

void throw_indirect_resize() { throw Mismatch("IndirectList::create"); }

namespace {
[[noreturn]] void throw_selection_beyond(std::size_t index, std::size_t count) {
  throw BadIndex("IndirectList", static_cast<long>(index), count);
}
}  // namespace

void check_selection(const slice& selection, std::size_t count) {
  if (selection.size() && selection.max_index() >= count)
    throw_selection_beyond(selection.max_index(), count);
}

void check_selection(const BaseList<std::size_t>& selection, std::size_t count) {
  const std::size_t* index = selection.vector();
  for (std::size_t i = 0; i < selection.size(); i++)
    if (index[i] >= count) throw_selection_beyond(index[i], count);
}

}  // namespace korvex::detail

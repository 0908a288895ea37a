// The common instantiations of List, compiled once.
#include "korvex/List"

namespace korvex {

template class List<double>;
template class List<std::size_t>;
template class List<int>;

}  // namespace korvex

// The common instantiations of DynamicList, compiled once.
#include "korvex/DynamicList"

namespace korvex {

template class DynamicList<double>;
template class DynamicList<std::size_t>;
template class DynamicList<int>;

}  // namespace korvex

// The self-copy refusal of the multi-dimensional arrays, and their instantiations in use.
#include "korvex/MultiMatrix"

#include "korvex/Exceptions"

namespace korvex {

void detail::throw_copydims_clash() { throw ArgumentClash("MultiMatrix::copydims"); }

template class MultiMatrix<double, 3>;
template class MultiMatrix<double, 4>;
template class MultiMatrix<complex, 3>;
template class MultiMatrix<complex, 4>;

}  // namespace korvex

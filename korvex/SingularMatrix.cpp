// The singular-matrix exceptions of the double and complex factorisations, compiled once.
#include "korvex/SingularMatrix"

namespace korvex {

template class SingularMatrix<double>;
template class SingularMatrix<complex>;

}  // namespace korvex

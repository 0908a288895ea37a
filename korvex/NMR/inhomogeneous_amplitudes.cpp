// Transition amplitudes of a block pair: the transforms by the kinds of the two eigenbases,
// squaring, combining and the fold of a diagonal pair.
#include "korvex/NMR/inhomogeneous_amplitudes"

#include "korvex/NMR/detail/periodic_spectrum_checks.h"
#include "korvex/NMR/detail/transform_kinds.h"
#include "korvex/multiply_transpose"

namespace korvex {

namespace {

using detail::incompatible_operators;

using detail::iscomplex;
// One complex side is enough to send the pair down the complex path; real scratch is used only
// when neither basis is complex.
bool anycomplex(const BlockPairBasis& basis) {
  return iscomplex(basis.row) || iscomplex(basis.col);
}

using detail::real_or_undefined;

// Called first by the overloads that take no operator, so a diagonal pair is refused before the
// destination is touched.
void refuse_diagonal_pair(const BlockPairBasis& basis) {
  if (basis.diagonal) throw Failed("observe() only valid for off-diagonal blocks");
}

void refuse_offdiagonal_pair(const BlockPairBasis& basis) {
  if (!basis.diagonal) throw Failed("Diagonal operators only valid for diagonal blocks");
}

[[noreturn]] void throw_case_not_handled() { throw Failed("Case not handled"); }

// For the overloads that accept both kinds of pair. Those that take one operator as a list refuse
// an off-diagonal pair beforehand and call fold_diagonal directly.
template <class T>
void fold_if_diagonal(Matrix<T>& amplitudes, const BlockPairBasis& basis) {
  if (basis.diagonal) fold_diagonal(amplitudes);
}

// Both overloads return a real double, so one square_into body serves real and complex sources. A
// real -3 gives 9.
double magnitude_squared(double x) { return x * x; }
double magnitude_squared(const complex& z) { return norm(z); }

// The two arguments must be different matrices, because dest is resized before M is read. Callers
// whose element types match deal with the in-place case first. The single running pointer relies
// on both matrices storing their elements in the same order.
template <class T, class U>
void square_into(Matrix<T>& dest, const Matrix<U>& M) {
  dest.create(static_cast<long>(M.rows()), static_cast<long>(M.cols()));
  const U* from = M.vector();
  for (T& z : dest) {
    z = T(magnitude_squared(*from));
    ++from;
  }
}

// Complex amplitudes from real transformed operators: combined and folded in real
// matrices, then converted.
void combine_real(Matrix<complex>& amplitudes, const BlockPairBasis& basis, AmplitudeWork& w) {
  // On entry real_s holds the transformed sigma0 and real_d the transformed detect. The result is
  // left in real_s, which is why that one is folded and copied out.
  combine_amplitudes(w.real_s, w.real_d);
  fold_if_diagonal(w.real_s, basis);
  amplitudes = w.real_s;
}

// Here amplitudes itself arrives holding the transformed sigma0 and w.second the transformed
// detect, so no separate result matrix is needed.
void combine_complex(Matrix<complex>& amplitudes, const BlockPairBasis& basis, AmplitudeWork& w) {
  combine_amplitudes(amplitudes, w.second);
  fold_if_diagonal(amplitudes, basis);
}

}  // namespace

void square_amplitudes(Matrix<complex>& dest, const Matrix<complex>& M) {
  // In-place squaring has its own loop because square_into would resize the matrix it is about to
  // read. The size stays as it is and each element becomes real, with a zero imaginary part.
  if (&dest == &M) {
    for (complex& z : dest) z = complex(norm(z));
    return;
  }
  square_into(dest, M);
}

// Source and destination differ in element type, so they cannot be the same object and no in-place
// branch is needed.
void square_amplitudes(Matrix<complex>& dest, const Matrix<double>& M) { square_into(dest, M); }

void square_amplitudes(Matrix<double>& dest, const Matrix<double>& M) {
  if (&dest == &M) {
    for (double& x : dest) x *= x;
    return;
  }
  square_into(dest, M);
}

void square_amplitudes(Matrix<double>& dest, const Matrix<complex>& M) { square_into(dest, M); }

// The detect operator must have the shape of sigma0 transposed: a 3 by 5 sigma0 needs a 5 by 3
// detect. The separate test for empty is needed because two 0 by 0 matrices would pass the shape
// comparison.
void check_transposed(const Matrix<double>& sigma0, const Matrix<double>& detect) {
  if (sigma0.empty() || detect.rows() != sigma0.cols() || detect.cols() != sigma0.rows())
    throw Failed(incompatible_operators);
}

void check_transposed(const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  if (sigma0.empty() || detect.rows() != sigma0.cols() || detect.cols() != sigma0.rows())
    throw Failed(incompatible_operators);
}

// ---- complex amplitudes

void transition_amplitudes(Matrix<complex>& amplitudes, const BlockPairBasis& basis,
                           AmplitudeWork& w) {
  // Since a diagonal pair stops here, this overload needs no fold at the end.
  refuse_diagonal_pair(basis);
  if (anycomplex(basis)) {
    unitary_isimtrans_identity(amplitudes, basis.row, basis.col);
    square_amplitudes(amplitudes, amplitudes);
  } else {
    // With no operator in between and both bases real, the transform reduces to a transposed
    // product. It is formed in real scratch and becomes complex only on squaring.
    transpose_multiply(w.real_work, real_or_undefined(basis.row), real_or_undefined(basis.col));
    square_amplitudes(amplitudes, w.real_work);
  }
}

void transition_amplitudes(Matrix<complex>& amplitudes, const BlockPairBasis& basis,
                           const Matrix<double>& op, AmplitudeWork& w) {
  // A real operator between real bases stays real, so the transform runs in real scratch.
  // Otherwise amplitudes holds the complex transform and is squared in place.
  if (!anycomplex(basis)) {
    unitary_isimtrans(w.real_s, basis.row, op, basis.col, &w.real_work);
    square_amplitudes(amplitudes, w.real_s);
  } else {
    unitary_isimtrans(amplitudes, basis.row, op, basis.col, &w.work);
    square_amplitudes(amplitudes, amplitudes);
  }
  // The fold works on squared amplitudes, so it has to come after both branches have squared
  // theirs.
  fold_if_diagonal(amplitudes, basis);
}

void transition_amplitudes(Matrix<complex>& amplitudes, const BlockPairBasis& basis,
                           const Matrix<complex>& op, AmplitudeWork& w) {
  unitary_isimtrans(amplitudes, basis.row, op, basis.col, &w.work);
  square_amplitudes(amplitudes, amplitudes);
  fold_if_diagonal(amplitudes, basis);
}

void transition_amplitudes(Matrix<complex>& amplitudes, const BlockPairBasis& basis,
                           const BaseList<double>& op, AmplitudeWork& w) {
  // The transform below uses basis.row for both sides, which holds only for a diagonal pair; for
  // any other pair basis.col would be ignored.
  refuse_offdiagonal_pair(basis);
  unitary_isimtrans(amplitudes, op, basis.row, &w.work);
  square_amplitudes(amplitudes, amplitudes);
  fold_diagonal(amplitudes);
}

void transition_amplitudes(Matrix<complex>& amplitudes, const BlockPairBasis& basis,
                           const Matrix<double>& sigma0, const Matrix<double>& detect,
                           AmplitudeWork& w) {
  // One complex basis makes both transforms complex, so the real operators are copied and handed
  // to the complex overload. That overload checks the shapes, so the check is not made here first.
  if (anycomplex(basis)) {
    Matrix<complex> csigma0;
    Matrix<complex> cdetect;
    csigma0 = sigma0;
    cdetect = detect;
    transition_amplitudes(amplitudes, basis, csigma0, cdetect, w);
    return;
  }
  check_transposed(sigma0, detect);
  // sigma0 is transformed from row to col and detect from col to row, which is why
  // check_transposed asks for opposite shapes. Both calls share real_work as scratch, so the two
  // results must sit in other matrices.
  unitary_isimtrans(w.real_s, basis.row, sigma0, basis.col, &w.real_work);
  unitary_isimtrans(w.real_d, basis.col, detect, basis.row, &w.real_work);
  combine_real(amplitudes, basis, w);
}

void transition_amplitudes(Matrix<complex>& amplitudes, const BlockPairBasis& basis,
                           const Matrix<complex>& sigma0, const Matrix<complex>& detect,
                           AmplitudeWork& w) {
  check_transposed(sigma0, detect);
  // The sigma0 transform goes straight into amplitudes and the detect transform into w.second.
  // Neither may be reused before combine_complex has read them; w.work is scratch for both calls.
  unitary_isimtrans(amplitudes, basis.row, sigma0, basis.col, &w.work);
  unitary_isimtrans(w.second, basis.col, detect, basis.row, &w.work);
  combine_complex(amplitudes, basis, w);
}

void transition_amplitudes(Matrix<complex>& amplitudes, const BlockPairBasis& basis,
                           const BaseList<double>& sigma0, const BaseList<double>& detect,
                           AmplitudeWork& w) {
  // The operators are lists here, so equal length replaces the transposed shape test.
  if (sigma0.size() != detect.size()) throw Failed(incompatible_operators);
  refuse_offdiagonal_pair(basis);
  // Type 1 runs through the real matrices and type 2 through the complex ones. Any other type
  // throws, so amplitudes is never combined from stale scratch.
  switch (basis.row.type()) {
    case 1:
      unitary_isimtrans(w.real_s, sigma0, basis.row, &w.real_work);
      unitary_isimtrans(w.real_d, detect, basis.row, &w.real_work);
      combine_real(amplitudes, basis, w);
      break;
    case 2:
      unitary_isimtrans(amplitudes, sigma0, basis.row, &w.work);
      unitary_isimtrans(w.second, detect, basis.row, &w.work);
      combine_complex(amplitudes, basis, w);
      break;
    default:
      throw_case_not_handled();
  }
}

// ---- real amplitudes

void transition_amplitudes(Matrix<double>& amplitudes, const BlockPairBasis& basis,
                           AmplitudeWork& w) {
  refuse_diagonal_pair(basis);
  if (anycomplex(basis)) {
    // The complex transform cannot be held in a real destination, so it goes to w.work and only
    // its squared magnitudes reach amplitudes.
    unitary_isimtrans_identity(w.work, basis.row, basis.col);
    square_amplitudes(amplitudes, w.work);
  } else {
    transpose_multiply(amplitudes, real_or_undefined(basis.row), real_or_undefined(basis.col));
    square_amplitudes(amplitudes, amplitudes);
  }
}

void transition_amplitudes(Matrix<double>& amplitudes, const BlockPairBasis& basis,
                           const Matrix<double>& op, AmplitudeWork& w) {
  if (!anycomplex(basis)) {
    unitary_isimtrans(amplitudes, basis.row, op, basis.col, &w.real_work);
    square_amplitudes(amplitudes, amplitudes);
  } else {
    // w.work holds the result in this branch, so w.second serves as the scratch. The complex
    // overloads use w.work as scratch instead; the two roles must not fall on one matrix.
    unitary_isimtrans(w.work, basis.row, op, basis.col, &w.second);
    square_amplitudes(amplitudes, w.work);
  }
  fold_if_diagonal(amplitudes, basis);
}

void transition_amplitudes(Matrix<double>& amplitudes, const BlockPairBasis& basis,
                           const Matrix<complex>& op, AmplitudeWork& w) {
  unitary_isimtrans(w.work, basis.row, op, basis.col, &w.second);
  square_amplitudes(amplitudes, w.work);
  fold_if_diagonal(amplitudes, basis);
}

void transition_amplitudes(Matrix<double>& amplitudes, const BlockPairBasis& basis,
                           const BaseList<double>& op, AmplitudeWork& w) {
  refuse_offdiagonal_pair(basis);
  // The real case transforms into the destination and squares it in place, while the complex case
  // passes through w.work. An unknown type throws before the fold below.
  switch (basis.row.type()) {
    case 1:
      unitary_isimtrans(amplitudes, op, basis.row, &w.real_work);
      square_amplitudes(amplitudes, amplitudes);
      break;
    case 2:
      unitary_isimtrans(w.work, op, basis.row, &w.second);
      square_amplitudes(amplitudes, w.work);
      break;
    default:
      throw_case_not_handled();
  }
  fold_diagonal(amplitudes);
}

}  // namespace korvex

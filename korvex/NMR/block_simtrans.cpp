// Block-pair similarity transforms dispatched on the kinds of the two transforms.
#include "korvex/NMR/block_simtrans"

#include "korvex/Exceptions"
#include "korvex/RawMatrix"
#include "korvex/diagonal_ops"
#include "korvex/multiply"
#include "korvex/multiply_conj_transpose"
#include "korvex/multiply_mixed"
#include "korvex/multiply_transpose"
#include "korvex/real_simtrans"
#include "korvex/simtrans"

namespace korvex {

namespace {

// The values double as indices for TransformHolder::get and as codes compared with type(). Their
// order matters: tests such as type() > kind_complex or type() > kind_real use it to reject what a
// function cannot handle.
enum : std::size_t { kind_absent = 0, kind_real = 1, kind_complex = 2 };

[[noreturn]] void throw_undefined_transform() {
  throw Failed("unitary_isimtrans: transformation undefined");
}

// An absent transform passes this check. After it, a kind that is neither absent nor real must be
// complex, which the plain else branches below rely on.
void check_kind(const TransformHolder& V) {
  if (V.type() > kind_complex) throw_undefined_transform();
}

const Matrix<double>& real_of(const TransformHolder& V) { return V.get<kind_real>(); }
const Matrix<complex>& complex_of(const TransformHolder& V) { return V.get<kind_complex>(); }

// The caller's work matrix, or the local one.
template <class T>
Matrix<T>& work_or(Matrix<T>* work, Matrix<T>& local) {
  return work ? *work : local;
}

}  // namespace

// Forms VL^† A VR, where an absent transform acts as the identity. The left product is taken first
// and the right one is applied to its result.
void unitary_isimtrans(Matrix<complex>& dest, const TransformHolder& VL, const Matrix<complex>& A,
                       const TransformHolder& VR, Matrix<complex>* work) {
  check_kind(VL);
  check_kind(VR);
  const std::size_t left = VL.type();
  const std::size_t right = VR.type();
  if (left == kind_absent) {
    if (right == kind_absent) {
      // With no transform on either side the result is A itself, so nothing is copied when the
      // caller passed the same matrix twice.
      if (&dest != &A) dest = A;
    } else if (right == kind_real) {
      multiply(dest, A, real_of(VR));
    } else {
      multiply(dest, A, complex_of(VR));
    }
    return;
  }
  Matrix<complex> local;
  // Without a right transform the left product is already the answer and goes straight into dest.
  // Otherwise it needs a separate matrix, because the second multiply reads T while it writes
  // dest.
  Matrix<complex>& T = right == kind_absent ? dest : work_or(work, local);
  // For a real VL the conjugate transpose is the plain transpose, so no conjugation is needed.
  if (left == kind_real)
    transpose_multiply(T, real_of(VL), A);
  else
    conj_transpose_multiply(T, complex_of(VL), A);
  if (right == kind_real)
    multiply(dest, T, real_of(VR));
  else if (right == kind_complex)
    multiply(dest, T, complex_of(VR));
}

// A real destination cannot hold the result of a complex transform. The single test against
// kind_real therefore refuses complex transforms along with unknown kinds.
void unitary_isimtrans(Matrix<double>& dest, const TransformHolder& VL, const Matrix<double>& A,
                       const TransformHolder& VR, Matrix<double>* work) {
  if (VL.type() > kind_real || VR.type() > kind_real) throw_undefined_transform();
  const bool left = VL.type() == kind_real;
  const bool right = VR.type() == kind_real;
  if (left && right)
    triple_transpose_multiply(dest, real_of(VL), A, real_of(VR), work);
  else if (left)
    transpose_multiply(dest, real_of(VL), A);
  else if (right)
    multiply(dest, A, real_of(VR));
  else if (&dest != &A)
    dest = A;
}

// Same transform for a real A with a complex destination. The order of the products is chosen by
// kind, so that a real transform meets the real A first and only the last multiply involves
// complex numbers.
void unitary_isimtrans(Matrix<complex>& dest, const TransformHolder& VL, const Matrix<double>& A,
                       const TransformHolder& VR, Matrix<complex>* work) {
  check_kind(VL);
  check_kind(VR);
  const std::size_t left = VL.type();
  const std::size_t right = VR.type();
  // With no complex transform the whole calculation is real. The real overload does it and the
  // finished result is converted once, on assignment to dest.
  if (left != kind_complex && right != kind_complex) {
    Matrix<double> result;
    unitary_isimtrans(result, VL, A, VR);
    dest = result;
    return;
  }
  if (left == kind_real) {  // right complex
    Matrix<double> T;
    transpose_multiply(T, real_of(VL), A);
    multiply(dest, T, complex_of(VR));
    return;
  }
  if (left == kind_absent) {  // right complex
    multiply(dest, A, complex_of(VR));
    return;
  }
  // left complex
  if (right == kind_absent) {
    conj_transpose_multiply(dest, complex_of(VL), A);
  } else if (right == kind_real) {
    // VR is applied before VL here, the reverse of the complex A overload. Matrix products are
    // associative, so the result is the same, but A VR stays real this way.
    Matrix<double> T;
    multiply(T, A, real_of(VR));
    conj_transpose_multiply(dest, complex_of(VL), T);
  } else {
    // Two complex transforms need a complex intermediate, so this is the one branch that uses the
    // caller's work matrix.
    Matrix<complex> local;
    Matrix<complex>& T = work_or(work, local);
    multiply(T, A, complex_of(VR));
    conj_transpose_multiply(dest, complex_of(VL), T);
  }
}

// Here op lists only the diagonal of the operator. An absent transform expands it to a full
// matrix, and a real one is computed in real arithmetic before conversion.
void unitary_isimtrans(Matrix<complex>& dest, const BaseList<double>& op, const TransformHolder& V,
                       Matrix<complex>* work) {
  check_kind(V);
  switch (V.type()) {
    case kind_absent:
      full(dest, op);
      break;
    case kind_real: {
      Matrix<double> result;
      unitary_isimtrans(result, op, real_of(V));
      dest = result;
      break;
    }
    default:
      unitary_isimtrans(dest, op, complex_of(V), work);
  }
}

// Unlike the complex overload, this one also refuses an absent transform: V has to be real.
void unitary_isimtrans(Matrix<double>& dest, const BaseList<double>& op, const TransformHolder& V,
                       Matrix<double>* work) {
  if (V.type() != kind_real) throw_undefined_transform();
  unitary_isimtrans(dest, op, real_of(V), work);
}

// Transforms the identity, which leaves VL^† VR. Both transforms must be present, as there is no A
// argument here to supply a shape if they are absent.
void unitary_isimtrans_identity(Matrix<complex>& dest, const TransformHolder& VL,
                                const TransformHolder& VR) {
  const std::size_t left = VL.type();
  const std::size_t right = VR.type();
  if (left == kind_absent || right == kind_absent || left > kind_complex || right > kind_complex)
    throw Failed("unitary_isimtrans_identity");
  if (left == kind_real && right == kind_real) {
    Matrix<double> result;
    transpose_multiply(result, real_of(VL), real_of(VR));
    dest = result;
  } else if (left == kind_real) {
    transpose_multiply(dest, real_of(VL), complex_of(VR));
  } else if (right == kind_real) {
    conj_transpose_multiply(dest, complex_of(VL), real_of(VR));
  } else {
    conj_transpose_multiply(dest, complex_of(VL), complex_of(VR));
  }
}

// Replaces sigma by U_r sigma U_c^†, with separate transforms for the row and column sides. A
// transform with one row is treated as a scalar read from element (0, 0). The contents of work are
// overwritten.
void unitary_simtrans_gen_ip(Matrix<complex>& sigma, const Matrix<complex>& U_r,
                             const Matrix<complex>& U_c, Matrix<complex>& work) {
  const bool single_r = U_r.rows() == 1;
  const bool single_c = U_c.rows() == 1;
  if (!single_r && !single_c) {
    // Both branches form sigma U_c^†, and 11 columns still take the first. The second must shape
    // work beforehand, as sigma's rows by U_c's rows, before wrapping it for lapack_multiply.
    if (sigma.cols() <= 11) {
      multiply_conj_transpose(work, sigma, U_c);
    } else {
      work.create(static_cast<long>(sigma.rows()), static_cast<long>(U_c.rows()));
      lapack_multiply(RawMatrix<complex>(work), RawMatrix<complex>(sigma), RawMatrix<complex>(U_c),
                      false, false, true);
    }
    multiply(sigma, U_r, work);
    return;
  }
  // Two scalars need a 1 by 1 sigma. Equal phases cancel: with U_r and U_c both i, the factor is
  // conj(i) * i = 1 and sigma keeps its value.
  if (single_r && single_c) {
    if (sigma.rows() != 1 || sigma.cols() != 1) throw Mismatch("unitary_simtrans_gen_ip");
    sigma(0, 0) = (sigma(0, 0) * conj(U_c(0, 0))) * U_r(0, 0);
    return;
  }
  // A scalar U_c means that sigma is a single column. The matrix product goes through work, and
  // the conjugated scalar is then applied to each element.
  if (single_c) {
    if (sigma.cols() != 1) throw Mismatch("unitary_simtrans_gen_ip");
    multiply(work, U_r, sigma);
    const complex factor = conj(U_c(0, 0));
    sigma = work;
    for (complex& z : sigma) z *= factor;
    return;
  }
  // What remains is a scalar U_r with a single-row sigma. U_r stands on the left of the product,
  // so its factor is not conjugated.
  if (sigma.rows() != 1) throw Mismatch("unitary_simtrans_gen_ip");
  multiply_conj_transpose(work, sigma, U_c);
  const complex factor = U_r(0, 0);
  sigma = work;
  for (complex& z : sigma) z = factor * z;
}

}  // namespace korvex

// Element-wise products with a conjugated first operand, on lists and on matrix storage.
#include "korvex/conj_multiply"

#include "korvex/Exceptions"

namespace korvex {

namespace {

// Forms conj(a[i]) * b[i] element by element for a complex first operand and a complex or real
// second one, storing the product, storing its real part alone, or adding it to what the
// destination holds. The public functions compare lengths or shapes first, then hand raw pointers
// to loops that do no checking themselves. A BaseList destination must already have the operands'
// length, while conj_multiply creates a List destination to fit and the matrix versions create
// theirs.
template <class D, class B>
void check_lengths(const BaseList<D>& d, const BaseList<complex>& a, const BaseList<B>& b,
                   const char* context) {
  if (a.size() != b.size() || d.size() != a.size()) throw Mismatch(context);
}

// The rows x cols elements of m; Undefined "Matrix<T>::row" without storage.
BaseList<complex> defined_elements(const Matrix<complex>& m) {
  const complex* const data = m.row().vector();
  return BaseList<complex>(static_cast<long>(m.rows() * m.cols()), const_cast<complex*>(data));
}

void conj_products(complex* d, const complex* a, const complex* b, std::size_t n) {
  // The test reads i before decrementing it, so the loop runs from n - 1 down to 0 and n = 0 makes
  // no pass. For a = 1+2i and b = 3+4i the result is (3 + 8) + (4 - 6)i = 11-2i. Both parts are
  // computed before the element is stored, so d may be the same array as a or b.
  for (std::size_t i = n; i--;)
    d[i] = complex(a[i].re * b[i].re + a[i].im * b[i].im, a[i].re * b[i].im - a[i].im * b[i].re);
}

void conj_products(complex* d, const complex* a, const double* b, std::size_t n) {
  // A real b only scales, so the conjugate appears as the minus sign on im: a = 1+2i with b = 3
  // gives 3-6i.
  for (std::size_t i = n; i--;) d[i] = complex(b[i] * a[i].re, -b[i] * a[i].im);
}

void real_conj_products(double* d, const complex* a, const complex* b, std::size_t n) {
  // With a and b equal this is the squared modulus, so 3+4i gives 9 + 16 = 25.
  for (std::size_t i = n; i--;) d[i] = a[i].re * b[i].re + a[i].im * b[i].im;
}

}  // namespace

void conj_multiply(BaseList<complex> d, const BaseList<complex>& a, const BaseList<complex>& b) {
  check_lengths(d, a, b, "conj_multiply");
  conj_products(d.vector(), a.vector(), b.vector(), a.size());
}

void conj_multiply(List<complex>& d, const BaseList<complex>& a, const BaseList<complex>& b) {
  // Compared before create, so a mismatch leaves d as it was.
  if (a.size() != b.size()) throw Mismatch("conj_multiply");
  d.create(static_cast<long>(a.size()));
  conj_products(d.vector(), a.vector(), b.vector(), a.size());
}

void conj_multiply(BaseList<complex> d, const BaseList<complex>& a, const BaseList<double>& b) {
  check_lengths(d, a, b, "conj_multiply");
  conj_products(d.vector(), a.vector(), b.vector(), a.size());
}

void conj_multiply(List<complex>& d, const BaseList<complex>& a, const BaseList<double>& b) {
  if (a.size() != b.size()) throw Mismatch("conj_multiply");
  d.create(static_cast<long>(a.size()));
  conj_products(d.vector(), a.vector(), b.vector(), a.size());
}

void conj_multiply(BaseList<double> d, const BaseList<complex>& a, const BaseList<complex>& b) {
  check_lengths(d, a, b, "conj_multiply");
  real_conj_products(d.vector(), a.vector(), b.vector(), a.size());
}

void conj_mla(BaseList<complex> d, const BaseList<complex>& a, const BaseList<complex>& b) {
  check_lengths(d, a, b, "conj_mla");
  complex* const to = d.vector();
  const complex* const x = a.vector();
  const complex* const y = b.vector();
  for (std::size_t i = a.size(); i--;) {
    // Adds to the stored value, so the destination must hold a meaningful sum beforehand: 1 with x
    // = i and y = i becomes 2.
    to[i].re += x[i].re * y[i].re + x[i].im * y[i].im;
    to[i].im += x[i].re * y[i].im - x[i].im * y[i].re;
  }
}

void conj_mla(List<complex>& d, const BaseList<complex>& a, const BaseList<complex>& b) {
  // An empty d counts as a sum not yet begun and receives the bare products, as if they were added
  // to zero. A non-empty d must match a in length, or the overload called here throws Mismatch.
  if (!d.empty()) {
    // The cast selects the BaseList overload; without it the call would resolve to this function
    // again and never end.
    conj_mla(static_cast<BaseList<complex>&>(d), a, b);
    return;
  }
  if (a.size() != b.size()) throw Mismatch("conj_mla");
  d.create(static_cast<long>(a.size()));
  conj_products(d.vector(), a.vector(), b.vector(), a.size());
}

void conj_emultiply(Matrix<complex>& d, const Matrix<complex>& a, const Matrix<complex>& b) {
  if (!a.ismatching(b)) throw Mismatch("conj_emultiply", a.rows(), a.cols(), b.rows(), b.cols());
  // Both views are taken before create, so an operand without storage throws while d is still
  // untouched.
  const BaseList<complex> x = defined_elements(a);
  const BaseList<complex> y = defined_elements(b);
  d.create(static_cast<long>(a.rows()), static_cast<long>(a.cols()));
  // The shapes match, so the two matrices can be walked as flat lists with no row or column
  // arithmetic.
  conj_products(d.begin(), x.vector(), y.vector(), x.size());
}

void real_conj_emultiply(Matrix<double>& d, const Matrix<complex>& a, const Matrix<complex>& b) {
  if (!a.ismatching(b))
    throw Mismatch("real_conj_emultiply", a.rows(), a.cols(), b.rows(), b.cols());
  const BaseList<complex> x = defined_elements(a);
  const BaseList<complex> y = defined_elements(b);
  d.create(static_cast<long>(a.rows()), static_cast<long>(a.cols()));
  real_conj_products(d.begin(), x.vector(), y.vector(), x.size());
}

}  // namespace korvex

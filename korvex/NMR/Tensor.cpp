// Spherical tensors: the common instantiations, construction from Cartesian data, and
// rotation by Euler angles and Wigner matrices.
#include "korvex/NMR/Tensor"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/NMR/wigner"
#include "korvex/vector_multiply"

namespace korvex {

namespace detail {

// Builds complex spherical tensors up to rank 2 from matrices, vectors or principal values,
// rotates them, and converts them back to matrices. Constructors check their input, create the
// tensor and fill its ranks through fill_rank with components from A2 or A1. The components of a
// rank are reached through a pointer to m = 0, and a null table entry marks an absent rank. Wigner
// matrix rotations pass through rotate_ranks, while the free rotate computes its elements from
// Euler angles.
void throw_bad_rank(const char* context) { throw BadRank(context); }
void throw_bad_rank(const char* context, int rank, int highest) {
  throw BadRank(context, rank, highest);
}

}  // namespace detail

namespace {

constexpr double rt2 = 1.41421356237309504880;
constexpr double rt6 = 2.44948974278317809820;

void check_cartesian(const Matrix<double>& A) {
  if (A.empty() || A.rows() != 3 || A.cols() != 3) throw Mismatch("A2");
}

void check_component(int l, int m) {
  if (l < 0 || l > 2) throw BadRank("A2");
  if (std::abs(m) > l) throw BadIndex("A2");
}

// Components of one rank from a component function of m.
template <class F>
void fill_rank(Tensor<complex>& T, int l, F component) {
  // The pointer aims at the m = 0 component, so the negative indices used below stay inside the
  // rank's 2l + 1 values.
  complex* A = T.ensure_rank(l);
  for (int m = -l; m <= l; m++) A[m] = component(m);
}

void fill_from_matrix(Tensor<complex>& T, const Matrix<double>& A, int l) {
  fill_rank(T, l, [&](int m) { return A2(A, l, m); });
}

void fill_from_principal(Tensor<complex>& T, int l, double xx, double yy, double zz) {
  fill_rank(T, l, [&](int m) { return complex(A2(l, m, xx, yy, zz)); });
}

// sum over j of A_lj D(j, k), into dest; dest may not share source's storage.
void rotate_rank(complex* dest, const complex* source, int l, const Matrix<complex>& D) {
  // Both pointers aim at m = 0, so stepping back by l reaches the first of 2l + 1 values. For l =
  // 2 the lists cover m = -2 to 2, matching rows and columns 0 to 4 of D.
  multiply(BaseList<complex>(2 * l + 1, dest - l),
           BaseList<complex>(2 * l + 1, const_cast<complex*>(source) - l), D);
}

}  // namespace

// Splits a 3 by 3 matrix: the trace goes to rank 0, the antisymmetric part to rank 1 and the
// traceless symmetric part to rank 2. The unit matrix gives A00 = -3 / sqrt(3) = -1.732 and A20 =
// 0.
complex A2(const Matrix<double>& A, int l, int m) {
  check_cartesian(A);
  check_component(l, m);
  const double xx = A(0, 0), xy = A(0, 1), xz = A(0, 2);
  const double yx = A(1, 0), yy = A(1, 1), yz = A(1, 2);
  const double zx = A(2, 0), zy = A(2, 1), zz = A(2, 2);
  switch (l) {
    case 0:
      return complex(-(xx + yy + zz) / std::numbers::sqrt3);
    case 1:
      // Rank 1 is made of differences between mirrored elements, so it vanishes for a symmetric
      // matrix.
      if (m == 0) return complex(0.0, -(xy - yx) / rt2);
      return complex(-0.5 * (zx - xz), -0.5 * m * (zy - yz));
    default:
      switch (m) {
        case 0:
          return complex((2 * zz - xx - yy) / rt6);
        case 1:
          return complex(-0.5 * (xz + zx), -0.5 * (yz + zy));
        case -1:
          return complex(0.5 * (xz + zx), -0.5 * (yz + zy));
        default:
          // Here m is 2 or -2, so 0.25 * m gives 0.5 or -0.5 and the two components are complex
          // conjugates.
          return complex(0.5 * (xx - yy), 0.25 * m * (xy + yx));
      }
  }
}

// The same components for a diagonal matrix, where rank 1 and m = 1 or -1 vanish and the rest are
// real. Values 1, 2, 6 give A00 = -5.196, A20 = 9 / 2.449 = 3.674 and A22 = A2-2 = -0.5.
double A2(int l, int m, double xx, double yy, double zz) {
  check_component(l, m);
  switch (l) {
    case 0:
      return -(xx + yy + zz) / std::numbers::sqrt3;
    case 1:
      return 0.0;
    default:
      if (m == 0) return (2 * zz - xx - yy) / rt6;
      if (m == 1 || m == -1) return 0.0;
      return 0.5 * (xx - yy);
  }
}

complex A1(int m, double x, double y, double z) {
  switch (m) {
    case 0:
      return complex(z);
    case 1:
      return complex(-x / rt2, -y / rt2);
    case -1:
      return complex(x / rt2, -y / rt2);
    default:
      throw BadIndex("A1");
  }
}

// Fills ranks 0, 1 and 2. A symmetric matrix still gets a rank 1 part, present but zero, and
// tensor_to_matrix refuses a tensor that has one; use the single-rank or principal-value
// constructors for that purpose.
template <class T>
Tensor<T>::Tensor(const Matrix<double>& A) requires(std::same_as<T, complex>) : L_(-1) {
  // clang 14 instantiates constrained members in "template class Tensor<double>": the
  // guard keeps the bodies of the complex-only members out of the real tensor.
  if constexpr (std::same_as<T, complex>) {
    check_cartesian(A);
    create_tensor(2);
    for (int l = 0; l <= 2; l++) fill_from_matrix(*this, A, l);
  } else {
    throw InternalError("Tensor: complex-only member");
  }
}

// Fills just rank l, though the tensor is created for rank 2 whatever l is.
template <class T>
Tensor<T>::Tensor(const Matrix<double>& A, int l) requires(std::same_as<T, complex>) : L_(-1) {
  if constexpr (std::same_as<T, complex>) {
    check_cartesian(A);
    if (l < 0 || l > 2) throw BadRank("A2");
    create_tensor(2);
    fill_from_matrix(*this, A, l);
  } else {
    throw InternalError("Tensor: complex-only member");
  }
}

template <class T>
Tensor<T>::Tensor(const Vec3& v) requires(std::same_as<T, complex>) : L_(-1) {
  if constexpr (std::same_as<T, complex>) {
    create_tensor(1);
    fill_rank(*this, 1, [&](int m) { return A1(m, v.x, v.y, v.z); });
  } else {
    throw InternalError("Tensor: complex-only member");
  }
}

template <class T>
Tensor<T>::Tensor(double xx, double yy, double zz) requires(std::same_as<T, complex>) : L_(-1) {
  if constexpr (std::same_as<T, complex>) {
    create_tensor(2);
    fill_from_principal(*this, 0, xx, yy, zz);
    // Rank 1 is left absent instead of being filled with zeros, so the result is accepted by
    // tensor_to_matrix.
    fill_from_principal(*this, 2, xx, yy, zz);
  } else {
    throw InternalError("Tensor: complex-only member");
  }
}

template <class T>
Tensor<T>::Tensor(int l, double xx, double yy, double zz) requires(std::same_as<T, complex>)
    : L_(-1) {
  if constexpr (std::same_as<T, complex>) {
    if (l < 0 || l > 2) throw BadRank("A2");
    create_tensor(2);
    fill_from_principal(*this, l, xx, yy, zz);
  } else {
    throw InternalError("Tensor: complex-only member");
  }
}

// rotate is complex-only itself.
template <class T>
Tensor<T>::Tensor(const Tensor& source, const Matrix<complex>& D) requires(std::same_as<T, complex>)
    : L_(-1) {
  // The tensor starts with L_ = -1, so rotate_ranks finds a rank mismatch for a defined source and
  // makes fresh storage.
  rotate(source, D);
}

template <class T>
Tensor<T>::Tensor(const Tensor& source,
                  const BaseList<Matrix<complex>>& Ds) requires(std::same_as<T, complex>)
    : L_(-1) {
  rotate(source, Ds);
}

// Shared by both matrix rotations. It walks the ranks downwards and asks rotation_of for a matrix
// only where the source has a rank above 0, so the callback can check ranks as they come up. If it
// throws at a lower rank, the higher ranks have already been written.
template <class T>
template <class RankRotation>
void Tensor<T>::rotate_ranks(const Tensor& source, RankRotation&& rotation_of) {
  // Each output component needs all the inputs of its rank, so rotating in place would read
  // overwritten values. The source is copied and the call repeated with distinct objects.
  if (&source == this) {
    const Tensor copy(source);
    rotate_ranks(copy, rotation_of);
    return;
  }
  if (!source.defined()) {
    kill();
    return;
  }
  // Storage is replaced only when the highest ranks differ. Otherwise it is reused, and ranks the
  // source lacks are cleared in the loop.
  if (L_ != source.L_) {
    Tensor fresh(source.L_, 2);
    swap(fresh);
  }
  for (int l = L_; l >= 0; l--) {
    if (!source.table_[l]) {
      table_[l] = nullptr;
      continue;
    }
    // Rank 0 does not change under rotation, so it is copied without asking for a matrix.
    if (l == 0) {
      *ensure_rank(0) = *source.table_[0];
      continue;
    }
    const Matrix<complex>& D = rotation_of(l);
    rotate_rank(ensure_rank(l), source.table_[l], l, D);
  }
}

// One matrix can serve one rank only. A source with both ranks 1 and 2 is therefore refused, while
// one with rank 0 alone never has D examined.
template <class T>
void Tensor<T>::rotate(const Tensor& source,
                       const Matrix<complex>& D) requires(std::same_as<T, complex>) {
  if constexpr (std::same_as<T, complex>) {
    int rank = -1;
    rotate_ranks(source, [&](int l) -> const Matrix<complex>& {
      // The value -1 means that D has not been measured yet, so its rank is worked out at most
      // once.
      if (rank < 0) rank = wigner_rank(D);
      if (l != rank) throw Mismatch("Ranks don't match");
      return D;
    });
  } else {
    throw InternalError("Tensor: complex-only member");
  }
}

template <class T>
void Tensor<T>::rotate(const Tensor& source,
                       const BaseList<Matrix<complex>>& Ds) requires(std::same_as<T, complex>) {
  if constexpr (std::same_as<T, complex>) {
    // An undefined source has no rank to check.
    const int highest = source.max_rank();
    // Ds is indexed by rank, so a highest rank of 2 needs at least 3 entries, including an unused
    // one for rank 0. The sign is tested first because -1 would turn into a huge unsigned number.
    if (highest >= 0 && Ds.size() <= static_cast<std::size_t>(highest))
      throw Mismatch("Insufficient rank");
    rotate_ranks(source, [&](int l) -> const Matrix<complex>& {
      if (wigner_rank(Ds[l]) != l) throw Mismatch("Ranks don't match");
      return Ds[l];
    });
  } else {
    throw InternalError("Tensor: complex-only member");
  }
}

// Computes one component of the rotated tensor without building the rest. The rank comes from D,
// and a rank the tensor lacks counts as zero.
template <class T>
complex Tensor<T>::rotate(int m, const Matrix<complex>& D) const
    requires(std::same_as<T, complex>) {
  if constexpr (std::same_as<T, complex>) {
    const int l = wigner_rank(D);
    if (std::abs(m) > l) throw BadIndex("rotate", m, static_cast<std::size_t>(l));
    if (l > L_ || !table_[l]) return complex(0.0);
    complex sum(0.0);
    // D is indexed from 0, so j and m are shifted by l. For l = 2, j = -2 reads row 0 and m = 1
    // reads column 3.
    for (int j = -l; j <= l; j++) mla(sum, table_[l][j], D(j + l, m + l));
    return sum;
  } else {
    throw InternalError("Tensor: complex-only member");
  }
}

template <class T>
complex Tensor<T>::rotated(int l, int m, const Euler& E) const requires(std::same_as<T, complex>) {
  if constexpr (std::same_as<T, complex>) {
    // The absent rank is handled before m is checked, so an out-of-range m is reported only for a
    // rank that is present.
    if (l < 0 || l > L_ || !table_[l]) return complex(0.0);
    if (std::abs(m) > l) throw BadIndex("rotated", m, static_cast<std::size_t>(l));
    const complex* A = table_[l];
    complex sum(0.0);
    // The phase depends on j * alpha + m * gamma. When alpha and m * gamma are both zero it is 1,
    // so the real reduced elements are enough; this covers m = 0 with any gamma.
    if (E.alpha == 0.0 && m * E.gamma == 0.0) {
      for (int j = -l; j <= l; j++) sum += wigner_d(l, j, m, E.beta) * A[j];
    } else {
      for (int j = -l; j <= l; j++) mla(sum, wigner_D(l, j, m, E), A[j]);
    }
    return sum;
  } else {
    throw InternalError("Tensor: complex-only member");
  }
}

// Adds the real parts of the m = 0 components over the ranks present.
template <class T>
double Tensor<T>::sumzero() const requires(std::same_as<T, complex>) {
  if constexpr (std::same_as<T, complex>) {
    if (max_rank() < 0) throw Undefined("Tensor<T>::sumzero");
    double sum = 0.0;
    for (int l = 0; l <= L_; l++)
      if (table_[l]) sum += table_[l][0].re;
    return sum;
  } else {
    throw InternalError("Tensor: complex-only member");
  }
}

template <class T>
double Tensor<T>::sumzero_rotate(const Matrix<complex>& D) const
    requires(std::same_as<T, complex>) {
  if constexpr (std::same_as<T, complex>) {
    const int highest = max_rank();
    if (highest < 0) throw Undefined("sumzero_rotate");
    // A purely isotropic tensor is unchanged by rotation, so D is not examined.
    if (highest == 0) return table_[0][0].re;
    if (highest != 2 || wigner_rank(D) != 2)
      throw InvalidParameter("sumzero_rotate: only applicable to rank 2 tensors");
    double sum = rotate(0, D).re;
    if (table_[0]) sum += table_[0][0].re;
    return sum;
  } else {
    throw InternalError("Tensor: complex-only member");
  }
}

// The member bodies above are defined in this source file, so an element type needs an explicit
// instantiation here to be linkable from elsewhere.
template class Tensor<double>;
template class Tensor<complex>;
template std::ostream& operator<<(std::ostream&, const Tensor<double>&);
template std::ostream& operator<<(std::ostream&, const Tensor<complex>&);

// Rotates every rank present by Euler angles. The reduced matrix is computed once per rank and
// combined with phase tables, rather than evaluating a full Wigner element for each pair of j and
// m.
Tensor<complex> rotate(const Tensor<complex>& T, const Euler& E) {
  if (!T.defined()) return Tensor<complex>();
  const int L = T.rank();
  Tensor<complex> R(L, 2);
  // With both angles zero the phases are all 1, so the tables stay unfilled and the inner loop
  // must not read them.
  const bool real = E.alpha == 0.0 && E.gamma == 0.0;
  // Phase factors exp(-i j alpha) and exp(-i m gamma), j and m from -L to L.
  ScratchList<complex, 33> alpha_phase(2 * L + 1), gamma_phase(2 * L + 1);
  if (!real)
    for (int j = -L; j <= L; j++) {
      alpha_phase[j + L] = expi(-j * E.alpha);
      gamma_phase[j + L] = expi(-j * E.gamma);
    }
  ScratchList<double, 81> d;
  for (int l = L; l >= 1; l--) {
    if (!T.have_rank(l)) continue;
    const int n = 2 * l + 1;
    d.create(n * n);
    detail::wigner_d_matrix(d.vector(), l, E.beta);
    complex* dest = R.ensure_rank(l);
    const complex* A = &T(l, 0);
    for (int m = -l; m <= l; m++) {
      complex sum(0.0);
      for (int j = -l; j <= l; j++) {
        // The reduced matrix is stored by rows with j as row and m as column. For l = 1, j = 0, m
        // = 1 the index is 1 * 3 + 1 + 1 = 5. The phase tables are offset by L instead, because
        // they are shared by all ranks.
        const double djm = d[(j + l) * n + m + l];
        if (real)
          sum += djm * A[j];
        else
          mla(sum, djm * (alpha_phase[j + L] * gamma_phase[m + L]), A[j]);
      }
      dest[m] = sum;
    }
  }
  if (T.have_rank(0)) *R.ensure_rank(0) = T(0, 0);
  return R;
}

// Inverts A2 for a symmetric matrix. A rank 1 part is refused, even if zero, because the symmetric
// result has no place for it.
void tensor_to_matrix(Matrix<double>& dest, const Tensor<complex>& T) {
  if (T.max_rank() != 2) throw InvalidParameter("tensor_to_matrix: expecting rank 2 tensor");
  if (T.have_rank(1))
    throw InvalidParameter("tensor_to_matrix: tensor should not have antisymmetric component");
  // Since A00 = -trace / sqrt(3), t recovers the trace; without rank 0 the trace is taken as zero.
  const double t = T.have_rank(0) ? -std::numbers::sqrt3 * T(0, 0).re : 0.0;
  const complex A20 = T(2, 0), A21 = T(2, 1), A2m1 = T(2, -1), A22 = T(2, 2), A2m2 = T(2, -2);
  // sqrt(6) * A20 equals 3 * zz - trace, and s22 equals xx - yy. For principal values 1, 2, 6 this
  // gives zz = (9 + 9) / 3 = 6, then xx = (-1 + 9 - 6) / 2 = 1 and yy = (9 - 6 + 1) / 2 = 2.
  const double zz = (rt6 * A20.re + t) / 3.0;
  const double s22 = A22.re + A2m2.re;
  const double xx = (s22 + t - zz) / 2.0;
  const double yy = (t - zz - s22) / 2.0;
  // The off-diagonal elements are averaged from the m and -m components, whose signs follow those
  // in A2.
  const double xy = (A22.im - A2m2.im) / 2.0;
  const double xz = -(A21.re - A2m1.re) / 2.0;
  const double yz = -(A21.im + A2m1.im) / 2.0;
  dest.create(3, 3);
  dest(0, 0) = xx;
  dest(1, 1) = yy;
  dest(2, 2) = zz;
  dest(0, 1) = dest(1, 0) = xy;
  dest(0, 2) = dest(2, 0) = xz;
  dest(1, 2) = dest(2, 1) = yz;
}

Matrix<double> tensor_to_matrix(const Tensor<complex>& T) {
  Matrix<double> dest;
  tensor_to_matrix(dest, T);
  return dest;
}

bool areequal(const Tensor<complex>& a, const Tensor<complex>& b, double tol) {
  if (!(tol > 0.0 && tol < 1.0)) throw InvalidParameter("areequal");
  const int highest = a.max_rank();
  if (highest != b.max_rank()) return false;
  for (int l = 0; l <= highest; l++) {
    // A rank present in one tensor and absent from the other makes them unequal, even if its
    // components are zero.
    if (a.have_rank(l) != b.have_rank(l)) return false;
    if (!a.have_rank(l)) continue;
    for (int m = -l; m <= l; m++) {
      const double size = norm(a(l, m)) + norm(b(l, m));
      // Pairs whose summed norms do not exceed tol * tol count as equal, which keeps noise near
      // zero from failing the relative test.
      if (size > tol * tol && norm(a(l, m) - b(l, m)) > tol * size) return false;
    }
  }
  return true;
}

}  // namespace korvex

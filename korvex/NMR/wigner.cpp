// Reduced and full Wigner rotation matrix elements.
#include "korvex/NMR/wigner"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "korvex/Exceptions"
#include "korvex/ScratchList"

namespace korvex {

namespace {

// 1 * 2 * ... * n in double; 1 for n <= 0.
double factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; i++) f *= i;
  return f;
}

double sign_of_difference(int m, int k) { return ((m - k) & 1) ? -1.0 : 1.0; }

// Wigner's formula.
double wigner_formula(int l, int m, int k, double beta) {
  double s, c;
  ::sincos(0.5 * beta, &s, &c);
  const double N = factorial(l + m) * factorial(l - m) * factorial(l + k) * factorial(l - k);
  double sum = 0.0;
  for (int t = 0; t <= 2 * l; t++) {
    if (l + k - t < 0 || l - m - t < 0 || m - k + t < 0) continue;
    const double term = std::pow(c, 2 * l + k - m - 2 * t) * std::pow(-s, m - k + 2 * t) /
                        (factorial(l + k - t) * factorial(l - m - t) * factorial(m - k + t) *
                         factorial(t));
    sum += (t & 1) ? -term : term;
  }
  return std::sqrt(N) * sum;
}

}  // namespace

namespace {

// Rank 1 from c = cos beta and s = sin beta; m and k already checked.
double d1(int m, int k, double c, double s) {
  constexpr double r2 = 0.70710678118654752440;
  if (m == k) return m ? 0.5 * (1.0 + c) : c;
  if (m == -k) return 0.5 * (1.0 - c);
  return (m - k > 0 ? -s : s) * r2;
}

// Rank 2 from c = cos beta and s = sin beta; m and k already checked.
double d2(int m, int k, double c, double s) {
  if (std::abs(m) < std::abs(k)) return sign_of_difference(m, k) * d2(k, m, c, s);
  if (m < 0) return sign_of_difference(m, k) * d2(-m, -k, c, s);
  if (m == 0) return 1.5 * c * c - 0.5;
  if (m == 1) {
    switch (k) {
      case 1: return (c - 0.5) * (c + 1.0);
      case 0: return -std::sqrt(1.5) * s * c;
      default: return (0.5 + c) * (1.0 - c);
    }
  }
  const double ch = 0.5 * (1.0 + c);  // cos^2(beta/2)
  const double sh = 0.5 * (1.0 - c);  // sin^2(beta/2)
  switch (k) {
    case 2: return ch * ch;
    case 1: return -0.5 * s * (c + 1.0);
    case 0: return std::sqrt(0.375) * s * s;
    case -1: return 0.5 * s * (c - 1.0);
    default: return sh * sh;
  }
}

}  // namespace

double wigner_d1(int m, int k, double beta) {
  if (m < -1 || m > 1 || k < -1 || k > 1) throw InvalidParameter("d(1)");
  return d1(m, k, std::cos(beta), std::sin(beta));
}

double wigner_d2(int m, int k, double beta) {
  if (m < -2 || m > 2 || k < -2 || k > 2) throw InvalidParameter("d(2)");
  return d2(m, k, std::cos(beta), std::sin(beta));
}

namespace detail {

void wigner_d_matrix(double* d, int l, double beta) {
  if (l < 0) throw InvalidParameter("Bad Wigner matrix element");
  const int n = 2 * l + 1;
  if (l == 0) {
    d[0] = 1.0;
    return;
  }
  if (l > 2) {
    for (int m = -l; m <= l; m++)
      for (int k = -l; k <= l; k++) d[(m + l) * n + k + l] = wigner_formula(l, m, k, beta);
    return;
  }
  const double c = std::cos(beta), s = std::sin(beta);
  if (l == 1) {
    for (int m = -1; m <= 1; m++)
      for (int k = -1; k <= 1; k++) d[(m + 1) * 3 + k + 1] = d1(m, k, c, s);
    return;
  }
  // The nine elements with m >= |k|, as d2 gives them; the others are these with the sign
  // (-1)^(m-k) for each swap of m and k and each change of both signs that d2 makes.
  const double ch = 0.5 * (1.0 + c), sh = 0.5 * (1.0 - c);
  const double base[9] = {1.5 * c * c - 0.5,         (0.5 + c) * (1.0 - c),
                          -std::sqrt(1.5) * s * c,   (c - 0.5) * (c + 1.0),
                          sh * sh,                   0.5 * s * (c - 1.0),
                          std::sqrt(0.375) * s * s,  -0.5 * s * (c + 1.0),
                          ch * ch};
  // Per element of d, row m = -2..2, the entry of base and whether its sign changes.
  static constexpr struct {
    unsigned char entry;
    bool flip;
  } from_base[25] = {{8, false}, {7, true},  {6, false}, {5, true},  {4, false},
                     {7, false}, {3, false}, {2, true},  {1, false}, {5, true},
                     {6, false}, {2, false}, {0, false}, {2, true},  {6, false},
                     {5, false}, {1, false}, {2, false}, {3, false}, {7, true},
                     {4, false}, {5, false}, {6, false}, {7, false}, {8, false}};
  for (int e = 0; e < 25; e++)
    d[e] = from_base[e].flip ? -1.0 * base[from_base[e].entry] : base[from_base[e].entry];
}

}  // namespace detail

double wigner_d(int l, int m, int k, double beta) {
  if (l == 1) return wigner_d1(m, k, beta);
  if (l == 2) return wigner_d2(m, k, beta);
  if (l < 0 || std::abs(m) > l || std::abs(k) > l)
    throw InvalidParameter("Bad Wigner matrix element");
  if (l == 0) return 1.0;
  return wigner_formula(l, m, k, beta);
}

double wigner_d00(int l, double beta) {
  switch (l) {
    case 0: return 1.0;
    case 1: return std::cos(beta);
    case 2: return 0.75 * std::cos(2.0 * beta) + 0.25;
    default: return wigner_d(l, 0, 0, beta);
  }
}

complex wigner_D(int l, int m, int k, const Euler& E) {
  return wigner_d(l, m, k, E.beta) * expi(-(m * E.alpha + k * E.gamma));
}

void wigner_D_matrix(Matrix<complex>& D, int l, const Euler& E) {
  if (l < 0) throw InvalidParameter("Bad Wigner matrix element");
  const int n = 2 * l + 1;
  ScratchList<double, 81> d(n * n);
  detail::wigner_d_matrix(d.vector(), l, E.beta);
  D.create(n, n);
  // The phase of (-m, -k) is minus that of (m, k), so each pair takes one exponential: its
  // conjugate is the exponential of the negated angle, bit for bit, as sine is odd and
  // cosine even. An angle equal to the one before (every k when gamma is 0) takes its
  // exponential again, and the exponential of a zero angle is (1, the zero).
  double last_angle = 0.0;
  complex last_phase(1.0);
  const auto phase_of = [&](double angle) {
    if (angle == 0.0) return complex(1.0, angle);
    if (angle != last_angle) {
      last_angle = angle;
      last_phase = expi(angle);
    }
    return last_phase;
  };
  for (int m = 0; m <= l; m++)
    for (int k = m ? -l : 0; k <= l; k++) {
      const double angle = m * E.alpha + k * E.gamma;
      const complex phase = phase_of(-angle);
      D(m + l, k + l) = d[(m + l) * n + k + l] * phase;
      if (m == 0 && k == 0) continue;
      const complex mirrored =
          angle == 0.0 ? complex(1.0, -((-m) * E.alpha + (-k) * E.gamma)) : conj(phase);
      D(l - m, l - k) = d[(l - m) * n + l - k] * mirrored;
    }
}

Matrix<complex> wigner_D_matrix(int l, const Euler& E) {
  Matrix<complex> D;
  wigner_D_matrix(D, l, E);
  return D;
}

int wigner_rank(const Matrix<complex>& D) {
  if (!D.issquare()) throw NotSquare("Bad Wigner rotation matrix");
  if (D.rows() % 2 == 0) throw InvalidParameter("Dimension must be 2L+1");
  return static_cast<int>(D.rows() - 1) / 2;
}

}  // namespace korvex

// Elementary functions and stream input and output of complex numbers.
#include "korvex/complex"

#include <istream>
#include <numbers>
#include <ostream>

#include "korvex/ostream_controller"

namespace korvex {

// Computes roots, exponentials, powers and trigonometric functions from real library calls, and
// reads and prints complex values. Most general cases go through polar form: log supplies modulus
// and angle, exp turns them back, and the power functions combine the two after splitting off
// inputs that have a simpler or exact answer. The circular and hyperbolic functions share
// sinhcosh.
complex sqrt(const complex& z) {
  const double x = z.re;
  const double y = z.im;
  // A NaN part skips the axis cases and goes to the polar form below.
  if (!std::isnan(x) && !std::isnan(y)) {
    if (y == 0.0) {
      // On the real axis: the sign of the zero imaginary part is kept, and on the negative
      // side it chooses the upper or the lower root.
      if (x < 0.0) return complex(0.0, std::copysign(std::sqrt(-x), y));
      return complex(std::sqrt(x), y);
    }
    // On the imaginary axis both parts of the root have the same size: y = -8 gives s = 2 and the
    // root 2 - 2i.
    if (x == 0.0) {
      const double s = std::sqrt(std::fabs(y) / 2.0);
      return complex(s, std::copysign(s, y));
    }
  }
  // Halving an angle from [-pi, pi] keeps it in [-pi/2, pi/2], which picks the root in the right
  // half plane: 3 + 4i gives 2 + i.
  const double s = std::sqrt(std::hypot(x, y));
  return s * expi(std::atan2(y, x) / 2.0);
}

complex exp(const complex& z) {
  if (z.re == 0.0) return expi(z.im);
  return std::exp(z.re) * expi(z.im);
}

// The imaginary part is the principal angle in [-pi, pi], so log(-1 + 0i) is i pi.
complex log(const complex& z) { return complex(std::log(abs(z)), std::atan2(z.im, z.re)); }

complex log10(const complex& z) { return log(z) / std::numbers::ln10; }

complex pow(const complex& z, double p) { return exp(p * log(z)); }

namespace {

// 0^w is 0 for re(w) > 0; the logarithm route would give 0 * inf there.
bool is_zero_to_positive(const complex& z, const complex& w) {
  return z.re == 0.0 && z.im == 0.0 && w.re > 0.0;
}

}  // namespace

complex pow(const complex& z, const complex& w) {
  if (is_zero_to_positive(z, w)) return complex(0.0, 0.0);
  return exp(w * log(z));
}

complex pow(const complex& z, int n) {
  if (z.im == 0.0) {
    // A non-negative real base stays exactly real this way.
    if (z.re >= 0.0) return complex(std::pow(z.re, n), 0.0);
    // The cast selects the overload with a double exponent; passing n itself would call this
    // function again.
    return pow(z, static_cast<double>(n));
  }
  return exp(static_cast<double>(n) * log(z));
}

complex pow(double b, const complex& w) {
  // A negative base is made complex so that its logarithm carries the angle pi; the real logarithm
  // used below would be NaN.
  if (b < 0.0) return pow(complex(b, 0.0), w);
  if (w.im == 0.0) return complex(std::pow(b, w.re), 0.0);
  if (is_zero_to_positive(complex(b, 0.0), w)) return complex(0.0, 0.0);
  return exp(std::log(b) * w);
}

// Binary powering: base runs through z, z², z⁴ and the set bits of n choose the factors. For n = 5
// the result starts as z, skips z² and is then multiplied by z⁴. The flag spares a first
// multiplication by one.
complex pow(const complex& z, size_t n) {
  if (n == 0) return complex(1.0, 0.0);
  complex base = z;
  complex result(0.0, 0.0);
  bool have_result = false;
  for (;;) {
    if (n & 1) {
      if (have_result)
        result *= base;
      else
        result = base;
      have_result = true;
    }
    n >>= 1;
    if (n == 0) return result;
    base = complex(base.re * base.re - base.im * base.im, 2.0 * base.re * base.im);
  }
}

void sinhcosh(double& sinh_v, double& cosh_v, double v) {
  const double e = std::exp(v);
  const double inv = 1.0 / e;
  sinh_v = (e - inv) / 2.0;
  cosh_v = (e + inv) / 2.0;
}

complex sin(const complex& z) {
  double sh, ch;
  sinhcosh(sh, ch, z.im);
  return complex(std::sin(z.re) * ch, std::cos(z.re) * sh);
}

complex cos(const complex& z) {
  double sh, ch;
  sinhcosh(sh, ch, z.im);
  return complex(std::cos(z.re) * ch, -std::sin(z.re) * sh);
}

// Uses (sin 2x + i sinh 2y) / (cos 2x + cosh 2y), which needs only a division by a real number.
complex tan(const complex& z) {
  double sh, ch;
  sinhcosh(sh, ch, 2.0 * z.im);
  const complex t = expi(2.0 * z.re);  // (cos 2x, sin 2x)
  return complex(t.im, sh) / (t.re + ch);
}

complex sinh(const complex& z) {
  double sh, ch;
  sinhcosh(sh, ch, z.re);
  return complex(sh * std::cos(z.im), ch * std::sin(z.im));
}

complex cosh(const complex& z) {
  double sh, ch;
  sinhcosh(sh, ch, z.re);
  return complex(ch * std::cos(z.im), sh * std::sin(z.im));
}

complex tanh(const complex& z) {
  double sh, ch;
  sinhcosh(sh, ch, 2.0 * z.re);
  const complex t = expi(2.0 * z.im);  // (cos 2y, sin 2y)
  return complex(sh, t.im) / (ch + t.re);
}

std::ostream& operator<<(std::ostream& ostr, const complex& z) {
  return get_ostream_controller(ostr).print(ostr, z, 0);
}

// Accepts 3, (3) and (3,4), with white space between the parts. z is assigned only once a whole
// form has been read, so failed input leaves it unchanged.
std::istream& operator>>(std::istream& istr, complex& z) {
  char c;
  if (!(istr >> std::ws).get(c)) return istr;
  double re;
  if (c != '(') {
    // The character already taken may be the first digit or the sign of the number.
    istr.putback(c);
    if (istr >> re) z = complex(re, 0.0);
    return istr;
  }
  if (!(istr >> re >> c)) return istr;
  if (c == ')') {
    z = complex(re, 0.0);
    return istr;
  }
  double im;
  if (c == ',' && istr >> im >> c && c == ')') {
    z = complex(re, im);
    return istr;
  }
  // Reached after a wrong separator, a bad second number or a missing closing bracket; the first
  // and last need the failure set by hand when the reads themselves succeeded.
  istr.setstate(std::ios_base::failbit);
  return istr;
}

}  // namespace korvex

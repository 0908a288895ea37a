// Arithmetic, branch cuts, elementary functions and stream input of complex numbers.
#include "korvex/complex"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <type_traits>

namespace korvex {
namespace complex_test {

// Checks the complex type from its memory layout up to powers and stream input. Results that
// should be exact go through same_bits, which also tells 0.0 from -0.0, because the sign of a zero
// decides the side of a branch cut. Rounded results go through close_to, mostly against
// std::complex values reached by to_std. Tables of cases drive the edge tests, while oracle_args
// supplies shared arguments for the function, identity and power tests, with moderate filtering
// out those that some functions can't match to relative precision.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double pi = std::numbers::pi;

// Same value and same sign bit in each part (NaN matches NaN).
::testing::AssertionResult same_bits(const complex& got, const complex& want) {
  // Equality alone would accept 0.0 for -0.0, hence the signbit test. NaN never equals itself, so
  // it is handled first, and its sign is ignored.
  auto same = [](double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
  };
  if (same(got.re, want.re) && same(got.im, want.im)) return ::testing::AssertionSuccess();
  std::ostringstream text;
  // Seventeen significant digits identify a double uniquely, so a last-bit difference stays
  // visible in the message.
  text.precision(17);
  text << "got (" << got.re << ',' << got.im << ") want (" << want.re << ',' << want.im << ')';
  return ::testing::AssertionFailure() << text.str();
}

// |got - want| <= tol |want|: a relative test on the whole number, so a small part next to a
// large one is not held to its own relative precision.
::testing::AssertionResult close_to(const complex& got, std::complex<double> want,
                                  double tol = 1e-14) {
  // The error is the length of the difference, not a bound on each part. For want = (1000, 1e-9)
  // and the default tolerance, an imaginary error of 1e-12 passes.
  const double err = std::abs(std::complex<double>(got.re, got.im) - want);
  // A want of zero accepts only an exact zero, and a NaN error fails because the comparison is
  // false.
  if (err <= tol * std::abs(want)) return ::testing::AssertionSuccess();
  std::ostringstream text;
  text.precision(17);
  text << "got (" << got.re << ',' << got.im << ") want " << want << ", relative error "
       << err / std::abs(want);
  return ::testing::AssertionFailure() << text.str();
}

// Copies both parts unchanged, including signed zeros, so the reference function sees the same
// side of a cut.
std::complex<double> to_std(const complex& z) { return {z.re, z.im}; }

TEST(Complex, Layout) {
  static_assert(std::is_trivially_copyable_v<complex>);
  static_assert(std::is_trivially_default_constructible_v<complex>);
  static_assert(std::is_standard_layout_v<complex>);
  static_assert(!std::is_polymorphic_v<complex>);
  // Two 8-byte doubles fill the 16 bytes with no padding, and the alignment equals the size.
  static_assert(alignof(complex) == 16 && sizeof(complex) == 16);
  static_assert(offsetof(complex, re) == 0 && offsetof(complex, im) == 8);
  // A single real argument must give an imaginary part of +0.0, not -0.0.
  const complex z(1.5);
  EXPECT_TRUE(same_bits(z, complex(1.5, 0.0)));
  EXPECT_EQ(real(complex(2, 3)), 2.0);
  EXPECT_EQ(imag(complex(2, 3)), 3.0);
}

TEST(Complex, SettingOnePart) {
  // The negative zero shows whether setting the real part disturbs the imaginary one.
  complex z(1, -0.0);
  z.real(4);
  EXPECT_TRUE(same_bits(z, complex(4, -0.0)));
  z.imag(5);
  EXPECT_TRUE(same_bits(z, complex(4, 5)));
  EXPECT_EQ(z.real(), 4.0);
  EXPECT_EQ(z.imag(), 5.0);
}

TEST(Complex, InPlaceArithmetic) {
  // Each step starts from the previous result, so one wrong operator also fails the checks after
  // it. The operands are exact in binary, so no tolerance is needed.
  complex z(1, -0.0);
  z += 2.0;  // real part only: the negative zero survives
  EXPECT_TRUE(same_bits(z, complex(3, -0.0)));
  z += complex(1, 2);
  EXPECT_TRUE(same_bits(z, complex(4, 2)));
  z -= complex(0.5, 3);
  EXPECT_TRUE(same_bits(z, complex(3.5, -1)));
  z *= complex(2, 1);  // (3.5*2 + 1, -2 + 3.5)
  EXPECT_TRUE(same_bits(z, complex(8, 1.5)));
  z *= 0.5;
  EXPECT_TRUE(same_bits(z, complex(4, 0.75)));
}

TEST(Complex, BinaryArithmetic) {
  const complex a(1, 2), b(3, 4);
  EXPECT_TRUE(same_bits(a + b, complex(4, 6)));
  EXPECT_TRUE(same_bits(a - b, complex(-2, -2)));
  // (1*3 - 2*4, 1*4 + 2*3) = (-5, 10).
  EXPECT_TRUE(same_bits(a * b, complex(-5, 10)));
  EXPECT_TRUE(same_bits(a * 3.0, complex(3, 6)));
  EXPECT_TRUE(same_bits(3.0 * a, complex(3, 6)));
  EXPECT_TRUE(same_bits(a + 1.5, complex(2.5, 2)));
  // Widening 1.5 to (1.5, 0.0) first would turn the imaginary part into +0.0, since -0.0 + 0.0 is
  // +0.0.
  EXPECT_TRUE(same_bits(1.5 + complex(1, -0.0), complex(2.5, -0.0)));
  // The quotient (0.44, 0.08) has no exact binary form, so this one is compared with a tolerance.
  EXPECT_TRUE(close_to(a / b, std::complex<double>(1, 2) / std::complex<double>(3, 4)));
}

TEST(Complex, DivisionByRealMultipliesByReciprocal) {
  // The reciprocal 0.25 is exact, so this case can't tell the two ways of dividing apart; the
  // division by 3 below can.
  EXPECT_TRUE(same_bits(complex(1, 2) / 4.0, complex(0.25, 0.5)));
  // 10/3 and 10*(1/3) differ in the last bit; the reciprocal form is the one used.
  ASSERT_NE(10.0 / 3.0, 10.0 * (1.0 / 3.0));
  const complex q = complex(10, 7) / 3.0;
  EXPECT_EQ(q.re, 10.0 * (1.0 / 3.0));
  EXPECT_EQ(q.im, 7.0 * (1.0 / 3.0));
  // The in-place operator must round just as the binary one does.
  complex z(10, 7);
  z /= 3.0;
  EXPECT_TRUE(same_bits(z, q));
}

TEST(Complex, DivisionByComplexScalesByInverseNorm) {
  complex b(10, 7);
  // Multiplying by the conjugate of the divisor gives the numerator, and the norm is 3*3 + 0*0 =
  // 9.
  b /= complex(3, 0);  // (30, 21) times 1/9
  EXPECT_EQ(b.re, 30.0 * (1.0 / 9.0));
  EXPECT_EQ(b.im, 21.0 * (1.0 / 9.0));
  // Confirms that 30 is a value where the two roundings differ, so the checks above really
  // separate them.
  ASSERT_NE(30.0 / 9.0, 30.0 * (1.0 / 9.0));
  complex c(1, 2);
  // (1, 2) times the conjugate (0, -1) is (2, -1), and the norm is 1.
  c /= complex(0, 1);
  EXPECT_TRUE(same_bits(c, complex(2, -1)));
}

TEST(Complex, NegationAndConjugationFlipSignBits) {
  // Computing 0 - z would give +0.0 for the real part, so the sign bit itself has to flip.
  EXPECT_TRUE(same_bits(-complex(0.0, -0.0), complex(-0.0, 0.0)));
  EXPECT_TRUE(same_bits(-complex(1, -2), complex(-1, 2)));
  // same_bits treats all NaNs alike, so the sign bit is read directly.
  EXPECT_TRUE(std::signbit((-complex(nan, 0)).re));
  // Conjugating a real number yields an imaginary -0.0, which moves a negative real to the other
  // side of the sqrt and log cuts.
  EXPECT_TRUE(same_bits(conj(complex(1, 0)), complex(1, -0.0)));
  EXPECT_TRUE(same_bits(conj(complex(1, -0.0)), complex(1, 0.0)));
  EXPECT_TRUE(same_bits(conj(complex(-3, 2)), complex(-3, -2)));
  EXPECT_TRUE(std::signbit(conj(complex(0, nan)).im));
}

TEST(Complex, Comparison) {
  // Comparison follows the floating-point rules: the zeros are equal and NaN differs from itself,
  // unlike in same_bits.
  EXPECT_FALSE(complex(1, 0) != complex(1, -0.0));
  EXPECT_FALSE(complex(1, 0) != conj(complex(1, 0)));
  EXPECT_TRUE(complex(1, 2) != complex(1, 3));
  EXPECT_TRUE(complex(1, 2) != complex(0, 2));
  EXPECT_TRUE(complex(nan, 0) != complex(nan, 0));
  EXPECT_TRUE(complex(2, 3) == complex(2, 3));
}

TEST(Complex, MlaNormAbsExpi) {
  complex d(1, 1);
  // Adds the product to d: (1, 1) + (-5, 10) = (-4, 11).
  mla(d, complex(1, 2), complex(3, 4));
  EXPECT_TRUE(same_bits(d, complex(-4, 11)));
  // norm is the squared length, 9 + 16 = 25, while abs is the length itself.
  EXPECT_EQ(norm(complex(3, -4)), 25.0);
  EXPECT_EQ(abs(complex(-3, 4)), 5.0);
  EXPECT_EQ(abs(complex(0, -0.0)), 0.0);
  const double angle = 0.7;
  EXPECT_TRUE(same_bits(expi(angle), complex(std::cos(angle), std::sin(angle))));
  EXPECT_TRUE(same_bits(expi(0), complex(1, 0)));
}

TEST(Complex, ElementOperations) {
  const complex z(2, -3);
  EXPECT_EQ(real_part_of()(z), 2.0);
  EXPECT_EQ(imag_part_of()(z), -3.0);
  // The zero real part must become -0.0, so this also checks the sign bit.
  complex n(0.0, 5);
  negate_in_place()(n);
  EXPECT_TRUE(same_bits(n, complex(-0.0, -5)));
  complex c(4, 0.0);
  conj_in_place()(c);
  EXPECT_TRUE(same_bits(c, complex(4, -0.0)));
  // A second conjugation restores the +0.0, so the operation undoes itself exactly.
  conj_in_place()(c);
  EXPECT_TRUE(same_bits(c, complex(4, 0.0)));
}

// A named value with its bit-exact result. The square root and exponential tests pass arg to the
// function under test; PowerEdges stores an already computed result there.
struct ExactCase {
  const char* name;
  complex arg;
  complex want;
};

TEST(Complex, SquareRootBranches) {
  // On the negative real axis the sign of the imaginary zero picks the root: (-4, 0.0) gives 2i
  // and (-4, -0.0) gives -2i. On the positive axis that sign carries through to the result. A NaN
  // in either part makes both parts NaN.
  const ExactCase cases[] = {
      {"positive imaginary axis", {0, 2}, {1, 1}},
      {"negative imaginary axis", {0, -2}, {1, -1}},
      {"negative real, +0", {-4, 0.0}, {0, 2}},
      {"negative real, -0", {-4, -0.0}, {0, -2}},
      {"positive real, +0", {4, 0.0}, {2, 0.0}},
      {"positive real, -0", {4, -0.0}, {2, -0.0}},
      {"zero", {0.0, 0.0}, {0.0, 0.0}},
      {"zero, -0 imaginary", {0.0, -0.0}, {0.0, -0.0}},
      {"-0 real on imaginary axis", {-0.0, 8}, {2, 2}},
      {"NaN real", {nan, 0.0}, {nan, nan}},
      {"NaN imaginary", {0.0, nan}, {nan, nan}},
      {"NaN real, negative", {nan, -1}, {nan, nan}},
  };
  for (const ExactCase& c : cases) EXPECT_TRUE(same_bits(sqrt(c.arg), c.want)) << c.name;

  // The general branch, on either side of the cut.
  const complex above = sqrt(complex(-4, 1e-300));
  // The true real part is about 1e-300 / (2 * 2) = 2.5e-301, far below the rounding of 2. The
  // checks therefore ask only that it not be negative.
  const complex below = sqrt(complex(-4, -1e-300));
  EXPECT_NEAR(above.im, 2, 1e-15);
  EXPECT_NEAR(below.im, -2, 1e-15);
  EXPECT_GE(above.re, 0.0);
  EXPECT_GE(below.re, 0.0);
}

TEST(Complex, ExponentialAndLogarithmEdges) {
  // The stored pi is rounded, so cos(pi / 2) is a tiny nonzero number and the expected value is
  // computed, not written as 0.
  const ExactCase cases[] = {
      {"exp, zero real part", {0.0, pi / 2}, {std::cos(pi / 2), 1}},
      {"exp, -0 real part", {-0.0, pi / 2}, {std::cos(pi / 2), 1}},
      {"exp, real", {1, 0.0}, {std::exp(1.0), 0.0}},
      {"exp, zero", {0.0, 0.0}, {1, 0.0}},
      {"exp, zero, -0 imaginary", {0.0, -0.0}, {1, -0.0}},
  };
  for (const ExactCase& c : cases) EXPECT_TRUE(same_bits(exp(c.arg), c.want)) << c.name;

  // The imaginary part is the angle, and the sign of the zero chooses between pi and -pi.
  EXPECT_TRUE(same_bits(log(complex(-1, 0.0)), complex(0, pi)));
  EXPECT_TRUE(same_bits(log(complex(-1, -0.0)), complex(0, -pi)));
  EXPECT_TRUE(same_bits(log(complex(0.0, 0.0)), complex(-inf, 0.0)));
  EXPECT_TRUE(same_bits(log(complex(1, 0.0)), complex(0.0, 0.0)));
  EXPECT_TRUE(same_bits(log(complex(0.0, 1)), complex(0.0, pi / 2)));
  EXPECT_TRUE(close_to(log10(complex(100, 0.0)), 2.0, 1e-15));
  // The angle is divided by ln 10 as well: log10(-1000i) = 3 - i (pi / 2) / ln 10.
  EXPECT_TRUE(
      close_to(log10(complex(0.0, -1000)), std::complex<double>(3, -pi / 2 / std::numbers::ln10)));
}

TEST(Complex, SinhCosh) {
  // Both results return through references, sinh first and cosh second.
  double s, c;
  sinhcosh(s, c, 0.0);
  EXPECT_EQ(s, 0.0);
  EXPECT_EQ(c, 1.0);
  for (const double v : {0.3, -1.0, 2.5, -20.0, 300.0}) {
    sinhcosh(s, c, v);
    // The bound on both results scales with cosh. Near v = 0 this permits the absolute error left
    // by subtracting two close exponentials, and at v = 300 it grows with results near 1e130.
    EXPECT_NEAR(s, std::sinh(v), 1e-14 * std::cosh(v)) << v;
    EXPECT_NEAR(c, std::cosh(v), 1e-14 * std::cosh(v)) << v;
  }
}

// Arguments spread over the four quadrants and both axes, away from poles and from the
// cancellation near |z| = 1 of the logarithm.
const complex oracle_args[] = {
    {0.5, 0.25}, {-1.5, 0.75}, {2, -3},     {-0.3, -2.2},  {1e-3, 4}, {3, 1e-3},
    {10, 0.5},   {-7, 2},      {0.1, -0.1}, {0, 1.7},      {0, -0.4}, {2.5, 0},
    {-2.5, 0},   {-6, -0.01},  {1e3, 1e3},  {-4e-6, 3e-6}, {0.7, 30}, {-20, 1.1},
};

// Of oracle_args it drops (1e3, 1e3), (-4e-6, 3e-6) and (0.7, 30). The bound of 20 is inclusive,
// so (-20, 1.1) stays.
bool moderate(const complex& z) {
  return std::fabs(z.re) <= 20 && std::fabs(z.im) <= 20 && abs(z) > 1e-2;
}

TEST(Complex, ElementaryFunctionsAgainstStd) {
  struct Function {
    const char* name;
    complex (*mine)(const complex&);
    std::complex<double> (*reference)(const std::complex<double>&);
    // Only arguments with parts below 20 (exponential growth) and not near 0, where sinh
    // taken as (e - 1/e)/2 keeps only an absolute precision.
    bool moderate_args;
  };
  // The member's pointer type selects the right overload of each name. The references are lambdas
  // without captures, which convert to plain function pointers.
  const Function functions[] = {
      {"sqrt", &sqrt, [](const std::complex<double>& z) { return std::sqrt(z); }, false},
      {"exp", &exp, [](const std::complex<double>& z) { return std::exp(z); }, true},
      {"log", &log, [](const std::complex<double>& z) { return std::log(z); }, false},
      {"log10", &log10, [](const std::complex<double>& z) { return std::log10(z); }, false},
      {"sin", &sin, [](const std::complex<double>& z) { return std::sin(z); }, true},
      {"cos", &cos, [](const std::complex<double>& z) { return std::cos(z); }, true},
      {"tan", &tan, [](const std::complex<double>& z) { return std::tan(z); }, true},
      {"sinh", &sinh, [](const std::complex<double>& z) { return std::sinh(z); }, true},
      {"cosh", &cosh, [](const std::complex<double>& z) { return std::cosh(z); }, true},
      {"tanh", &tanh, [](const std::complex<double>& z) { return std::tanh(z); }, true},
  };
  for (const Function& f : functions) {
    for (const complex& z : oracle_args) {
      // Functions without the flag, sqrt, log and log10, run on the whole list, including the very
      // small and very large arguments.
      if (f.moderate_args && !moderate(z)) continue;
      EXPECT_TRUE(close_to(f.mine(z), f.reference(to_std(z))))
          << f.name << " (" << z.re << ',' << z.im << ')';
    }
  }
}

TEST(Complex, IdentitiesOfElementaryFunctions) {
  for (const complex& z : oracle_args) {
    const complex root = sqrt(z);
    // Squaring alone would also accept the negated root; the sign check on the real part settles
    // which one is returned.
    EXPECT_TRUE(close_to(root * root, to_std(z))) << z.re << ',' << z.im;
    EXPECT_GE(root.re, 0.0) << z.re << ',' << z.im;
    // The reverse order would not give back every argument: for (0.7, 30) the imaginary part lies
    // beyond pi, and the logarithm returns an angle within -pi to pi.
    EXPECT_TRUE(close_to(exp(log(z)), to_std(z), 1e-13)) << z.re << ',' << z.im;
  }
}

TEST(Complex, PowersAgainstStd) {
  const double real_powers[] = {0.5, 2.5, -1.3, 3.0};
  const std::complex<double> complex_powers[] = {{0.5, 0.5}, {2, 0}, {-1, 2.5}, {0, 1}};
  const int int_powers[] = {-3, -1, 0, 1, 2, 5};
  // The size_t type selects a separate overload from int, and this list has no negative exponents.
  // Zero is left to PowerEdges.
  const size_t unsigned_powers[] = {1, 2, 3, 7, 10, 13};
  for (const complex& z : oracle_args) {
    // Skipping the extreme arguments also keeps zero out, so the negative exponents have finite
    // results.
    if (!moderate(z)) continue;
    const std::complex<double> s = to_std(z);
    for (const double p : real_powers)
      EXPECT_TRUE(close_to(pow(z, p), std::pow(s, p), 1e-13)) << z.re << ',' << z.im << " ^ " << p;
    for (const std::complex<double>& w : complex_powers)
      EXPECT_TRUE(close_to(pow(z, complex(w.real(), w.imag())), std::pow(s, w), 1e-13))
          << z.re << ',' << z.im << " ^ " << w;
    for (const int n : int_powers)
      EXPECT_TRUE(close_to(pow(z, n), std::pow(s, n), 1e-13)) << z.re << ',' << z.im << " ^ " << n;
    for (const size_t n : unsigned_powers)
      EXPECT_TRUE(close_to(pow(z, n), std::pow(s, static_cast<int>(n)), 1e-13))
          << z.re << ',' << z.im << " ^ unsigned " << n;
  }
  // Real bases with complex exponents, including negative bases, whose logarithm has the imaginary
  // part pi.
  for (const double b : {2.5, 0.7, -1.5, -8.0}) {
    for (const std::complex<double>& w : complex_powers)
      EXPECT_TRUE(close_to(pow(b, complex(w.real(), w.imag())), std::pow(b, w), 1e-13))
          << b << " ^ " << w;
  }
}

TEST(Complex, PowerEdges) {
  // A size_t exponent of zero gives exactly (1, 0.0) whatever the base, even for zero, infinity or
  // NaN.
  const complex unsigned_zero_bases[] = {{0, 0}, {3, -4}, {nan, 1}, {inf, 0}, {-0.0, -0.0}};
  for (const complex& z : unsigned_zero_bases)
    EXPECT_TRUE(same_bits(pow(z, size_t(0)), complex(1, 0.0))) << z.re << ',' << z.im;

  // The powers are evaluated while the table is built, so arg already holds the result. For (4,
  // -0.0) to the power -1 the expected imaginary part is +0.0: the sign of the input zero isn't
  // kept.
  const ExactCase cases[] = {
      {"i squared", pow(complex(0, 1), size_t(2)), {-1, 0.0}},
      {"(1+i) cubed", pow(complex(1, 1), size_t(3)), {-2, 2}},
      {"real base, int power", pow(complex(4, 0), 2), {16, 0.0}},
      {"real base, negative int power", pow(complex(4, -0.0), -1), {0.25, 0.0}},
      {"zero base, int power", pow(complex(0, 0), 3), {0, 0}},
      {"real base, real complex power", pow(2.0, complex(3, 0)), {8, 0}},
      {"zero real base, complex power", pow(0.0, complex(2, 1)), {0, 0}},
      {"zero base, complex power", pow(complex(0, 0), complex(2, 0)), {0, 0}},
      {"zero base, complex power with imaginary part", pow(complex(0, 0), complex(0.5, 3)), {0, 0}},
      {"zero base, real power", pow(complex(0, 0), 2.5), {0, 0}},
  };
  for (const ExactCase& c : cases) EXPECT_TRUE(same_bits(c.arg, c.want)) << c.name;

  // A negative real base goes through the logarithm: the principal root.
  EXPECT_TRUE(close_to(pow(complex(-8, 0), 1.0 / 3), std::complex<double>(1, std::sqrt(3.0))));
  // The principal cube root of -8 has angle pi / 3 and length 2, so it is (1, 1.732...), not the
  // real root -2.
  EXPECT_TRUE(close_to(pow(-8.0, complex(1.0 / 3, 0)), std::complex<double>(1, std::sqrt(3.0))));
  // The route through the logarithm can leave a small imaginary remainder, so this square is
  // compared with a tolerance, unlike that of (4, 0) above.
  EXPECT_TRUE(close_to(pow(complex(-2, 0), 2), 4.0));
}

// One input text with the expected outcome. rest is compared only when the read succeeds.
struct ReadCase {
  const char* name;
  const char* text;
  bool ok;
  complex want;
  const char* rest;  // what a following string read finds
};

TEST(Complex, StreamInput) {
  // No case contains this value, so finding it after a failed read shows that the target was left
  // alone, even where the first number had already parsed, as in "(1,2;".
  const complex untouched(9, -9);
  const ReadCase cases[] = {
      {"pair", "(1.5,-2)", true, {1.5, -2}, ""},
      {"one number in brackets", "(3)", true, {3, 0.0}, ""},
      {"bare number", "7", true, {7, 0.0}, ""},
      {"bare number then text", "  -2.5e1x", true, {-25, 0.0}, "x"},
      {"blanks everywhere", " \t( 2 , 5 ) tail", true, {2, 5}, "tail"},
      {"negative zero imaginary", "(1,-0)", true, {1, -0.0}, ""},
      {"semicolon", "(1;2)", false, untouched, ""},
      {"bad closing", "(1,2;", false, untouched, ""},
      {"unclosed pair", "(1,2", false, untouched, ""},
      {"unclosed number", "(1", false, untouched, ""},
      {"no number in brackets", "(x)", false, untouched, ""},
      {"no number", "abc", false, untouched, ""},
      {"empty", "", false, untouched, ""},
      {"blanks only", "   ", false, untouched, ""},
  };
  for (const ReadCase& c : cases) {
    std::istringstream in(c.text);
    complex z = untouched;
    in >> z;
    // Tests fail rather than the end-of-file state, because reading "7" may reach the end of the
    // text and still succeed.
    EXPECT_EQ(!in.fail(), c.ok) << c.name;
    EXPECT_TRUE(same_bits(z, c.want)) << c.name;
    // A failed stream refuses further reads, so what remains can be checked only after success.
    if (c.ok) {
      std::string rest;
      in >> rest;
      // When nothing is left, the string read fails and rest stays empty, which matches the ""
      // entries.
      EXPECT_EQ(rest, c.rest) << c.name;
    }
  }
}

TEST(Complex, StreamInputSequence) {
  // Mixes all three forms in one stream: each read must consume its own closing bracket and stop
  // there, or the next number would be misread.
  std::istringstream in("(1,2) 3 (4)");
  complex a, b, c;
  in >> a >> b >> c;
  ASSERT_FALSE(in.fail());
  EXPECT_TRUE(same_bits(a, complex(1, 2)));
  EXPECT_TRUE(same_bits(b, complex(3, 0.0)));
  EXPECT_TRUE(same_bits(c, complex(4, 0.0)));
}

}  // namespace complex_test
}  // namespace korvex

// Operator matrices of one spin of any multiplicity.
#include "korvex/NMR/spinop"

#include <cctype>
#include <cmath>

#include "korvex/Exceptions"

namespace korvex {

namespace {

// Takes the elements row by row.
Matrix<complex> two_by_two(complex a00, complex a01, complex a10, complex a11) {
  Matrix<complex> m(2, 2);
  m(0, 0) = a00;
  m(0, 1) = a01;
  m(1, 0) = a10;
  m(1, 1) = a11;
  return m;
}

// Index 0 is alpha (m = +1/2) and index 1 is beta, so plus has its element at (0, 1), taking beta
// to alpha.
struct spinhalf_table {
  Matrix<complex> i, a, b, x, y, z, plus, minus;
  spinhalf_table()
      : i(two_by_two(1.0, 0.0, 0.0, 1.0)),
        a(two_by_two(1.0, 0.0, 0.0, 0.0)),
        b(two_by_two(0.0, 0.0, 0.0, 1.0)),
        x(two_by_two(0.0, 0.5, 0.5, 0.0)),
        y(two_by_two(0.0, complex(0.0, -0.5), complex(0.0, 0.5), 0.0)),
        z(two_by_two(0.5, 0.0, 0.0, -0.5)),
        plus(two_by_two(0.0, 1.0, 0.0, 0.0)),
        minus(two_by_two(0.0, 0.0, 1.0, 0.0)) {}
};

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Upper-case letters work too; the cast is needed because tolower is undefined for
// negative char values.
const Matrix<complex>& spinhalfop(char letter) {
  static const spinhalf_table table;
  switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'i':
      return table.i;
    case 'a':
      return table.a;
    case 'b':
      return table.b;
    case 'x':
      return table.x;
    case 'y':
      return table.y;
    case 'z':
      return table.z;
    case '+':
    case 'c':
      return table.plus;
    case '-':
      return table.minus;
  }
  throw InvalidParameter("spinhalfop: invalid operator type");
}

// Builds the matrix with m falling from S in row 0 to -S in the last row. With central set the
// result is 2x2 whatever d is, since only the m = +1/2 and -1/2 levels are kept.
void spinop(Matrix<complex>& dest, int d, char letter, bool central, double scale) {
  if (central && d % 2)
    throw InvalidParameter(
        "spinop: central transition restriction only valid for half-integer nuclei");
  if (central || d == 2) {
    dest = spinhalfop(letter);
    if (scale != 1.0) dest *= scale;
    return;
  }
  // 'a' and 'b' exist only for two levels, which the branch above has dealt with. From here on
  // letters must be lower case.
  if (letter == 'a' || letter == 'b' || d <= 0) throw InvalidParameter("spinop");
  const double S = (d - 1) / 2.0;
  const double SS = S * (S + 1.0);
  // sqrt(S(S+1) - m(m+1)) of the element (k, k+1), m = S - 1 - k.
  auto ladder = [S, SS](int k) {
    const double m = S - 1.0 - k;
    return std::sqrt(SS - m * (m + 1.0));
  };
  // Letters are checked before dest.create, so a refused one leaves dest unchanged.
  if (letter != 'i') {
    if (d == 1) throw Failed("Only operator for spin=0 is 'i'");
    switch (letter) {
      case '+':
      case '-':
      case 'x':
      case 'y':
      case 'z':
        break;
      case 'c':
        if (d % 2) throw Failed("'c' only valid for half-integer nuclei");
        break;
      default:
        throw InvalidParameter("spinop: invalid operator");
    }
  }
  dest.create(d, d, complex(0.0));
  switch (letter) {
    case 'i':
      for (int k = 0; k < d; k++) dest(k, k) = scale;
      break;
    case '+':
      for (int k = 0; k + 1 < d; k++) dest(k, k + 1) = scale * ladder(k);
      break;
    case '-':
      for (int k = 0; k + 1 < d; k++) dest(k + 1, k) = scale * ladder(k);
      break;
    case 'x':
      for (int k = 0; k + 1 < d; k++) dest(k, k + 1) = dest(k + 1, k) = 0.5 * scale * ladder(k);
      break;
    case 'y':
      for (int k = 0; k + 1 < d; k++) {
        const double v = 0.5 * scale * ladder(k);
        dest(k + 1, k) = complex(0.0, v);
        dest(k, k + 1) = complex(0.0, -v);
      }
      break;
    case 'z':
      for (int k = 0; k < d; k++) dest(k, k) = scale * (S - k);
      break;
    case 'c':
      // The raising element between m = -1/2 and +1/2 alone, where m(m+1) is -1/4. The root equals
      // S + 1/2: for d = 4 it puts 2 at (1, 2), the same value as ladder(1).
      dest(d / 2 - 1, d / 2) = scale * std::sqrt(SS + 0.25);
      break;
  }
}

Matrix<complex> spinop(int d, char letter, bool central, double scale) {
  Matrix<complex> dest;
  spinop(dest, d, letter, central, scale);
  return dest;
}

// Diagonal of Iz as a list, in the order used by spinop. Unlike spinop it accepts d = 1, which
// gives a single 0, and d = 0, which gives an empty list.
void zspinop(List<double>& dest, int d, bool central, double scale) {
  if (d < 0) throw InvalidParameter("zspinop");
  if (central && d % 2)
    throw InvalidParameter(
        "zspinop: central transition restriction only valid for half-integer nuclei");
  if (central || d == 2) {
    dest.create(2);
    dest[0] = scale / 2;
    dest[1] = -scale / 2;
    return;
  }
  const double S = (d - 1) / 2.0;
  dest.create(d);
  for (int k = 0; k < d; k++) dest[static_cast<std::size_t>(k)] = scale * (S - k);
}

List<double> zspinop(int d, bool central, double scale) {
  List<double> dest;
  zspinop(dest, d, central, scale);
  return dest;
}

// The only non-zero element is (r, s), so the operator takes level s to level r; r equal to s
// gives a projector on one level.
void single_transition(Matrix<complex>& dest, std::size_t d, std::size_t r, std::size_t s,
                       double scale) {
  if (r >= d) throw BadIndex("create single transition operator", static_cast<long>(r), d);
  if (s >= d) throw BadIndex("create single transition operator", static_cast<long>(s), d);
  dest.create(static_cast<long>(d), static_cast<long>(d), complex(0.0));
  dest(r, s) = scale;
}

void single_transition(List<double>& dest, std::size_t d, std::size_t r, double scale) {
  if (r >= d) throw BadIndex("create single transition operator", static_cast<long>(r), d);
  dest.create(static_cast<long>(d), 0.0);
  dest[r] = scale;
}

// Names the two-level operator whose only element is (r, s), matching the matrices of spinhalfop:
// (0, 1) is '+' and (1, 0) is '-'.
char squeezeST(std::size_t r, std::size_t s) {
  if (r < 2 && s < 2) {
    static const char letters[2][2] = {{'a', '+'}, {'-', 'b'}};
    return letters[r][s];
  }
  throw InvalidParameter("squeezeST: invalid spin-1/2 single transition operator");
}

}  // namespace korvex

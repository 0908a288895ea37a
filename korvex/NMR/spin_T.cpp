// Spherical tensor spin operators of one spin and of spin pairs.
#include "korvex/NMR/spin_T"

#include <iterator>

#include "korvex/Exceptions"
#include "korvex/detail/angles.h"

namespace korvex {

namespace {

using detail::inv_sqrt2;
constexpr double inv_sqrt3 = 0.5773502691896257;
constexpr double inv_2sqrt2 = 0.3535533905932738;
constexpr double sqrt2_3 = 0.816496580927726;
constexpr double inv_sqrt6 = 0.408248290463863;

// One product of the sum: a acts on the first spin of the pair and b on the second.
struct pair_term {
  double coefficient;
  char a, b;
};

}  // namespace

// dest starts undefined and the single mla_I call gives it its size and value. The components +1
// and -1 carry opposite signs, -1/sqrt(2) and +1/sqrt(2); any other m throws.
Matrix<complex> T1(const basespin_system& sys, std::size_t i, int m) {
  Matrix<complex> dest;
  switch (m) {
    case 0:
      sys.mla_I(dest, i, 'z', 1.0);
      break;
    case 1:
      sys.mla_I(dest, i, '+', -inv_sqrt2);
      break;
    case -1:
      sys.mla_I(dest, i, '-', inv_sqrt2);
      break;
    default:
      throw BadIndex("T1");
  }
  return dest;
}

// Selects the table of products for (l, m), then sums them. A rank outside 0 to 2 throws BadRank,
// and an m outside -l to l throws BadIndex, both before any operator is built.
Matrix<complex> T2(const basespin_system& sys, std::size_t i, std::size_t j, int l, int m) {
  static const pair_term t00[] = {
      {-inv_sqrt3, 'z', 'z'}, {-inv_sqrt3, 'x', 'x'}, {-inv_sqrt3, 'y', 'y'}};
  static const pair_term t10[] = {{-inv_2sqrt2, '+', '-'}, {inv_2sqrt2, '-', '+'}};
  static const pair_term t1p1[] = {{-0.5, '+', 'z'}, {0.5, 'z', '+'}};
  static const pair_term t1m1[] = {{-0.5, '-', 'z'}, {0.5, 'z', '-'}};
  // This equals (3 zz - (xx + yy + zz)) / sqrt(6): the zz coefficient is 2 / sqrt(6) = 0.8165 and
  // the other two are -0.4082.
  static const pair_term t20[] = {
      {sqrt2_3, 'z', 'z'}, {-inv_sqrt6, 'x', 'x'}, {-inv_sqrt6, 'y', 'y'}};
  static const pair_term t2p1[] = {{-0.5, '+', 'z'}, {-0.5, 'z', '+'}};
  static const pair_term t2m1[] = {{0.5, '-', 'z'}, {0.5, 'z', '-'}};
  static const pair_term t2p2[] = {{0.5, '+', '+'}};
  static const pair_term t2m2[] = {{0.5, '-', '-'}};

  const pair_term* terms = nullptr;
  std::size_t count = 0;
  // The table is taken by reference to an array, so std::size still sees its length; a plain
  // pointer would have lost it. The tables differ in length, from one to three terms.
  auto use = [&terms, &count](const auto& table) {
    terms = table;
    count = std::size(table);
  };
  switch (l) {
    case 0:
      if (m != 0) throw BadIndex("T2");
      use(t00);
      break;
    case 1:
      if (m == 0)
        use(t10);
      else if (m == 1)
        use(t1p1);
      else if (m == -1)
        use(t1m1);
      else
        throw BadIndex("T2");
      break;
    case 2:
      switch (m) {
        case 0:
          use(t20);
          break;
        case 1:
          use(t2p1);
          break;
        case -1:
          use(t2m1);
          break;
        case 2:
          use(t2p2);
          break;
        case -2:
          use(t2m2);
          break;
        default:
          throw BadIndex("T2");
      }
      break;
    default:
      throw BadRank("T2");
  }
  Matrix<complex> dest;
  // The first term defines dest and the later ones add to it.
  for (std::size_t k = 0; k < count; k++)
    sys.mla_I(dest, i, terms[k].a, j, terms[k].b, terms[k].coefficient);
  return dest;
}

Matrix<complex> spin_Iz(const basespin_system& sys, std::size_t i) {
  Matrix<complex> dest;
  sys.mla_I(dest, i, 'z', 1.0);
  return dest;
}

}  // namespace korvex

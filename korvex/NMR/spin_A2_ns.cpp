/*
 * Fills A with one real matrix per component of a two-spin operator, slice 0 being the lowest:
 * three slices for flag 1, five for flag 2.
 */
#include "korvex/NMR/spin_A2_ns"

#include "korvex/Exceptions"
#include "korvex/NMR/spin_T"

namespace korvex {

namespace {

constexpr double sqrt3_2 = 1.224744871391589;
constexpr double sqrt6 = 2.449489742783178;

// Slice q of A = the real part of op.
void store(MultiMatrix<double, 3>& A, std::size_t q, const Matrix<complex>& op) {
  const std::size_t nn = A.dimension(1) * A.dimension(2);
  double* to = A.vector() + q * nn;
  for (std::size_t k = 0; k < nn; k++) to[k] = op.vector()[k].re;
}

}  // namespace

void spin_A2_ns(MultiMatrix<double, 3>& A, const basespin_system& sys, std::size_t i,
                std::size_t j, int flag) {
  if (flag != 1 && flag != 2) throw InvalidParameter("spin_A2_ns: nonsecular flag");
  const std::size_t N = sys.size(), R = sys.cols();
  Matrix<complex> op;
  if (flag == 1) {
    A.create(std::size_t(3), N, R);
    const char letters[3] = {'-', 'z', '+'};
    // These are the T2 coefficients of rank 2 times sqrt6, keeping only terms with 'z' on spin j:
    // 0.5 * sqrt6 = 1.2247 for '-', and sqrt2_3 * sqrt6 = 2 for 'z'.
    const double scales[3] = {sqrt3_2, 2.0, -sqrt3_2};
    for (std::size_t q = 0; q < 3; q++) {
      // mla_I adds to op, so each component must start from zero.
      op.create(long(N), long(R), complex(0.0));
      sys.mla_I(op, i, letters[q], j, 'z', scales[q]);
      store(A, q, op);
    }
    return;
  }
  A.create(std::size_t(5), N, R);
  for (int m = -2; m <= 2; m++) {
    op = T2(sys, i, j, 2, m);
    op *= sqrt6;
    store(A, std::size_t(m + 2), op);
  }
}

}  // namespace korvex

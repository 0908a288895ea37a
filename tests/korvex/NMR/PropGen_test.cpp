/*
 * Exercises two small propagator classes through references to their base classes, so the calls go
 * through the virtual interface. The diagonal generator encodes its time step and element index in
 * its result, and the handle its two block indices, which lets each check show that arguments
 * arrive in the right order.
 */
#include "korvex/NMR/PropGen"

#include <gtest/gtest.h>

#include <memory>

namespace propgen_test {

using namespace korvex;

// Implements only the in-place forms, and the value forms from them.
class Phases : public DiagPropGen_t {
 public:
  using DiagPropGen_t::operator();
  void operator()(List<complex>& U, double t1, double t2) override {
    U.create(3);
    for (std::size_t k = 0; k < 3; k++) U(k) = complex(t2 - t1, double(k));
  }
  // Forwards to the in-place form, so both forms give the same factors.
  List<complex> operator()(double t1, double t2) override {
    List<complex> U;
    (*this)(U, t1, t2);
    return U;
  }
  Phases* clone() const override { return new Phases(*this); }
  std::size_t size() const override { return 3; }
};

class Handle : public MinimalPropagator {
 public:
  Handle() : MinimalPropagator(2.5e-4) {}
  void operator()(Matrix<complex>& U, std::size_t mz, std::size_t eig, double, double) override {
    U.create(1, 1, complex(double(mz), double(eig)));
  }
};

TEST(PropGen, ValueFormsAndHandles) {
  Phases G;
  DiagPropGen_t& generator = G;
  const List<complex> u = generator(1.0, 3.0);
  ASSERT_EQ(u.size(), generator.size());
  // Element 2 over times 1 to 3 is (3 - 1, 2).
  EXPECT_EQ(u(2), complex(2.0, 2.0));
  const std::unique_ptr<DiagPropGen_t> copy(generator.clone());
  EXPECT_EQ((*copy)(0.0, 1.0)(1), complex(1.0, 1.0));

  Handle h;
  MinimalPropagator& handle = h;
  EXPECT_EQ(handle.period(), 2.5e-4);
  Matrix<complex> U;
  handle(U, 3, 1, 0.0, 1e-6);
  EXPECT_EQ(U(0, 0), complex(3.0, 1.0));
}

}  // namespace propgen_test

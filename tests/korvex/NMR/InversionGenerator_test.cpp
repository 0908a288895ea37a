// Ideal 180-degree pulses as permutations of basis states, against the explicit
// U rho U^dagger of the analytic spin-1/2 inversion propagator.
#include "korvex/NMR/InversionGenerator"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/operator_spec"
#include "korvex/NMR/spin_system"

namespace korvex {
namespace InversionGenerator_test {

constexpr double pi = 3.14159265358979323846;

// Every spin starts as the first label and is then overwritten in order, so labels must not be
// empty: front() has no defined result on an empty vector.
spin_system make_system(const std::vector<const char*>& labels) {
  spin_system sys(labels.size(), spin(labels.front()));
  std::size_t k = 0;
  for (const char* label : labels) sys.nucleus(k++, spin(label));
  return sys;
}

// Plain dense product, kept independent of the class under test. The result must start at zero
// because the inner loop accumulates, and a.cols() must equal b.rows().
Matrix<complex> product(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> d(static_cast<long>(a.rows()), static_cast<long>(b.cols()), complex(0.0));
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t k = 0; k < a.cols(); k++)
      for (std::size_t j = 0; j < b.cols(); j++) d(i, j) += a(i, k) * b(k, j);
  return d;
}

Matrix<complex> dagger(const Matrix<complex>& a) {
  Matrix<complex> d(static_cast<long>(a.cols()), static_cast<long>(a.rows()));
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) d(j, i) = conj(a(i, j));
  return d;
}

// Largest modulus of an element of a - b. norm() is the squared modulus, hence the root. The loops
// follow the shape of a, so b must have the same shape.
double max_difference(const Matrix<complex>& a, const Matrix<complex>& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) m = std::max(m, std::sqrt(norm(a(i, j) - b(i, j))));
  return m;
}

// exp(-i pi (Ix cos phase + Iy sin phase)) of every spin of the nucleus: for a spin-1/2,
// -2i (Ix cos phase + Iy sin phase), and these commute between spins.
Matrix<complex> inversion(const SpinOpGenerator& gen, const basespin_system& sys,
                          std::size_t nucleus, double phase) {
  const long n = static_cast<long>(gen.nstates());
  Matrix<complex> U(n, n, complex(0.0));
  for (long i = 0; i < n; i++) U(i, i) = complex(1.0);
  for (std::size_t s = 0; s < sys.nspins(); s++) {
    // Spins of other nuclei are skipped, which leaves the identity on them: the pulse acts on the
    // chosen nucleus alone.
    if (sys(s).nucleus() != nucleus) continue;
    Matrix<complex> R(n, n, complex(0.0));
    // mla adds a scaled operator into R, so R starts at zero. The scales here are real and the
    // factor i comes in the loop below: at phase 0 an Ix element of 1/2 becomes -1 and then -i.
    gen.mla(R, operator_spec(s, 'x'), -2.0 * std::cos(phase));
    gen.mla(R, operator_spec(s, 'y'), -2.0 * std::sin(phase));
    for (long i = 0; i < n; i++)
      for (long j = 0; j < n; j++) R(i, j) = complex(0.0, 1.0) * R(i, j);
    U = product(R, U);
  }
  return U;
}

// Every stored element replaced by a fixed pseudo-random complex value.
void scramble(BlockedOperator& op, unsigned seed) {
  BlockedMatrix<complex>& m = op.matrix();
  // A matrix without blocks has no elements to overwrite.
  if (!m.size()) return;
  BaseList<complex> all = m.row();
  unsigned x = seed;
  auto next = [&x] {
    // Unsigned arithmetic wraps, so a seed gives the same sequence on each run. Bits 8 to 23 are
    // scaled to [-0.5, 0.5): from x = 0 the next x is 12345, the bits give 48, and the value is
    // about -0.4993.
    x = x * 1103515245u + 12345u;
    return static_cast<double>((x >> 8) & 0xffff) / 65536.0 - 0.5;
  };
  for (std::size_t i = 0; i < all.size(); i++) all(i) = complex(next(), next());
}

struct System {
  const char* name;
  std::vector<const char*> labels;
  std::vector<const char*> blocking;
  bool warns;  // the pulsed nucleus (1H) is not blocking
};

// Tests pick entries by position (0, 1 and 3) as well as looping over all of them, so a new system
// belongs at the end.
const System systems[] = {
    {"spin-1/2", {"1H"}, {"1H"}, false},
    {"1H-13C blocked by both", {"1H", "13C"}, {"1H", "13C"}, false},
    {"1H-13C blocked by 13C", {"1H", "13C"}, {"13C"}, true},
    {"three 1H blocked", {"1H", "1H", "1H"}, {"1H"}, false},
    {"three 1H unblocked", {"1H", "1H", "1H"}, {}, true},
};

// Owns a spin system, its blocking nuclei and the generator built from both. Members are
// initialised in the order of declaration, so gen has to stay last.
struct Rig {
  spin_system sys;
  List<std::size_t> blocking;
  SpinOpGenerator gen;
  explicit Rig(const System& s, int flags = 0)
      : sys(make_system(s.labels)),
        blocking(codes(s.blocking)),
        gen(sys, CrystalStructure(), blocking, flags) {}
  static List<std::size_t> codes(const std::vector<const char*>& labels) {
    List<std::size_t> l;
    for (const char* label : labels) l.push_back(labeltonuc(label));
    return l;
  }
};

// For each system, operator and phase, the blocked result is expanded to a dense matrix and
// compared with U rho U^dagger. Scrambled elements make a misplaced or wrongly phased element show
// up, where the regular values of a plain spin operator could hide it.
TEST(InversionGenerator, ApplyEqualsExplicitInversion) {
  const std::size_t H = labeltonuc("1H"), C = labeltonuc("13C");
  const double phases[] = {0.0, 90.0, 180.0, 270.0, 33.0};
  for (const System& s : systems) {
    Rig rig(s);
    // The counter is read before construction, since the warning object is shared by all the
    // systems and only an increase belongs to this one.
    const std::size_t before = pulse180_blocking_warning.count();
    ::testing::internal::CaptureStderr();
    InversionGenerator inv(rig.gen, rig.sys, CrystalStructure(), H);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(pulse180_blocking_warning.count() > before, s.warns) << s.name;
    if (s.warns && pulse180_blocking_warning.count() > before) {
      EXPECT_NE(err.find("Nucleus subject to pulse180 not in blocking specification: 1H"),
                std::string::npos)
          << s.name << ": " << err;
    }
    ASSERT_EQ(inv.nstates(), rig.gen.nstates());

    std::vector<operator_spec> specs = {operator_spec::nucleus_wide(H, 'z'),
                                        operator_spec::nucleus_wide(H, '+'),
                                        operator_spec::nucleus_wide(H, '-'),
                                        operator_spec::nucleus_wide(H, 'x'),
                                        operator_spec::nucleus_wide(H, 'y')};
    // Operators on 13C, which the 1H pulse does not address, cover blocks whose coherence belongs
    // to the other nucleus. The second one names spin 1 alone.
    if (s.labels.size() > 1 && std::string(s.labels[1]) == "13C") {
      specs.push_back(operator_spec::nucleus_wide(C, '+'));
      specs.push_back(operator_spec(1, 'x'));
    }
    unsigned seed = 7;
    for (const operator_spec& spec : specs) {
      BlockedOperator rho(rig.gen, spec);
      scramble(rho, seed++);
      // Expanded after scrambling, so the dense reference holds the same values that apply()
      // receives.
      Matrix<complex> full_rho;
      rho.full(full_rho);
      for (double p : phases) {
        const Matrix<complex> U = inversion(rig.gen, rig.sys, H, p * pi / 180.0);
        const Matrix<complex> expected = product(product(U, full_rho), dagger(U));
        BlockedOperator out;
        inv.apply(out, rho, p * pi / 180.0);
        Matrix<complex> got;
        out.full(got);
        EXPECT_LT(max_difference(got, expected), 1e-12)
            << s.name << ", " << spec << ", phase " << p;
        EXPECT_EQ(out.pattern().hermitian, rho.pattern().hermitian) << s.name << ", " << spec;
      }
    }
  }
}

// With one spin the pulse swaps the two states: state 0 goes to 1 and state 1 to 0, each with the
// factor -i.
TEST(InversionGenerator, SpinHalfTable) {
  Rig rig(systems[0]);
  InversionGenerator inv(rig.gen, rig.sys, CrystalStructure(), labeltonuc("1H"));
  ASSERT_EQ(inv.table().size(), 2u);
  EXPECT_EQ(inv.table()(0).target, 1u);
  EXPECT_EQ(inv.table()(1).target, 0u);
  // -2i Ix: both factors exactly -i once cleaned.
  for (std::size_t s = 0; s < 2; s++) {
    EXPECT_EQ(real(inv.table()(s).factor), 0.0) << s;
    EXPECT_NEAR(imag(inv.table()(s).factor), -1.0, 1e-15) << s;
  }
}

TEST(InversionGenerator, PhasedFactorsStayRealOrImaginary) {
  const std::size_t H = labeltonuc("1H");
  Rig rig(systems[3]);
  ::testing::internal::CaptureStdout();
  SpinOpGenerator loud(rig.sys, CrystalStructure(), rig.blocking, 0, 1);
  InversionGenerator inv(loud, rig.sys, CrystalStructure(), H);
  ::testing::internal::GetCapturedStdout();
  BlockedOperator rho(loud, operator_spec::nucleus_wide(H, 'z'));
  for (double p : {90.0, 180.0, 270.0, 33.0}) {
    BlockedOperator out;
    ::testing::internal::CaptureStdout();
    inv.apply(out, rho, p * pi / 180.0);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start of the string, so this is a prefix test.
    EXPECT_EQ(printed.rfind("Phase-adjusted inversion matrix: R", 0), 0u) << printed;
    const List<InversionGenerator::entry>& table = inv.phased_table();
    // Three spin-1/2 nuclei have 2 * 2 * 2 = 8 states, with one table entry for each.
    ASSERT_EQ(table.size(), 8u);
    for (std::size_t s = 0; s < table.size(); s++) {
      const complex f = table(s).factor;
      EXPECT_NEAR(norm(f), 1.0, 1e-14) << p << ", state " << s;
      // At multiples of 90 degrees each factor lies on an axis, and the comparison with 0.0 is
      // exact, so rounding residue such as cos(pi / 2) of about 6e-17 must have been removed. At
      // 33 degrees both parts are nonzero.
      if (p != 33.0) {
        EXPECT_TRUE(real(f) == 0.0 || imag(f) == 0.0) << p << ", " << f;
      }
    }
  }
}

TEST(InversionGenerator, CoherenceIsInvertedOnlyForTheNucleusPattern) {
  const std::size_t H = labeltonuc("1H");
  Rig rig(systems[3]);
  ::testing::internal::CaptureStdout();
  SpinOpGenerator loud(rig.sys, CrystalStructure(), rig.blocking, 0, 2);
  InversionGenerator inv(loud, rig.sys, CrystalStructure(), H);
  ::testing::internal::GetCapturedStdout();
  struct Case {
    char op;
    int coherence;
    const char* printed;
  };
  // The '+' and '-' patterns swap their coherence, +1 to -1 and back. 'x' keeps its pattern with
  // coherence 1 and 'z' stays at 0, so neither needs a new block structure.
  const Case cases[] = {{'+', -1, "Need to invert block structure: Yes\n"},
                        {'-', 1, "Need to invert block structure: Yes\n"},
                        {'x', 1, "Need to invert block structure: No\n"},
                        {'z', 0, "Need to invert block structure: No\n"}};
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    BlockedOperator rho(loud, operator_spec::nucleus_wide(H, c.op));
    ::testing::internal::GetCapturedStderr();
    BlockedOperator out;
    inv.apply(out, rho, 0.0);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(c.printed), std::string::npos) << c.op;
    EXPECT_EQ(out.pattern().coherence, c.coherence) << c.op;
  }
}

TEST(InversionGenerator, EmptySubBlockGivesZeros) {
  const std::size_t H = labeltonuc("1H");
  Rig rig(systems[3]);
  InversionGenerator inv(rig.gen, rig.sys, CrystalStructure(), H);
  BlockedOperator rho(rig.gen, operator_spec::nucleus_wide(H, '+'));
  scramble(rho, 3);
  // Block 1 left without storage: an empty, that is zero, block.
  const BlockedMatrix<complex>& m = rho.matrix();
  ASSERT_GE(m.size(), 2u);
  List<std::size_t> rows, cols;
  for (std::size_t b = 0; b < m.size(); b++) {
    // Zero rows and columns give block 1 no storage, while the other blocks keep their shapes and
    // their positions in the list.
    rows.push_back(b == 1 ? 0 : m(b).rows());
    cols.push_back(b == 1 ? 0 : m(b).cols());
  }
  BlockedMatrix<complex> holed(rows, cols);
  for (std::size_t b = 0; b < m.size(); b++)
    if (b != 1) holed(b) = m(b);
  // m refers to the matrix inside rho, so the blocks have to be copied out before this swap;
  // afterwards m denotes the matrix with the hole.
  rho.matrix().swap(holed);
  Matrix<complex> full_rho;
  rho.full(full_rho);
  // The phase is 0.4 radians, off every axis, and must match the one given to apply() below.
  const Matrix<complex> U = inversion(rig.gen, rig.sys, H, 0.4);
  BlockedOperator out;
  inv.apply(out, rho, 0.4);
  Matrix<complex> got;
  out.full(got);
  EXPECT_LT(max_difference(got, product(product(U, full_rho), dagger(U))), 1e-12);
  // Scrambled parts lie within 0.5 of zero, so a squared modulus is at most 0.25 + 0.25 = 0.5, and
  // factors of modulus 1 keep it there. A value of 1 or more would mean an element that was never
  // written.
  for (std::size_t k = 0; k < out.matrix().size(); k++)
    for (std::size_t i = 0; i < out.matrix()(k).size(); i++)
      EXPECT_LT(norm(out.matrix()(k).row()(i)), 1.0) << k;
}

TEST(InversionGenerator, Refusals) {
  const std::size_t H = labeltonuc("1H");
  ::testing::internal::CaptureStderr();
  // Capture starts before the rig is built so that output from its constructors is swallowed too.
  // Both the failing path and the handler end the capture before they report.
  Rig sym(systems[3], SpinOpGenerator::mzsymmetry_flag);
  try {
    InversionGenerator inv(sym.gen, sym.sys, CrystalStructure(), H);
    ::testing::internal::GetCapturedStderr();
    ADD_FAILURE() << "mz symmetry accepted";
  } catch (const Mismatch& e) {
    ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(e.what(),
                 "InversionGenerator: number of indexed states does not match size of space "
                 "(MzSymmetry used?)");
  }
  Rig rig(systems[1]);
  InversionGenerator inv(rig.gen, rig.sys, CrystalStructure(), H);
  BlockedOperator rho(rig.gen, operator_spec::nucleus_wide(H, '+'));
  try {
    // Source and destination are the same object here, which apply() must refuse with
    // ArgumentClash.
    inv.apply(rho, rho, 0.0);
    ADD_FAILURE() << "destination as source accepted";
  } catch (const ArgumentClash& e) {
    EXPECT_STREQ(e.what(), "InversionGenerator()");
    EXPECT_STREQ(e.kind(), "Input used as output");
  }
}

}  // namespace InversionGenerator_test
}  // namespace korvex

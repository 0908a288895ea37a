// Named matrices and the matrix directive: exchange matrices from element lists, operator
// matrices built once or per calculation row, the refusals of the directive and of the
// lookup; spin-order and coherence filters and their parser. Each case runs in a child
// process, since the tables are process-wide.
#include "sim/state/NamedMatrices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "sim/input/CheckFlags.h"
#include "sim/input/Dimensions.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/state/AcquisitionOperators.h"
#include "sim/state/Filters.h"
#include "sim/state/MasterObj.h"
#include "sim/state/SpinsysState.h"
#include "tests/korvex/file_testing.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace korvex {
namespace NamedMatrices_test {

using spinsys_testing::run_result;

// A child run whose library exceptions end it with status 4 after the message.
run_result isolated(const std::function<void()>& body) {
  // The handler runs in the child and writes the bare message, without the exception's type name.
  // The flush comes before _exit, which does not shut the streams down.
  return spinsys_testing::isolated([&] {
    try {
      body();
    } catch (const MatrixException& exc) {
      std::cerr << "uncaught: " << exc.message() << '\n';
      std::cerr.flush();
      _exit(4);
    }
  });
}

// In the child: a spinsys block of the lines (none when empty) and a par block of the
// directives, with the built-in names entered in between as the main program does.
void parse_input(const std::string& spinsys_lines, const std::string& par_lines) {
  std::string text;
  if (!spinsys_lines.empty()) text += "spinsys {\n" + spinsys_lines + "}\n";
  text += "par {\n" + par_lines + "}\n";
  testing::write_bytes("run.in", text);
  parser_declareblock("spinsys");
  parser_declareblock("par");
  parser_init("run.in", 0, nullptr);
  if (!spinsys_lines.empty()) {
    parse_block("spinsys", initialise_spinsys_Factory());
    // Must come before the par block is parsed, so that names such as density are already taken
    // when a directive tries to set them.
    add_builtin_named_matrices();
  }
  // The directives have to be in the par table before parse_par_block looks them up.
  add_operator_directives(get_par_Factory());
  add_matrix_directives(get_par_Factory());
  parse_par_block(false);
}

const char* const two_protons = "nuclei 1H 1H\n";
const char* const three_protons = "nuclei 1H 1H 1H\n";

// The master object over the spin system, without blocking.
MasterObj& build_master() {
  spinsys_state& s = spinsys();
  // Drops any blocking the parse has set up, so that matrices on two spins cover the four product
  // states in plain order, which the element by element comparisons rely on.
  s.blocked_nuclei.create(0);
  masterobjp = new MasterObj(*s.system, *s.store, s.blocked_nuclei, MASTER_PARTITIONING, false);
  masterobjp->update();
  return *masterobjp;
}

void print_exchange(const char* name) {
  // asexchange throws for an entry of another type, so the name must belong to an exchange matrix.
  // Elements are printed row by row as real,imaginary pairs, for a real matrix too.
  const ExchangeMatrix& exchange = find_named_matrix(name).asexchange();
  const Matrix<complex>& m = exchange.matrix();
  std::cout << (exchange.isreal() ? "real " : "complex ") << m.rows() << 'x' << m.cols() << ':';
  for (size_t r = 0; r < m.rows(); ++r)
    for (size_t c = 0; c < m.cols(); ++c) std::cout << ' ' << m(r, c).real() << ',' << m(r, c).imag();
  std::cout << '\n';
}

// One input with its full expected output. A refused directive ends the child during the parse, so
// its out text is empty and its status 3.
struct DirectiveCase {
  const char* spinsys;
  const char* par;
  const char* out;  // after printing exchange matrix X when it exists
  const char* err;
  int status;
};

TEST(NamedMatrices, MatrixDirective) {
  // The number of elements decides the shape: n * n values are a real matrix and 2 * n * n are
  // real and imaginary parts in turn. Four values give a real 2x2, eight a complex 2x2, two a
  // complex 1x1. No positive count fits both forms, and 3 fits neither.
  const DirectiveCase cases[] = {
      {"", "matrix set X general [1,2,3,4]\n", "real 2x2: 1,0 2,0 3,0 4,0\n", "", 0},
      {"", "matrix set X general [1,2,3,4,5,6,7,8]\n", "complex 2x2: 1,2 3,4 5,6 7,8\n", "", 0},
      {"", "matrix set X general [0.5,-1]\n", "complex 1x1: 0.5,-1\n", "", 0},
      {"", "matrix set X general 3\n", "real 1x1: 3,0\n", "", 0},
      {"", "matrix set X general [1,2,3]\n", "",
       "At line 2 of run.in: number of supplied elements (3) can't be number of elements in a square real or "
       "complex matrix\n",
       3},
      {"", "matrix put X I1x\n", "", "At line 2 of run.in: syntax: matrix set <to> <from>\n", 3},
      {two_protons, "matrix set detect I1x\n", "",
       "At line 5 of run.in: use detect_operator to set detection operator\n", 3},
      {two_protons, "matrix set start I1x\n", "",
       "At line 5 of run.in: use start_operator to set initial density matrix\n", 3},
      {two_protons, "matrix set density I1x\n", "", "At line 5 of run.in: can't redefine matrices\n", 3},
      {two_protons, "matrix set A I1x\nmatrix set A I2x\n", "", "At line 6 of run.in: can't redefine matrices\n",
       3},
      {"", "filter F 1\n", "", "At line 2 of run.in: filter deprecated - use matrix set <name> coherence etc.\n", 3},
  };
  for (const DirectiveCase& c : cases) {
    const run_result run = isolated([&] {
      parse_input(c.spinsys, c.par);
      // Reached only after an accepted parse. The count guards the lookup, which would end the
      // child if X were not defined.
      if (named_matrices().count("X")) print_exchange("X");
    });
    EXPECT_EQ(run.status, c.status) << c.par;
    EXPECT_EQ(run.err, c.err) << c.par;
    EXPECT_EQ(run.out, c.out) << c.par;
  }
}

TEST(NamedMatrices, LookupListsDefinedNames) {
  const run_result run = isolated([] {
    parse_input(two_protons, "matrix set A I1x\n");
    (void)find_named_matrix("B");
  });
  EXPECT_EQ(run.status, 3);
  const std::string prefix = "At line 6 of run.in: matrix B not found\nDefined entries are:";
  ASSERT_EQ(run.err.substr(0, prefix.size()), prefix) << run.err;
  for (const char* name : {" A", " start", " density", " detect", " hamiltonian"})
    EXPECT_NE(run.err.find(name, prefix.size()), std::string::npos) << name;
  EXPECT_EQ(run.err.back(), '\n');
}

TEST(NamedMatrices, AccessorsRefuseOtherTypes) {
  const run_result run = isolated([] {
    parse_input(two_protons, "matrix set A I1x\nmatrix set X general [1,0,0,1]\n");
    // One entry of each kind: an operator, an exchange matrix and a built-in name. The first two
    // refuse the two accessors that do not fit them and hamiltonian refuses all three, which makes
    // the seven expected lines.
    for (const char* name : {"A", "X", "hamiltonian"}) {
      const matrixspec entry = find_named_matrix(name);
      try {
        (void)entry.asoperator();
      } catch (const Failed& e) {
        std::cout << name << ": " << e.message() << '\n';
      }
      try {
        (void)entry.asexchange();
      } catch (const Failed& e) {
        std::cout << name << ": " << e.message() << '\n';
      }
      try {
        (void)entry.ascomplex();
      } catch (const Failed& e) {
        std::cout << name << ": " << e.message() << '\n';
      }
    }
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "A: matrixspec::asexchange: not an exchange matrix\n"
            "A: matrixspec::ascomplex: not a filter matrix\n"
            "X: matrixspec::asoperator: not an operator matrix\n"
            "X: matrixspec::ascomplex: not a filter matrix\n"
            "hamiltonian: matrixspec::asoperator: not an operator matrix\n"
            "hamiltonian: matrixspec::asexchange: not an exchange matrix\n"
            "hamiltonian: matrixspec::ascomplex: not a filter matrix\n");
}

// The full matrix of an operator equals sum over spins of (I+ + I-)/2 on the chosen spin.
double ix_element(size_t spin, size_t nspins, size_t r, size_t c) {
  // Spin 0 is the highest bit of a state index. For two spins it has bit 2, so the elements (0,2),
  // (2,0), (1,3) and (3,1) are 0.5. Rows and columns that differ in another bit, or in more than
  // one, give 0.
  const size_t bit = size_t(1) << (nspins - 1 - spin);
  return ((r ^ c) == bit) ? 0.5 : 0.0;
}

TEST(NamedMatrices, OperatorsBuiltOnceOrPerRow) {
  const run_result run = isolated([] {
    // B is a list and so depends on the calculation row. C has a single value and can be built
    // once.
    parse_input(two_protons,
                "start_operator I1x\ndetect_operator I1+\nmatrix set B {I1x,I2x}\nmatrix set C I1x\n");
    build_master();
    // These references are taken before anything is built and read again after each update, so
    // they show the operators that the table itself holds.
    BlockedOperator& B = *find_named_matrix("B").asoperator().op;
    BlockedOperator& C = *find_named_matrix("C").asoperator().op;
    // The initial pass builds what does not vary and leaves B empty, since its value is not known
    // until a row is chosen.
    update_named_matrices(true);
    std::cout << "initial B " << (B.empty() ? "empty" : "built") << " C " << (C.empty() ? "empty" : "built")
              << '\n';
    const Matrix<complex>* C_first = nullptr;
    Matrix<complex> keep;
    // A copy of C as first built. The loop compares it with C exactly, so even a rounding change
    // from row to row would be seen.
    C.full(keep);
    C_first = &keep;
    // Three rows over a list of two: row 2 goes back to I1x, which shows that the list is cycled.
    for (int row = 0; row < 3; ++row) {
      // The row index must be set before the update, which takes the list element from it.
      dimensions().row_index = row;
      update_named_matrices(false);
      Matrix<complex> full;
      B.full(full);
      const size_t spin = static_cast<size_t>(row) % 2;
      bool match = full.rows() == 4;
      for (size_t r = 0; match && r < 4; ++r)
        for (size_t c = 0; c < 4; ++c)
          if (norm(full(r, c) - complex(ix_element(spin, 2, r, c), 0.0)) > 1e-24) match = false;
      Matrix<complex> cfull;
      C.full(cfull);
      bool same = cfull.rows() == 4;
      for (size_t r = 0; same && r < 4; ++r)
        for (size_t c = 0; c < 4; ++c)
          if (cfull(r, c) != (*C_first)(r, c) || norm(cfull(r, c) - complex(ix_element(0, 2, r, c), 0)) > 1e-24)
            same = false;
      std::cout << "row " << row << " B=I" << spin + 1 << "x " << (match ? "yes" : "no") << " C=I1x "
                << (same ? "yes" : "no") << '\n';
    }
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "initial B empty C built\n"
            "row 0 B=I1x yes C=I1x yes\n"
            "row 1 B=I2x yes C=I1x yes\n"
            "row 2 B=I1x yes C=I1x yes\n");
}

struct FilterCase {
  const char* par;
  bool nochecks;
  const char* out;  // the specification of F
  const char* err;
  int status;
};

TEST(Filters, ParsingAndItsRefusals) {
  // One argument is an order list for all spins, two are a spin list and its orders. So
  // "coherenceorder 1 2" asks for order 2 of spin 1 alone, which is refused. Spin indices run from
  // 1 to 3 here, so 0 and 4 are both out of range.
  const FilterCase cases[] = {
      {"matrix set F coherenceorder 1 2\n", false, "",
       "At line 5 of run.in: Couldn't create spin- / coherence- order specification: Invalid specification of "
       "coherence order - order (2) exceeds number of spins selected (1)\n",
       3},
      {"matrix set F coherenceorder -1\n", false, "same as totalcoherence -1\n", "", 0},
      {"matrix set F totalcoherence 1 2\n", false, "", "At line 5 of run.in: too many arguments\n", 3},
      {"matrix set F coherenceorder 1 2 3\n", false, "",
       "At line 5 of run.in: spin- / coherence- order filter must be specified as either <order list> (all spins) "
       "or as repeating pairs of <spin list> <order list>\n",
       3},
      {"matrix set F spinorder 0 1\n", false, "", "At line 5 of run.in: spin index (0) out of range\n", 3},
      {"matrix set F spinorder 4 1\n", false, "", "At line 5 of run.in: spin index (4) out of range\n", 3},
      {"matrix set F spinorder [1,1] 1\n", false, "",
       "At line 5 of run.in: Couldn't create spin- / coherence- order specification: Invalid specification of "
       "spin order - repeated spin index (1)\n",
       3},
      {"matrix set F coherenceorder [1,2] 1 [2,3] 0\n", false, "",
       "At line 5 of run.in: Warning: overlapping sets of spin indices in spin order specification - this may be an "
       "error (disable warning with -nochecks) (future warnings of this type suppressed)\n",
       0},
      {"matrix set F coherenceorder [1,2] 1\n", false, "",
       "At line 5 of run.in: Warning: filter matrix defined without specifying coherences of all spins - may give "
       "unexpected results (future warnings of this type suppressed)\n",
       0},
      {"matrix set F coherenceorder [1,2] 1 [2,3] 0\nmatrix set G coherenceorder 1 0\n", true, "", "", 0},
  };
  for (const FilterCase& c : cases) {
    const run_result run = isolated([&] {
      // Set before the parse, because the warnings about overlapping or incomplete spin sets are
      // given there. The last case would bring out both and must stay silent.
      nochecks = c.nochecks;
      parse_input(three_protons, c.par);
      const filter_def& F = find_named_matrix("F").ascomplex();
      if (std::string(c.par).find("-1") != std::string::npos) {
        // The same filter built directly as order -1 over all three spins. Both the printed form
        // and the stored orders must agree with the parsed one.
        const spinorder_spec total(3, List<int>(1, -1));
        std::ostringstream a, b;
        a << F.spec();
        b << total;
        std::cout << (a.str() == b.str() && F.spec().entries()(0).orders == total.entries()(0).orders
                          ? "same as totalcoherence -1\n"
                          : a.str() + " differs\n");
      } else if (c.out[0]) {
        std::cout << F.spec() << '\n';
      }
    });
    EXPECT_EQ(run.status, c.status) << c.par;
    EXPECT_EQ(run.err, c.err) << c.par;
    EXPECT_EQ(run.out, c.out) << c.par;
  }
}

TEST(Filters, NeedASpinSystemAndAReference) {
  const run_result before = isolated([] { parse_input("", "matrix set F spinorder 1\n"); });
  EXPECT_EQ(before.status, 3);
  EXPECT_EQ(before.err, "At line 2 of run.in: cannot refer to spin indices before spin system defined\n");

  // Here the filter parses but has no density matrix or start_operator to take its structure from.
  // update(false) reports that with false, whereas update(true) treats it as an error and ends the
  // child.
  const run_result unbuilt = isolated([] {
    parse_input(two_protons, "matrix set F totalcoherence 1\n");
    const matrixspec entry = find_named_matrix("F");
    entry.print(std::cout);
    std::cout << (entry.ascomplex().update(false) ? "built" : "not built") << '\n';
    // The next call ends the process, so the text is written out before it.
    std::cout.flush();
    entry.ascomplex().update(true);
  });
  EXPECT_EQ(unbuilt.status, 3);
  EXPECT_EQ(unbuilt.out, "<undefined here>\nnot built\n");
  EXPECT_EQ(unbuilt.err,
            "At line 6 of run.in: Can't construct filter matrix as neither density matrix nor start_operator is "
            "defined\n");
}

// The filter of coherence 1 over all spins, built against I1x + I2x on two spins, passes
// exactly the elements whose column state has one beta spin more than the row state.
TEST(Filters, MaskAgainstCoherenceOrders) {
  const run_result run = isolated([] {
    parse_input(two_protons, "matrix set F totalcoherence 1\nmatrix set Z coherenceorder 1 1 [1,2] -2\n");
    build_master();
    // Sets the reference density matrix. It has to exist before matrix() is called, as the filter
    // is built on its structure.
    masterobjp->make_operator(global_sigma0(), *parse_product_operator("I1x+I2x", 0));
    filter_def& F = find_named_matrix("F").ascomplex();
    // The mask is made on demand: it has no rows until the first call of matrix().
    std::cout << "mask before build " << F.mask().rows() << '\n';
    (void)F.matrix();
    const Matrix<bool>& mask = F.mask();
    bool ok = mask.rows() == 4;
    for (size_t r = 0; ok && r < 4; ++r)
      for (size_t c = 0; c < 4; ++c) {
        // A set bit is a beta spin. Row 0 and column 1 give 1 - 0 = 1 and pass, while row 0 and
        // column 3 give 2 and do not. The mask should hold (0,1), (0,2), (1,3) and (2,3).
        const int coherence = __builtin_popcount(unsigned(c)) - __builtin_popcount(unsigned(r));
        if (mask(r, c) != (coherence == 1)) ok = false;
      }
    std::cout << "coherence 1 mask " << (ok ? "right" : "wrong") << '\n';
    std::cout.flush();
    (void)find_named_matrix("Z").ascomplex().matrix();
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "mask before build 0\ncoherence 1 mask right\n");
  EXPECT_EQ(run.err,
            "At line 6 of run.in: Warning: overlapping sets of spin indices in spin order specification - this may be "
            "an error (disable warning with -nochecks) (future warnings of this type suppressed)\n"
            "Warning: Filter matrix created that is all zero - probably not intended! (future warnings of this type suppressed)\n");
}

// Under mz blocking I1x holds only its coherence +1 blocks, in which a total coherence 0
// filter selects nothing: the warning for blocked problems; -nochecks silences it.
TEST(Filters, AllZeroOnBlockedStructure) {
  for (const bool quiet : {false, true}) {
    const run_result run = isolated([&] {
      nochecks = quiet;
      parse_input("nuclei 1H 1H\ndipole 1 2 -8000\n", "matrix set F totalcoherence 0\n");
      spinsys_state& s = spinsys();
      // Built directly and not through build_master, which would empty blocked_nuclei and with it
      // remove the blocking this test is about.
      masterobjp = new MasterObj(*s.system, *s.store, s.blocked_nuclei, MASTER_PARTITIONING, false);
      masterobjp->update();
      masterobjp->make_operator(global_sigma0(), *parse_product_operator("I1x", 0));
      // The hermitian flag marks an operator stored by its upper blocks alone, so the filter has
      // no other elements to select from.
      std::cout << (global_sigma0().pattern().hermitian ? "upper blocks only\n" : "all blocks\n");
      filter_def& F = find_named_matrix("F").ascomplex();
      (void)F.matrix();
      std::cout << (F.matrix().any() ? "passes some\n" : "passes none\n");
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "upper blocks only\npasses none\n");
    const std::string warning =
        "Warning: All zero filter matrix created. Filter matrices may not work as expected for blocked problems - "
        "try using -disable:mzblocking\n";
    // The filter passes nothing in either run. nochecks removes the warning but does not change
    // the result.
    EXPECT_EQ(run.err, quiet ? "" : warning) << quiet;
  }
}

}  // namespace NamedMatrices_test
}  // namespace korvex

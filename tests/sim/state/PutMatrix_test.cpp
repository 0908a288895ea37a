// Matrix output: the putmatrix flags and their conflicts, the par directive, operators as
// blocks, full matrices, block structure and eigenbasis indices, statistics over spin subsets
// and filters, and the items of text and Matlab log files (read back by scipy). Each case
// runs in a child process, since the named matrices and the spin system are process-wide.
#include "sim/state/PutMatrix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "sim/input/LogFiles.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/state/AcquisitionOperators.h"
#include "sim/state/Filters.h"
#include "sim/state/MasterObj.h"
#include "sim/state/NamedMatrices.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/OperatorStats.h"
#include "sim/state/SpinsysState.h"
#include "tests/korvex/file_testing.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace korvex {
namespace PutMatrix_test {

using spinsys_testing::run_result;

// A child run whose library exceptions end it with status 4 after the message.
run_result isolated(const std::function<void()>& body) {
  return spinsys_testing::isolated([&] {
    unsetenv("QARVEL_COHERENCE_TOLERANCE");
    try {
      body();
    } catch (const MatrixException& exc) {
      std::cout.flush();
      std::cerr << "uncaught: " << exc.message() << '\n';
      std::cerr.flush();
      _exit(4);
    }
  });
}

// In the child: a spinsys block of the lines and a par block of the directives (the
// spinsys block is lines 2 onwards, the par block follows it).
void parse_input(const std::string& spinsys_lines, const std::string& par_lines) {
  const std::string text = "spinsys {\n" + spinsys_lines + "}\npar {\n" + par_lines + "}\n";
  testing::write_bytes("run.in", text);
  parser_declareblock("spinsys");
  parser_declareblock("par");
  parser_init("run.in", 0, nullptr);
  parse_block("spinsys", initialise_spinsys_Factory());
  add_builtin_named_matrices();
  add_operator_directives(get_par_Factory());
  add_matrix_directives(get_par_Factory());
  add_putmatrix_directive(get_par_Factory());
  register_logfile_directive();
  parse_par_block(false);
}

// The master object over the parsed spin system (blocked as parsed, or periodic), with the
// constant named matrices built.
MasterObj& build_master(bool periodic = false) {
  spinsys_state& s = spinsys();
  masterobjp = new MasterObj(*s.system, *s.store, s.blocked_nuclei, MASTER_PARTITIONING, periodic);
  masterobjp->update();
  update_named_matrices(true);
  return *masterobjp;
}

void make_start(const char* spec) { masterobjp->make_operator(global_sigma0(), *parse_product_operator(spec, 0)); }

// putmatrix as the pulse-sequence form runs it: "<name> [flags] [spins [filter]]" with the
// master object.
void put(const char* arguments) {
  std::string line(arguments);
  parser_setline(line.data());
  const std::string name = parse_string(0);
  statistics_selection selection;
  const int flags = parse_putmatrix_flags(selection);
  putmatrix(find_named_matrix(name.c_str()), name.c_str(), masterobjp, flags, selection);
  std::cout.flush();
}

// The message without the input position that precedes it (the last line read, outside
// the par block).
std::string without_position(const std::string& err) {
  if (err.rfind("At ", 0) != 0) return err;
  const size_t colon = err.find(": ");
  return colon == std::string::npos ? err : err.substr(colon + 2);
}

const char* const two_protons = "nuclei 1H 1H\ndipole 1 2 -8000\n";
const char* const three_protons = "nuclei 1H 1H 1H\n";

struct DirectiveCase {
  const char* par;
  const char* out;
  const char* err;  // with lookup, the first line of the message
  int status;
  bool lookup = false;
};

// The par directive: the flag conflicts and refusals (line 6 is the first par line).
TEST(PutMatrix, ParDirective) {
  const DirectiveCase cases[] = {
      {"matrix set X general [1,2,3,4]\nputmatrix X -full -structure\n", "",
       "At line 7 of run.in: -full and -structure/-eigenbasis flags cannot be sensibly combined\n", 3},
      {"matrix set X general [1,2,3,4]\nputmatrix X -structure -statistics\n", "",
       "At line 7 of run.in: can only use one of -structure, -eigenbasis, -statistics\n", 3},
      {"matrix set X general [1,2,3,4]\nputmatrix X -eigenbasis -structure\n", "",
       "At line 7 of run.in: can only use one of -structure, -eigenbasis, -statistics\n", 3},
      {"matrix set X general [1,2,3,4]\nputmatrix X -full -eigenbasis\n", "",
       "At line 7 of run.in: -full and -structure/-eigenbasis flags cannot be sensibly combined\n", 3},
      {"matrix set X general [1,2,3,4]\nputmatrix X -statistics\n", "",
       "At line 7 of run.in: statistics output only defined for operator matrices\n", 3},
      {"matrix set X general [1,2,3,4]\nputmatrix X -structure\n", "",
       "At line 7 of run.in: -structure / -eigenbasis only implemented for Hamiltonians and operators\n", 3},
      {"matrix set X general [1,2,3,4]\nputmatrix X -full\nputmatrix X -full\n",
       "X\n    1     2 \n    3     4 \n\nX\n    1     2 \n    3     4 \n\n",
       "Warning: -full currently only supported for operator matrices.  Ignoring flag for: X (future warnings of "
       "this type suppressed)\n",
       0},
      {"matrix set X general [1,2,3,4]\nputmatrix X -once\n", "X\n    1     2 \n    3     4 \n\n",
       "At line 7 of run.in: Warning: -once flag is meaningless in par block. More appropriate for use in pulseq "
       "block once operators / matrices have been defined\n",
       0},
      {"matrix set X general [1,2,3,4]\nputmatrix X -bad\n", "",
       "At line 7 of run.in: Allowed flags are -full -structure -once -eigenbasis -statistics\n", 3},
      {"putmatrix hamiltonian -structure\n", "", "At line 6 of run.in: Hamiltonian is not defined at this point\n", 3},
      {"matrix set F totalcoherence 1\nputmatrix F\n", "F\n<undefined here>\n", "", 0},
      {"matrix set A I1x\nputmatrix A -statistics 0\n", "", "At line 7 of run.in: spin index (0) out of range\n", 3},
      {"matrix set A I1x\nputmatrix A -statistics [1,3]\n", "", "At line 7 of run.in: spin index (3) out of range\n",
       3},
      {"matrix set A I1x\nmatrix set X general 1\nputmatrix A -statistics 1 X\n", "",
       "At line 8 of run.in: X is not a coherence mask\n", 3},
      {"matrix set A I1x\nputmatrix A -statistics [1,2] X\n", "", "At line 7 of run.in: matrix X not found\n", 3,
       true},
      {"putmatrix Q\n", "", "At line 6 of run.in: matrix Q not found\n", 3, true},
      {"matrix set A I1x\nputmatrix A 1\n", "", "At line 7 of run.in: too many arguments\n", 3},
      {"matrix set A I1x\nputmatrix A -statistics [1,1]\n", "",
       "At line 7 of run.in: Failed: Invalid specification of spin order - repeated spin index (1)\n", 3},
      // Operators of the matrix directive are built once the master object exists.
      {"matrix set A I1x\nputmatrix A -statistics\n", "A statistics:\n",
       "At line 7 of run.in: Invalid parameter: log2: input is not a power of 2\n", 3},
  };
  for (const DirectiveCase& c : cases) {
    const run_result run = isolated([&] { parse_input(two_protons, c.par); });
    EXPECT_EQ(run.status, c.status) << c.par;
    EXPECT_EQ(run.out, c.out) << c.par;
    if (c.lookup) {
      // The defined names follow.
      EXPECT_EQ(run.err.substr(0, std::string(c.err).size()), c.err) << c.par;
      EXPECT_NE(run.err.find("Defined entries are:"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, c.err) << c.par;
    }
  }
}

// Operators of the blocked two-spin system on standard output: blocks, structure,
// eigenbasis indices, the full matrix; the Hamiltonian's block sizes and state order.
TEST(PutMatrix, OperatorsAndHamiltonianOnStandardOutput) {
  const run_result run = isolated([] {
    parse_input(two_protons, "matrix set A I1x\nmatrix set Z I1z\n");
    build_master();
    for (const char* line : {"A -structure", "A -eigenbasis", "Z -structure", "Z -eigenbasis", "A -full",
                             "hamiltonian -structure", "hamiltonian -eigenbasis", "Z"})
      put(line);
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // I1x couples mz block 1 (state 0) to block 2 (states 1, 2) and block 2 to block 3 (state
  // 3), one of each pair of transposed blocks held; I1z is diagonal.
  EXPECT_EQ(run.out,
            "A structure:\n"
            "[Information for blocks above diagonal only; use -full for full matrix]\n"
            "1x2, 2x1 (sizes of matrix blocks)\n"
            "A eigenbasis:\n"
            "[Information for blocks above diagonal only; use -full for full matrix]\n"
            "1,2, 2,3 (row, column eigenbasis block of associated Hamiltonian)\n"
            "Z structure:\n"
            "1x1, 2x2, 1x1 (sizes of matrix blocks)\n"
            "Z eigenbasis:\n"
            "1,1, 2,2, 3,3 (row, column eigenbasis block of associated Hamiltonian)\n"
            "A\n"
            "(      0,      0) (      0,      0) (    0.5,      0) (      0,      0) \n"
            "(      0,     -0) (      0,      0) (      0,      0) (    0.5,      0) \n"
            "(    0.5,     -0) (      0,      0) (      0,      0) (      0,      0) \n"
            "(      0,      0) (    0.5,     -0) (      0,     -0) (      0,      0) \n"
            "hamiltonian structure:\n"
            "1x1, 2x2, 1x1 (block sizes)  sum n^3: 10\n"
            "hamiltonian eigenbasis:\n"
            "State order for block 1: (0)\n"
            "State order for block 2: (1,2)\n"
            "State order for block 3: (3)\n"
            "Z\n"
            "(    0.5,      0) \n"
            "(    0.5,      0) (      0,      0) \n"
            "(      0,      0) (   -0.5,      0) \n"
            "(   -0.5,      0) \n");
}

// Under verbose profile: an operator's density of non-zero elements and its memory, the
// memory of other entries (complex elements of 16 bytes).
TEST(PutMatrix, ProfileShowsDensityAndMemory) {
  const run_result run = isolated([] {
    parse_input(two_protons, "matrix set Z I1z\nmatrix set X general [1,0,0,1]\n");
    build_master();
    verbose = VER_PROFILE;
    put("Z");
    put("X");
    put("Z -structure");
  });
  EXPECT_EQ(run.status, 0) << run.err;
  // I1z: 4 of its 6 stored elements are not zero.
  EXPECT_EQ(run.out,
            "Z\n"
            "(    0.5,      0) \n"
            "(    0.5,      0) (      0,      0) \n"
            "(      0,      0) (   -0.5,      0) \n"
            "(   -0.5,      0) \n"
            "Density: 66.667%\n"
            "0.09375 K (6 items)\n"
            "X\n    1     0 \n    0     1 \n\n"
            "0.0625 K (4 items)\n"
            "Z structure:\n"
            "1x1, 2x2, 1x1 (sizes of matrix blocks)\n");
}

// I1x on two spins: the counts by coherence and spin order, printed whole.
TEST(PutMatrix, StatisticsPrinted) {
  const run_result run = isolated([] {
    parse_input(two_protons, "matrix set A I1x\n");
    build_master();
    put("A -statistics");
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "A statistics:\n"
            "Decomposition of 4 x 4 operator matrix over 2 active spins:\n"
            "By coherence order:\n"
            "-2: 0 non-zero states out of 1\n"
            "-1: 2 non-zero states out of 4 with sum of (1,0) and norm of 0.70711\n"
            "0: 0 non-zero states out of 6\n"
            "1: 2 non-zero states out of 4 with sum of (1,0) and norm of 0.70711\n"
            "2: 0 non-zero states out of 1\n"
            "By spin order:\n"
            "0: 0 non-zero states out of 4\n"
            "1: 4 non-zero states out of 8 with sum of (2,0) and norm of 1\n"
            "2: 0 non-zero states out of 4\n");
}

// Fx on three spins, counted over spins 1 and 3 and only where the filter (coherence 1 over
// spins 1 and 3, 0 on spin 2) passes, equals the statistics of the element matrix made here
// with that mask.
TEST(PutMatrix, StatisticsOverSpinSubsetAndFilter) {
  const run_result run = isolated([] {
    parse_input(three_protons, "matrix set A I1x+I2x+I3x\nmatrix set G coherenceorder [1,3] 1 2 0\n");
    spinsys().blocked_nuclei.create(0);
    build_master();
    make_start("I1x");
    filter_def& G = find_named_matrix("G").ascomplex();
    std::cout << "G built before: " << G.built() << '\n';
    std::cout.flush();
    put("A -statistics [1,3] G");
    std::cout << "G built after: " << G.built() << '\n';
    Matrix<complex> fx(8, 8, complex(0.0));
    Matrix<bool> mask(8, 8, false);
    for (size_t r = 0; r < 8; ++r)
      for (size_t c = 0; c < 8; ++c) {
        if (std::popcount(r ^ c) == 1) fx(r, c) = complex(0.5);
        mask(r, c) = std::popcount(c & 5u) - std::popcount(r & 5u) == 1 && (c & 2u) == (r & 2u);
      }
    std::cout << "A statistics:\n" << operator_stats(fx, 5, 3, mask, 1e-8);
  });
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string before = "G built before: 0\n";
  ASSERT_EQ(run.out.substr(0, before.size()), before) << run.out;
  const size_t after = run.out.find("G built after: 1\n");
  ASSERT_NE(after, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(before.size(), after - before.size()),
            run.out.substr(after + std::string("G built after: 1\n").size()));
  EXPECT_NE(run.out.find("1: 8 non-zero states out of 8 with sum of (4,0) and norm of 1.4142\n"), std::string::npos)
      << run.out;
}

// A filter never built is built for the statistics, so that they count only what it passes;
// with nothing to build it against the statistics stop with the filter's input error.
TEST(PutMatrix, StatisticsBuildTheirFilter) {
  const run_result built = isolated([] {
    parse_input(two_protons, "matrix set A I1x\nmatrix set F totalcoherence 1\n");
    spinsys().blocked_nuclei.create(0);
    build_master();
    make_start("I1x+I2x");
    put("A -statistics [1,2] F");
  });
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out,
            "A statistics:\n"
            "Decomposition of 4 x 4 operator matrix over 2 active spins:\n"
            "By coherence order:\n"
            "-2: 0 non-zero states out of 0\n"
            "-1: 0 non-zero states out of 0\n"
            "0: 0 non-zero states out of 0\n"
            "1: 2 non-zero states out of 4 with sum of (1,0) and norm of 0.70711\n"
            "2: 0 non-zero states out of 0\n"
            "By spin order:\n"
            "0: 0 non-zero states out of 0\n"
            "1: 2 non-zero states out of 4 with sum of (1,0) and norm of 0.70711\n"
            "2: 0 non-zero states out of 0\n");

  const run_result unbuildable = isolated([] {
    parse_input(two_protons, "matrix set A I1x\nmatrix set F totalcoherence 1\n");
    spinsys().blocked_nuclei.create(0);
    build_master();
    put("A -statistics [1,2] F");
  });
  EXPECT_EQ(unbuildable.status, 3);
  EXPECT_EQ(unbuildable.out, "A statistics:\n");
  EXPECT_EQ(without_position(unbuildable.err), "Can't construct filter matrix as neither density matrix nor start_operator is defined\n");
}

// The coherence tolerance decides what counts as non-zero; putmatrix reads it even without
// statistics.
TEST(PutMatrix, ToleranceFromEnvironment) {
  const run_result coarse = isolated([] {
    setenv("QARVEL_COHERENCE_TOLERANCE", "0.6", 1);
    parse_input(two_protons, "matrix set A I1x\n");
    build_master();
    put("A -statistics");
  });
  EXPECT_EQ(coarse.status, 0) << coarse.err;
  EXPECT_EQ(coarse.out.find("with sum"), std::string::npos) << coarse.out;
  EXPECT_NE(coarse.out.find("1: 0 non-zero states out of 8\n"), std::string::npos) << coarse.out;

  const run_result refused = isolated([] {
    setenv("QARVEL_COHERENCE_TOLERANCE", "-1", 1);
    parse_input(two_protons, "matrix set X general 1\nputmatrix X\n");
  });
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "At line 7 of run.in: Negative or zero tolerance specified in QARVEL_COHERENCE_TOLERANCE\n");
}

// Operators with eigenvalue blocks have no structure or eigenbasis output, on standard
// output or in the log; nor has the Hamiltonian of a periodic system its eigenbasis.
TEST(PutMatrix, EigenvalueBlocksRefused) {
  struct Case {
    const char* what;
    int flags;
    bool log;
    const char* err;
  };
  const char* const print_refusal =
      "putmatrix: structure output not implemented for operators with eigenvalue structure e.g. periodic bases\n";
  const char* const log_refusal =
      "structure output not implemented for operators with eigenvalue structure e.g. periodic bases\n";
  const char* const hamiltonian_refusal = "cannot currently output Hamiltonian eigenbasis in this case\n";
  const Case cases[] = {
      {"operator", PUTMATRIX_STRUCTURE, false, print_refusal},
      {"operator", PUTMATRIX_EIGENBASIS, false, print_refusal},
      {"operator", PUTMATRIX_STRUCTURE, true, log_refusal},
      {"operator", PUTMATRIX_EIGENBASIS, true, log_refusal},
      {"hamiltonian", PUTMATRIX_EIGENBASIS, false, hamiltonian_refusal},
      {"hamiltonian", PUTMATRIX_EIGENBASIS, true, hamiltonian_refusal},
  };
  for (const Case& c : cases) {
    const run_result run = isolated([&] {
      if (std::string(c.what) == "hamiltonian") {
        parse_input("cells 2\nnuclei 1H 1H\ndipole 1 2 -8000\n", "");
        build_master(true);
        if (c.log) open_or_close_logfile(std::string("run"), LOG_ASCII);
        put("hamiltonian -eigenbasis");
        return;
      }
      parse_input(two_protons, "");
      BlockedOperator op;
      op.set(3, 2, false);
      if (c.log) {
        logfile_controller log("run.log", LOG_ASCII);
        operator_matrix record{nullptr, &op};
        matrixspec(&record).log(log, "A_1", c.flags);
      } else {
        spyprint(std::cout, op, c.flags);
      }
    });
    EXPECT_EQ(run.status, 3) << c.what << ' ' << c.flags << ' ' << c.log;
    EXPECT_EQ(without_position(run.err), c.err) << c.what << ' ' << c.flags << ' ' << c.log;
  }
}

// The putmatrix lines of the log tests: structure, eigenbasis, statistics, the full matrix,
// the Hamiltonian's block sizes, the blocks (a second item of A), and B, not built before
// the calculation, with statistics and in full.
void put_log_items(int flags) {
  parse_input(two_protons, "matrix set A I1x\nmatrix set B {I1x,I2x}\n");
  build_master();
  open_or_close_logfile(std::string("run"), flags);
  for (const char* line : {"A -structure", "A -eigenbasis", "A -statistics", "A -full", "hamiltonian -structure",
                           "A", "B -statistics", "B -full"})
    put(line);
  close_all_logfiles();
}

const char* const log_warnings =
    "Warning: Operator undefined at this point: B\n"
    "Warning: write to log file failed: object not defined at this point\n";

TEST(PutMatrix, TextLogItems) {
  const run_result run = isolated([] {
    put_log_items(LOG_ASCII);
    std::cout << spinsys_testing::read_file("run");
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, log_warnings);
  EXPECT_EQ(run.out,
            "%A_structure_1_row_sizes\n1 2\n%A_structure_1_column_sizes\n2 1\n"
            "%A_eigenbasis_2_row_blockindices\n1 2\n%A_eigenbasis_2_column_blockindices\n2 3\n"
            "%A_statistics_3_coherence_nonzerocounts\n0 2 0 2 0\n"
            "%A_statistics_3_coherence_counts\n1 4 6 4 1\n"
            "%A_statistics_3_coherence_sums\n0 0\n1 0\n0 0\n1 0\n0 0\n"
            "%A_statistics_3_coherence_normsum\n0 0.707107 0 0.707107 0\n"
            "%A_statistics_3_spinorder_nonzerocounts\n0 4 0\n"
            "%A_statistics_3_spinorder_counts\n4 8 4\n"
            "%A_statistics_3_spinorder_sums\n0 0\n2 0\n0 0\n"
            "%A_statistics_3_spinorder_normsum\n0 1 0\n"
            "%A_4\n"
            "0 0 0 0 0.5 0 0 0\n"
            "0 -0 0 0 0 0 0.5 0\n"
            "0.5 -0 0 0 0 0 0 0\n"
            "0 0 0.5 -0 0 -0 0 0\n"
            "%hamiltonian_structure_5\n1 2 1\n"
            "%A_6\n0 0 0.5 0\n"
            "%A_6\n0.5 0\n0 0\n");
}

constexpr const char* python = "/usr/bin/python3";

// Every variable of the MAT file argv[1]: name, then the values (column-major), structures
// field by field, cells element by element.
constexpr const char* describe_script = R"(import sys
import scipy.io as sio

def d(v):
    if v.dtype.names:
        return 'struct{' + ','.join(n + '=' + d(v[n].flat[0]) for n in v.dtype.names) + '}'
    if v.dtype == object:
        return 'cell[' + ','.join(d(x) for x in v.flatten(order='F')) + ']'
    return '%s%s%r' % (v.dtype.name, list(v.shape), v.flatten(order='F').tolist())

m = sio.loadmat(sys.argv[1])
for k in sorted(x for x in m if not x.startswith('__')):
    print(k, d(m[k]))
)";

bool have_scipy() {
  return ::access(python, X_OK) == 0 &&
         std::system((std::string(python) + " -c 'import scipy.io' 2>/dev/null").c_str()) == 0;
}

// What scipy reads from the MAT file.
std::string loaded(const std::string& mat) {
  testing::write_bytes("describe.py", describe_script);
  const std::string command = std::string(python) + " describe.py '" + mat + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (::pclose(pipe) != 0) out += "python failed\n";
  return out;
}

TEST(PutMatrix, MatlabLogItemsReadByScipy) {
  if (!have_scipy()) GTEST_SKIP() << "python3 with scipy is not installed";
  const run_result run = isolated([] {
    put_log_items(LOG_MATLAB | LOG_DOUBLE);
    std::cout << loaded("run.mat");
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, log_warnings);
  EXPECT_EQ(run.out,
            "A_4 complex128[4, 4][0j, -0j, (0.5-0j), 0j, 0j, 0j, 0j, (0.5-0j), (0.5+0j), 0j, 0j, -0j, 0j, (0.5+0j), "
            "0j, 0j]\n"
            "A_6 cell[complex128[1, 2][0j, (0.5+0j)],complex128[2, 1][(0.5+0j), 0j]]\n"
            "A_eigenbasis_2_column_blockindices uint64[1, 2][2, 3]\n"
            "A_eigenbasis_2_row_blockindices uint64[1, 2][1, 2]\n"
            "A_statistics_3 struct{coherence_nonzerocounts=uint32[1, 5][0, 2, 0, 2, 0],"
            "coherence_counts=uint32[1, 5][1, 4, 6, 4, 1],"
            "coherence_sums=complex128[1, 5][0j, (1+0j), 0j, (1+0j), 0j],"
            "coherence_normsum=float64[1, 5][0.0, 0.7071067811865476, 0.0, 0.7071067811865476, 0.0],"
            "spinorder_nonzerocounts=uint32[1, 3][0, 4, 0],spinorder_counts=uint32[1, 3][4, 8, 4],"
            "spinorder_sums=complex128[1, 3][0j, (2+0j), 0j],spinorder_normsum=float64[1, 3][0.0, 1.0, 0.0]}\n"
            "A_structure_1_column_sizes uint64[1, 2][2, 1]\n"
            "A_structure_1_row_sizes uint64[1, 2][1, 2]\n"
            "hamiltonian_structure_5 uint64[1, 3][1, 2, 1]\n");
}

}  // namespace PutMatrix_test
}  // namespace korvex

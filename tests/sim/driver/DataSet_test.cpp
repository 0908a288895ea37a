// The data set of a run: its shape and per-dimension states, the irregular rows, clearing,
// and the acquisition of points into the current row. Each case runs in a child process,
// since the data-set settings are process-wide.
#include "sim/driver/DataSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/spin_system"
#include "sim/driver/DirectAcquisition.h"
#include "sim/driver/RunCalculation.h"
#include "sim/input/Dimensions.h"
#include "sim/input/HistogramMaker.h"
#include "sim/input/SystemVariables.h"
#include "sim/processing/DataStore.h"
#include "sim/processing/ProcessEnvironment.h"
#include "sim/processing/SaveParameters.h"
#include "sim/pulseq/ActionDirectAcq.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/CalculationState.h"
#include "sim/state/MasterObj.h"
#include "sim/state/OrientationVariables.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace korvex {
namespace DataSet_test {

using spinsys_testing::isolated;
using spinsys_testing::run_result;

// The domain is printed as a word and the numbers at the stream's default six significant digits,
// so the 100 MHz observe frequency appears as 1e+08 in the expected strings.
void print_state(const processing_state& s) {
  std::cout << s.sw << ' ' << (s.istime ? "time" : "frequency") << ' ' << s.sfrq << ' ' << s.ref
            << '\n';
}

// Prints the kind of data set, its row count and the length of each row on one line, then one line
// per processing state. A regular set of 3 rows of 8 gives "matrix 3 8 8 8"; a set with rows of
// their own kind gives "rows" even when the lengths happen to agree.
void print_shape(const DataStore& data) {
  std::cout << (data.empty() ? "empty" : data.is2D() ? "matrix" : "rows");
  if (!data.empty()) {
    std::cout << ' ' << data.rows();
    for (size_t r = 0; r < data.rows(); r++) std::cout << ' ' << data.row(r).size();
  }
  std::cout << '\n';
  // The number of states depends on the kind of set: the regular 2D cases have one per dimension,
  // the indirect one first, while the irregular cases have one per row.
  for (size_t i = 0; i < data.states().size(); i++) print_state(data.states()(i));
}

// One indirect dimension (sw1 5000) of 3 rows, np 8, sw 10000, observing at 100 MHz.
void two_dimensions() {
  // These are process-wide settings that nothing here restores, so call this only inside the child
  // started by isolated.
  dimensions().data_dimension_count = 2;
  dimensions().indirect_sw_table[0] = 5000.0;
  dimensions().array_n0 = 3;
  np_points = 8;
  sw_hertz = 10000.0;
  observe_frequency = 100e6;
}

// Only the direct dimension's state follows the mode. With the range -2000 to 6000 its width is
// 6000 + 2000 = 8000, replacing sw, and its reference is the middle of the range, (6000 - 2000) /
// 2 = 2000. The indirect dimension stays in the time domain at 5000 with no observe frequency in
// each case.
TEST(DataSet, RegularShapeAndStates) {
  const struct {
    const char* name;
    double range_min, range_max;
    int mode;
    const char* expected;
  } cases[] = {
      {"time domain", 0, 0, 0, "matrix 3 8 8 8\n5000 time 0 0\n10000 time 1e+08 0\n"},
      {"histogram range", -2000, 6000, 1,
       "matrix 3 8 8 8\n5000 time 0 0\n8000 frequency 1e+08 2000\n"},
      {"pseudohistogram", 0, 0, 2, "matrix 3 8 8 8\n5000 time 0 0\n10000 time 1e+08 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result result = isolated([&] {
      two_dimensions();
      histogram_range_min = c.range_min;
      histogram_range_max = c.range_max;
      acquisition_mode = c.mode;
      DataStore data;
      prepare_data_set(data);
      print_shape(data);
    });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
  }
}

// Preparing with np 0 is accepted and leaves the set without rows; the error comes only when a row
// is really to be made, either by explicit creation or by asking for the current row.
TEST(DataSet, ZeroPoints) {
  const run_result result = isolated([] {
    two_dimensions();
    np_points = 0;
    DataStore data;
    prepare_data_set(data);
    std::cout << "rows " << data.rows() << '\n';
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two lambdas have different types and the braced list could not be deduced for the loop.
    for (const auto& attempt : {+[](DataStore& d) { create_data_set(d, 2, 0, complex(0.0)); },
                                +[](DataStore& d) { ensure_data_row(d); }}) {
      try {
        attempt(data);
        std::cout << "no exception\n";
      } catch (const InternalError& error) {
        std::cout << error.what() << '\n';
      }
    }
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "rows 0\nDataStore::create: zero columns\nDataStore::create: zero columns\n");
}

// The first clear meets an empty store and has to build it; the second meets a prepared one and
// must only zero it. The point written in between makes the final sum of 0 meaningful.
TEST(DataSet, ClearKeepsTheShape) {
  const run_result result = isolated([] {
    two_dimensions();
    DataStore data;
    clear_data_set(data);
    print_shape(data);
    data.row(1)(3) = complex(2.0, 1.0);
    np_points = 4;  // a prepared data set keeps its shape
    clear_data_set(data);
    print_shape(data);
    double sum = 0.0;
    // Called without an index, row() gives the points of all rows as one list. Absolute values are
    // summed so that leftovers of opposite sign cannot cancel.
    const BaseList<complex> all = data.row();
    for (size_t i = 0; i < all.size(); i++)
      sum += std::abs(all(i).real()) + std::abs(all(i).imag());
    std::cout << "sum " << sum << '\n';
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "matrix 3 8 8 8\n5000 time 0 0\n10000 time 1e+08 0\n"
            "matrix 3 8 8 8\n5000 time 0 0\n10000 time 1e+08 0\nsum 0\n");
}

// Both rows have 4 points, yet the set is reported as "rows" rather than "matrix": marking np as
// not constant is what makes it irregular, not a difference in length.
TEST(DataSet, IrregularRows) {
  const run_result result = isolated([] {
    dimensions().array_n0 = 2;
    np_points = 4;
    sw_hertz = 1000.0;
    np_variable().set_const(false);  // np given per row
    set_array_loop();
    DataStore data;
    prepare_data_set(data);
    print_shape(data);
    // an existing row whose sw changed: warned, its state kept
    sw_hertz = 2000.0;
    // The index counts from zero while the warning counts from one, hence "row 2" in the expected
    // text.
    dimensions().row_index = 1;
    ensure_data_row(data);
    print_shape(data);
    std::cerr.flush();
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "rows 2 4 4\n1000 time 0 0\n1000 time 0 0\nrows 2 4 4\n1000 time 0 0\n1000 time 0 0\n");
  EXPECT_EQ(result.err, "Warning: spectral width for row appears to have changed: row 2\n");
}

// Nothing is prepared beforehand, so each call has to append the row it needs. The loop stops
// after two of the three array steps, and the set then holds two rows, not three. Mode 1 alone
// makes their states frequency-domain; with no histogram range the width stays at sw, 500, and the
// reference at 0.
TEST(DataSet, IrregularRowsAppendedInHistogramMode) {
  const run_result result = isolated([] {
    dimensions().array_n0 = 3;
    np_points = 2;
    sw_hertz = 500.0;
    acquisition_mode = 1;
    sw_variable().set_const(false);  // sw given per row
    set_array_loop();
    DataStore data;
    // The loop counter is the global row index itself, because ensure_data_row is given no row
    // number.
    for (dimensions().row_index = 0; dimensions().row_index < 2; dimensions().row_index++)
      ensure_data_row(data);
    print_shape(data);
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "rows 2 2 2\n500 frequency 0 0\n500 frequency 0 0\n");
  EXPECT_EQ(result.err, "");
}

void print_points(const BaseList<complex>& points) {
  for (size_t i = 0; i < points.size(); i++)
    std::cout << points(i).real() << ' ' << points(i).imag() << '\n';
}

// Covers three outcomes: with a single row nothing is saved and the table stays empty; with a
// two-row table row index 1 is accepted and, as no variable is arrayed, the 7 already there
// survives; row index 2 lies past the end and throws BadIndex.
TEST(DataSet, ParameterTableRows) {
  const run_result result = isolated([] {
    dimensions().array_n0 = 1;
    dimensions().row_index = 0;
    std::cout << "single row: " << save_row_parameters() << ' ' << simulation_parameters().empty()
              << '\n';
    // a table made elsewhere, of two rows and no arrayed variable
    simulation_parameters().values.create(2, 1, 7.0);
    dimensions().row_index = 1;
    std::cout << "row 2: " << save_row_parameters() << ' ' << simulation_parameters().values(1, 0)
              << '\n';
    dimensions().row_index = 2;
    try {
      save_row_parameters();
    } catch (const BadIndex& error) {
      std::cout << error.what() << '\n';
    }
  });
  EXPECT_EQ(result.status, 0) << result.err;
  // The 31 characters are the two complete lines, 16 and 11 long, and the first 4 of the
  // exception's message, whose remaining wording is not fixed here.
  EXPECT_EQ(result.out.substr(0, 31), "single row: 0 1\nrow 2: 1 7\nsave") << result.out;
  EXPECT_NE(result.out.find("save_parameters"), std::string::npos) << result.out;
}

// A one-spin master, Ix as density matrix; acquisitions write into data.
struct acquisition_fixture {
  // Members are initialised in the order declared, and each operator needs the generator, which
  // needs the spin system. Keep system, generator and sigma in this order.
  spin_system system{1, spin("1H")};
  SpinOpGenerator generator{system, 0};
  MasterObj master;
  DataStore data;
  BlockedOperator sigma{generator, operator_spec(0, 'x')};

  acquisition_fixture() {
    // The directives reach the acquisitions through the program's hooks.
    install_driver_hooks();
    np_points = 3;
    sw_hertz = 1000.0;
    dimensions().array_n0 = 1;
    dimensions().row_index = 0;
    weight_orientation = 0.25;
    // direct_acquire takes no data store as argument, so the fixture's own is registered as the
    // current one; the tests then read its points from f.data.
    current_data_set(data);
    acquisition().detect_op = sigma;
  }
};

// The return value tells whether the row still has room, not how many points are left: it is 2
// after the first and the second point and 0 once the third fills the row. The density matrix is
// not emptied by the call.
TEST(DataSet, AcquirePointFillsTheRow) {
  const run_result result = isolated([] {
    acquisition_fixture f;
    verbose = VER_GEN;
    verbose_level = 2;
    acquisition_scale = 0.5;
    for (int i = 0; i < 3; i++) {
      BlockedOperator sigma = f.sigma;
      const int left = acquire_point(f.data, complex(0.0, 2.0), sigma);
      std::cout << "result " << left << (sigma.empty() ? " cleared" : "") << '\n';
    }
    print_points(f.data.row(0));
    // A fourth point does not fit into the row of three: the call ends the child with status 3 and
    // leaves its message on stderr.
    acquire_point(f.data, complex(1.0), f.sigma);
  });
  EXPECT_EQ(result.status, 3);
  // tr(Ix Ix) = 1/2, x 2i x 0.5 x 0.25
  EXPECT_EQ(result.out,
            "Adding to data point 1: (0,0.125)\nresult 2\nAdding to data point 2: (0,0.125)\n"
            "result 2\nAdding to data point 3: (0,0.125)\nresult 0\n0 0.125\n0 0.125\n"
            "0 0.125\n");
  EXPECT_NE(result.err.find("acqpoint failed: FID already fully acquired\n"), std::string::npos)
      << result.err;
}

// The two cases differ in severity. A row that is already full gives only a warning: the time
// stays at 1 ms, sigma is cleared and the run goes on. An acquisition inside a control structure
// ends the run with status 3.
TEST(DataSet, DirectAcquireRefusals) {
  const run_result complete = isolated([] {
    acquisition_fixture f;
    ActionDirectAcq acq(nullptr, 0.0, 0.0);
    acquired_points = 3;
    double t = 1e-3;
    const int status = direct_acquire(f.master, acq, f.sigma, t);
    std::cout << "result " << status << " t " << t << (f.sigma.empty() ? " cleared" : "") << '\n';
  });
  EXPECT_EQ(complete.status, 0) << complete.err;
  EXPECT_EQ(complete.out, "result 0 t 0.001 cleared\n");
  EXPECT_EQ(complete.err,
            "Warning: acquisition with zero data points to acquire (future warnings of this type "
            "suppressed)\n");

  const run_result inside = isolated([] {
    acquisition_fixture f;
    ActionDirectAcq acq(nullptr, 0.0, 0.0);
    inside_control = true;
    double t = 0.0;
    direct_acquire(f.master, acq, f.sigma, t);
    inside_control = false;
  });
  EXPECT_EQ(inside.status, 3);
  EXPECT_NE(inside.err.find("acq cannot be inside control / loop structure - did you mean to "
                            "use acqn or acqpoint?\n"),
            std::string::npos)
      << inside.err;
}

TEST(DataSet, DirectAcquireOfTheLastPoint) {
  const run_result result = isolated([] {
    acquisition_fixture f;
    ActionDirectAcq acq(nullptr, 0.0, 0.0);
    acq.prepare();
    // Two of the three points count as taken, so exactly one is acquired, into the third place;
    // the first two were never written and stay zero.
    acquired_points = 2;
    double t = 0.0;
    direct_acquire(f.master, acq, f.sigma, t);
    std::cout << "t " << t * 1e3 << " points " << acquired_points << '\n';
    print_points(f.data.row(0));
  });
  EXPECT_EQ(result.status, 0) << result.err;
  // The last point of the row, tr(Ix Ix) x 0.25, after one dwell of 1 ms.
  EXPECT_EQ(result.out, "t 1 points 3\n0 0\n0 0\n0.125 0\n");
}

// The acquisition keeps the spent sigma's blocks, and the next program's start operator is
// assigned through them: over starts of unlike patterns each sigma has the bits, pattern,
// generator and identity factors of a fresh copy of its start operator.
TEST(DataSet, SpentSigmaStartsTheNextProgram) {
  const run_result result = isolated([] {
    acquisition_fixture f;
    ActionDirectAcq acq(nullptr, 0.0, 0.0);
    acq.prepare();
    // The factor 3 and match_identity make z unlike x in more than its pattern, so that values or
    // identity factors left over from the previous start would show up in the comparison.
    BlockedOperator z(f.generator, operator_spec(0, 'z'), 3.0);
    z.match_identity();
    const BlockedOperator x = f.sigma;
    BlockedOperator& sigma = acquisition().current_sigma;
    const BlockedOperator* const starts[] = {&x, &z, &x, &z};
    int k = 0;
    for (const BlockedOperator* start : starts) {
      start_sigma(sigma, *start);
      const BlockedMatrix<complex>& m = sigma.matrix();
      const BlockedMatrix<complex>& s = start->matrix();
      // The order of the tests matters: sizes and element counts are compared first, so memcmp
      // runs only over storage that both matrices have. It compares bits, so even 0 and -0 would
      // count as different.
      bool same = sigma.pattern().sameas(start->pattern()) && sigma.generator() == start->generator() &&
                  m.size() == s.size() && m.elements() == s.elements() &&
                  std::memcmp(m.row().vector(), s.row().vector(), s.elements() * sizeof(complex)) == 0 &&
                  sigma.identity_match().size() == start->identity_match().size();
      // Starting from same keeps the loop from indexing blocks when the counts already differ, and
      // stops it at the first mismatch.
      for (std::size_t b = 0; same && b < m.size(); b++)
        same = m(b).rows() == s(b).rows() && m(b).cols() == s(b).cols();
      for (std::size_t i = 0; same && i < sigma.identity_match().size(); i++)
        same = sigma.identity_match()[i] == start->identity_match()[i];
      // The address is noted before the acquisition; finding it again in spent_sigma afterwards
      // shows that the storage itself was handed over, not a copy.
      const complex* const store = m.row().vector();
      // The spare is empty at each start: on the first pass nothing has been kept yet, and later
      // start_sigma has taken what the previous acquisition left.
      std::cout << "start " << k++ << " same " << same << " spare " << !spent_sigma().empty();
      // Needed on every pass, since each acquisition fills the row and the next would otherwise
      // find no point to take. All four signals add up in the same place: 0.125 + 0 + 0.125 + 0 =
      // 0.25.
      acquired_points = 2;  // the last point: its signal is tr(detect sigma)
      double t = 0.0;
      direct_acquire(f.master, acq, sigma, t);
      std::cout << " cleared " << sigma.empty() << " kept "
                << (!spent_sigma().empty() && spent_sigma().row().vector() == store) << '\n';
    }
    print_points(f.data.row(0));
  });
  EXPECT_EQ(result.status, 0) << result.err;
  // x, z, x, z acquired into the last point: tr(Ix Ix) x 0.25 twice, tr(Iz Ix) = 0
  EXPECT_EQ(result.out,
            "start 0 same 1 spare 0 cleared 1 kept 1\nstart 1 same 1 spare 0 cleared 1 kept 1\n"
            "start 2 same 1 spare 0 cleared 1 kept 1\nstart 3 same 1 spare 0 cleared 1 kept 1\n"
            "0 0\n0 0\n0.25 0\n");
}

}  // namespace DataSet_test
}  // namespace korvex

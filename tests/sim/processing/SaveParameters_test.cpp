// save -parameters (simulation parameters, fit results, their names) and the axis lists of
// the indirect dimensions under -scale.
#include "sim/processing/SaveParameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/matlab_composite"
#include "korvex/matlab_controller"
#include "sim/input/Dimensions.h"
#include "sim/processing/ProcessSave.h"
#include "tests/korvex/file_testing.h"
#include "tests/sim/input/input_testing.h"

namespace saveparameters_test {

using korvex::complex;
using korvex::testing::read_bytes;
using korvex::testing::TemporaryDirectory;

// The smallest two-dimensional set, with an indirect time domain and a direct frequency domain.
// Its points are all 1, because the tests that use it look at parameter files and warnings, not at
// data.
DataStore two_rows() {
  korvex::Matrix<complex> m(2, 2, complex(1.0, 0.0));
  korvex::List<processing_state> states;
  states.push_back(processing_state(true, 500.0));
  states.push_back(processing_state(false, 1000.0));
  DataStore data;
  data.assign(m, states);
  return data;
}

// Both parameter tables and the dimensions are shared by the whole program, not owned by a test.
// The tables are emptied before and after each test, so that neither an earlier test nor this one
// can leak values; the failure flag is reset afterwards for the same reason.
struct SaveParametersTest : ::testing::Test {
  TemporaryDirectory dir;
  const qarvel_testing::DimensionsGuard saved_dimensions;
  void SetUp() override {
    simulation_parameters().clear();
    fit_results().clear();
  }
  void TearDown() override {
    simulation_parameters().clear();
    fit_results().clear();
    reset_save_failed();
  }
  // In this table a row belongs to a data row and a column to a parameter: rf is 1.5 and then
  // 3.25, offset is -2 and then 1e-7. The last value also makes the text output use an exponent.
  void fill_simulation() {
    parameter_table& t = simulation_parameters();
    t.values.create(2, 2);
    t.values(0, 0) = 1.5;
    t.values(0, 1) = -2.0;
    t.values(1, 0) = 3.25;
    t.values(1, 1) = 1e-7;
    t.names = {"rf", "offset"};
  }
  // Here the layout is turned round: each name labels a row, so iso owns 12.5 and 0.25 and aniso
  // owns -3 and 0.125.
  void fill_fit() {
    parameter_table& t = fit_results();
    t.values.create(2, 2);
    t.values(0, 0) = 12.5;
    t.values(0, 1) = 0.25;
    t.values(1, 0) = -3.0;
    t.values(1, 1) = 0.125;
    t.names = {"iso", "aniso"};
  }
};

TEST_F(SaveParametersTest, SimulationTableAndNamesAsText) {
  fill_simulation();
  DataStore data = two_rows();
  // SAVE_NODATA leaves out the data file, so the listing shows exactly what the parameter save
  // creates.
  ProcessSave save(dir.file("out").c_str(), SAVE_ASCII | SAVE_NODATA | SAVE_PARAMETERS);
  save.exec(data);
  EXPECT_EQ(dir.listing(), "out_parameternames out_parameters");
  EXPECT_EQ(read_bytes(dir.file("out_parameters")), "1.5 -2 \n3.25 1e-07 \n");
  EXPECT_EQ(read_bytes(dir.file("out_parameternames")), "rf\noffset\n");
  // A single row writes its own row of the table.
  processing_state state(false, 1000.0);
  ProcessSave row(dir.file("row").c_str(), SAVE_ASCII | SAVE_NODATA | SAVE_PARAMETERS);
  // The single-row save takes its table row from this index and not from the data it is handed.
  // Index 1 selects 3.25 and 1e-7, which are then written one per line instead of side by side.
  dimensions().row_index = 1;
  row.exec(data.row(0), state);
  EXPECT_EQ(read_bytes(dir.file("row_parameters")), "3.25\n1e-07\n");
  EXPECT_EQ(read_bytes(dir.file("row_parameternames")), "rf\noffset\n");
  EXPECT_FALSE(save_failed());
}

TEST_F(SaveParametersTest, FitResultsAsOneLinePerParameter) {
  // Both tables are filled to show that fit results take precedence. No names file appears, as
  // each line already starts with its name.
  fill_simulation();
  fill_fit();
  DataStore data = two_rows();
  ProcessSave save(dir.file("fit").c_str(), SAVE_ASCII | SAVE_NODATA | SAVE_PARAMETERS);
  save.exec(data);
  EXPECT_EQ(dir.listing(), "fit_parameters");
  EXPECT_EQ(read_bytes(dir.file("fit_parameters")), "iso \t12.5 \t0.25\naniso \t-3 \t0.125\n");
}

TEST_F(SaveParametersTest, FitResultsInMatlabAreATableWithNames) {
  fill_fit();
  DataStore data = two_rows();
  ProcessSave save(dir.file("m").c_str(), SAVE_MATLAB | SAVE_NODATA | SAVE_PARAMETERS);
  save.exec(data);
  korvex::matlab_controller file(dir.file("m").c_str());
  korvex::matlab_controller::composite structure(file);
  korvex::matlab_controller::header h;
  // The search places the structure at the field it finds, and the read that follows takes that
  // field, so each read needs its own successful find first.
  ASSERT_TRUE(structure.find(h, "parameters"));
  korvex::Matrix<double> values;
  structure.read(values);
  ASSERT_EQ(values.rows(), 2u);
  ASSERT_EQ(values.cols(), 2u);
  EXPECT_EQ(values(0, 0), 12.5);
  EXPECT_EQ(values(1, 1), 0.125);
  ASSERT_TRUE(structure.find(h, "parameternames"));
  korvex::List<char> names;
  // The names are joined with a newline after each: 4 + 6 characters plus the NUL make 11. The
  // explicit length keeps the string from ending before that NUL.
  structure.read(names);
  // Texts are stored with their closing NUL.
  EXPECT_EQ(std::string(names.vector(), names.size()), std::string("iso\naniso\n\0", 11));
}

TEST_F(SaveParametersTest, NothingToWriteWarns) {
  DataStore data = two_rows();
  struct Case {
    bool simulation;
    std::uint64_t format;
    const char* warning;
  };
  // The order matters: a table filled for one case stays filled for the later ones, so the case
  // without simulation parameters has to come first.
  const Case cases[] = {
      {false, SAVE_ASCII, "-parameters save requested but no active simulation parameters"},
      {true, SAVE_SIMPSON,
       "SIMPLOT/SIMPSON format not suitable for data set (ignored): parameters"},
  };
  for (const Case& c : cases) {
    if (c.simulation) fill_simulation();
    // A new directory for each case, so that an empty listing proves that this save wrote nothing.
    TemporaryDirectory here;
    ProcessSave save(here.file("w").c_str(), c.format | SAVE_NODATA | SAVE_PARAMETERS);
    ::testing::internal::CaptureStderr();
    save.exec(data);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.warning), std::string::npos)
        << c.warning;
    EXPECT_EQ(here.listing(), "") << c.warning;
  }
}

TEST_F(SaveParametersTest, OutsideTheSummationOnlyTheLastSetIsSaved) {
  fill_simulation();
  // A sum_n0 above 1 is enough for the warning, but the save still goes ahead and writes both
  // files.
  dimensions().sum_n0 = 3;
  DataStore data = two_rows();
  ProcessSave save(dir.file("s").c_str(), SAVE_ASCII | SAVE_NODATA | SAVE_PARAMETERS);
  ::testing::internal::CaptureStderr();
  save.exec(data);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "-parameters save outside summation array will only save last set of parameters"),
            std::string::npos);
  EXPECT_EQ(dir.listing(), "s_parameternames s_parameters");
}

TEST_F(SaveParametersTest, ProtectedNamesFileIsAFailure) {
  fill_simulation();
  korvex::testing::write_bytes(dir.file("p_parameternames"), "old");
  DataStore data = two_rows();
  ProcessSave save(dir.file("p").c_str(),
                   SAVE_ASCII | SAVE_NODATA | SAVE_PARAMETERS | SAVE_PROTECT);
  ::testing::internal::CaptureStderr();
  // The exception is caught by hand so that its text can be checked too. The captured stderr is
  // then compared as a whole, which means that no other message may appear, and the old file must
  // keep its contents.
  try {
    save.exec(data);
    ADD_FAILURE() << "no failure";
  } catch (const korvex::Failed& exc) {
    EXPECT_NE(std::string(exc.what()).find("opencomments: failed to open output file"),
              std::string::npos)
        << exc.what();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Refusing to overwrite existing file: " + dir.file("p_parameternames") +
                "\nUse -disable:preventoverwrite to force overwriting\n");
  EXPECT_EQ(read_bytes(dir.file("p_parameternames")), "old");
}

TEST_F(SaveParametersTest, IndirectDimensionAxes) {
  // Two indirect rows of sw 500 (time domain), every row its own increment; the direct
  // dimension frequency domain, 4 points of sw 1000.
  korvex::Matrix<complex> m(2, 4, complex(0.0, 0.0));
  korvex::List<processing_state> states;
  states.push_back(processing_state(true, 500.0));
  states.push_back(processing_state(false, 1000.0));
  DataStore data;
  data.assign(m, states);
  dimensions().array_ns.create(1, 2);
  dimensions().array_skips.create(1, 1);
  // The direct axis is centred on 0 with steps of 1000 / 4 = 250, from -500 to 250. The indirect
  // axis is time in microseconds with steps of 1 / 500 s = 2000.
  ProcessSave save(dir.file("a").c_str(), SAVE_ASCII | SAVE_NODATA | SAVE_SCALE);
  save.exec(data);
  EXPECT_EQ(dir.listing(), "a_scale a_scale1");
  EXPECT_EQ(read_bytes(dir.file("a_scale")), "-500\n-250\n0\n250\n");
  EXPECT_EQ(read_bytes(dir.file("a_scale1")), "0\n2000\n");
  // Row step 2 (two rows per increment of 1/sw): pairs of equal times; an indirect sw of 0
  // gives no axis.
  DataStore four;
  four.assign(korvex::Matrix<complex>(4, 4, complex(0.0, 0.0)), states);
  // The increment is the row number divided by the step: rows 0 to 3 give 0, 0, 1, 1 and so the
  // times 0, 0, 2000, 2000.
  dimensions().array_ns(0) = 4;
  dimensions().array_skips(0) = 2;
  TemporaryDirectory paired;
  ProcessSave step(paired.file("b").c_str(), SAVE_ASCII | SAVE_NODATA | SAVE_SCALE);
  step.exec(four);
  EXPECT_EQ(read_bytes(paired.file("b_scale1")), "0\n0\n2000\n2000\n");

  // With a width of 0 there is no time step 1/sw, so the indirect axis file is left out, while the
  // direct axis is still written.
  data.states()(0).sw = 0.0;
  TemporaryDirectory none;
  ProcessSave zero(none.file("c").c_str(), SAVE_ASCII | SAVE_NODATA | SAVE_SCALE);
  zero.exec(data);
  EXPECT_EQ(none.listing(), "c_scale");
}

}  // namespace saveparameters_test

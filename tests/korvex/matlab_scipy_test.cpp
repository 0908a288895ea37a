// MAT files against another reader and writer: files written here (lists, matrices, 3-D and
// 4-D arrays, cells and structures) must load in scipy.io.loadmat with the right values and
// shapes, and files written by scipy.io.savemat (version 4 and uncompressed version 5, 3-D
// and 4-D arrays among them) must read here. Skipped where /usr/bin/python3 or scipy is
// missing.
#include "korvex/matlab_composite"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "korvex/BlockedMatrix"
#include "korvex/ExplicitList"
#include "korvex/List"
#include "korvex/ListList"
#include "korvex/Matrix"
#include "korvex/MultiHolder"
#include "korvex/MultiMatrix"
#include "korvex/ScratchList"
#include "korvex/complex"
#include "korvex/matlab_cell_writers"
#include "korvex/matlab_controller"
#include "korvex/matlab_multi_readers"
#include "korvex/matlab_multi_writers"
#include "matlab_testing.h"

namespace korvex {
namespace matlab_scipy_test {

using composite = matlab_controller::composite;
using testing::digits;
using testing::message_of;
using testing::stderr_of;

// Each test crosses the process boundary through files in the fixture's temporary directory. Where
// korvex writes, a controller fills a file inside its own block, then `loaded` runs the describe
// script on it and its printed text is compared as one string. Where scipy writes, a generating
// script runs first and its status is asserted before a controller opens the result. Both
// directions go through `script`, which stores the Python text, and `run`, which executes it.
constexpr const char* python = "/usr/bin/python3";

// Prints every variable of the file named by argv[1] as name, kind, shape and values, the
// values in column-major order.
constexpr const char* describe_script = R"(import sys
import numpy as np
import scipy.io as sio

def d(v):
    if isinstance(v, np.ndarray):
        if v.dtype.names:
            fields = ','.join(n + '=' + d(v[n].flat[0]) for n in v.dtype.names)
            return 'struct%s{%s}' % (list(v.shape), fields)
        if v.dtype == object:
            items = ','.join(d(x) for x in v.flatten(order='F'))
            return 'cell%s[%s]' % (list(v.shape), items)
        if v.dtype.kind == 'U':
            return 'text%s%s' % (list(v.shape), ascii([str(x) for x in v.flatten()]))
        return '%s%s%r' % (v.dtype.name, list(v.shape), v.flatten(order='F').tolist())
    return 'other:' + repr(v)

# Characters are 16-bit codes; numpy drops the trailing NUL of a text.
v4 = sio.matlab.matfile_version(sys.argv[1])[0] == 0
m = sio.loadmat(sys.argv[1]) if v4 else sio.loadmat(sys.argv[1], uint16_codec='utf_16_le')
for k in sorted(x for x in m if not x.startswith('__')):
    print(k, d(m[k]))
)";

// Writes the files that the readers here are tested on, into the directory argv[1].
constexpr const char* write_script = R"(import sys
import numpy as np
import scipy.io as sio

d = sys.argv[1]
v5 = {
    'm': np.array([[1.0, 2, 3], [4, 5, 6]]),
    'z': np.array([[1 + 2j, 3 - 4j]]),
    'f': np.array([[0.5, -1.5]], dtype=np.float32),
    'i': np.array([[-2, 300]], dtype=np.int16),
    'u': np.array([[7, 255]], dtype=np.uint8),
    'b': np.array([[True, False, True]]),
    'st': {'data': np.array([[1 + 1j, 2 - 2j]]), 'sw': 2000.0},
    'c': np.array([np.array([[1.0, 2]]), np.array([[3.0], [4]])], dtype=object).reshape(1, 2),
    't': 'abc',
    'w': np.array([[1, 2]], dtype=np.int64),
}
sio.savemat(d + '/scipy5.mat', v5)
sio.savemat(d + '/scipy5z.mat', {'m': np.eye(3)}, do_compression=True)
v4 = {
    'm': np.array([[1.0, 2, 3], [4, 5, 6]]),
    'z': np.array([[1 + 2j], [3 - 4j]]),
    'f': np.array([[0.5, -1.5, 2.5]], dtype=np.float32),
}
sio.savemat(d + '/scipy4.mat', v4, format='4')
print('written')
)";

// Writes 3-D and 4-D arrays with element (i, j, k[, l]) = 100 i + 10 j + k (+ l / 10) into
// argv[1]/scipy3d.mat.
constexpr const char* write_arrays_script = R"(import sys
import numpy as np
import scipy.io as sio

i, j, k = np.indices((2, 3, 4))
a = 100.0 * i + 10 * j + k
i, j, k, l = np.indices((2, 1, 3, 2))
z = (100.0 * i + 10 * j + k + l / 10) * (1 - 1j)
sio.savemat(sys.argv[1] + '/scipy3d.mat',
            {'a': a, 'z': z, 'n': a.astype(np.int16), 'm': np.array([[1.0, 2], [3, 4]])})
print('written')
)";

// Script and MAT names can be fixed strings because the base class gives each test its own
// directory.
class MatlabScipy : public testing::MatlabFiles {
 protected:
  // The base SetUp has to come first, since it creates dir_. GTEST_SKIP returns from SetUp and
  // keeps the test body from running.
  void SetUp() override {
    MatlabFiles::SetUp();
    if (::access(python, X_OK) != 0)
      GTEST_SKIP() << python << " is missing: scipy round trips skipped";
    // A nonzero first member covers both a failed import and the -1 that `run` gives when popen
    // fails, so either one skips the test.
    if (run("-c 'import scipy.io'").first != 0)
      GTEST_SKIP() << "scipy is not installed for " << python << ": scipy round trips skipped";
  }

  // Exit status and output (with standard error) of python3 with the arguments.
  static std::pair<int, std::string> run(const std::string& arguments) {
    // The shell parses this string, so callers put paths in single quotes, and a path must not
    // contain one itself. Merging standard error into the pipe puts a Python traceback into the
    // text that the assertions print.
    const std::string command = std::string(python) + " " + arguments + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    std::string out;
    char buffer[512];
    // The loop drains the pipe to its end before pclose, because closing early could kill a script
    // that is still printing. Appending by count keeps a NUL byte in the output from cutting it
    // short.
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    // pclose returns a wait status as waitpid does, not the bare exit code: on Linux an exit code
    // of 1 arrives as 256. Compare it only with 0.
    return {::pclose(pipe), out};
  }

  std::string script(const char* name, const char* text) {
    const std::string file = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the script. Calling again with the same name overwrites the file.
    std::ofstream(file) << text;
    return file;
  }

  // What loadmat finds in the file.
  std::string loaded(const char* name) {
    const auto [status, out] =
        run("'" + script("describe.py", describe_script) + "' '" + path(name) + "'");
    // EXPECT and not ASSERT, because ASSERT macros need a function returning void. After a failure
    // the output is still returned, so the caller's comparison shows it too.
    EXPECT_EQ(status, 0) << out;
    return out;
  }
};

Matrix<double> two_by_three() {
  // The values are given row by row: 1 2 3 is the first row. The describe script prints columns
  // first, hence the 1, 4, 2, 5, 3, 6 in the expectations.
  const double values[] = {1, 2, 3, 4, 5, 6};
  return Matrix<double>(2, 3, values);
}

List<complex> complex_pair() {
  List<complex> z(2);
  z[0] = complex(1, 2);
  z[1] = complex(3, -4);
  return z;
}

TEST_F(MatlabScipy, Version5FilesLoad) {
  {
    // The block ends the controller's life before `loaded` opens the file, so Python sees the
    // finished file. The other writing tests rely on the same scoping.
    matlab_controller out(stem("ours5").c_str(), 5);
    out.write(two_by_three(), "m");
    out.write(complex_pair(), "z");
    ScratchList<bool, 96> flags(3);
    flags[0] = true;
    flags[1] = false;
    flags[2] = true;
    out.write(flags, "b");
    // The last character is the single byte 233, outside ASCII. It must come back as one
    // character, which Python's ascii() prints as \xe9.
    out.write("ab\xe9", "t");
    // 2^40 = 1099511627776 does not fit in 32 bits, so a narrowed size would show up in the
    // output.
    out.write(ExplicitList<2, std::size_t>(7, std::size_t(1) << 40), "n");
    // 4294967295 is 2^32 - 1, the largest 32-bit unsigned value; stored as signed it would load as
    // -1.
    out.write(ExplicitList<2, unsigned>(1u, 4294967295u), "u");
    List<Matrix<double>> cell(2);
    cell[0] = two_by_three();
    cell[1] = Matrix<double>(1, 1, 7.0);
    out.write(cell, "c");
    out.write(Matrix<double>(), "empty");
  }
  // The script sorts variables by name, so expected lines are alphabetical and not in writing
  // order. Lists load as one-row matrices, and bool values as uint8.
  EXPECT_EQ(loaded("ours5"),
            "b uint8[1, 3][1, 0, 1]\n"
            "c cell[1, 2][float64[2, 3][1.0, 4.0, 2.0, 5.0, 3.0, 6.0],float64[1, 1][7.0]]\n"
            "empty float64[0, 0][]\n"
            "m float64[2, 3][1.0, 4.0, 2.0, 5.0, 3.0, 6.0]\n"
            "n uint64[1, 2][7, 1099511627776]\n"
            "t text[1]['ab\\xe9']\n"
            "u uint32[1, 2][1, 4294967295]\n"
            "z complex128[1, 2][(1+2j), (3-4j)]\n");
}

TEST_F(MatlabScipy, SinglePrecisionFilesLoad) {
  {
    // The flag turns double into float32 and complex into complex64. All values here are exact in
    // single precision; one like 0.1 would print with extra digits after Python widens it.
    matlab_controller out(stem("single").c_str(), 5, matlab_controller::singleprecision);
    out.write(two_by_three(), "m");
    out.write(complex_pair(), "z");
    out.write(ExplicitList<1, double>(0.25), "one");
  }
  EXPECT_EQ(loaded("single"),
            "m float32[2, 3][1.0, 4.0, 2.0, 5.0, 3.0, 6.0]\n"
            "one float32[1, 1][0.25]\n"
            "z complex64[1, 2][(1+2j), (3-4j)]\n");
}

TEST_F(MatlabScipy, Version4FilesLoad) {
  {
    matlab_controller out(stem("ours4").c_str(), 4);
    out.write(two_by_three(), "m");
    out.write(complex_pair(), "z");
    out.write(ExplicitList<3, double>(0.5, 1.0, 2.0), "l");
  }
  EXPECT_EQ(loaded("ours4"),
            "l float64[1, 3][0.5, 1.0, 2.0]\n"
            "m float64[2, 3][1.0, 4.0, 2.0, 5.0, 3.0, 6.0]\n"
            "z complex128[1, 2][(1+2j), (3-4j)]\n");
}

TEST_F(MatlabScipy, CellsAndStructuresLoad) {
  {
    matlab_controller out(stem("comp").c_str(), 5);
    {
      // Composites are finished by their destructors, so this block completes "result" before
      // "nested" begins in the same file.
      composite s(out, "result", matlab_controller::STRUCT);
      s.write(Matrix<complex>(1, 1, complex(0, 1)), "data");
      s.write(ExplicitList<1, double>(2000.0), "sw");
      s.write("ppm", "unit");
    }
    {
      // The count 2L matches the two fields written below, "first" and "items".
      composite top(out, "nested", matlab_controller::STRUCT, 2L);
      top.write(ExplicitList<1, double>(1.0), "first");
      composite cell(top, "items", matlab_controller::CELL);
      cell.write(ExplicitList<2, double>(2.0, 3.0));
      // An element of a cell has no name, hence nullptr. Locals are destroyed in reverse order, so
      // `inner` ends first, then `cell`, then `top`, each child before the parent that contains
      // it.
      composite inner(cell, nullptr, matlab_controller::STRUCT, 1L);
      inner.write(Matrix<double>(1, 1, 4.0), "deep");
    }
    // Left without items: the destructor warns and writes a structure without fields, which
    // scipy shows as it shows its own: a cell holding None.
    testing::stderr_of([&] { composite unused(out, "nothing", matlab_controller::STRUCT); });
  }
  const std::string out = loaded("comp");
  EXPECT_EQ(out,
            "nested struct[1, 1]{first=float64[1, 1][1.0],items=cell[1, 2][float64[1, 2][2.0, 3.0],"
            "struct[1, 1]{deep=float64[1, 1][4.0]}]}\n"
            "nothing cell[1, 1][other:None]\n"
            "result struct[1, 1]{data=complex128[1, 1][1j],sw=float64[1, 1][2000.0],"
            "unit=text[1]['ppm']}\n");
}

TEST_F(MatlabScipy, MultiDimensionalArraysLoad) {
  MultiMatrix<complex, 4> z;
  z.create(1, 2, 1, 2);
  // Gives z(0, j, 0, l) = 100 j + l - (1 + l) i. With the first index fastest, j runs before l, so
  // the file order is -1j, 100-1j, 1-2j, 101-2j.
  for (std::size_t j = 0; j < 2; j++)
    for (std::size_t l = 0; l < 2; l++) z(0, j, 0, l) = complex(100.0 * j + l, -1.0 - l);
  MultiMatrix<bool, 3> b;
  b.create(2, 1, 2);
  b(0, 0, 0) = true;
  b(1, 0, 0) = false;
  b(0, 0, 1) = false;
  b(1, 0, 1) = true;
  MultiMatrix<double, 4> r;
  r.create(2, 1, 1, 2);
  // Sets every element to 0.25; the next line then changes only the last one in column-major
  // order, which is why -8 ends the expected line.
  r.row() = 0.25;
  r(1, 0, 0, 1) = -8;
  {
    matlab_controller out(stem("arrays").c_str(), 5);
    out.write(digits(2, 2, 2), "a");
    // The middle extent of 1 must survive as a dimension of its own and not be squeezed out.
    out.write(digits(3, 1, 2), "c");
    out.write(z, "z");
    out.write(b, "b");
    out.write(r, "r");
  }
  EXPECT_EQ(loaded("arrays"),
            "a float64[2, 2, 2][0.0, 100.0, 10.0, 110.0, 1.0, 101.0, 11.0, 111.0]\n"
            "b uint8[2, 1, 2][1, 0, 0, 1]\n"
            "c float64[3, 1, 2][0.0, 100.0, 200.0, 1.0, 101.0, 201.0]\n"
            "r float64[2, 1, 1, 2][0.25, 0.25, 0.25, -8.0]\n"
            "z complex128[1, 2, 1, 2][-1j, (100-1j), (1-2j), (101-2j)]\n");
  {
    // The single precision flag affects floating-point arrays only: the bool array still loads as
    // uint8.
    matlab_controller out(stem("single").c_str(), 5, matlab_controller::singleprecision);
    out.write(digits(2, 2, 2), "a");
    out.write(z, "z");
    out.write(b, "b");
  }
  EXPECT_EQ(loaded("single"),
            "a float32[2, 2, 2][0.0, 100.0, 10.0, 110.0, 1.0, 101.0, 11.0, 111.0]\n"
            "b uint8[2, 1, 2][1, 0, 0, 1]\n"
            "z complex64[1, 2, 1, 2][-1j, (100-1j), (1-2j), (101-2j)]\n");
}

TEST_F(MatlabScipy, ListsOfListsAndBlockedMatricesLoadAsCells) {
  ListList<double> rows;
  rows.push_back(2, 1.5);
  rows(0, 1) = -2;
  // An empty row in the middle must keep its place as a 1 by 0 cell, so that the third row stays
  // third.
  rows.push_back();
  rows.push_back(1, 3.0);
  ListList<std::size_t> sizes;
  sizes.push_back(2, std::size_t(1) << 40);
  ListList<complex> zrows;
  zrows.push_back(1, complex(1, -1));
  const double one[] = {7};
  Matrix<double> small(1, 1, one);
  BlockedMatrix<double> two_blocks;
  {
    // Entry n of r and entry n of c give the shape of block n: 2 by 3 and 1 by 1, matching the
    // matrices assigned below.
    List<std::size_t> r, c;
    r.push_back(2);
    r.push_back(1);
    c.push_back(3);
    c.push_back(1);
    two_blocks.create(r, c);
    two_blocks[0] = two_by_three();
    two_blocks[1] = small;
  }
  {
    matlab_controller out(stem("cells").c_str(), 5);
    out.write(rows, "rows");
    out.write(sizes, "sizes");
    out.write(zrows, "zrows");
    out.write(two_blocks, "blocks");
  }
  EXPECT_EQ(loaded("cells"),
            "blocks cell[1, 2][float64[2, 3][1.0, 4.0, 2.0, 5.0, 3.0, 6.0],float64[1, 1][7.0]]\n"
            "rows cell[1, 3][float64[1, 2][1.5, -2.0],float64[1, 0][],float64[1, 1][3.0]]\n"
            "sizes cell[1, 1][uint64[1, 2][1099511627776, 1099511627776]]\n"
            "zrows cell[1, 1][complex128[1, 1][(1-1j)]]\n");
}

TEST_F(MatlabScipy, ScipyArraysReadHere) {
  const auto [status, out] =
      run("'" + script("arrays.py", write_arrays_script) + "' '" + dir_.string() + "'");
  ASSERT_EQ(status, 0) << out;
  matlab_controller in(stem("scipy3d").c_str());
  matlab_controller::header h;
  for (const char* name : {"a", "n"}) {
    // Goes back to the first byte after the 128-byte file header, so the search covers the file
    // from its first variable, whatever was read before.
    in.seek(128);
    ASSERT_TRUE(in.find(h, name)) << name;
    MultiMatrix<double, 3> a;
    in.read(a);
    // The extents are asserted, not just expected, so a wrong shape stops the test before the
    // loops index out of range.
    ASSERT_EQ(a.dimension(0), 2u) << name;
    ASSERT_EQ(a.dimension(1), 3u) << name;
    ASSERT_EQ(a.dimension(2), 4u) << name;
    for (std::size_t i = 0; i < 2; i++)
      for (std::size_t j = 0; j < 3; j++)
        for (std::size_t k = 0; k < 4; k++)
          EXPECT_EQ(a(i, j, k), 100.0 * i + 10.0 * j + k) << name << " " << i << j << k;
  }
  in.seek(128);
  ASSERT_TRUE(in.find(h, "z"));
  MultiMatrix<complex, 4> z;
  in.read(z);
  ASSERT_EQ(z.dimension(2), 3u);
  ASSERT_EQ(z.dimension(3), 2u);
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t k = 0; k < 3; k++)
      for (std::size_t l = 0; l < 2; l++) {
        // j is 0 here, and the sum is built in the same order as in the script, so exact
        // comparison holds even for tenths: i = 1, k = 2, l = 1 gives 102.1 on both sides.
        const double v = 100.0 * i + k + l / 10.0;
        EXPECT_EQ(z(i, 0, k, l), complex(v, -v)) << i << k << l;
      }

  in.seek(128);
  ASSERT_TRUE(in.find(h, "a"));
  // The holder takes its number of dimensions from the file. In this test the argument of `get` is
  // one more than dimension(): 4 for the 3-D array, 3 for the matrix, 5 for the 4-D array.
  MultiHolder<double> holder;
  in.read(holder);
  ASSERT_EQ(holder.dimension(), 3);
  EXPECT_EQ(holder.get<4>()(1, 2, 3), 123);
  in.seek(128);
  ASSERT_TRUE(in.find(h, "m"));
  // Reuses the holder that still has the 3-D array, so the read must replace its dimension as well
  // as its values.
  in.read(holder);
  ASSERT_EQ(holder.dimension(), 2);
  EXPECT_EQ(holder.get<3>()(1, 0), 3);
  in.seek(128);
  ASSERT_TRUE(in.find(h, "z"));
  MultiHolder<complex> zholder;
  in.read(zholder);
  ASSERT_EQ(zholder.dimension(), 4);
  EXPECT_EQ(zholder.get<5>()(1, 0, 2, 1), complex(102.1, -102.1));
}

TEST_F(MatlabScipy, ScipyFilesReadHere) {
  const auto [status, out] =
      run("'" + script("write.py", write_script) + "' '" + dir_.string() + "'");
  ASSERT_EQ(status, 0) << out;
  matlab_controller in(stem("scipy5").c_str());
  matlab_controller::header h;
  Matrix<double> m;
  ASSERT_TRUE(in.find(h, "m"));
  in.read(m);
  ASSERT_EQ(m.rows(), 2u);
  ASSERT_EQ(m.cols(), 3u);
  EXPECT_EQ(m(1, 0), 4);
  EXPECT_EQ(m(0, 2), 3);
  Matrix<complex> z;
  // No seek is needed: the script stores "m" before "z", so searching onward from "m" finds it.
  ASSERT_TRUE(in.find(h, "z"));
  EXPECT_TRUE(h.iscomplex);
  in.read(z);
  EXPECT_EQ(z(0, 1), complex(3, -4));
  // First two elements of each variable after conversion to double. 300 needs more than 8 bits,
  // 255 would turn negative as a signed byte, and true and false become 1 and 0.
  const struct {
    const char* name;
    double first, second;
  } reals[] = {{"f", 0.5, -1.5}, {"i", -2, 300}, {"u", 7, 255}, {"b", 1, 0}};
  for (const auto& c : reals) {
    in.seek(128);
    ASSERT_TRUE(in.find(h, c.name)) << c.name;
    in.read(m);
    EXPECT_EQ(m(0, 0), c.first) << c.name;
    EXPECT_EQ(m(0, 1), c.second) << c.name;
  }
  in.seek(128);
  ASSERT_TRUE(in.find(h, "st"));
  EXPECT_EQ(h.kind, matlab_controller::STRUCT);
  // scipy sizes the name slots to its longest field name: valid, read without a word.
  const std::string err = stderr_of([&] {
    composite st(in);
    ASSERT_TRUE(st.find(h, "sw"));
    // Reads the field through the controller, while the "data" case below reads through the
    // composite: both continue from where the field search stopped.
    in.read(m);
    EXPECT_EQ(m(0, 0), 2000);
  });
  EXPECT_EQ(err, "");
  in.seek(128);
  ASSERT_TRUE(in.find(h, "st"));
  {
    ::testing::internal::CaptureStderr();
    composite st(in);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st.find(h, "data"));
    st.read(z);
    EXPECT_EQ(z(0, 1), complex(2, -2));
  }
  // Seeking again before each search also gives a known start after the reads below that end in an
  // exception.
  in.seek(128);
  ASSERT_TRUE(in.find(h, "c"));
  List<Matrix<double>> cell;
  in.read(cell);
  ASSERT_EQ(cell.size(), 2u);
  EXPECT_EQ(cell[1].rows(), 2u);
  EXPECT_EQ(cell[1](1, 0), 4);
  in.seek(128);
  ASSERT_TRUE(in.find(h, "t"));
  List<char> text;
  EXPECT_EQ(message_of([&] { in.read(text); }),
            "ReadMATLAB5: UTF character strings are not supported");
  in.seek(128);
  ASSERT_TRUE(in.find(h, "w"));
  EXPECT_EQ(message_of([&] { in.read(m); }),
            "Matlab read: found 64 bit integers in numeric array (non-standard!)");

  matlab_controller in4(stem("scipy4").c_str());
  EXPECT_EQ(in4.version(), 4);
  // Version 4 variables are read here without a search, so the reads must follow the order in the
  // script: m, z, f.
  in4.read(m);
  EXPECT_EQ(m(1, 2), 6);
  Matrix<complex> z4;
  in4.read(z4);
  ASSERT_EQ(z4.rows(), 2u);
  EXPECT_EQ(z4(1, 0), complex(3, -4));
  Matrix<double> f;
  in4.read(f);
  ASSERT_EQ(f.cols(), 3u);
  EXPECT_EQ(f(0, 2), 2.5);

  matlab_controller inz(stem("scipy5z").c_str());
  std::string failure;
  // message_of sits inside stderr_of so that one read yields both texts. The only variable is
  // compressed: the reader warns, passes over it and then fails at the end of the file.
  const std::string warned = stderr_of([&] { failure = message_of([&] { inz.read(m); }); });
  EXPECT_EQ(warned, "Warning: ReadMATLAB5: compressed data encountered (unsupported)\n");
  EXPECT_EQ(failure, "ReadMATLAB5Header: end of file");
}

}  // namespace matlab_scipy_test
}  // namespace korvex

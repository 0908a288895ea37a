// The list, pointer-list, matrix-list and blocked-matrix printers: their exact texts.
#include "korvex/list_print"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "contents_testing.h"
#include "korvex/BlockedMatrix"
#include "korvex/DynamicList"
#include "korvex/List"
#include "korvex/ListList"
#include "korvex/Matrix"
#include "korvex/ScratchList"
#include "korvex/complex"
#include "korvex/ostream_controller"

namespace korvex {
namespace list_print_test {

using testing::list_of;

// Prints containers into a string stream and compares the whole text with a literal, so that
// brackets, separators, column widths and final newlines are all fixed. The tests fill tables of
// Case, and check runs one case on a fresh stream that carries its own ostream_controller
// settings. Named supplies an element with its own printer, which lets the pointer-list test tell
// a printed object from a printed address.
struct Named {
  const char* name;
};
std::ostream& operator<<(std::ostream& ostr, const Named& n) { return ostr << "named " << n.name; }

// A print function may capture the test's local objects by reference, so a case must be run inside
// the test that owns them.
struct Case {
  const char* name;
  std::function<void(std::ostream&)> print;
  const char* text;
};

// With complexview 0 a complex number prints as the pair (1.5,-2); with 1 it prints as 1.5-2i.
void check(const Case& c, int complexview = 0) {
  std::ostringstream out;
  ostream_controller settings;
  settings.complexview = complexview;
  // The settings have to be attached before c.print runs, because they decide the form of complex
  // output.
  set_ostream_controller(out, settings);
  std::ostream& returned = (c.print(out), out);
  EXPECT_EQ(&returned, &out);
  EXPECT_EQ(out.str(), c.text) << c.name;
}

TEST(ListPrint, Lists) {
  const Case cases[] = {
      {"empty", [](std::ostream& o) { o << BaseList<double>(); }, "<empty>"},
      {"one element", [](std::ostream& o) { o << list_of({4.0}); }, "(4)"},
      {"three elements",
       [](std::ostream& o) {
         o << list_of({1.0, 2.5, 3.0});
       },
       "(1,2.5,3)"},
      {"as a BaseList",
       [](std::ostream& o) {
         o << BaseList<double>(list_of({1.0, -2.0}));
       },
       "(1,-2)"},
      {"size_t",
       [](std::ostream& o) {
         o << list_of<std::size_t>({3, 0, 12});
       },
       "(3,0,12)"},
      {"int",
       [](std::ostream& o) {
         o << list_of({-1, 7});
       },
       "(-1,7)"},
      {"scratch list", [](std::ostream& o) { o << ScratchList<int, 4>(2, 5); }, "(5,5)"},
      {"complex pairs",
       [](std::ostream& o) {
         o << list_of({complex(1.5, -2), complex(0, 1)});
       },
       "((1.5,-2),(0,1))"},
      {"stream precision",
       [](std::ostream& o) {
         // The list printer must honour the precision already set on the stream: with 3 digits
         // 3.14159 becomes 3.14, and 2.0 stays 2.
         o.precision(3);
         o << list_of({3.14159, 2.0});
       },
       "(3.14,2)"},
      {"empty List", [](std::ostream& o) { o << List<complex>(); }, "<empty>"},
  };
  for (const Case& c : cases) check(c);
  // This case stands outside the table because it needs complexview 1. A zero imaginary part is
  // still written, so complex(3) gives 3+0i.
  check({"complex i form",
         [](std::ostream& o) {
           o << list_of({complex(1.5, -2), complex(3)});
         },
         "(1.5-2i,3+0i)"},
        1);
}

TEST(ListPrint, ListsOfLists) {
  const Case cases[] = {
      {"no rows", [](std::ostream& o) { o << ListList<double>(); }, "[Empty]"},
      {"an empty row between two",
       [](std::ostream& o) {
         ListList<double> rows;
         rows.push_back(list_of({1.0, 2.0}));
         // Without arguments push_back adds a row of length 0. It prints as <empty> and keeps its
         // commas, whereas a ListList without rows prints as [Empty].
         rows.push_back();
         rows.push_back(list_of({3.0}));
         o << rows;
       },
       "(1,2),<empty>,(3)"},
      {"one empty row",
       [](std::ostream& o) {
         ListList<std::size_t> rows;
         rows.push_back();
         o << rows;
       },
       "<empty>"},
      {"int and complex rows",
       [](std::ostream& o) {
         ListList<int> ints;
         // The arguments are a count and a value: this adds one row holding -4 twice, not a row of
         // 2 and -4.
         ints.push_back(2, -4);
         ListList<complex> complexes;
         complexes.push_back(1, complex(0, 1));
         o << ints << ' ' << complexes;
       },
       "(-4,-4) ((0,1))"},
      {"a list of lists of indices",
       [](std::ostream& o) {
         ListList<std::size_t> groups;
         groups.push_back(list_of<std::size_t>({0, 2}));
         List<ListList<std::size_t>> lists;
         lists.push_back(groups);
         lists.push_back(ListList<std::size_t>());
         // The outer list supplies the enclosing brackets and the comma; the inner texts (0,2) and
         // [Empty] are inserted unchanged.
         o << lists;
       },
       "((0,2),[Empty])"},
  };
  for (const Case& c : cases) check(c);
}

TEST(ListPrint, PointerLists) {
  const Named a{"a"}, b{"b"};
  const Case cases[] = {
      {"empty", [](std::ostream& o) { o << List<const Named*>(); }, "(empty)\n"},
      {"two objects",
       [&](std::ostream& o) {
         o << list_of<const Named*>({&a, &b});
       },
       "named a\nnamed b\n"},
      {"a null pointer",
       [&](std::ostream& o) {
         // A null entry is printed as <null> and not followed, and it still takes a line of its
         // own.
         o << list_of<const Named*>({nullptr, &b});
       },
       "<null>\nnamed b\n"},
  };
  for (const Case& c : cases) check(c);
}

TEST(ListPrint, MatrixLists) {
  DynamicList<Matrix<double>> two(2, Matrix<double>(1, 1, 2.0));
  // The second matrix gets another shape, so the test also covers a list whose matrices differ in
  // size.
  two[1] = Matrix<double>(1, 2, 3.0);
  const Case cases[] = {
      {"empty", [](std::ostream& o) { o << DynamicList<Matrix<complex>>(); }, "<empty>\n"},
      {"two matrices, an empty line after each", [&](std::ostream& o) { o << two; },
       "     2 \n\n     3      3 \n\n"},
      {"an undefined matrix",
       [](std::ostream& o) { o << DynamicList<Matrix<complex>>(1, Matrix<complex>()); },
       "<empty> [0 x 0]\n\n"},
  };
  for (const Case& c : cases) check(c);
}

TEST(ListPrint, BlockedMatrices) {
  // Block k has rows[k] x cols[k] elements, here 1 x 1, 0 x 2 and 1 x 1. The middle one counts
  // towards the total but not as active, hence 2/3.
  List<std::size_t> rows = list_of<std::size_t>({1, 0, 1});
  List<std::size_t> cols = list_of<std::size_t>({1, 2, 1});
  BlockedMatrix<double> three(rows, cols, 2.0);
  // Blocks 0 and 2 both start filled with 2; changing the last one shows that the blocks are
  // printed in order.
  three[2](0, 0) = 3;
  BlockedMatrix<complex> one(list_of<std::size_t>({1}), complex(1, -1));
  BlockedMatrix<bool> mask(list_of<std::size_t>({1}), true);
  const Case cases[] = {
      {"undefined", [](std::ostream& o) { o << BlockedMatrix<double>(); }, "<undefined>\n"},
      {"3 blocks, 2 active", [&](std::ostream& o) { o << three; },
       "Active blocks: 2/3\n     2 \n\n<empty> [0 x 2]\n\n     3 \n\n"},
      {"complex", [&](std::ostream& o) { o << one; },
       "Active blocks: 1/1\n(       1,      -1) \n\n"},
      {"bool", [&](std::ostream& o) { o << mask; }, "Active blocks: 1/1\n     1 \n\n"},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace list_print_test
}  // namespace korvex

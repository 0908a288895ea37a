// Tagged holders: switching alternatives (and emptying the one left), assignment between
// holders, the operations on the active alternative, printing, the dimensioned holder and
// the real-or-complex pointer holder.
#include "contents_testing.h"
#include "korvex/UnionHolder"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/ListList"
#include "korvex/Matrix"
#include "korvex/MultiHolder"
#include "korvex/complex"
#include "korvex/matrix_print"
#include "korvex/smartptr"
#include "list_testing.h"

namespace korvex {
namespace unionholder_test {

using testing::Counted;
using testing::expect_refusals;
using testing::size_list;

// The data set's holder: rows of one-dimensional data, or a matrix.
using DataHolder = UnionHolder<2, ListList<complex>, Matrix<complex>>;

// An object owned through a smartptr, counting the live instances.
class Shape {
 public:
  explicit Shape(int sides) : sides(sides) { live++; }
  // Written out because the implicit copy constructor would not raise live, while the destructor
  // would still lower it.
  Shape(const Shape& other) : sides(other.sides) { live++; }
  virtual ~Shape() { live--; }
  // Returns a new object that the caller owns; being virtual, it lets a derived class copy itself
  // through a Shape pointer.
  virtual Shape* clone() const { return new Shape(*this); }
  int sides;
  // Shared by all instances and never reset by the class, so a test that relies on it sets it to 0
  // first.
  static inline int live = 0;
};

TEST(UnionHolder, FreshHolderHoldsNothing) {
  DataHolder holder;
  EXPECT_EQ(holder.type(), 0u);
  // The const reference selects the const overloads of get and apply, which must refuse in the
  // same way.
  const DataHolder& fixed = holder;
  expect_refusals({
      {"get 1", [&] { holder.get<1>(); }, "Failed", "UnionHolder: wrong type requested"},
      {"const get 2", [&] { fixed.get<2>(); }, "Failed", "UnionHolder: wrong type requested"},
      {"apply", [&] { holder.apply([](auto&) {}); }, "Undefined", "UnionHolder::apply"},
      {"const apply", [&] { fixed.apply([](const auto&) {}); }, "Undefined", "UnionHolder::apply"},
  });
}

TEST(UnionHolder, SettingAnAlternative) {
  DataHolder holder;
  // The reference stays usable after the holder switches away, and the checks below read through
  // it to see what became of the rows.
  ListList<complex>& rows = holder.set<1>();
  rows.push_back(3, complex(1, 2));
  EXPECT_EQ(holder.type(), 1u);
  EXPECT_EQ(&holder.get<1>(), &rows);
  expect_refusals({{"get of the other", [&] { holder.get<2>(); }, "Failed",
                    "UnionHolder: wrong type requested"}});

  // Setting the active alternative again keeps it.
  holder.set<1>();
  EXPECT_EQ(rows.size(), 3u);

  Matrix<complex>& m = holder.set<2>();
  EXPECT_EQ(holder.type(), 2u);
  EXPECT_TRUE(rows.empty());
  // A null pointer shows that the storage was given back, not just that the size was set to 0.
  EXPECT_EQ(rows.row().vector(), nullptr);
  m.create(2, 2, complex(5, 0));
  // Setting the tag that is already active must not clear the matrix; the element written just
  // before is still there.
  holder.set<2>();
  EXPECT_EQ(m(1, 1), complex(5, 0));

  holder.clear();
  EXPECT_EQ(holder.type(), 0u);
  // Clearing the holder empties the matrix but leaves the object in place, so m may still be read.
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.rows(), 0u);
}

TEST(UnionHolder, AssignmentBetweenHolders) {
  DataHolder rows;
  rows.set<1>().create(size_list({2, 1}), complex(1, 1));
  DataHolder matrix;
  Matrix<complex>& m = matrix.set<2>();
  m.create(3, 3, complex(2, 0));

  // The tags differ, so the target changes from 2 to 1: its matrix is emptied and the rows are
  // copied in.
  matrix = rows;
  EXPECT_EQ(matrix.type(), 1u);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(matrix.get<1>(), rows.get<1>());
  // Different addresses prove a deep copy; later changes to one holder cannot reach the other.
  EXPECT_NE(matrix.get<1>().row().vector(), rows.get<1>().row().vector());

  // Same tag: the alternative is assigned in place.
  DataHolder other;
  // The list gives the length of the rows, so {4} is one row of four elements, while {2, 1} above
  // is two rows of two and one.
  other.set<1>().create(size_list({4}), complex(3, 3));
  matrix = other;
  EXPECT_EQ(matrix.get<1>().rows(), 1u);
  EXPECT_EQ(matrix.get<1>().size(), 4u);

  const DataHolder copy(matrix);
  EXPECT_EQ(copy.type(), 1u);
  EXPECT_EQ(copy.get<1>(), other.get<1>());

  DataHolder empty;
  // Assigning a holder without an alternative takes the tag back to 0 instead of being refused.
  matrix = empty;
  EXPECT_EQ(matrix.type(), 0u);
  matrix = matrix;
  EXPECT_EQ(matrix.type(), 0u);
}

TEST(UnionHolder, InPlaceOperationsOnTheActiveAlternative) {
  // Generic because the holder passes whichever type is active; the left operand is changed in
  // place and the right one only read.
  const auto add = [](auto& a, const auto& b) { a += b; };
  DataHolder a;
  a.set<1>().create(size_list({2}), complex(1, 0));
  DataHolder b;
  b.set<1>().create(size_list({2}), complex(0, 2));
  a.apply_ip(add, b);
  EXPECT_EQ(a.get<1>()(0, 1), complex(1, 2));

  DataHolder rows;
  rows.set<1>();
  DataHolder matrix;
  matrix.set<2>();
  DataHolder none, also_none;
  // The tags are compared first: unequal tags are a mismatch even if both contents are empty or
  // one tag is 0. Two holders with tag 0 do match, but then there is nothing to apply the
  // operation to, hence the other error.
  expect_refusals({
      {"different tags, both alternatives empty", [&] { rows.apply_ip(add, matrix); }, "Mismatch",
       "UnionHolder::apply_ip"},
      {"one empty holder", [&] { none.apply_ip(add, matrix); }, "Mismatch",
       "UnionHolder::apply_ip"},
      {"two empty holders", [&] { none.apply_ip(add, also_none); }, "Undefined",
       "UnionHolder::apply_ip"},
  });
  // A refused operation leaves both tags as they were.
  EXPECT_EQ(rows.type(), 1u);
  EXPECT_EQ(matrix.type(), 2u);

  std::size_t seen = 0;
  a.apply([&seen](const auto& alternative) { seen = alternative.size(); });
  EXPECT_EQ(seen, 2u);
}

TEST(UnionHolder, PlaceholderAlternatives) {
  UnionHolder<2, List<double>, null_alternative> holder;
  // A placeholder can be selected like a real alternative; only applying an operation to it is
  // refused.
  holder.set<2>();
  UnionHolder<2, List<double>, null_alternative> other;
  other.set<2>();
  expect_refusals({
      {"apply", [&] { holder.apply([](auto&) {}); }, "Internal error", "union_holder_apply_"},
      {"apply_ip", [&] { holder.apply_ip([](auto&, const auto&) {}, other); }, "Internal error",
       "union_holder_apply_"},
  });
  // Placeholders take no room of their own.
  EXPECT_EQ(sizeof(UnionHolder<1, Matrix<double>>),
            sizeof(UnionHolder<1, Matrix<double>, null_alternative, null_alternative>));
  // The alternatives lie side by side with one tag, so the sum of their sizes is the upper bound.
  EXPECT_LE(sizeof(DataHolder),
            sizeof(ListList<complex>) + sizeof(Matrix<complex>) + sizeof(std::size_t));
}

TEST(UnionHolder, SettingTheTagByNumber) {
  MultiHolder<double> holder;
  Matrix<double>& m = holder.create(2, 2);
  // create(2, 2) has already chosen tag 3, so this call changes nothing and the matrix keeps its
  // two rows.
  holder.settype(3);
  EXPECT_EQ(m.rows(), 2u);
  // The valid tags run from 0 to 5. Converted to size_t, -1 becomes the largest value and is
  // therefore out of range just like 6.
  expect_refusals({
      {"6 of 5", [&] { holder.settype(6); }, "Invalid parameter", "UnionHolder::type"},
      {"negative", [&] { holder.settype(static_cast<std::size_t>(-1)); }, "Invalid parameter",
       "UnionHolder::type"},
  });
  EXPECT_EQ(holder.type(), 3u);
  // The range is checked before anything is emptied, so the contents survive a refused tag.
  EXPECT_EQ(m.rows(), 2u);
  holder.settype(0);
  EXPECT_EQ(holder.type(), 0u);
  EXPECT_TRUE(m.empty());
  holder.settype(2);
  EXPECT_EQ(holder.type(), 2u);
  EXPECT_TRUE(holder.get<2>().empty());
}

TEST(UnionHolder, PrintsTheActiveAlternative) {
  UnionHolder<2, complex, Matrix<double>> holder;
  std::ostringstream unset;
  unset << holder;
  EXPECT_EQ(unset.str(), "<unset>\n");

  holder.set<2>().create(1, 2, 1.5);
  // The expected text comes from printing the value itself, so the test does not depend on the
  // matrix format.
  std::ostringstream printed, direct;
  printed << holder;
  direct << holder.get<2>();
  EXPECT_EQ(printed.str(), direct.str());

  holder.set<1>() = complex(1, 2);
  std::ostringstream value, value_direct;
  value << holder;
  value_direct << complex(1, 2);
  EXPECT_EQ(value.str(), value_direct.str());
}

TEST(UnionHolder, SwitchingClassAlternativesLeaksNothing) {
  Counted::reset();
  Shape::live = 0;
  {
    UnionHolder<4, List<Counted>, ListList<Counted>, Matrix<double>, smartptr<Shape>> holder;
    // Repeated so that alternatives are entered again after having been left; a leak would add up
    // and upset the exact counts.
    for (int round = 0; round < 20; round++) {
      List<Counted>& list = holder.set<1>();
      // The temporary is gone at the end of the statement, so only the five copies in the list are
      // counted afterwards.
      list.push_back(5, Counted(round));
      EXPECT_EQ(Counted::live(), 5);
      ListList<Counted>& rows = holder.set<2>();
      EXPECT_EQ(Counted::live(), 0);
      rows.push_back(3, Counted(round));
      rows.push_back(2, Counted(-round));
      EXPECT_EQ(Counted::live(), 5);
      holder.set<3>().create(10, 10, 0.0);
      EXPECT_EQ(Counted::live(), 0);
      // From the second round on, the pointer still holds the Shape of the round before, and reset
      // deletes it. That is why the count is 1 and not round + 1.
      holder.set<4>().reset(new Shape(round));
      EXPECT_EQ(Shape::live, 1);
    }
    // A copy clones the object held.
    UnionHolder<4, List<Counted>, ListList<Counted>, Matrix<double>, smartptr<Shape>> copy(holder);
    EXPECT_EQ(Shape::live, 2);
    // The last round was 19, and the clone carries its value over.
    EXPECT_EQ(copy.get<4>()->sides, 19);
    EXPECT_NE(copy.get<4>().get(), holder.get<4>().get());
    // Leaving a pointer alternative keeps its object.
    Shape* kept = holder.get<4>().get();
    holder.set<1>().push_back(Counted(1));
    EXPECT_EQ(holder.set<4>().get(), kept);
  }
  EXPECT_EQ(Counted::live(), 0);
  EXPECT_EQ(Shape::live, 0);
}

TEST(MultiHolder, DimensionFollowsTheTag) {
  MultiHolder<complex> holder;
  // The dimension is the tag minus one: -1 for an unset holder, 0 for a single value at tag 1, 2
  // for the matrix at tag 3 and 4 for the array at tag 5.
  EXPECT_EQ(holder.dimension(), -1);
  Matrix<complex>& m = holder.create(3, 4);
  EXPECT_EQ(holder.type(), 3u);
  EXPECT_EQ(holder.dimension(), 2);
  EXPECT_EQ(&holder.get<3>(), &m);
  EXPECT_EQ(m.rows(), 3u);
  EXPECT_EQ(m.cols(), 4u);

  List<complex>& list = holder.create(5);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(holder.dimension(), 1);

  MultiMatrix<complex, 3>& three = holder.create(2, 3, 4);
  EXPECT_EQ(holder.dimension(), 3);
  EXPECT_EQ(list.size(), 0u);
  // 2 * 3 * 4 elements.
  EXPECT_EQ(three.size(), 24u);
  EXPECT_EQ(three.dimension(1), 3u);

  MultiMatrix<complex, 4>& four = holder.create(1, 2, 3, 4);
  EXPECT_EQ(holder.dimension(), 4);
  EXPECT_EQ(three.size(), 0u);
  // Leaving an array clears its dimensions along with its elements.
  EXPECT_EQ(three.dimension(0), 0u);
  EXPECT_EQ(four.dimension(3), 4u);

  holder.setdimension(0);
  EXPECT_EQ(holder.type(), 1u);
  EXPECT_EQ(four.size(), 0u);
  holder.get<1>() = complex(1, 1);
  holder.setdimension(-1);
  EXPECT_EQ(holder.type(), 0u);
  // Dimension 5 would need tag 6, and dimension -2 gives -1, which wraps to a huge tag; both fail
  // the range check on the tag.
  expect_refusals({
      {"dimension 5", [&] { holder.setdimension(5); }, "Invalid parameter", "UnionHolder::type"},
      {"dimension -2", [&] { holder.setdimension(-2); }, "Invalid parameter", "UnionHolder::type"},
  });
  EXPECT_EQ(holder.dimension(), -1);
}

TEST(MultiHolder, CopiesTheArrayHeld) {
  MultiHolder<double> source;
  MultiMatrix<double, 4>& four = source.create(1, 2, 1, 2);
  // Fills the elements in storage order with 0 to 3. With dimensions 1, 2, 1, 2, the index (0, 1,
  // 0, 1) used below lies at offset 1 * 2 + 1 = 3 and so holds 3.0.
  for (std::size_t i = 0; i < 4; i++) four.row()[i] = double(i);
  MultiHolder<double> dest;
  // Starts with a list, so that the assignment has to switch from one dimension to another.
  dest.create(7);
  dest = source;
  EXPECT_EQ(dest.dimension(), 4);
  EXPECT_EQ(dest.get<5>()(0, 1, 0, 1), 3.0);
  EXPECT_NE(dest.get<5>().vector(), four.vector());

  MultiHolder<unsigned char> bytes;
  // The first create sizes the holder and returns its matrix, whose own create then takes the fill
  // value. Passed to the holder, a third argument would be read as another dimension.
  bytes.create(2, 2).create(2, 2, static_cast<unsigned char>(7));
  EXPECT_EQ(bytes.get<3>()(1, 0), 7);
}

TEST(RealComplexHolder, PointersWithoutTagTests) {
  Shape::live = 0;
  {
    RealComplexHolder<Shape, Shape> holder;
    EXPECT_FALSE(holder.iscomplex());
    holder.set<2>().reset(new Shape(4));
    EXPECT_TRUE(holder.iscomplex());
    EXPECT_EQ(holder.complex_ptr()->sides, 4);
    EXPECT_FALSE(holder.real_ptr().get());
    // real_ptr reaches its pointer whatever the tag is, so it can be filled while the complex one
    // is active, and the tag stays at 2.
    holder.real_ptr().reset(new Shape(3));
    EXPECT_EQ(holder.type(), 2u);
    holder.set<1>();
    EXPECT_FALSE(holder.iscomplex());
    EXPECT_EQ(holder.get<1>()->sides, 3);
    // Switching to the real pointer did not free the complex one; both objects live until the
    // holder is destroyed.
    EXPECT_EQ(holder.complex_ptr()->sides, 4);
  }
  EXPECT_EQ(Shape::live, 0);
}

}  // namespace unionholder_test
}  // namespace korvex

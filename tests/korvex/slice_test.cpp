// Construction, indices, moving, scaling and refusals of strided index slices.
#include "korvex/slice"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "korvex/Exceptions"

namespace korvex {
namespace slice_test {

// The InvalidParameter message thrown by change, or "" when nothing is thrown.
std::string refusal(const std::function<void()>& change) {
  // Only InvalidParameter is caught; any other exception leaves the function and fails the test.
  // An empty result therefore means that the change was accepted.
  try {
    change();
  } catch (const InvalidParameter& exc) {
    return exc.message();
  }
  return "";
}

std::vector<size_t> indices(const slice& s) {
  std::vector<size_t> out;
  for (size_t i = 0; i < s.size(); i++) out.push_back(s(i));
  return out;
}

// All four fields, compared at once so a failure shows them together.
struct Fields {
  // The start is unsigned, as in the slice itself, so a negative start of an empty slice is
  // compared in its wrapped form.
  size_t start, count;
  int stride;
  size_t max_index;
  bool operator==(const Fields&) const = default;
};

Fields fields(const slice& s) { return {s.start(), s.size(), s.stride(), s.max_index()}; }

// GoogleTest finds this function through the namespace of Fields and uses it to print the values
// when a comparison fails.
void PrintTo(const Fields& f, std::ostream* out) {
  *out << "{start " << f.start << ", count " << f.count << ", stride " << f.stride << ", max_index "
       << f.max_index << '}';
}

struct SliceCase {
  const char* name;
  int start, count, stride;
  const char* refused;  // message, or nullptr when accepted
  // For a refused case this field and the next are left empty and never read, since the loop moves
  // on after checking the message.
  Fields want;
  std::vector<size_t> selected;
};

constexpr const char* zero_stride = "slice(): stride cannot be zero";
constexpr const char* negative = "slice(): indices must be non-negative";

TEST(Slice, Construction) {
  // The largest index is the first or the last one, whichever is greater: 2 + 2 * 5 = 12 for
  // stride 5, but the start, 4, for 4, 2, 0. An empty slice reports its start, even a negative
  // one. A zero stride is refused first, so it wins over a negative start. The last index may
  // exceed an int, as 2 * INT_MAX does, so it must not be computed in int.
  const SliceCase cases[] = {
      {"stride 5", 2, 3, 5, nullptr, {2, 3, 5, 12}, {2, 7, 12}},
      {"every second from 1", 1, 3, 2, nullptr, {1, 3, 2, 5}, {1, 3, 5}},
      {"negative stride down to 0", 4, 3, -2, nullptr, {4, 3, -2, 4}, {4, 2, 0}},
      {"one element, negative stride", 0, 1, -3, nullptr, {0, 1, -3, 0}, {0}},
      {"empty", 7, 0, 3, nullptr, {7, 0, 3, 7}, {}},
      {"empty with negative start", -5, 0, 1, nullptr, {size_t(-5), 0, 1, size_t(-5)}, {}},
      {"last index beyond int",
       0,
       3,
       INT_MAX,
       nullptr,
       {0, 3, INT_MAX, 2 * size_t(INT_MAX)},
       {0, size_t(INT_MAX), 2 * size_t(INT_MAX)}},
      {"negative stride from the top",
       INT_MAX,
       2,
       INT_MIN + 1,
       nullptr,
       {size_t(INT_MAX), 2, INT_MIN + 1, size_t(INT_MAX)},
       {size_t(INT_MAX), 0}},
      {"negative stride below 0", 0, 3, -1, negative, {}, {}},
      {"negative start", -1, 2, 1, negative, {}, {}},
      {"negative count", 0, -1, 1, negative, {}, {}},
      {"zero stride", 0, 3, 0, zero_stride, {}, {}},
      {"zero stride, empty", 0, 0, 0, zero_stride, {}, {}},
      {"zero stride, negative start", -4, 0, 0, zero_stride, {}, {}},
  };
  for (const SliceCase& c : cases) {
    if (c.refused) {
      EXPECT_EQ(refusal([&] { slice(c.start, c.count, c.stride); }), c.refused) << c.name;
      continue;
    }
    const slice s(c.start, c.count, c.stride);
    EXPECT_EQ(fields(s), c.want) << c.name;
    EXPECT_EQ(indices(s), c.selected) << c.name;
  }
}

TEST(Slice, FromRange) {
  // A range includes both ends, so 2 to 5 has four indices. One whose end lies before its start is
  // empty but keeps that start.
  EXPECT_EQ(fields(slice(range(2, 5))), (Fields{2, 4, 1, 5}));
  EXPECT_EQ(fields(slice(range(3, 2))), (Fields{3, 0, 1, 3}));
  EXPECT_EQ(fields(slice(range())), (Fields{0, 0, 1, 0}));
  EXPECT_EQ(refusal([] { slice(range(-2, 1)); }), negative);
}

TEST(Slice, Iterator) {
  const slice s(4, 3, -2);
  slice::iterator it = s.begin();
  EXPECT_EQ(*it, 4u);
  EXPECT_EQ(it[1], 2u);
  EXPECT_EQ(it[2], 0u);
  EXPECT_EQ(*it++, 4u);
  EXPECT_EQ(*it, 2u);
  EXPECT_EQ(*++it, 0u);
  // Offsets count elements and not index units: two steps back from 0 with stride -2 give 0 + (-2)
  // * (-2) = 4.
  it += -2;
  EXPECT_EQ(*it, 4u);
  it += 2;
  EXPECT_EQ(*it, 0u);
  EXPECT_EQ(it[-1], 2u);

  // The arguments are the first index and the stride, so three steps on give 10 + 3 * 7 = 31.
  // Subscripts count from the current position, not from the beginning.
  slice::iterator up(10, 7);
  up += 3;
  EXPECT_EQ(*up, 31u);
  EXPECT_EQ(up[0], 31u);
}

TEST(Slice, Move) {
  slice s(2, 3, 5);
  slice& returned = (s += 3);
  EXPECT_EQ(&returned, &s);
  // Moving shifts the start and the largest index alike, here 12 + 3 = 15, and leaves count and
  // stride alone.
  EXPECT_EQ(fields(s), (Fields{5, 3, 5, 15}));
  EXPECT_EQ(indices(s), (std::vector<size_t>{5, 10, 15}));
  s += 0;
  EXPECT_EQ(fields(s), (Fields{5, 3, 5, 15}));
  EXPECT_EQ(refusal([&] { s += -1; }), "slice: offset cannot be -ve");
  // A refused offset must leave the slice unchanged, so the check has to come before any field is
  // altered.
  EXPECT_EQ(fields(s), (Fields{5, 3, 5, 15}));

  slice down(4, 3, -2);
  down += 1;
  EXPECT_EQ(indices(down), (std::vector<size_t>{5, 3, 1}));
  EXPECT_EQ(down.max_index(), 5u);
}

TEST(Slice, Scale) {
  slice s(2, 3, 5);
  slice& returned = (s *= 2);
  EXPECT_EQ(&returned, &s);
  // Scaling multiplies every index, so start, stride and largest index all double while the count
  // stays.
  EXPECT_EQ(fields(s), (Fields{4, 3, 10, 24}));
  EXPECT_EQ(indices(s), (std::vector<size_t>{4, 14, 24}));
  s *= 1;
  EXPECT_EQ(fields(s), (Fields{4, 3, 10, 24}));

  for (const int factor : {0, -1, INT_MIN}) {
    slice t(2, 3, 5);
    EXPECT_EQ(refusal([&] { t *= factor; }), "slice: scaling factor must be +ve") << factor;
    EXPECT_EQ(fields(t), (Fields{2, 3, 5, 12})) << factor;
  }

  slice down(4, 3, -2);
  down *= 3;
  EXPECT_EQ(fields(down), (Fields{12, 3, -6, 12}));
  EXPECT_EQ(indices(down), (std::vector<size_t>{12, 6, 0}));

  // Three times 2^29 is 1610612736, which still fits in an int. Doubling that gives 3221225472,
  // which does not, so the second scaling is refused and the slice keeps its fields.
  slice wide(0, 2, 1 << 29);
  wide *= 3;
  EXPECT_EQ(wide.stride(), 3 << 29);
  EXPECT_EQ(refusal([&] { wide *= 2; }), "slice: scaled stride out of range");
  EXPECT_EQ(fields(wide), (Fields{0, 2, 3 << 29, size_t(3) << 29}));
  slice negative_wide(1 << 30, 2, -(1 << 30));
  EXPECT_EQ(refusal([&] { negative_wide *= 2; }), "");  // -2^31 still fits
  EXPECT_EQ(negative_wide.stride(), INT_MIN);
}

}  // namespace slice_test
}  // namespace korvex

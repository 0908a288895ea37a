// The built-in functions on whole lists: size, head, tail, last, rev, repeat, extract,
// replace and sortindex.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "korvex/Exceptions"
#include "sim/input/BuiltinFunctions.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"

using korvex::BadIndex;
using korvex::BaseList;
using korvex::Failed;
using korvex::InvalidParameter;
using korvex::List;

namespace list_functions_detail {

// The element-wise count of argument 1.
int count_argument() { return round_to_int(ExpressionGeneralFunction::getarg(1)(0)); }

// result = list[first, first + n).
void assign_part(List<double>& result, const BaseList<double>& list, size_t first, size_t n) {
  // The caller must ensure that first + n does not exceed the list's size; nothing is checked
  // here.
  result.create(static_cast<long>(n));
  for (size_t i = 0; i < n; ++i) result(i) = list(first + i);
}

}  // namespace list_functions_detail

using namespace list_functions_detail;

// Turns an index counted from 1 into a position counted from 0, after rounding. For size 3, index
// 3 gives 2, while 0 and 4 throw; in an empty list every index throws. Testing k < 1 first keeps a
// negative value out of the unsigned comparison.
size_t position_of_index(size_t size, double x) {
  const int k = round_to_int(x);
  if (k < 1 || static_cast<size_t>(k) > size)
    throw BadIndex("Index out of range", static_cast<long>(k) - 1, size);
  return static_cast<size_t>(k - 1);
}

void FunctionSize::evaluate(List<double>& result) const {
  result.create(1, static_cast<double>(getarg(0).size()));
}

void FunctionHead::evaluate(List<double>& result) const {
  const List<double>& list = getarg(0);
  if (list.empty()) throw Failed("head applied to empty list");
  result.create(1, list(0));
}

void FunctionHead2::evaluate(List<double>& result) const {
  const List<double>& list = getarg(0);
  const int n = count_argument();
  // Must precede the cast below, which would turn -1 into a huge size and report insufficient
  // elements instead.
  if (n < 0) throw InvalidParameter("head: number of elements cannot be negative!");
  if (static_cast<size_t>(n) > list.size()) throw Failed("head: insufficient elements in list");
  assign_part(result, list, 0, static_cast<size_t>(n));
}

void FunctionTail::evaluate(List<double>& result) const {
  const List<double>& list = getarg(0);
  // Without this check, size() - 1 would wrap around for an empty list. A list of one element
  // gives an empty result.
  if (list.empty()) input_error("tail applied to empty list");
  assign_part(result, list, 1, list.size() - 1);
}

// The count is the number of elements skipped, not kept: 2 on a list of five leaves the last
// three, and a count equal to the size leaves none.
void FunctionTail2::evaluate(List<double>& result) const {
  const List<double>& list = getarg(0);
  const int n = count_argument();
  if (n < 0) throw InvalidParameter("tail: list index cannot be less than zero");
  if (static_cast<size_t>(n) > list.size()) throw Failed("tail: insufficient elements in list");
  assign_part(result, list, static_cast<size_t>(n), list.size() - static_cast<size_t>(n));
}

void FunctionLast::evaluate(List<double>& result) const {
  const List<double>& list = getarg(0);
  if (list.empty()) input_error("last applied to empty list");
  result.create(1, list(list.size() - 1));
}

void FunctionLast2::evaluate(List<double>& result) const {
  const int n = count_argument();
  // A count of zero is answered before the list argument is fetched.
  if (n == 0) {
    result.clear();
    return;
  }
  if (n < 0) throw InvalidParameter("last: number of elements cannot be negative!");
  const List<double>& list = getarg(0);
  if (static_cast<size_t>(n) > list.size()) throw Failed("last: insufficient elements in list");
  // The last 2 of five elements start at position 3; the size check above keeps this subtraction
  // from wrapping.
  assign_part(result, list, list.size() - static_cast<size_t>(n), static_cast<size_t>(n));
}

void FunctionRev::evaluate(List<double>& result) const {
  const List<double>& list = getarg(0);
  const size_t n = list.size();
  result.create(static_cast<long>(n));
  for (size_t i = 0; i < n; ++i) result(i) = list(n - 1 - i);
}

// Appends to what result already holds instead of replacing it. The list is fetched inside the
// loop, once per repetition, so a count of zero does not fetch it at all.
void FunctionRepeat::evaluate(List<double>& result) const {
  const int n = count_argument();
  if (n < 0) throw InvalidParameter("repeat: count must be >=0");
  for (int k = 0; k < n; ++k) {
    const List<double>& list = getarg(0);
    // Room for the whole output is reserved in the first round: 3 repeats of 4 elements add 12.
    if (k == 0) result.reserve(result.size() + static_cast<size_t>(n) * list.size());
    for (size_t i = 0; i < list.size(); ++i) result.push_back(list(i));
  }
}

void FunctionExtract::evaluate(List<double>& result) const {
  const List<double>& list = getarg(0);
  const List<double>& indices = getarg(1);
  // Collected apart and swapped in at the end, so an index out of range leaves result unchanged.
  // Indices may repeat and come in any order: (3, 1, 1) on (10, 20, 30) gives (30, 10, 10).
  List<double> picked(static_cast<long>(indices.size()));
  for (size_t i = 0; i < indices.size(); ++i)
    picked(i) = list(position_of_index(list.size(), indices(i)));
  result.swap(picked);
}

void FunctionReplace::evaluate(List<double>& result) const {
  const List<double>& list = getarg(0);
  const List<double>& indices = getarg(1);
  const List<double>& values = getarg(2);
  // A single value serves all indices; otherwise each index needs its own.
  if (values.size() != indices.size() && values.size() != 1)
    throw korvex::Mismatch("replace: number of values doesn't match number of indices",
                           values.size(), indices.size());
  // The copy is appended, so positions in the list are offset by what result held before.
  const size_t start = result.size();
  result.reserve(start + list.size());
  for (size_t i = 0; i < list.size(); ++i) result.push_back(list(i));
  // Runs from the last index to the first, so for a repeated index the earliest value stays:
  // indices (2, 2) with values (5, 7) leave 5 in the second element.
  for (size_t k = indices.size(); k-- > 0;)
    result(start + position_of_index(list.size(), indices(k))) = values(values.size() == 1 ? 0 : k);
}

void FunctionSortIndex::evaluate(List<double>& result) const {
  const List<double>& list = getarg(0);
  std::vector<size_t> order(list.size());
  std::iota(order.begin(), order.end(), size_t(0));
  // A total order: numbers ascending, then every not-a-number.
  std::stable_sort(order.begin(), order.end(), [&list](size_t a, size_t b) {
    // A bare x < y would make a not-a-number equivalent to every number, which breaks the ordering
    // the sort requires. Equal values keep their original order.
    const double x = list(a), y = list(b);
    return !std::isnan(x) && (std::isnan(y) || x < y);
  });
  result.create(static_cast<long>(order.size()));
  // Positions are given from 1, as extract expects: (30, 10, 20) yields (2, 3, 1), and extracting
  // with these sorts the list.
  for (size_t i = 0; i < order.size(); ++i) result(i) = static_cast<double>(order[i] + 1);
}

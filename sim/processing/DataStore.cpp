// sim/processing/DataStore.cpp: the data set's queries, changes, arithmetic and printing.
#include "sim/processing/DataStore.h"

#include <ostream>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/kernels"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "sim/input/Dimensions.h"

using korvex::complex;

// Keeps a data set as a tagged payload with a separate list of states beside it. The queries
// branch on the payload's tag, so callers can ask for rows and lengths without knowing which kind
// is held. Nothing ties the two members together automatically: a method that changes the number
// of rows or dimensions must also bring the states into step, or leave that to its caller as
// duplicate_structure does. Arithmetic changes values and keeps the states, except that adding to
// an empty data set copies everything.
bool processing_state_equal(const processing_state& a, const processing_state& b) {
  return a.sw == b.sw && a.istime == b.istime && a.sfrq == b.sfrq && a.ref == b.ref;
}

std::ostream& operator<<(std::ostream& ostr, const processing_state& state) {
  ostr << "Spectral width: ";
  // Widths are held in Hz and printed in kHz, so 10000 prints as 10 kHz.
  if (state.sw)
    ostr << state.sw * 0.001 << " kHz";
  else
    ostr << "<undefined>";
  if (state.ref) ostr << "  Reference: " << state.ref * 0.001 << " kHz";
  return ostr << " (" << (state.istime ? "time" : "frequency") << " domain)";
}

size_t DataStore::rows() const {
  switch (payload_.type()) {
    case 1:
      return rowlist().rows();
    case 2:
      return matrix().rows();
    default:
      throw korvex::Undefined("DataStore::rows");
  }
}

korvex::BaseList<complex> DataStore::row() {
  if (empty()) throw korvex::Undefined("DataStore::row");
  return is2D() ? matrix().row() : rowlist().row();
}

const korvex::BaseList<complex> DataStore::row() const {
  if (empty()) throw korvex::Undefined("DataStore::row");
  return is2D() ? matrix().row() : rowlist().row();
}

korvex::BaseList<complex> DataStore::row(size_t i) {
  if (empty()) throw korvex::Undefined("DataStore::row");
  return is2D() ? matrix().row(i) : rowlist()(i);
}

const korvex::BaseList<complex> DataStore::row(size_t i) const {
  if (empty()) throw korvex::Undefined("DataStore::row");
  return is2D() ? matrix().row(i) : rowlist()(i);
}

processing_state& DataStore::state(size_t i) {
  // The bound is the number of states, not of rows: a 5-row matrix with two states accepts only 0
  // and 1.
  if (i >= states_.size())
    throw korvex::BadIndex("DataStore::state", static_cast<long>(i), states_.size());
  return states_(i);
}

const processing_state& DataStore::state(size_t i) const {
  if (i >= states_.size())
    throw korvex::BadIndex("DataStore::state", static_cast<long>(i), states_.size());
  return states_(i);
}

namespace {
// The columns of a matrix are common to all its rows, so r matters only for a row list.
size_t row_length(const DataStore& data, size_t r) {
  return data.is2D() ? data.matrix().cols() : data.rowlist().size(r);
}
}  // namespace

bool DataStore::same_structure(const DataStore& other) const {
  const size_t n = rows();
  if (n != other.rows()) return false;
  // Lengths are compared whatever the kinds: a 2 x 3 matrix matches a row list with lengths 3 and
  // 3.
  for (size_t r = n; r-- > 0;)
    if (row_length(*this, r) != row_length(other, r)) return false;
  return true;
}

void DataStore::row_lengths(korvex::List<size_t>& lengths) const {
  const size_t n = rows();
  lengths.create(n);
  for (size_t r = 0; r < n; ++r) lengths(r) = row_length(*this, r);
}

void DataStore::clear() {
  // This selects the row list, tag 1, whatever was held before, so empty() is false afterwards and
  // rows can be appended at once.
  payload_.set<1>().clear();
  states_.clear();
}

void DataStore::push_back(size_t n, const complex& value, const processing_state& state) {
  // rowlist() throws unless a row list is already held, so a new data set needs clear() before
  // this call.
  rowlist().push_back(n, value);
  states_.push_back(state);
}

void DataStore::push_back(const korvex::BaseList<complex>& row, const processing_state& state) {
  // set<1>() switches the kind when needed, so unlike the overload taking a count this one also
  // works on a new data set.
  payload_.set<1>().push_back(row);
  states_.push_back(state);
}

void DataStore::assign(const korvex::Matrix<complex>& matrix,
                       const korvex::BaseList<processing_state>& states) {
  // The number of states is not checked against the matrix; the caller has to pass one per
  // dimension.
  states_ = states;
  payload_.set<2>() = matrix;
}

DataStore& DataStore::operator=(const complex& value) {
  // row() refers to the payload's own storage, so writing through all changes the data set; its
  // shape and states stay.
  korvex::BaseList<complex> all = row();
  for (size_t i = 0; i < all.size(); ++i) all(i) = value;
  return *this;
}

namespace {

// The per-alternative operations of the arithmetic: rows and matrices by the library's rules,
// the placeholders refused.
struct add_alternative {
  template <class A, class B>
  void operator()(A& a, const B& b) const {
    // The test is made at compile time, so no arithmetic is instantiated for the placeholder
    // types.
    if constexpr (std::is_same_v<A, korvex::null_alternative>)
      throw korvex::InternalError("union_holder_apply_");
    else
      korvex::func_allownull(a, b);
  }
};

struct subtract_alternative {
  template <class A, class B>
  void operator()(A& a, const B& b) const {
    if constexpr (std::is_same_v<A, korvex::null_alternative>)
      throw korvex::InternalError("union_holder_apply_");
    else
      korvex::subtract_ip(a, b);
  }
};

}  // namespace

DataStore& DataStore::operator+=(const DataStore& other) {
  if (empty()) return *this = other;
  // Going through the flat rows lets a one-row list and a one-row matrix be combined although
  // their kinds differ; this keeps its own kind.
  if (rows() == 1 && other.rows() == 1) {
    korvex::BaseList<complex> flat = row();
    korvex::func_allownull(flat, other.row());
    return *this;
  }
  payload_.apply_ip(add_alternative(), other.payload_);
  return *this;
}

DataStore& DataStore::operator-=(const DataStore& other) {
  if (empty()) throw korvex::Undefined("DataStore-=");
  // As in +=, single rows are combined flat, so the kinds need not match.
  if (rows() == 1 && other.rows() == 1) {
    korvex::BaseList<complex> flat = row();
    korvex::subtract_ip(flat, other.row());
    return *this;
  }
  payload_.apply_ip(subtract_alternative(), other.payload_);
  return *this;
}

void DataStore::duplicate_structure(const DataStore& other) {
  // The kind is taken over along with the shape, and an empty other leaves this one empty. The
  // caller must set the states to match.
  switch (other.payload_.type()) {
    case 0:
      payload_.clear();
      return;
    case 1:
      payload_.set<1>().duplicate_structure(other.rowlist());
      return;
    case 2:
      payload_.set<2>().create(static_cast<long>(other.matrix().rows()),
                               static_cast<long>(other.matrix().cols()));
      return;
    default:
      throw korvex::InternalError("DataStore::duplicate_structure");
  }
}

void DataStore::create(size_t nrows, size_t columns, const complex& value,
                       const processing_state& direct) {
  payload_.set<2>().create(static_cast<long>(nrows), static_cast<long>(columns), value);
  states_.clear();
  // Testing for more than 1 first keeps the unsigned subtraction from wrapping at 0. Three data
  // dimensions give two indirect states and, with the direct one, three in all.
  const size_t indirect =
      dimensions().data_dimension_count > 1 ? dimensions().data_dimension_count - 1 : 0;
  // Indirect dimensions are marked as time domain. The table is read only for d below 4; later
  // dimensions get width 0, which means undefined.
  for (size_t d = 0; d < indirect; ++d)
    states_.push_back(processing_state(true, d < 4 ? dimensions().indirect_sw_table[d] : 0.0));
  states_.push_back(direct);
}

void DataStore::print_states(std::ostream& ostr) const {
  for (size_t i = 0; i < states_.size(); ++i)
    ostr << "Data row/dimension " << (i + 1) << ": " << states_(i) << '\n';
}

void DataStore::print_structure(std::ostream& ostr) const {
  if (is2D()) {
    ostr << matrix().rows() << " x " << matrix().cols();
  } else {
    const korvex::ListList<complex>& list = rowlist();
    // Only the lengths are printed: rows of 3 and 5 values give "3,5".
    for (size_t r = 0; r < list.rows(); ++r) ostr << (r ? "," : "") << list.size(r);
  }
  ostr << '\n';
  print_states(ostr);
}

std::ostream& operator<<(std::ostream& ostr, const DataStore& data) {
  if (data.empty()) return ostr << "<empty>\n";
  // A row list is printed without its states, a matrix with them.
  if (!data.is2D()) return ostr << data.rowlist() << '\n';
  ostr << data.matrix();
  data.print_states(ostr);
  return ostr;
}

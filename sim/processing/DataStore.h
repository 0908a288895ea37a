// sim/processing/DataStore.h: the data set of the processing language: rows of complex values
// (of any lengths) or a matrix, with the processing state of each row or dimension.
#ifndef QARVEL_PROCESSING_DATASTORE_H
#define QARVEL_PROCESSING_DATASTORE_H

#include <cstddef>
#include <iosfwd>

#include "korvex/List"
#include "korvex/ListList"
#include "korvex/Matrix"
#include "korvex/UnionHolder"
#include "korvex/complex"

// Spectral width (Hz, 0 undefined), domain, spectrometer frequency (Hz) and reference
// offset (Hz) of a row or dimension.
struct processing_state {
  double sw = 0.0;
  bool istime = true;
  double sfrq = 0.0;
  double ref = 0.0;

  processing_state() = default;
  processing_state(bool istime_, double sw_, double sfrq_ = 0.0, double ref_ = 0.0)
      : sw(sw_), istime(istime_), sfrq(sfrq_), ref(ref_) {}
};

bool processing_state_equal(const processing_state& a, const processing_state& b);
inline bool operator==(const processing_state& a, const processing_state& b) {
  return processing_state_equal(a, b);
}
inline bool operator!=(const processing_state& a, const processing_state& b) { return !(a == b); }

// "Spectral width: 10 kHz (time domain)", with "  Reference: r kHz" when ref is not 0.
std::ostream& operator<<(std::ostream& ostr, const processing_state& state);

// Tag 0 empty, 1 row list, 2 matrix; tags 3 to 9 are never held. A row list has one state
// per row; a matrix one per dimension, the direct dimension last.
class DataStore {
 public:
  using payload_t =
      korvex::UnionHolder<9, korvex::ListList<korvex::complex>, korvex::Matrix<korvex::complex>>;

  DataStore() = default;

  bool empty() const { return payload_.type() == 0; }
  bool is2D() const { return payload_.type() == 2; }
  // Undefined "DataStore::rows" when empty.
  size_t rows() const;
  // All values as one flat list; Undefined "DataStore::row" when empty.
  korvex::BaseList<korvex::complex> row();
  const korvex::BaseList<korvex::complex> row() const;
  // Row i; a row list checks i (BadIndex "ListList<T>::size").
  korvex::BaseList<korvex::complex> row(size_t i);
  const korvex::BaseList<korvex::complex> row(size_t i) const;
  // BadIndex "DataStore::state" for i beyond the states.
  processing_state& state(size_t i);
  const processing_state& state(size_t i) const;
  // Failed "UnionHolder: wrong type requested" for another kind.
  korvex::ListList<korvex::complex>& rowlist() { return payload_.get<1>(); }
  const korvex::ListList<korvex::complex>& rowlist() const { return payload_.get<1>(); }
  korvex::Matrix<korvex::complex>& matrix() { return payload_.get<2>(); }
  const korvex::Matrix<korvex::complex>& matrix() const { return payload_.get<2>(); }
  korvex::List<processing_state>& states() { return states_; }
  const korvex::List<processing_state>& states() const { return states_; }
  // Same row count and row lengths (the kinds may differ); Undefined "DataStore::rows" when
  // either is empty.
  bool same_structure(const DataStore& other) const;
  void row_lengths(korvex::List<size_t>& lengths) const;

  // An empty row list without states.
  void clear();
  // A row of n copies of value (row lists only).
  void push_back(size_t n, const korvex::complex& value, const processing_state& state);
  // A copy of row; a matrix held before is dropped.
  void push_back(const korvex::BaseList<korvex::complex>& row, const processing_state& state);
  void assign(const korvex::Matrix<korvex::complex>& matrix,
              const korvex::BaseList<processing_state>& states);
  DataStore& operator=(const korvex::complex& value);
  // Element-wise; an empty data set takes a copy of other. One-row data sets add flat.
  DataStore& operator+=(const DataStore& other);
  // Undefined "DataStore-=" when this is empty.
  DataStore& operator-=(const DataStore& other);
  // The shape of other with unset values; states unchanged.
  void duplicate_structure(const DataStore& other);
  // A rows x columns matrix of value with one state per data dimension: the indirect
  // dimensions from the declared spectral widths, the direct one from direct.
  void create(size_t rows, size_t columns, const korvex::complex& value,
              const processing_state& direct);

  void print_states(std::ostream& ostr) const;
  void print_structure(std::ostream& ostr) const;

  payload_t& payload() { return payload_; }
  const payload_t& payload() const { return payload_; }

 private:
  payload_t payload_;
  korvex::List<processing_state> states_;
};

std::ostream& operator<<(std::ostream& ostr, const DataStore& data);

#endif

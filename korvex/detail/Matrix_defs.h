// korvex/detail/Matrix_defs.h: out-of-line members of Matrix<T> and the matrix free functions.
#ifndef KORVEX_MATRIX_H
#error "include korvex/Matrix, not korvex/detail/Matrix_defs.h"
#endif

#include <utility>

namespace korvex {

// Elements are stored row after row, with (i, j) at i * cols_ + j. The storage holds at least
// rows_ * cols_ elements, and can hold more after a shrinking resize.
template <class T>
Matrix<T>::Matrix(long rows, long cols, mxflag::mode mode)
    : Storage(detail::matrix_elements(rows, cols), mode),
      rows_(static_cast<std::size_t>(rows)),
      cols_(static_cast<std::size_t>(cols)) {}

template <class T>
Matrix<T>::Matrix(long rows, long cols, const T& value, mxflag::mode mode)
    : Storage(detail::matrix_elements(rows, cols), value, mode),
      rows_(static_cast<std::size_t>(rows)),
      cols_(static_cast<std::size_t>(cols)) {}

template <class T>
Matrix<T>::Matrix(long rows, long cols, const T* data, mxflag::mode mode)
    : Storage(mode), rows_(0), cols_(0) {
  const long n = detail::matrix_elements(rows, cols);
  if (mode == mxflag::nondynamic) {
    // An empty view keeps no pointer, so that it counts as undefined.
    BaseList<T>::create(n, n ? const_cast<T*>(data) : nullptr);
  } else {
    this->data_ = allocate_vector<T, CachedAllocatorPolicy>(n, n, data);
    this->count_ = static_cast<std::size_t>(n);
  }
  rows_ = static_cast<std::size_t>(rows);
  cols_ = static_cast<std::size_t>(cols);
}

// The list must have exactly rows * cols elements, 6 for a 2 by 3 matrix. In view mode the matrix
// refers to the list's memory, which must then outlive it.
template <class T>
Matrix<T>::Matrix(long rows, long cols, const BaseList<T>& list, mxflag::mode mode)
    : Storage(mode), rows_(0), cols_(0) {
  const long n = detail::matrix_elements(rows, cols);
  // Handled before the size comparison, where a negative count would be cast to a huge unsigned
  // one and reported as a mismatch.
  if (n < 0) {
    if (mode == mxflag::nondynamic) detail::throw_invalid_parameter("BaseList<T>::create");
    check_claim(n, n);
  }
  if (list.size() != static_cast<std::size_t>(n))
    detail::throw_mismatch("Matrix(): vector initialisation doesn't match matrix size", list.size(),
                           static_cast<std::size_t>(n));
  if (n) {
    if (mode == mxflag::nondynamic)
      this->data_ = const_cast<T*>(list.vector());
    else
      this->data_ = allocate_vector<T, CachedAllocatorPolicy>(n, n, list.vector());
    this->count_ = static_cast<std::size_t>(n);
  }
  rows_ = static_cast<std::size_t>(rows);
  cols_ = static_cast<std::size_t>(cols);
}

// The cast selects the storage constructor that accepts a mode, so a matrix can be copied or
// viewed regardless of the mode of m.
template <class T>
Matrix<T>::Matrix(const Matrix& m, mxflag::mode mode)
    : Storage(static_cast<const BaseList<T>&>(m), mode), rows_(m.rows_), cols_(m.cols_) {}

// Whole rows are contiguous, so the result is a view into m without copying. Rows 1 and 2 of a 4
// by 3 matrix start at element 3 and span 6.
template <class T>
Matrix<T>::Matrix(const Matrix& m, const range& rs)
    : Storage(mxflag::nondynamic), rows_(0), cols_(0) {
  const std::size_t last = rs.start() + rs.size() - 1;
  if (last >= m.rows_) detail::throw_matrix_bad_rows(static_cast<long>(last), m.rows_);
  // A negative start can wrap start + length - 1 back into the rows.
  if (rs.size() && rs.start() >= m.rows_)
    detail::throw_matrix_bad_rows(static_cast<long>(rs.start()), m.rows_);
  const std::size_t n = rs.size() * m.cols_;
  if (n) {
    this->data_ = m.data_ + rs.start() * m.cols_;
    this->count_ = n;
  }
  rows_ = rs.size();
  cols_ = m.cols_;
}

// Gives one view per row. They refer to the matrix storage and go stale when it is replaced.
template <class T>
Matrix<T>::operator List<BaseList<T>>() const {
  List<BaseList<T>> views;
  views.reserve(rows_);
  for (std::size_t r = 0; r < rows_; r++) views.push_back(row(r));
  return views;
}

// When the element count stays the same, only the shape changes: going from 2 by 6 to 3 by 4 keeps
// all 12 values in storage order, and a view may do it. Any other count brings new storage without
// the old values.
template <class T>
void Matrix<T>::create(long rows, long cols) {
  const long n = detail::matrix_elements(rows, cols);
  if (n < 0 || static_cast<std::size_t>(n) != this->count_) {
    check_claim(n, n);
    // Refused before any storage is taken.
    if (this->store_type == mxflag::nondynamic)
      detail::throw_failed("DynamicList<T>: cannot resize nondynamic object");
    Storage::create(n);
  }
  // The shape is set last, so a refused or failed allocation leaves it in step with the old
  // storage.
  rows_ = static_cast<std::size_t>(rows);
  cols_ = static_cast<std::size_t>(cols);
}

// Here a view is judged before the claim check, so a count it cannot hold is reported as a
// mismatch, even a negative one.
template <class T>
void Matrix<T>::create(long rows, long cols, const T& value) {
  const long n = detail::matrix_elements(rows, cols);
  if (this->store_type == mxflag::nondynamic &&
      (n < 0 || static_cast<std::size_t>(n) != this->count_))
    detail::throw_mismatch("DynamicList::create");
  check_claim(n, n);
  Storage::create(n, value);
  rows_ = static_cast<std::size_t>(rows);
  cols_ = static_cast<std::size_t>(cols);
}

template <class T>
void Matrix<T>::create(long rows, long cols, const T* data) {
  const long n = detail::matrix_elements(rows, cols);
  if (this->store_type == mxflag::nondynamic &&
      (n < 0 || static_cast<std::size_t>(n) != this->count_))
    detail::throw_mismatch("DynamicList::create");
  check_claim(n, n);
  Storage::create(n, data);
  rows_ = static_cast<std::size_t>(rows);
  cols_ = static_cast<std::size_t>(cols);
}

// Keeps values by storage position, not by row and column: going from 2 by 3 to 3 by 4, the value
// at (1, 0) has index 3 and turns up at (0, 3).
template <class T>
void Matrix<T>::resize(long rows, long cols) {
  if (rows < 0 || cols < 0) detail::throw_invalid_parameter("Matrix size cannot be negative");
  const long n = detail::matrix_elements(rows, cols);
  if (n < 0 || static_cast<std::size_t>(n) != this->count_) {
    if (this->store_type == mxflag::nondynamic)
      detail::throw_failed("Cannot resize nondynamic object");
    check_claim(n, n);
    // Does nothing for a smaller count, so shrinking 4 by 3 to 2 by 3 leaves 12 elements in
    // storage. push_back_row uses up that surplus.
    Storage::reserve(n);
  }
  rows_ = static_cast<std::size_t>(rows);
  cols_ = static_cast<std::size_t>(cols);
}

// Appends into surplus storage if a shrinking resize left some, which works for a view too.
// Otherwise the block grows by exactly one row, so each such append copies the whole matrix.
template <class T>
void Matrix<T>::push_back_row(const BaseList<T>& row) {
  if (row.size() != cols_) detail::throw_mismatch("push_back_row");
  // This is the end of the visible rows, which can lie before the end of the storage: a 4 by 3
  // matrix cut to 2 by 3 has 6 used of 12, and the new row goes to 6 to 8.
  const std::size_t used = rows_ * cols_;
  const long n = detail::matrix_elements(static_cast<long>(rows_) + 1, static_cast<long>(cols_));
  if (n >= 0 && static_cast<std::size_t>(n) <= this->count_) {
    detail::copy_elements(this->data_ + used, row.vector(), cols_);
  } else {
    if (this->store_type == mxflag::nondynamic)
      detail::throw_failed("Cannot resize nondynamic object");
    T* block = allocate_vector<T, CachedAllocatorPolicy>(n, static_cast<long>(used), this->data_);
    // The row is read before the old storage, which it may lie in, is released.
    detail::copy_elements(block + used, row.vector(), cols_);
    Storage::replacevector(n, block);
  }
  rows_++;
}

// A view needs a source with the same number of stored elements, not the same shape. It writes
// them through to its memory and adopts the source's shape; on a mismatch the storage throws
// before the shape changes.
template <class T>
Matrix<T>& Matrix<T>::operator=(const Matrix& m) {
  if (this == &m) return *this;
  Storage::operator=(m);
  rows_ = m.rows_;
  cols_ = m.cols_;
  return *this;
}

template <class T>
void Matrix<T>::swap(Matrix& m) {
  // Marks the one case where the storage copies instead of exchanging: this matrix is a view and m
  // is an owner.
  const bool copy_in = this->store_type == mxflag::nondynamic && m.store_type != mxflag::nondynamic;
  Storage::swap(m);
  if (copy_in) {
    // m has been released: it keeps no shape of elements it no longer holds.
    rows_ = m.rows_;
    cols_ = m.cols_;
    m.rows_ = m.cols_ = 0;
  } else {
    std::swap(rows_, m.rows_);
    std::swap(cols_, m.cols_);
  }
}

// Also handles matrices that are not square, by setting ones only up to the shorter side: a 2 by 3
// matrix gets them at elements 0 and 4.
template <class T>
void Matrix<T>::identity() {
  T* const data = this->data_;
  const T zero(0);
  for (std::size_t i = 0; i < this->count_; i++) data[i] = zero;
  static const T one(1);
  const std::size_t n = rows_ < cols_ ? rows_ : cols_;
  for (std::size_t i = 0; i < n; i++) data[i * cols_ + i] = one;
}

template <class T>
void Matrix<T>::transpose() {
  // A single row or column has the same storage order either way, so swapping the shape is enough.
  if (rows_ == 1 || cols_ == 1) {
    std::swap(rows_, cols_);
    return;
  }
  if (issquare()) {
    T* const data = this->data_;
    // Visiting only j below i swaps each pair once; covering the full square would swap everything
    // back.
    for (std::size_t i = 1; i < rows_; i++)
      for (std::size_t j = 0; j < i; j++) std::swap(data[i * cols_ + j], data[j * cols_ + i]);
    return;
  }
  Matrix<T> transposed;
  korvex::transpose(transposed, *this);
  // An owner takes over the new block, while a view gets the elements copied into the memory it
  // refers to.
  swap(transposed);
}

// Writes into a separate matrix, since elements of src would be overwritten before they are read
// if both used the same storage. A dest that is a view must already have the right number of
// elements.
template <class T>
void transpose(Matrix<T>& dest, const Matrix<T>& src) {
  if (!dest.empty() && dest.vector() == src.vector())
    detail::throw_matrix_argument_clash("transpose");
  const std::size_t rows = src.rows();
  const std::size_t cols = src.cols();
  dest.create(static_cast<long>(cols), static_cast<long>(rows));
  if (dest.empty()) return;
  const T* const from = src.begin();
  T* const to = dest.begin();
  // In a 2 by 3 source, (0, 2) is element 2 and goes to 2 * 2 + 0 = 4, which is (2, 0) in the 3 by
  // 2 result.
  for (std::size_t i = 0; i < rows; i++)
    for (std::size_t j = 0; j < cols; j++) to[j * rows + i] = from[i * cols + j];
}

// The views refer to the storage of m, so m must outlive the list.
template <class T>
List<BaseList<T>> row_list(const Matrix<T>& m) {
  return static_cast<List<BaseList<T>>>(m);
}

}  // namespace korvex

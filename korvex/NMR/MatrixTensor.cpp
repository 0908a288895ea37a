/*
 * Stores the tensor components of one block, as plain complex numbers when the block dimension is
 * 1 and as square matrices when it is larger. The dimension in size_ decides which of the two
 * tensors is in use, so the methods test it before touching either, and zero means that neither
 * is. Construction prepares the storage, ensure_rank adds a missing rank filled with zeros, and
 * release returns to the null state. The list functions build one entry per block of a crystal
 * operator generator and extend them together.
 */
#include "korvex/NMR/MatrixTensor"

#include <ostream>

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/matrix_print"

namespace korvex {

MatrixTensor::MatrixTensor(std::size_t d) : size_(d) {
  if (d == 1) {
    elements_.create_tensor(2);
    elements_.docreate(0);
  } else if (d >= 2) {
    // The five rank-2 matrices get their d by d size here but no fill value, so zero() or an
    // assignment must come before they are read.
    matrices_.create_tensor(2);
    matrices_.docreate(0);
    for (int m = -2; m <= 2; m++)
      matrices_(2, m).create(static_cast<long>(d), static_cast<long>(d));
  }
}

complex& MatrixTensor::element(int rank, int m) {
  if (size_ != 1) throw Failed("MatrixTensor::element: not an element");
  return elements_(rank, m);
}

Matrix<complex>& MatrixTensor::matrix(int rank, int m) {
  if (size_ < 2) throw Failed("MatrixTensor::matrix: not an matrix");
  return matrices_(rank, m);
}

// A rank already present is left alone, so values accumulated in it survive repeated calls.
void MatrixTensor::ensure_rank(int r) {
  if (size_ == 0) return;
  if (size_ == 1) {
    if (elements_.have_rank(r)) return;
    elements_.ensure_rank(r);
    for (int m = -r; m <= r; m++) elements_(r, m) = complex(0.0);
    return;
  }
  if (matrices_.have_rank(r)) return;
  matrices_.ensure_rank(r);
  for (int m = -r; m <= r; m++)
    matrices_(r, m).create(static_cast<long>(size_), static_cast<long>(size_), complex(0.0));
}

void MatrixTensor::zero() {
  if (size_ == 1) {
    elements_ = complex(0.0);
  } else if (size_ >= 2) {
    // Ranks 0 to 2 are enough for lists extended through the free ensure_rank, which refuses
    // anything higher.
    for (int l = 0; l <= 2; l++)
      if (matrices_.have_rank(l))
        for (int m = -l; m <= l; m++) matrices_(l, m) = complex(0.0);
  }
}

// Resetting size_ makes element() and matrix() throw afterwards instead of reaching into killed
// storage.
void MatrixTensor::release() {
  if (matrices_.defined()) matrices_.kill();
  if (elements_.defined()) elements_.kill();
  size_ = 0;
}

std::ostream& operator<<(std::ostream& ostr, const MatrixTensor& entry) {
  if (entry.size() == 0) return ostr << "<null>\n";
  if (entry.size() == 1) return ostr << entry.elements() << '\n';
  const Tensor<Matrix<complex>>& A = entry.matrices();
  if (A.max_rank() < 0) return ostr << "<undefined>\n";
  for (int l = 0; l <= A.rank(); l++) {
    if (!A.have_rank(l)) continue;
    for (int m = -l; m <= l; m++)
      ostr << "Component " << l << ',' << m << '\n' << A(l, m) << '\n';
    ostr << '\n' << std::flush;
  }
  return ostr;
}

std::ostream& operator<<(std::ostream& ostr, const List<MatrixTensor>& list) {
  for (std::size_t b = 0; b < list.size(); b++) ostr << list[b] << '\n';
  return ostr;
}

void create(List<MatrixTensor>& dest, const BaseList<std::size_t>& dimensions) {
  dest.create(0);
  dest.reserve(dimensions.size());
  for (std::size_t b = 0; b < dimensions.size(); b++) dest.push_back(MatrixTensor(dimensions[b]));
}

// An empty list takes its block dimensions from gen and is zeroed before use. A list that already
// has entries keeps its structure and values, so it must have been built for the same blocks.
void ensure_rank(List<MatrixTensor>& dest, const CrystalOpGenerator& gen, int r) {
  if (r > 2) throw BadRank("ensure_rank");
  if (dest.empty()) {
    create(dest, gen.diagonal_structure());
    for (std::size_t b = dest.size(); b--;) dest[b].zero();
  }
  for (std::size_t b = dest.size(); b--;) dest[b].ensure_rank(r);
}

}  // namespace korvex

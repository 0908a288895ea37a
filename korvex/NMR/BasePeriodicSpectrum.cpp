// The operator tables of the periodic spectra, in the eigenbases of the two sides, and the
// block dump.
#include "korvex/NMR/BasePeriodicSpectrum"

#include <ostream>

#include "korvex/NMR/periodic_kernels"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "korvex/multimatrix_print"
#include "korvex/multiply"

namespace korvex::detail {

// Fills tables of operator matrix elements between the eigenstates of two sides, reads single
// entries back, and prints the state of a spectrum object. The table functions take the bra side A
// and the ket side B as stashed transforms and leave their result in dest, and table_element then
// hides whether such a table has two or three indices. Printing is one template behind the stream
// operators for complex and double spectra.
void periodic_table(MultiHolder<complex>& dest, const HomoStash& A, const HomoStash& B,
                    const Matrix<complex>& op) {
  transform_GammaTD_(dest, A.transform, B.transform, op);
}

// Forms VA^H sigma0 VB, with slice 0 of each side's transform as its V. A side whose transform has
// type 2 supplies no matrix and its factor drops out: if just A is a vector, the result is sigma0
// VB.
void periodic_table0(MultiHolder<complex>& dest, const HomoStash& A, const HomoStash& B,
                     const Matrix<complex>& sigma0) {
  const bool Avector = A.transform.type() == 2;
  const bool Bvector = B.transform.type() == 2;
  if (Avector && Bvector) {
    // With no factor on either side sigma0 is copied as it stands, so it must already be 1 x 1.
    if (sigma0.rows() != 1 || sigma0.cols() != 1) throw Mismatch("do_transform_mh0");
    dest.set<3>() = sigma0;
    return;
  }
  if (Avector) {
    const Matrix<complex> VB = slice_view(B.transform.get<4>(), 0);
    Matrix<complex> result;
    multiply(result, sigma0, VB);
    dest.set<3>() = result;
    return;
  }
  const Matrix<complex> VA = slice_view(A.transform.get<4>(), 0);
  Matrix<complex> result;
  if (Bvector) {
    conj_transpose_product(result, VA, sigma0);
  } else {
    Matrix<complex> temp;
    multiply(temp, sigma0, slice_view(B.transform.get<4>(), 0));
    conj_transpose_product(result, VA, temp);
  }
  dest.set<3>() = result;
}

void periodic_overlap(MultiHolder<complex>& dest, const HomoStash& A, const HomoStash& B) {
  do_transform_mh(dest, A.transform, B.transform);
}

// A type 4 table is addressed by the pair (a, b) and ignores i; otherwise i is used and a and b
// are ignored. The caller must pass both forms for the same element.
complex table_element(const MultiHolder<complex>& table, std::size_t j, std::size_t a,
                      std::size_t b, std::size_t i) {
  if (table.type() == 4) return table.get<4>()(j, a, b);
  return table.get<3>()(j, i);
}

}  // namespace korvex::detail

namespace korvex {

namespace {
const char* yes_no(bool flag) { return flag ? "yes" : "no"; }

template <class T>
std::ostream& print_spectrum(std::ostream& ostr, const BasePeriodicSpectrum<T>& obj) {
  if (obj.empty()) return ostr << "<undefined>\n";
  ostr << static_cast<const PeriodicObj&>(obj);
  ostr << "Block dimensions: " << obj.row_dimension() << " x " << obj.col_dimension() << '\n';
  ostr << "Block treated as vector: " << yes_no(obj.isvector()) << '\n';
  const SwapStore<HomoStash>& store = obj;
  if (store.isdiagonal())
    ostr << "diagonal block: " << store.row() << '\n';
  else
    ostr << "bra states: " << store.row() << "\nket states: " << store.col() << '\n';
  ostr << "Using FFT: " << yes_no(obj.use_fft) << '\n';
  ostr << "Position: " << obj.position << '/' << obj.nobs << '\n';
  // Position 0 counts as having no current line, so its indices, frequency and intensities are
  // left out.
  if (obj.position) {
    ostr << obj.row << ',' << obj.col << ": " << obj.centre_frequency << " Hz\n";
    ostr << "Current intensities: " << obj.intensities << '\n';
  }
  if (obj.verbose >= 2) {
    ostr << "Sigma table:\n" << obj.sigma_table << '\n';
    ostr << "Detect table:\n" << obj.detect_table << '\n';
  }
  return ostr;
}
}  // namespace

std::ostream& operator<<(std::ostream& ostr, const BasePeriodicSpectrum<complex>& obj) {
  return print_spectrum(ostr, obj);
}

std::ostream& operator<<(std::ostream& ostr, const BasePeriodicSpectrum<double>& obj) {
  return print_spectrum(ostr, obj);
}

}  // namespace korvex

// The double, complex and bool blocked matrices compiled once, with their block products,
// powers, trace and printer.
#include "korvex/BlockedMatrix"

#include <climits>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/list_print"
#include "korvex/multiply"
#include "korvex/matrix_power"
#include "korvex/trace"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace detail {

// Multiplies, raises, traces and prints matrices held as lists of blocks, handling each block on
// its own. Products and powers check the whole structure before touching the destination, so a
// failed check leaves it as it was. They then give it the shape of the first operand or source and
// skip empty blocks. The size total keeps the elements of all blocks together within the range of
// an int.
std::size_t blocked_total(const BaseList<std::size_t>& rsizes, const BaseList<std::size_t>& csizes,
                          const char* context) {
  if (rsizes.size() != csizes.size()) throw Mismatch(context);
  // The same upper limit as in check_claim.
  constexpr std::size_t most = INT_MAX;
  std::size_t total = 0;
  for (std::size_t i = 0; i < rsizes.size(); i++) {
    const std::size_t r = rsizes[i];
    const std::size_t c = csizes[i];
    // Each factor below 2^31, so that the product cannot wrap.
    if (r > most || c > most || (total += r * c) > most) check_claim(-1, -1);
  }
  // Reached only with a total within the limit, since check_claim(-1, -1) throws for its negative
  // claim. One block of 50000 x 50000 needs 2.5e9 elements and is refused.
  return total;
}

}  // namespace detail

namespace {

template <class T>
void block_products(BlockedMatrix<T>& d, const BlockedMatrix<T>& a, const BlockedMatrix<T>& b) {
  if (!a.ismatching(b) || a.size() != b.size()) throw Mismatch("Multiply<1,1,1>");
  // Each block of b must be square with the column count of a's block, so a 2 x 3 block times a 3
  // x 3 one stays 2 x 3 and the result fits the structure of a.
  for (std::size_t i = 0; i < a.size(); i++)
    if (b.rows(i) != a.cols(i) || b.cols(i) != a.cols(i)) throw Mismatch("Multiply<1,1,1>");
  // The overlap test must precede create_like, which may change the storage of d while a or b
  // still share it. A destination without blocks has nothing to overlap.
  if (d.size()) {
    const BaseList<T> dest = d.row();
    if (detail::overlaps(dest, a.row()) || detail::overlaps(dest, b.row()))
      detail::throw_argument_clash("multiply");
  }
  d.create_like(a);
  for (std::size_t i = 0; i < d.size(); i++)
    if (!d[i].empty()) multiply(d[i], a[i], b[i]);
}

template <class T>
void block_powers(BlockedMatrix<T>& dest, const BlockedMatrix<T>& src, int n) {
  if (!src.size()) throw Undefined("pow");
  if (n < 0) throw InvalidParameter("pow: exponent cannot be <0");
  // Empty blocks are exempt from the square test because they are skipped below.
  for (std::size_t i = 0; i < src.size(); i++)
    if (!src[i].empty() && src.rows(i) != src.cols(i)) throw NotSquare("pow");
  dest.create_like(src);
  for (std::size_t i = dest.size(); i-- > 0;)
    if (!dest[i].empty()) pow(dest[i], src[i], n);
}

}  // namespace

void Multiply(BlockedMatrix<complex>& d, const BlockedMatrix<complex>& a,
              const BlockedMatrix<complex>& b) {
  block_products(d, a, b);
}

void Multiply(BlockedMatrix<double>& d, const BlockedMatrix<double>& a,
              const BlockedMatrix<double>& b) {
  block_products(d, a, b);
}

void pow(BlockedMatrix<complex>& dest, const BlockedMatrix<complex>& src, int n) {
  block_powers(dest, src, n);
}

void pow(BlockedMatrix<double>& dest, const BlockedMatrix<double>& src, int n) {
  block_powers(dest, src, n);
}

double trace(const BlockedMatrix<complex>& a) {
  if (!a.size()) throw Undefined("trace");
  double sum = 0.0;
  // Blocks lie on the diagonal of the full matrix, so their traces simply add up.
  for (std::size_t i = a.size(); i-- > 0;) sum += trace(a[i]);
  return sum;
}

template <class T>
std::ostream& operator<<(std::ostream& ostr, const BlockedMatrix<T>& a) {
  if (!a.size()) return ostr << "<undefined>\n";
  ostr << "Active blocks: " << a.activeblocks() << "/" << a.size() << "\n";
  // The cast selects the printer of the base list; without it this operator would call itself
  // without end.
  return ostr << static_cast<const DynamicList<Matrix<T>>&>(a);
}

template class BlockedMatrix<double>;
template class BlockedMatrix<complex>;
template class BlockedMatrix<bool>;
// The printer's body is in this source file, so printing blocks of another element type needs an
// instantiation here as well.
template std::ostream& operator<<(std::ostream&, const BlockedMatrix<double>&);
template std::ostream& operator<<(std::ostream&, const BlockedMatrix<complex>&);
template std::ostream& operator<<(std::ostream&, const BlockedMatrix<bool>&);

}  // namespace korvex

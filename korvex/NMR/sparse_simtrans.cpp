// The similarity transform over the elements that can be non-zero.
#include "korvex/NMR/sparse_simtrans"

#include <bit>
#include <cmath>
#include <cstring>

#include "korvex/Exceptions"

namespace korvex {

namespace {

constexpr std::size_t most_states = small_product_limit;

// Row i of a pattern: bit k set where element (i, k) is not zero.
using Rows = std::uint8_t[most_states];
static_assert(most_states == small_product_limit, "a pattern of the transform");
static_assert(most_states <= 8, "a row of a pattern is one byte");

// Every element finite; the pattern of its non-zero elements into rows, their number added
// to nonzero.
bool finite_pattern(Rows& rows, const Matrix<complex>& a, std::size_t& nonzero) {
  const complex* const v = a.vector();
  const std::size_t cols = a.cols(), size = a.rows() * cols;
  // On the bits, without branches: a part is NaN or infinite where its exponent bits are
  // all set, and the element is zero where both parts are +-0.
  constexpr std::uint64_t exponent = 0x7ff0000000000000ULL;
  std::uint64_t mask = 0;
  bool finite = true;
  for (std::size_t e = 0; e < size; e++) {
    const std::uint64_t re = std::bit_cast<std::uint64_t>(v[e].re);
    const std::uint64_t im = std::bit_cast<std::uint64_t>(v[e].im);
    finite &= ((re & exponent) != exponent) & ((im & exponent) != exponent);
    mask |= static_cast<std::uint64_t>(((re | im) << 1) != 0) << e;
  }
  for (std::size_t i = 0; i < a.rows(); i++)
    rows[i] = static_cast<std::uint8_t>((mask >> (i * cols)) & ((1U << cols) - 1));
  nonzero += static_cast<std::size_t>(std::popcount(mask));
  return finite;
}

bool square_within(const Matrix<complex>& U, std::size_t limit) {
  return U.rows() >= 2 && U.rows() <= limit && U.cols() == U.rows();
}

bool has(std::uint8_t bits, std::size_t k) { return (bits >> k) & 1U; }

void set_factor(double (&f)[4], const complex& z) {
  f[0] = z.re;
  f[1] = z.im;
  f[2] = -z.im;
  f[3] = z.re;
}

typedef double SparsePair __attribute__((vector_size(16)));

}  // namespace

bool SparseSimtrans::pattern_of(Pattern& p, const Matrix<complex>& U_r,
                                const Matrix<complex>& sigma, const Matrix<complex>& U_c,
                                const std::uint8_t* read_rows) {
  if (!square_within(U_r, limit) || !square_within(U_c, limit)) return false;
  const std::size_t nr = U_r.rows(), nc = U_c.rows();
  if (sigma.rows() != nr || sigma.cols() != nc) return false;
  p.nr = nr;
  p.nc = nc;
  const std::uint8_t every = static_cast<std::uint8_t>((1U << nc) - 1);
  for (std::size_t i = 0; i < nr; i++)
    p.read[i] = read_rows ? static_cast<std::uint8_t>(read_rows[i] & every) : every;
  // Propagators of more than half their elements non-zero leave too many terms.
  std::size_t nonzero = 0;
  if (!finite_pattern(p.r, U_r, nonzero)) return false;
  // The two sides of a diagonal block pair are the same matrix.
  if (U_c.vector() == U_r.vector() && nc == nr) {
    for (std::size_t i = 0; i < nr; i++) p.c[i] = p.r[i];
    nonzero *= 2;
  } else if (!finite_pattern(p.c, U_c, nonzero)) {
    return false;
  }
  if (2 * nonzero > nr * nr + nc * nc) return false;
  return finite_pattern(p.s, sigma, nonzero);
}

void SparseSimtrans::make_terms(const Pattern& p) {
  const std::size_t nr = p.nr, nc = p.nc;
  const std::uint8_t* const r = p.r;
  const std::uint8_t* const c = p.c;
  Rows s, w;
  for (std::size_t i = 0; i < nr; i++) s[i] = p.s[i];
  // The elements of sigma any number of transforms can reach: s grows by the pattern of
  // U_r s U_c^+ until nothing is added; w is then the pattern of s U_c^+, and column j of
  // w (bit k for row k) is wt[j].
  Rows wt;
  for (bool grown = true; grown;) {
    grown = false;
    for (std::size_t i = 0; i < nr; i++) {
      std::uint8_t bits = 0;
      for (std::size_t j = 0; j < nc; j++)
        if (s[i] & c[j]) bits |= static_cast<std::uint8_t>(1U << j);
      w[i] = bits;
    }
    for (std::size_t i = 0; i < nr; i++) {
      std::uint8_t bits = s[i];
      for (std::size_t k = 0; k < nr; k++)
        if (has(r[i], k)) bits |= w[k];
      if (bits != s[i]) {
        s[i] = bits;
        grown = true;
      }
    }
  }
  // Of those, the elements that reach a read one: an element (k, l) of sigma enters
  // (i, j) of U_r sigma U_c^+ for k of r[i] and l of c[j]. The set grows back from the
  // elements read until nothing is added; the terms below are those of its elements alone,
  // which take all their terms with factors that can be non-zero.
  Rows needed;
  for (std::size_t i = 0; i < nr; i++) needed[i] = s[i] & p.read[i];
  for (bool grown = true; grown;) {
    grown = false;
    // columns[k]: the l of c[j] for the j of a needed (i, j) with k in r[i]
    Rows columns = {};
    for (std::size_t i = 0; i < nr; i++) {
      std::uint8_t reached = 0;
      for (std::size_t j = 0; j < nc; j++)
        if (has(needed[i], j)) reached |= c[j];
      for (std::size_t k = 0; k < nr; k++)
        if (has(r[i], k)) columns[k] |= reached;
    }
    for (std::size_t k = 0; k < nr; k++) {
      const std::uint8_t bits = needed[k] | (columns[k] & s[k]);
      if (bits != needed[k]) {
        needed[k] = bits;
        grown = true;
      }
    }
  }
  // w: the elements of sigma U_c^+ that the needed ones take, used[k] the j of a needed
  // (i, j) with k in r[i].
  Rows used = {};
  for (std::size_t i = 0; i < nr; i++)
    for (std::size_t k = 0; k < nr; k++)
      if (has(r[i], k)) used[k] |= needed[i];
  for (std::size_t i = 0; i < nr; i++) {
    std::uint8_t bits = 0;
    for (std::size_t j = 0; j < nc; j++)
      if (has(used[i], j) && (needed[i] & c[j])) bits |= static_cast<std::uint8_t>(1U << j);
    s[i] = needed[i];
    w[i] = bits;
  }
  for (std::size_t j = 0; j < nc; j++) {
    std::uint8_t bits = 0;
    for (std::size_t k = 0; k < nr; k++)
      if (has(w[k], j)) bits |= static_cast<std::uint8_t>(1U << k);
    wt[j] = bits;
  }
  // work(i, j) = sum over k of sigma(i, k) conj(U_c(j, k)): the k of s[i] & c[j];
  // sigma(i, j) = sum over k of U_r(i, k) work(k, j): the k of r[i] & wt[j].
  first_.count = second_.count = 0;
  first_.starts[0] = second_.starts[0] = 0;
  // The terms of the k set in bits, in ascending k.
  auto add_output = [](Product& q, std::size_t index, unsigned bits, auto&& term) {
    const std::size_t first = q.starts[q.count];
    std::size_t t = first;
    for (; bits; bits &= bits - 1) term(t++, static_cast<std::size_t>(std::countr_zero(bits)));
    q.outputs[q.count] = static_cast<std::uint8_t>(index);
    q.starts[++q.count] = static_cast<std::uint16_t>(t);
  };
  for (std::size_t i = 0; i < nr; i++)
    for (std::size_t j = 0; j < nc; j++)
      if (has(w[i], j))
        add_output(first_, i * nc + j, s[i] & c[j], [&](std::size_t t, std::size_t k) {
          first_.operands[t] = static_cast<std::uint8_t>(i * nc + k);
          first_.sources[t] = static_cast<std::uint8_t>(j * nc + k);
        });
  for (std::size_t i = 0; i < nr; i++)
    for (std::size_t j = 0; j < nc; j++)
      if (has(s[i], j))
        add_output(second_, i * nc + j, r[i] & wt[j], [&](std::size_t t, std::size_t k) {
          second_.operands[t] = static_cast<std::uint8_t>(k * nc + j);
          second_.sources[t] = static_cast<std::uint8_t>(i * nr + k);
        });
  pattern_ = p;
  has_terms_ = true;
  nr_ = nr;
  nc_ = nc;
  usable_ = 3 * (first_.starts[first_.count] + second_.starts[second_.count]) <= nr * nc * (nr + nc);
}

void SparseSimtrans::take_factors(const Matrix<complex>& U_r, const Matrix<complex>& U_c) {
  const complex* const ur = U_r.vector();
  const complex* const uc = U_c.vector();
  for (std::size_t t = 0; t < first_.starts[first_.count]; t++)
    set_factor(first_.factors[t], conj(uc[first_.sources[t]]));
  for (std::size_t t = 0; t < second_.starts[second_.count]; t++)
    set_factor(second_.factors[t], ur[second_.sources[t]]);
}

void SparseSimtrans::assign(const Matrix<complex>& U_r, const Matrix<complex>& sigma,
                            const Matrix<complex>& U_c) {
  Pattern p;
  if (!pattern_of(p, U_r, sigma, U_c, nullptr)) {
    has_terms_ = usable_ = false;
    return;
  }
  if (!has_terms_ || !(p == pattern_)) make_terms(p);
  nr_ = p.nr;
  nc_ = p.nc;
  if (usable_) take_factors(U_r, U_c);
}

const SparseSimtrans& SparseSimtrans::kept(const Matrix<complex>& U_r,
                                           const Matrix<complex>& sigma,
                                           const Matrix<complex>& U_c) {
  return kept(U_r, sigma, U_c, nullptr);
}

const SparseSimtrans& SparseSimtrans::kept(const Matrix<complex>& U_r,
                                           const Matrix<complex>& sigma,
                                           const Matrix<complex>& U_c,
                                           const std::uint8_t* read_rows) {
  static const SparseSimtrans refused{};
  constexpr std::size_t most_kept = 4;
  thread_local SparseSimtrans transforms[most_kept];
  thread_local std::size_t next = 0;
  Pattern p;
  if (!pattern_of(p, U_r, sigma, U_c, read_rows)) return refused;
  SparseSimtrans* chosen = nullptr;
  for (SparseSimtrans& t : transforms)
    if (t.has_terms_ && t.pattern_ == p) chosen = &t;
  if (!chosen) {
    chosen = &transforms[next];
    next = (next + 1) % most_kept;
    chosen->make_terms(p);
  }
  chosen->nr_ = p.nr;
  chosen->nc_ = p.nc;
  if (chosen->usable_) chosen->take_factors(U_r, U_c);
  return *chosen;
}

// Each product a f formed as (a.re f.re + (-(a.im f.im)), a.re f.im + a.im f.re), the
// products and sums of (ar br - ai bi, ar bi + ai br) in the library's loop, and added to the
// running sum from +0, without fused multiply-adds.
[[gnu::optimize("fp-contract=off")]] void SparseSimtrans::apply(const Product& product,
                                                               const complex* source,
                                                               complex* dest) {
  for (std::size_t e = 0; e < product.count; e++) {
    SparsePair sum{0.0, 0.0};
    for (std::size_t t = product.starts[e]; t < product.starts[e + 1]; t++) {
      const complex a = source[product.operands[t]];
      SparsePair f, g;
      std::memcpy(&f, product.factors[t], sizeof f);
      std::memcpy(&g, product.factors[t] + 2, sizeof g);
      sum += a.re * f + a.im * g;
    }
    std::memcpy(dest + product.outputs[e], &sum, sizeof sum);
  }
}

void SparseSimtrans::operator()(Matrix<complex>& sigma) const {
  if (!usable_) throw Failed("SparseSimtrans: not usable");
  if (sigma.rows() != nr_ || sigma.cols() != nc_)
    throw Mismatch("SparseSimtrans", sigma.rows(), sigma.cols(), nr_, nc_);
  complex work[limit * limit];
  complex* const s = sigma.vector();
  apply(first_, s, work);
  std::memset(static_cast<void*>(s), 0, nr_ * nc_ * sizeof(complex));
  apply(second_, work, s);
}

}  // namespace korvex

// Dense products: the library against direct CBLAS calls, and its own loops against a naive loop.
//
//   build/bench/bench_multiply --benchmark_filter=complex
// Each n x n times n x n case reports FLOPS (8 n^3 per complex, 2 n^3 per real product);
// the own-loop cases below the CBLAS thresholds multiply n x k by k x n. The matrix cases
// run the matrix-level forms into a destination of the right size, and the conjugate-
// transposed products by the own loops against CBLAS with its conjugate-transpose flag.
// The ratio/ cases time the library and CBLAS in alternating batches on the same data and
// report the ratio of their times (see interleaved.h); for steady numbers on a loaded
// machine run them pinned to one core with repetitions:
//
//   taskset -c 7 build/bench/bench_multiply --benchmark_filter=ratio --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one command line)
// The mixed/ cases time the real x complex and complex x real products of n x n matrices
// by the library's own loops (own) and by dgemm (dgemm), the crossover of
// detail::mixed_cblas_from.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <random>
#include <vector>

#include "korvex/Matrix"
#include "korvex/RawMatrix"
#include "korvex/complex"
#include "korvex/multiply"
#include "korvex/detail/product_tuning.h"
#include "korvex/multiply_conj_transpose"
#include "korvex/multiply_mixed"
#include "interleaved.h"

namespace {

using korvex::complex;
using korvex::Matrix;
using korvex::RawMatrix;

template <typename T>
struct Operands {
  size_t rows, inner, cols;
  std::vector<T> a, b, d;

  Operands(size_t m, size_t k, size_t n)
      : rows(m), inner(k), cols(n), a(m * k), b(k * n), d(m * n, T(0.0)) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    auto fill = [&](std::vector<T>& v) {
      for (T& x : v) {
        if constexpr (std::is_same_v<T, complex>) {
          const double re = value(rng);
          x = complex(re, value(rng));
        } else {
          x = value(rng);
        }
      }
    };
    fill(a);
    fill(b);
  }
  RawMatrix<T> av() { return RawMatrix<T>(rows, inner, a.data()); }
  RawMatrix<T> bv() { return RawMatrix<T>(inner, cols, b.data()); }
  RawMatrix<T> dv() { return RawMatrix<T>(rows, cols, d.data()); }
};

template <typename T>
void set_flops(benchmark::State& state, const Operands<T>& op) {
  const double per_product = (std::is_same_v<T, complex> ? 8.0 : 2.0) * double(op.rows) *
                             double(op.inner) * double(op.cols);
  state.counters["FLOPS"] =
      benchmark::Counter(per_product, benchmark::Counter::kIsIterationInvariantRate);
}

// d = a b by the straightforward i, j, k loop.
template <typename T>
void naive_multiply(Operands<T>& op) {
  const T* a = op.a.data();
  const T* b = op.b.data();
  T* d = op.d.data();
  for (size_t i = 0; i < op.rows; ++i)
    for (size_t j = 0; j < op.cols; ++j) {
      T sum(0.0);
      for (size_t k = 0; k < op.inner; ++k) sum += a[i * op.inner + k] * b[k * op.cols + j];
      d[i * op.cols + j] = sum;
    }
}

void direct_gemm(Operands<complex>& op) {
  static const complex one(1.0), zero(0.0);
  cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(op.rows), int(op.cols), int(op.inner),
              &one, op.a.data(), int(op.inner), op.b.data(), int(op.cols), &zero, op.d.data(),
              int(op.cols));
}

void direct_gemm(Operands<double>& op) {
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(op.rows), int(op.cols), int(op.inner),
              1.0, op.a.data(), int(op.inner), op.b.data(), int(op.cols), 0.0, op.d.data(),
              int(op.cols));
}

// Square n x n products: the library's choice of engine, and CBLAS called directly.
template <typename T>
void BM_multiply(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Operands<T> op(n, n, n);
  const RawMatrix<T> a = op.av(), b = op.bv();
  const RawMatrix<T> d = op.dv();
  for (auto _ : state) {
    korvex::multiply(d, a, b, false);
    benchmark::DoNotOptimize(op.d.data());
    benchmark::ClobberMemory();
  }
  set_flops(state, op);
}

template <typename T>
void BM_direct_cblas(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Operands<T> op(n, n, n);
  for (auto _ : state) {
    direct_gemm(op);
    benchmark::DoNotOptimize(op.d.data());
    benchmark::ClobberMemory();
  }
  set_flops(state, op);
}

// n x k times k x n: the own loops, and the naive loop on the same data.
template <typename T>
void BM_blocked(benchmark::State& state) {
  Operands<T> op(size_t(state.range(0)), size_t(state.range(1)), size_t(state.range(0)));
  const RawMatrix<T> a = op.av(), b = op.bv();
  const RawMatrix<T> d = op.dv();
  for (auto _ : state) {
    korvex::blocked_multiply(d, a, b, false);
    benchmark::DoNotOptimize(op.d.data());
    benchmark::ClobberMemory();
  }
  set_flops(state, op);
}

template <typename T>
void BM_naive(benchmark::State& state) {
  Operands<T> op(size_t(state.range(0)), size_t(state.range(1)), size_t(state.range(0)));
  for (auto _ : state) {
    naive_multiply(op);
    benchmark::DoNotOptimize(op.d.data());
    benchmark::ClobberMemory();
  }
  set_flops(state, op);
}

template <typename T>
Matrix<T> matrix_of(const std::vector<T>& values, size_t rows, size_t cols) {
  return Matrix<T>(long(rows), long(cols), values.data());
}

// n x n by n x n through the matrix-level multiply.
template <typename T>
void BM_matrix_multiply(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Operands<T> op(n, n, n);
  const Matrix<T> a = matrix_of(op.a, n, n), b = matrix_of(op.b, n, n);
  Matrix<T> d(static_cast<long>(n), static_cast<long>(n));
  for (auto _ : state) {
    korvex::multiply(d, a, b);
    benchmark::DoNotOptimize(d.begin());
    benchmark::ClobberMemory();
  }
  set_flops(state, op);
}

// A^H B and A B^H by the own loops, and A^H B by CBLAS, all n x n.
void BM_conj_transpose_multiply(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Operands<complex> op(n, n, n);
  const Matrix<complex> a = matrix_of(op.a, n, n), b = matrix_of(op.b, n, n);
  Matrix<complex> d(static_cast<long>(n), static_cast<long>(n));
  for (auto _ : state) {
    korvex::conj_transpose_multiply(d, a, b);
    benchmark::DoNotOptimize(d.begin());
    benchmark::ClobberMemory();
  }
  set_flops(state, op);
}

void BM_multiply_conj_transpose(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Operands<complex> op(n, n, n);
  const Matrix<complex> a = matrix_of(op.a, n, n), b = matrix_of(op.b, n, n);
  Matrix<complex> d(static_cast<long>(n), static_cast<long>(n));
  for (auto _ : state) {
    korvex::multiply_conj_transpose(d, a, b);
    benchmark::DoNotOptimize(d.begin());
    benchmark::ClobberMemory();
  }
  set_flops(state, op);
}

void BM_lapack_conj_transpose(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Operands<complex> op(n, n, n);
  const RawMatrix<complex> a = op.av(), b = op.bv();
  const RawMatrix<complex> d = op.dv();
  for (auto _ : state) {
    korvex::lapack_multiply(d, a, b, false, true);
    benchmark::DoNotOptimize(op.d.data());
    benchmark::ClobberMemory();
  }
  set_flops(state, op);
}

// cblas_zgemm with op(a) and op(b) each plain or conjugate-transposed, on n x n operands.
void zgemm(CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, size_t n, const complex* a, const complex* b,
           complex* d) {
  static const complex one(1.0), zero(0.0);
  cblas_zgemm(CblasRowMajor, ta, tb, int(n), int(n), int(n), &one, a, int(n), b, int(n), &zero, d,
              int(n));
}

// The own complex loops (n x n times n x n, inner dimension below 18) against cblas_zgemm.
void BM_ratio_own_complex(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Operands<complex> op(n, n, n);
  std::vector<complex> reference(n * n);
  const RawMatrix<complex> a = op.av(), b = op.bv(), d = op.dv();
  bench::interleaved(
      state, [&] { korvex::blocked_multiply(d, a, b, false); },
      [&] { zgemm(CblasNoTrans, CblasNoTrans, n, op.a.data(), op.b.data(), reference.data()); });
}

// The own real loops (n x 3 times 3 x n) against cblas_dgemm.
void BM_ratio_own_real(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Operands<double> op(n, 3, n);
  std::vector<double> reference(n * n);
  const RawMatrix<double> a = op.av(), b = op.bv(), d = op.dv();
  bench::interleaved(
      state, [&] { korvex::blocked_multiply(d, a, b, false); },
      [&] {
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(n), int(n), 3, 1.0,
                    op.a.data(), 3, op.b.data(), int(n), 0.0, reference.data(), int(n));
      });
}

// A B^H and A^H B by the own kernels against cblas_zgemm with the conjugate-transpose flag.
void BM_ratio_multiply_conj_transpose(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Operands<complex> op(n, n, n);
  const Matrix<complex> a = matrix_of(op.a, n, n), b = matrix_of(op.b, n, n);
  Matrix<complex> d(static_cast<long>(n), static_cast<long>(n));
  std::vector<complex> reference(n * n);
  bench::interleaved(
      state, [&] { korvex::multiply_conj_transpose(d, a, b); },
      [&] { zgemm(CblasNoTrans, CblasConjTrans, n, op.a.data(), op.b.data(), reference.data()); });
}

void BM_ratio_conj_transpose_multiply(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Operands<complex> op(n, n, n);
  const Matrix<complex> a = matrix_of(op.a, n, n), b = matrix_of(op.b, n, n);
  Matrix<complex> d(static_cast<long>(n), static_cast<long>(n));
  std::vector<complex> reference(n * n);
  bench::interleaved(
      state, [&] { korvex::conj_transpose_multiply(d, a, b); },
      [&] { zgemm(CblasConjTrans, CblasNoTrans, n, op.a.data(), op.b.data(), reference.data()); });
}

void square_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {4, 8, 16, 32, 64, 128, 256}) b->Arg(n);
}

// Inner dimensions below the thresholds: complex n x n with n < 18, real n x 3 by 3 x n.
void complex_own_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {4, 8, 16}) b->Args({n, n});
  b->Args({17, 17});
}
void real_own_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {4, 8, 16, 32, 64, 128, 256}) b->Args({n, 3});
}
void real_own_sizes_1d(benchmark::internal::Benchmark* b) {
  for (int n : {4, 8, 16, 32, 64, 128, 256}) b->Arg(n);
}

void own_complex_sizes(benchmark::internal::Benchmark* b) {
  for (int n = 1; n <= 17; n++) b->Arg(n);
}
void conj_transpose_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {4, 8, 16, 32, 48, 64, 96, 128, 192, 256}) b->Arg(n);
}

BENCHMARK(BM_ratio_own_complex)->Name("ratio/own_vs_zgemm")->Apply(own_complex_sizes);
BENCHMARK(BM_ratio_own_real)->Name("ratio/own_vs_dgemm")->Apply(real_own_sizes_1d);
BENCHMARK(BM_ratio_multiply_conj_transpose)
    ->Name("ratio/multiply_conj_transpose_vs_zgemm")
    ->Apply(conj_transpose_sizes);
BENCHMARK(BM_ratio_conj_transpose_multiply)
    ->Name("ratio/conj_transpose_multiply_vs_zgemm")
    ->Apply(conj_transpose_sizes);
// The mixed products with the dgemm form from size `from` on (0: never).
template <bool RealFirst>
void BM_mixed(benchmark::State& state, std::size_t from) {
  const std::size_t n = std::size_t(state.range(0));
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Matrix<double> r{long(n), long(n)};
  Matrix<complex> c{long(n), long(n)}, d;
  for (double& x : r) x = value(rng);
  for (complex& z : c) z = complex(value(rng), value(rng));
  const std::size_t kept = korvex::detail::mixed_cblas_from;
  korvex::detail::mixed_cblas_from = from;
  for (auto _ : state) {
    if constexpr (RealFirst)
      korvex::multiply(d, r, c);
    else
      korvex::multiply(d, c, r);
    benchmark::DoNotOptimize(d.vector());
  }
  korvex::detail::mixed_cblas_from = kept;
}

void mixed_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {4, 6, 8, 10, 12, 16, 20, 24, 28, 35, 56, 70, 126}) b->Arg(n);
}

void BM_mixed_real_complex_own(benchmark::State& state) { BM_mixed<true>(state, 0); }
void BM_mixed_real_complex_dgemm(benchmark::State& state) { BM_mixed<true>(state, 1); }
void BM_mixed_complex_real_own(benchmark::State& state) { BM_mixed<false>(state, 0); }
void BM_mixed_complex_real_dgemm(benchmark::State& state) { BM_mixed<false>(state, 1); }
BENCHMARK(BM_mixed_real_complex_own)->Name("mixed/real_complex/own")->Apply(mixed_sizes);
BENCHMARK(BM_mixed_real_complex_dgemm)->Name("mixed/real_complex/dgemm")->Apply(mixed_sizes);
BENCHMARK(BM_mixed_complex_real_own)->Name("mixed/complex_real/own")->Apply(mixed_sizes);
BENCHMARK(BM_mixed_complex_real_dgemm)->Name("mixed/complex_real/dgemm")->Apply(mixed_sizes);

BENCHMARK(BM_multiply<complex>)->Name("multiply/complex")->Apply(square_sizes);
BENCHMARK(BM_direct_cblas<complex>)->Name("cblas_zgemm/complex")->Apply(square_sizes);
BENCHMARK(BM_multiply<double>)->Name("multiply/real")->Apply(square_sizes);
BENCHMARK(BM_direct_cblas<double>)->Name("cblas_dgemm/real")->Apply(square_sizes);
BENCHMARK(BM_blocked<complex>)->Name("blocked/complex")->Apply(complex_own_sizes);
BENCHMARK(BM_naive<complex>)->Name("naive/complex")->Apply(complex_own_sizes);
BENCHMARK(BM_blocked<double>)->Name("blocked/real")->Apply(real_own_sizes);
BENCHMARK(BM_naive<double>)->Name("naive/real")->Apply(real_own_sizes);
BENCHMARK(BM_matrix_multiply<complex>)->Name("matrix/complex")->Apply(square_sizes);
BENCHMARK(BM_matrix_multiply<double>)->Name("matrix/real")->Apply(square_sizes);
BENCHMARK(BM_conj_transpose_multiply)->Name("conj_transpose_multiply/complex")->Apply(square_sizes);
BENCHMARK(BM_multiply_conj_transpose)->Name("multiply_conj_transpose/complex")->Apply(square_sizes);
BENCHMARK(BM_lapack_conj_transpose)->Name("lapack_conj_transpose/complex")->Apply(square_sizes);

}  // namespace

BENCHMARK_MAIN();

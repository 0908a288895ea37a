// korvex/detail/product_tuning.h: the sizes that shape the library's own product loops.
//
// Included only by library sources.
#ifndef KORVEX_DETAIL_PRODUCT_TUNING_H
#define KORVEX_DETAIL_PRODUCT_TUNING_H

#include <cstddef>

namespace korvex::detail {

// Side of the square tiles of the blocked product loops.
inline constexpr std::size_t tile = 16;

// From this many columns the adjoint products (U^dagger A, U^dagger U, V^dagger V) go
// through CBLAS.
inline constexpr std::size_t cblas_from_columns = 34;

// From this size in each of the three dimensions the mixed real-complex products go through
// dgemm (bench/README.md has the crossover); 0: never. Benchmarks and tests set it to
// compare the two forms.
inline std::size_t mixed_cblas_from = 8;

}  // namespace korvex::detail

#endif

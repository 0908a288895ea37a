// korvex/detail/small_product_width.h: the vector width of small_multiply's kernels, chosen
// for the tests.
#ifndef KORVEX_DETAIL_SMALL_PRODUCT_WIDTH_H
#define KORVEX_DETAIL_SMALL_PRODUCT_WIDTH_H

namespace korvex::detail {

// Tests: from now on run the kernels of vector width doubles (2: SSE2, 4: AVX2) and return
// true; false, nothing changed, for another width or one the processor lacks. 0 returns to
// the widest the processor has.
bool use_small_product_width(int doubles);

}  // namespace korvex::detail

#endif

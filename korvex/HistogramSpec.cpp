// The refusal of a histogram window.
#include "korvex/HistogramSpec"

#include "korvex/Exceptions"

namespace korvex::detail {

void throw_bad_histogram_spec() { throw InvalidParameter("HistogramSpec"); }

}  // namespace korvex::detail

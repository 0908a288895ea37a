// The parts of the spectrum meta-object that do not depend on its template arguments.
#include "korvex/NMR/RawMetaSpectrum"

#include <ostream>

#include "korvex/Exceptions"

namespace korvex::detail {

void throw_spectrum_initialise() { throw Failed("RawMetaSpectrum: Failed to initialise"); }

// The second template flag says whether a detect operator is present, so this error and the one
// below mean that the caller chose the wrong instantiation, not that the user supplied bad data.
void throw_sigma0det_with_detect() {
  throw InternalError("set_sigma0det<true,false> called with detect operator");
}

void throw_sigma0det_without_detect() {
  throw InternalError("set_sigma0det<true,true> called without detect operator");
}

void print_sigma0det(std::ostream& ostr, std::size_t mzindex) {
  ostr << "Setting sigma0/detect for mz index: " << mzindex << '\n';
}

void print_object(std::ostream& ostr, std::size_t k) { ostr << "Object " << k << '\n'; }

// The weight is an unsigned integer here, not a complex amplitude.
void print_eigenvalue(std::ostream& ostr, std::size_t k, std::size_t weight) {
  ostr << "  Eigenvalue: " << k << "  Weight: " << weight << '\n';
}

}  // namespace korvex::detail

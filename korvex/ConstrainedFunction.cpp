// The internal-to-external mapping of parameter lists and the wrappers that apply it.
#include "korvex/ConstrainedFunction"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/detail/fit_printing.h"

namespace korvex {

// A fixed parameter ignores its entry in internal and passes its present value on; a free one
// takes the internal value first and is then read back through its mapping. All three lists must
// have one length, checked before anything is written.
void to_external(BaseList<double> external, const BaseList<double>& internal,
                 BaseList<Parameter> parameters, int verbose) {
  const std::size_t n = internal.size();
  if (external.size() != n || parameters.size() != n) throw Mismatch("to_external");
  for (std::size_t i = n; i--;) {
    Parameter& parameter = parameters[i];
    if (!parameter.fixed()) parameter.set_internal(internal[i]);
    external[i] = parameter.value();
  }
  if (verbose > 1) {
    std::cout << "Mapped internal parameter values: ";
    detail::print_fit_list(std::cout, internal) << " to external values: ";
    detail::print_fit_list(std::cout, BaseList<double>(external)) << '\n';
  }
}

// Although const, the call overwrites external_ and the internal values in parameters_, so one
// object must not be evaluated by two threads at once.
void ConstrainedFitFunction::operator()(BaseList<double> model,
                                        const BaseList<double>& internal) const {
  to_external(external_, internal, parameters_, verbose_);
  (*wrapped_)(model, external_);
}

double ConstrainedMinFunction::operator()(const BaseList<double>& internal) const {
  to_external(external_, internal, parameters_, verbose_);
  return (*wrapped_)(external_);
}

}  // namespace korvex

// Gathering a parameter list for a fitter and writing the result back.
#include "korvex/optim_interface"

#include "korvex/Exceptions"

namespace korvex {

optim_interface::optim_interface(const BaseList<Parameter>& parameters, int verbose_,
                                 int use_external_)
    : values(static_cast<long>(parameters.size())),
      errors(static_cast<long>(parameters.size())),
      verbose(verbose_),
      use_external(use_external_) {
  // Fixed parameters keep their slot in values and errors, so indices match the caller's list;
  // only free leaves them out. With the middle one of three fixed, free holds 0 and 2.
  for (std::size_t i = 0; i < parameters.size(); i++) {
    const Parameter& parameter = parameters[i];
    if (!parameter.fixed()) free.push_back(i);
    values[i] = use_external ? parameter.value() : parameter.internal();
    errors[i] = parameter.error();
  }
}

void optim_interface::copyback(BaseList<Parameter> parameters) const {
  if (parameters.size() != values.size()) throw Mismatch("optim_interface::copyback");
  for (std::size_t i = parameters.size(); i--;) {
    // The same flag chose what the constructor stored, so each number goes back in the form it was
    // read. Fixed parameters are written too, and errors are not.
    if (use_external)
      parameters[i].update(values[i]);
    else
      parameters[i].set_internal(values[i]);
  }
}

ParameterStateGuard::ParameterStateGuard(BaseList<Parameter> parameters)
    : parameters_(parameters),
      values_(static_cast<long>(parameters.size())),
      internals_(static_cast<long>(parameters.size())) {
  for (std::size_t i = 0; i < parameters.size(); i++) {
    values_[i] = parameters[i].value_;
    internals_[i] = parameters[i].internal_;
  }
}

// Puts back both saved fields directly, without going through update or set_internal, unless
// armed_ is false.
ParameterStateGuard::~ParameterStateGuard() {
  if (!armed_) return;
  for (std::size_t i = 0; i < parameters_.size(); i++) {
    parameters_[i].value_ = values_[i];
    parameters_[i].internal_ = internals_[i];
  }
}

}  // namespace korvex

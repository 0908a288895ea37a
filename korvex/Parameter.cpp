// Setting, stepping and constraining fit parameters.
#include "korvex/Parameter"

#include <memory>

#include "korvex/Exceptions"

namespace korvex {

// Keeps a fit parameter in two forms: the external value_ and the internal_ one an optional bound
// function maps it to. The setters, constrain and unconstrain update both together, so they stay
// in step. Without a bound the two are equal.
Parameter::Parameter(std::string name, double value, double error) : name_(std::move(name)) {
  set(value);
  this->error(error);
}

void Parameter::set(double value) {
  if (bound_.get()) {
    if (!bound_->isvalid(value))
      throw InvalidParameter("Parameter::set: attempt to set parameter outside constraint");
    internal_ = bound_->to_internal_value(value);
  } else {
    internal_ = value;
  }
  value_ = value;
}

void Parameter::set_internal(double internal) {
  if (internal == internal_) return;
  value_ = bound_.get() ? bound_->to_external_value(internal) : internal;
  internal_ = internal;
}

void Parameter::error(double error) {
  if (!(error > 0.0)) throw InvalidParameter("Parameter::error must be >0");
  error_ = error;
}

void Parameter::constrain(const BaseBoundFunction& bound) {
  if (!bound.isvalid(value_))
    throw Failed("Parameter::constrain: current parameter setting outside new constraint");
  // The copy and conversion are finished before bound_ changes, so an exception from either leaves
  // the parameter with its old constraint and internal value.
  std::unique_ptr<BaseBoundFunction> copy(bound.clone());
  const double internal = copy->to_internal_value(value_);
  bound_.reset(copy.release());
  internal_ = internal;
}

void Parameter::unconstrain() {
  bound_.clear();
  internal_ = value_;
}

}  // namespace korvex

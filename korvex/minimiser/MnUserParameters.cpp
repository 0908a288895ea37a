// Checks and bookkeeping of minimisation parameters.
#include "korvex/minimiser/MnUserParameters"

#include <cmath>
#include <utility>

#include "korvex/Exceptions"

namespace korvex::minimiser {

namespace {

// Keeps the named parameters of a minimisation and refuses unusable input with InvalidParameter,
// naming the operation and the parameter. A MinuitParameter checks its own numbers in its
// constructors and setters, before a setter changes anything. MnUserParameters holds them in order
// of addition, lets no name occur twice, and finds them by index or by name.
[[noreturn]] void refuse(const char* operation, const std::string& name, const char* problem) {
  throw InvalidParameter((std::string(operation) + ": " + problem + " of " + name).c_str());
}

void check_value(const char* operation, const std::string& name, double value) {
  if (!std::isfinite(value)) refuse(operation, name, "non-finite value");
}

void check_error(const char* operation, const std::string& name, double error) {
  // Written as a negated comparison so that a NaN is refused too.
  if (!(error > 0.0) || !std::isfinite(error)) refuse(operation, name, "non-positive error");
}

void check_limit(const char* operation, const std::string& name, double limit) {
  if (!std::isfinite(limit)) refuse(operation, name, "non-finite limit");
}

}  // namespace

MinuitParameter::MinuitParameter(std::string name, double value, double error)
    : name_(std::move(name)), value_(value), error_(error), fixed_(false) {
  // The checks use the member name_ because the argument has been moved from. A throw here means
  // no parameter comes into being.
  check_value("MinuitParameter", name_, value);
  check_error("MinuitParameter", name_, error);
}

// Without an error the parameter is fixed. Its stored error of 0 is a value that setError would
// refuse.
MinuitParameter::MinuitParameter(std::string name, double value)
    : name_(std::move(name)), value_(value), error_(0.0), fixed_(true) {
  check_value("MinuitParameter", name_, value);
}

void MinuitParameter::setValue(double value) {
  check_value("MinuitParameter::setValue", name_, value);
  value_ = value;
}

void MinuitParameter::setError(double error) {
  check_error("MinuitParameter::setError", name_, error);
  error_ = error;
}

void MinuitParameter::setLimits(double lower, double upper) {
  check_limit("MinuitParameter::setLimits", name_, lower);
  check_limit("MinuitParameter::setLimits", name_, upper);
  // Equal limits are refused as well. All checks come before the assignments, so a refused call
  // keeps the earlier limits.
  if (!(lower < upper))
    refuse("MinuitParameter::setLimits", name_, "lower limit not below upper limit");
  has_lower_ = has_upper_ = true;
  lower_ = lower;
  upper_ = upper;
}

void MinuitParameter::setLowerLimit(double lower) {
  check_limit("MinuitParameter::setLowerLimit", name_, lower);
  has_lower_ = true;
  // A lower limit set alone replaces an earlier pair; two limits need setLimits.
  has_upper_ = false;
  lower_ = lower;
}

void MinuitParameter::setUpperLimit(double upper) {
  check_limit("MinuitParameter::setUpperLimit", name_, upper);
  // Likewise drops any lower limit.
  has_lower_ = false;
  has_upper_ = true;
  upper_ = upper;
}

// Only the flags are cleared; the old numbers stay in lower_ and upper_ but no longer count.
void MinuitParameter::removeLimits() { has_lower_ = has_upper_ = false; }

// Compares with every stored name, so adding takes time in proportion to the number of parameters.
// Unique names are what make index give a single answer.
void MnUserParameters::check_new_name(const std::string& name) const {
  for (const MinuitParameter& parameter : parameters_)
    if (parameter.name() == name)
      throw InvalidParameter(("MnUserParameters::add: duplicate parameter name " + name).c_str());
}

void MnUserParameters::add(const std::string& name, double value, double error) {
  check_new_name(name);
  // If the constructor refuses the numbers, the list stays as it was.
  parameters_.emplace_back(name, value, error);
}

void MnUserParameters::add(const std::string& name, double value) {
  check_new_name(name);
  parameters_.emplace_back(name, value);
}

const MinuitParameter& MnUserParameters::parameter(size_t index) const {
  // The index is unsigned, so this one test covers the whole range.
  if (index >= parameters_.size())
    throw BadIndex("MnUserParameters", static_cast<long>(index), parameters_.size());
  return parameters_[index];
}

MinuitParameter& MnUserParameters::at(size_t index) {
  // Reuses the range check of the const version. Casting const away is allowed because this member
  // is called on a non-const object.
  return const_cast<MinuitParameter&>(std::as_const(*this).parameter(index));
}

size_t MnUserParameters::index(const std::string& name) const {
  for (size_t i = 0; i < parameters_.size(); ++i)
    if (parameters_[i].name() == name) return i;
  // An unknown name throws, so the returned index is valid for parameter().
  throw InvalidParameter(("MnUserParameters::index: no parameter named " + name).c_str());
}

}  // namespace korvex::minimiser

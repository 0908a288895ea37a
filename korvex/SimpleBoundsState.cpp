// Setting, clearing and printing the bounds of a fit parameter.
#include "korvex/SimpleBoundsState"

#include <ostream>

#include "korvex/Exceptions"

namespace korvex {

// Keeps the limits of a fit parameter as a state, up to two numbers and a function object built
// from them. Each setter stores its values and the state first and then calls update_bound, which
// reads them to choose and build the function. The setters and clear return false when the call
// repeats what is already in force. A one-sided setter replaces the whole state: set_minimum after
// set_range(0, 1) leaves only the lower limit.
bool SimpleBoundsState::set_minimum(double minimum) {
  if (state_ == minimum_set && minimum_ == minimum) return false;
  minimum_ = minimum;
  state_ = minimum_set;
  update_bound();
  return true;
}

bool SimpleBoundsState::set_maximum(double maximum) {
  if (state_ == maximum_set && maximum_ == maximum) return false;
  maximum_ = maximum;
  state_ = maximum_set;
  update_bound();
  return true;
}

bool SimpleBoundsState::set_range(double minimum, double maximum) {
  // The negated less-than also refuses a NaN limit, and the throw comes before a member is
  // changed.
  if (!(minimum < maximum)) throw InvalidParameter("SimpleBoundsState: maximum <= minimum!");
  if (state_ == both_set && minimum_ == minimum && maximum_ == maximum) return false;
  minimum_ = minimum;
  maximum_ = maximum;
  state_ = both_set;
  update_bound();
  return true;
}

bool SimpleBoundsState::clear() {
  if (state_ == none) return false;
  state_ = none;
  return true;
}

void SimpleBoundsState::update_bound() {
  switch (state_) {
    case minimum_set:
      bound_.reset(new LowerBoundFunction(minimum_));
      break;
    case maximum_set:
      bound_.reset(new UpperBoundFunction(maximum_));
      break;
    case both_set:
      bound_.reset(new LowerUpperBoundFunction(minimum_, maximum_));
      break;
    default:
      bound_.clear();
  }
}

double SimpleBoundsState::minimum() const {
  // A bit test rather than an equality, so the lower limit can also be read in the both_set state.
  if (!(state_ & minimum_set)) throw Failed("SimpleBoundsState: lower bound unset");
  return minimum_;
}

double SimpleBoundsState::maximum() const {
  if (!(state_ & maximum_set)) throw Failed("SimpleBoundsState: upper bound unset");
  return maximum_;
}

std::ostream& operator<<(std::ostream& ostr, const SimpleBoundsState& bounds) {
  const unsigned state = bounds.state();
  if (state & SimpleBoundsState::minimum_set) ostr << "Minimum: " << bounds.minimum();
  if (state == SimpleBoundsState::both_set) ostr << "  ";
  if (state & SimpleBoundsState::maximum_set) ostr << "Maximum: " << bounds.maximum();
  if (state == SimpleBoundsState::none) ostr << "Unconstrained";
  return ostr;
}

}  // namespace korvex

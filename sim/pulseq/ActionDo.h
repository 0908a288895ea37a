// sim/pulseq/ActionDo.h: the loop of a pulse program, which runs the directives of its body
// a number of times.
//
//   do 4            the body four times; the count may be an expression or a variable
//     acqpoint
//     prop p1
//   end do
#ifndef QARVEL_PULSEQ_ACTIONDO_H
#define QARVEL_PULSEQ_ACTIONDO_H

#include <cstddef>
#include <iosfwd>

#include "sim/pulseq/ActionCommand.h"

class ActionDo : public ActionControl {
 public:
  explicit ActionDo(size_t iterations) : ActionControl("do"), iterations_(iterations) {}

  // "do", whatever the parameter.
  void printvariablename(std::ostream& ostr, int subsid) const override;
  // A new count (checked as do_iterations; 0 warns unless -nochecks).
  void set(double value, int subsid) override;
  using ActionControl::set;
  // "do " and the count.
  std::ostream& print(std::ostream& ostr) const override;
  // The body, iterations times, every entry as a plain directive (the block parser refuses
  // a control block inside another); InternalError "ActionDo" when the body runs past the
  // stack's end.
  void exec_body(const action_list& commands, size_t first, size_t& step, MasterObj& master,
                 korvex::BlockedOperator& sigma, double& t) override;

  size_t iterations() const { return iterations_; }

 private:
  size_t iterations_;
};

// The count of value: more than 0.1 from an integer is an input error; a negative count
// writes "do loop iterations cannot be negative (" n ")" and ends with status 3.
size_t do_iterations(double value);

// do <count> (the pulseq factory).
ActionCommand* make_do();

#endif

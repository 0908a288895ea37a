// sim/pulseq/TimeDirectives.h: the pulse-program directives that change the time or the
// rotor of the calculation without propagating: timeadjust and rotor_angle.
//
//   timeadjust 10                the block time moves on by 10 us
//   timeadjust 50 --absolute     the block time becomes 50 us
//   rotor_angle 90               the rotor axis at 90 degrees to the field
#ifndef QARVEL_PULSEQ_TIMEDIRECTIVES_H
#define QARVEL_PULSEQ_TIMEDIRECTIVES_H

#include <iosfwd>

#include "sim/pulseq/ActionCommand.h"

class ActionTimeAdjust : public ActionCommand {
 public:
  // time in microseconds.
  ActionTimeAdjust(double time, bool absolute) : time_(time), absolute_(absolute) {}
  void set(double value, int) override { time_ = value; }
  using ActionCommand::set;
  // "timeadjust ", the time and " -absolute" when absolute.
  std::ostream& print(std::ostream& ostr) const override;
  // A move backwards warns once ("timeadjust: moving time backwards!").
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;
  // Setting the time again to the same value changes nothing.
  bool repeats_as_once() const override { return absolute_; }

 private:
  double time_;
  bool absolute_;
};

class ActionRotorAngle : public ActionCommand {
 public:
  // angle in degrees.
  explicit ActionRotorAngle(double angle) : angle_(angle) {}
  void set(double value, int) override { angle_ = value; }
  using ActionCommand::set;
  std::ostream& print(std::ostream& ostr) const override;
  // The master object's rotor angle (nothing when the sample does not spin).
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;
  bool repeats_as_once() const override { return true; }

 private:
  double angle_;
};

// The factories. timeadjust takes one flag, written "--absolute" (its table's entry is
// "-absolute"): a single minus sign is refused with the list of allowed flags.
ActionCommand* make_timeadjust();
ActionCommand* make_rotor_angle();

#endif

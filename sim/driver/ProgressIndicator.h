// sim/driver/ProgressIndicator.h: the tally of computed orientations printed during a serial
// run once it has taken longer than a delay: one letter per unit of steps (I 1, X 10, C 100,
// M 1000, chosen from the rate so far), and the remainder in Roman form at the end.
#ifndef QARVEL_DRIVER_PROGRESSINDICATOR_H
#define QARVEL_DRIVER_PROGRESSINDICATOR_H

#include <iosfwd>

#include "korvex/Timers"

class progress_indicator {
 public:
  // Active for a delay >= 0 (seconds of process CPU time before the first letters).
  explicit progress_indicator(double delay, std::ostream& ostr);
  void tick();
  // The remainder ("D" for 500, "C" per 100, "L" for 50, "X" per 10, "V" above 5, "I" per
  // step) and a newline, once started.
  void finish();

  bool active() const { return active_; }
  bool started() const { return started_; }
  long count() const { return count_; }
  long unit() const { return unit_; }
  char letter() const { return letter_; }

  // The remainder as finish writes it, without the newline.
  static void write_remainder(std::ostream& ostr, long count);

 private:
  void print_letters(long n);

  std::ostream* ostr_;
  bool active_;
  bool started_ = false;
  korvex::stopwatch<korvex::cpu_clock> clock_;
  korvex::stopwatch<korvex::wall_clock> wall_;
  double delay_;
  long count_ = 0;
  long unit_ = 1;
  char letter_ = 'I';
};

#endif

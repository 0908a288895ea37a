// The progress tally of serial runs.
#include "sim/driver/ProgressIndicator.h"

#include <ostream>

progress_indicator::progress_indicator(double delay, std::ostream& ostr)
    : ostr_(&ostr), active_(delay >= 0.0), delay_(delay) {}

void progress_indicator::print_letters(long n) {
  for (long i = 0; i < n; i++) *ostr_ << letter_;
  ostr_->flush();
}

void progress_indicator::tick() {
  if (!active_) return;
  if (started_) {
    if (++count_ >= unit_) {
      print_letters(1);
      count_ -= unit_;
    }
    return;
  }
  // With one thread, CPU time grows no faster than the wall clock; reading the cheap wall
  // clock first spares most ticks the system call of the CPU clock.
  if (wall_.elapsed() <= delay_) {
    count_++;
    return;
  }
  const double elapsed = clock_.elapsed();
  if (elapsed <= delay_) {
    count_++;
    return;
  }
  started_ = true;
  // The unit follows from the steps done before this one; this step counts too.
  const double rate = elapsed > 0.0 ? count_ / elapsed : 0.0;
  count_++;
  if (rate >= 1000) {
    unit_ = 1000;
    letter_ = 'M';
  } else if (rate >= 100) {
    unit_ = 100;
    letter_ = 'C';
  } else if (rate >= 10) {
    unit_ = 10;
    letter_ = 'X';
  }
  print_letters(count_ / unit_);
  count_ %= unit_;
}

void progress_indicator::write_remainder(std::ostream& ostr, long count) {
  if (count >= 500) {
    ostr << 'D';
    count -= 500;
  }
  for (; count >= 100; count -= 100) ostr << 'C';
  if (count >= 50) {
    ostr << 'L';
    count -= 50;
  }
  for (; count >= 10; count -= 10) ostr << 'X';
  if (count > 5) {
    ostr << 'V';
    count -= 5;
  }
  for (; count > 0; count--) ostr << 'I';
}

void progress_indicator::finish() {
  if (!started_) return;
  write_remainder(*ostr_, count_);
  *ostr_ << '\n';
  ostr_->flush();
}

// sim/pulseq/FunctionSyncRatio.h: the expression function sync_ratio, which finds for a
// desired ratio of two periods the nearest ratio p:q of whole numbers whose larger term is at
// most a given number of cycles.
//
//   sync_ratio(0.45,3)         [1,2]: 1/2 is nearer than 1/3
//   sync_ratio(1.7,4)          [3,2]: the reciprocal 0.588 is nearest 2/3
//   sync_ratio(0.3,3,0.01)     [0,0]: 1/3 is more than 0.01 away
#ifndef QARVEL_PULSEQ_FUNCTIONSYNCRATIO_H
#define QARVEL_PULSEQ_FUNCTIONSYNCRATIO_H

#include <iosfwd>

#include "korvex/BaseList"
#include "korvex/List"
#include "sim/input/Expression.h"

// A ratio of whole numbers and its value; denominator 0: not synchronised (value kept).
struct sync_ratio_t {
  int numerator = 0;
  int denominator = 0;
  double value = 0.0;

  static sync_ratio_t of(int p, int q) { return {p, q, static_cast<double>(p) / q}; }
  static sync_ratio_t unsynchronised(double v) { return {0, 0, v}; }
  bool synchronised() const { return denominator != 0; }
  // q/p, or the unsynchronised record of 1/value.
  sync_ratio_t inverse() const;
};

// "p/q (value)".
std::ostream& operator<<(std::ostream& ostr, const sync_ratio_t& ratio);

// The ratio nearest r among j/i for 1 <= j <= i <= n (for r > 1 the inverse of the search of
// 1/r), the larger on a tie; unsynchronised when it is not within tolerance of r or n is 0.
// InvalidParameter "sync" for n < 0.
sync_ratio_t sync(int n, double r, double tolerance);

// sync_ratio(ratio, cycles [, tolerance]): [p, q], or [0, 0]. The tolerance must lie strictly
// between 0 and 1 (input error "invalid tolerance (must be >0 and <1)"); without it every
// nearest ratio is taken. More than 1000 cycles is an input error.
class FunctionSyncRatio : public ExpressionSimpleFunction {
 public:
  explicit FunctionSyncRatio(size_t nargs) : ExpressionSimpleFunction("sync_ratio", nargs) {}
  ExpressionBase* clone() const override { return new FunctionSyncRatio(*this); }
  void evaluate(korvex::List<double>& result, const korvex::BaseList<double>& args) const override;
};

// Declares sync_ratio with 2 and with 3 arguments.
void register_sync_ratio();

#endif

// The sign reversal of simulated data; ProcessSignReverse comes with the processing commands.
#include "sim/driver/SignReversal.h"

#include "korvex/Exceptions"

ProcessCommand* make_sign_reversal() {
  throw korvex::InternalError("make_sign_reversal: ProcessSignReverse not available");
}

// Refusal of unknown strategy levels.
#include "korvex/minimiser/MnStrategy"

#include "korvex/Exceptions"

namespace korvex::minimiser::detail {

void throw_bad_strategy() { throw InvalidParameter("MnStrategy: level must be 0, 1 or 2"); }

}  // namespace korvex::minimiser::detail

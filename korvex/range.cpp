// Refusals of range construction, kept out of line.
#include "korvex/range"

#include "korvex/Exceptions"

namespace korvex::detail {

void throw_range_negative_length() { throw InvalidParameter("range: negative length!"); }

void throw_range_too_long() { throw InvalidParameter("range: length too large"); }

}  // namespace korvex::detail

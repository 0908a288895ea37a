// The clash refusal of the element-wise kernels, kept out of line.
#include "korvex/kernels"

#include "korvex/Exceptions"

namespace korvex::detail {

void throw_argument_clash(const char* tag) { throw ArgumentClash(tag); }

}  // namespace korvex::detail

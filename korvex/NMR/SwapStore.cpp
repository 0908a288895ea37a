// The refusals of the two-sided stores.
#include "korvex/NMR/SwapStore"

#include "korvex/Exceptions"

namespace korvex::detail {

// Keeps the throw statements of the two-sided stores out of line, so that each refusal has one
// exception type and one message for its callers.
void throw_bad_side(char) { throw InvalidParameter("Must be one of r,R,c,R"); }

void throw_diagonal_store() { throw Failed("Object being used for diagonal blocks"); }

void throw_copy_diagonal() { throw Failed("SwapStore::copy"); }

void throw_copy_letter() { throw InvalidParameter("SwapStore::copy"); }

void throw_altered() { throw Failed("Object has been altered during operation!"); }

}  // namespace korvex::detail

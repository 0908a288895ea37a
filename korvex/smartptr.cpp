// The out-of-line error path of korvex::smartptr.
#include "korvex/smartptr"

#include "korvex/Exceptions"

namespace korvex::detail {

void smartptr_null_dereference() { throw Failed("smartptr: attempt to dereference null pointer"); }

}  // namespace korvex::detail

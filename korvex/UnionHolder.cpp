// The refusals of the tagged holders and the print of an empty one.
#include "korvex/UnionHolder"

#include <ostream>

#include "korvex/Exceptions"

namespace korvex::detail {

void throw_union_wrong_type() { throw Failed("UnionHolder: wrong type requested"); }

void throw_union_bad_type() { throw InvalidParameter("UnionHolder::type"); }

void throw_union_apply_ip_mismatch() { throw Mismatch("UnionHolder::apply_ip"); }

void throw_union_unset(const char* message) { throw Undefined(message); }

void throw_union_null_alternative() { throw InternalError("union_holder_apply_"); }

void print_unset(std::ostream& ostr) { ostr << "<unset>\n"; }

}  // namespace korvex::detail

// The parts of the block operations that do not depend on their template arguments.
#include "korvex/NMR/metaobj_hooks"

#include <ostream>

#include "korvex/Exceptions"
#include "korvex/list_print"

namespace korvex::detail {

void throw_no_set_U() { throw Failed("No set_U method!\n"); }

void throw_unhandled_order() { throw Failed("BaseMetaObj: unhandled quadrupole order"); }

void print_propagators(std::ostream& ostr, std::size_t mz, std::size_t k,
                       const DynamicList<Matrix<complex>>& Us) {
  ostr << "Propagators for mz=" << mz << "  eig=" << k << '\n' << Us;
}

}  // namespace korvex::detail

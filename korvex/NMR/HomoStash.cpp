// The number of states of a periodic stash.
#include "korvex/NMR/HomoStash"

namespace korvex {

std::size_t HomoStash::dimension() const {
  return transform.type() == 4 ? transform.get<4>().dimension(1) : 1;
}

}  // namespace korvex

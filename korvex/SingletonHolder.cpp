// The out-of-line error path of korvex::SingletonHolder.
#include "korvex/SingletonHolder"

#include <iostream>

#include "korvex/Exceptions"

namespace korvex::detail {

void dead_singleton_holder() {
  std::cerr << "Dead SingletonHolder detected" << std::endl;
  throw InternalError("This shouldn't happen!:2");
}

}  // namespace korvex::detail

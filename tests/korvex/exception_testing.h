// The message of the library exception that code under test throws.
#ifndef KORVEX_TESTS_EXCEPTION_TESTING_H
#define KORVEX_TESTS_EXCEPTION_TESTING_H

#include <string>

#include "korvex/Exceptions"

namespace korvex::testing {

// The message of the MatrixException that f throws, or a note that it threw none.
template <class F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const MatrixException& exc) {
    return exc.message();
  }
  return "<nothing thrown>";
}

}  // namespace korvex::testing

#endif

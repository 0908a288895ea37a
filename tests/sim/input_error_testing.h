// Death tests of input errors: an input error throws, and the program's main reports it and
// ends with its status; run_as_program does the same for the statement of a death test.
#ifndef QARVEL_TESTS_INPUT_ERROR_TESTING_H
#define QARVEL_TESTS_INPUT_ERROR_TESTING_H

#include <cstdlib>

#include "sim/input/InputError.h"

namespace qarvel_testing {

// Runs body; an input error it throws is reported and ends the process with its status, as
// the program's main ends it.
template <class F>
void run_as_program(F&& body) {
  try {
    body();
  } catch (const InputError& error) {
    std::exit(report_input_error(error));
  }
}

}  // namespace qarvel_testing

#endif

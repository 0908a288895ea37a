// The start and detection operators: the refusal without specifications and the signal of a
// density matrix without detection operator.
#include "sim/state/StartDetect.h"

#include <gtest/gtest.h>

#include "korvex/Exceptions"
#include "sim/state/AcquisitionOperators.h"
#include "sim/state/MasterObj.h"

namespace korvex {
namespace StartDetect_test {

TEST(StartDetect, RefusesMissingOperators) {
  setableoperator_spec* const start = start_operator_spec;
  setableoperator_spec* const detect = detect_operator_spec;
  start_operator_spec = nullptr;
  detect_operator_spec = nullptr;
  MasterObj master;
  try {
    update_start_detect(master);
    ADD_FAILURE() << "no exception";
  } catch (const Failed& error) {
    EXPECT_STREQ(error.what(),
                 "start_operator and/or detect_operator not set e.g. no default values in "
                 "heteronuclear systems");
  }
  start_operator_spec = start;
  detect_operator_spec = detect;
}

}  // namespace StartDetect_test
}  // namespace korvex

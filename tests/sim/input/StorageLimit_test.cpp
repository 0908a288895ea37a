// The storage limit of data sets and spin systems: sizes at the limit pass, the first size
// beyond it is refused with the sizes in the message.
#include "sim/input/StorageLimit.h"

#include <gtest/gtest.h>

#include <string>

#include "korvex/Exceptions"
#include "sim/input/InputError.h"
#include "sim/input/ProgramServices.h"

namespace storage_limit_test {

// Input errors are thrown as Failed, as inside the interactive prompt.
struct ThrowingErrors {
  ThrowingErrors() { interactive_optimisation = true; }
  ~ThrowingErrors() { interactive_optimisation = false; }
};

// The message of the refusal, or "" when the size passes.
template <class F>
std::string refusal(F&& check) {
  ThrowingErrors throwing;
  try {
    check();
  } catch (const InputError& exc) {
    return exc.message();
  }
  return "";
}

TEST(StorageLimit, DataSets) {
  struct Case {
    double rows, points;
    const char* message;
  };
  const Case cases[] = {
      {1, 67108864, ""},  // 2^26 points of 16 bytes: 1 GiB
      {1, 67108865,
       "data set too large: 67108865 points need 1073741840 bytes (storage limit 1073741824 "
       "bytes)"},
      {8192, 8192, ""},
      {8193, 8192,
       "data set too large: 8193 rows of 8192 points need 1073872896 bytes (storage limit "
       "1073741824 bytes)"},
      {1e9, 1e9,
       "data set too large: 1000000000 rows of 1000000000 points need 1.6e+19 bytes (storage "
       "limit 1073741824 bytes)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal([&] { check_data_set_size(c.rows, c.points); }), c.message)
        << c.rows << " x " << c.points;
}

TEST(StorageLimit, SpinSystems) {
  struct Case {
    double cell_states, cells;
    const char* message;
  };
  const Case cases[] = {
      {4096, 1, ""},  // 12 spins 1/2: five matrices of 256 MiB
      {7327, 1, ""},  // the largest state count whose five matrices fit in 4 GiB
      {7328, 1,
       "spin system too large: 7328 states need 859193344 bytes per operator matrix, and a run "
       "holds some 5 of them: 4295966720 bytes (limit 4294967296 bytes for the matrices of a "
       "run)"},
      // 13 spins 1/2: one matrix of 1 GiB fits the storage limit, five do not fit the run's.
      {8192, 1,
       "spin system too large: 8192 states need 1073741824 bytes per operator matrix, and a run "
       "holds some 5 of them: 5368709120 bytes (limit 4294967296 bytes for the matrices of a "
       "run)"},
      {8193, 1,
       "spin system too large: 8193 states need 1074003984 bytes per operator matrix (storage "
       "limit 1073741824 bytes)"},
      {2, 12, ""},
      {2, 13,
       "spin system too large: 2 states per cell in 13 cells need 1073741824 bytes per operator "
       "matrix, and a run holds some 5 of them: 5368709120 bytes (limit 4294967296 bytes for "
       "the matrices of a run)"},
      {2, 14,
       "spin system too large: 2 states per cell in 14 cells need 4294967296 bytes per operator "
       "matrix (storage limit 1073741824 bytes)"},
      {2, 1e9,
       "spin system too large: 2 states per cell in 1000000000 cells need more bytes per "
       "operator matrix than a number can hold (storage limit 1073741824 bytes)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal([&] { check_spin_system_size(c.cell_states, c.cells); }), c.message)
        << c.cell_states << " ^ " << c.cells;
}

}  // namespace storage_limit_test

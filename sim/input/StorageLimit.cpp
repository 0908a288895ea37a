// Input errors for data sets and spin systems whose storage would exceed the limit.
#include "sim/input/StorageLimit.h"

#include <cmath>
#include <sstream>
#include <string>

#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"

namespace {

// Works out in bytes what a data set or a spin system would need and raises an input error when it
// passes a limit. The sums are done in double, so huge counts grow towards infinity where integers
// would wrap and look small. The data set checks share one message builder, whose empty result
// means that the size fits.
constexpr double complex_bytes = 16.0;

// An exact count while it has one, else the floating form.
std::string count_text(double value) {
  std::ostringstream text;
  if (value < 9e15)
    text << static_cast<long long>(value);
  else
    text << value;
  return text.str();
}

std::string limit_text() { return " (storage limit " + count_text(storage_limit_bytes) + " bytes)"; }

}  // namespace

std::string data_set_size_problem(double rows, double points) {
  const double bytes = rows * points * complex_bytes;
  if (!(bytes > storage_limit_bytes)) return std::string();
  std::string message = "data set too large: ";
  if (rows != 1.0) message += count_text(rows) + " rows of ";
  return message + count_text(points) + " points need " + count_text(bytes) + " bytes" +
         limit_text();
}

void check_data_set_size(double rows, double points) {
  const std::string problem = data_set_size_problem(rows, points);
  if (!problem.empty()) input_error(problem);
}

void check_declared_data_size() {
  double rows = 1.0;
  // Entries of zero or less are skipped so that they cannot zero the product: 64, 0, 32 gives 2048
  // rows.
  for (const int declared : dimensions().increments_table)
    if (declared > 0) rows *= declared;
  check_data_set_size(rows, np_points > 0 ? np_points : 1.0);
}

void check_spin_system_size(double cell_states, double cells) {
  const double states = std::pow(cell_states, cells);
  const double bytes = states * states * complex_bytes;
  // This second test matters just at the limit. 13 spins 1/2 have 8192 states and need 1073741824
  // bytes per matrix, which equals the storage limit and passes, but five such matrices need
  // 5368709120.
  const bool run_too_large = bytes * matrices_of_a_run > run_matrices_limit_bytes;
  if (!(bytes > storage_limit_bytes) && !run_too_large) return;
  std::string message = "spin system too large: ";
  if (cells > 1.0)
    message += count_text(cell_states) + " states per cell in " + count_text(cells) + " cells";
  else
    message += count_text(states) + " states";
  if (!(bytes > storage_limit_bytes))
    input_error(message + " need " + count_text(bytes) +
                " bytes per operator matrix, and a run holds some " +
                count_text(matrices_of_a_run) + " of them: " +
                count_text(bytes * matrices_of_a_run) + " bytes (limit " +
                count_text(run_matrices_limit_bytes) + " bytes for the matrices of a run)");
  if (std::isfinite(bytes))
    message += " need " + count_text(bytes) + " bytes per operator matrix";
  else
    message += " need more bytes per operator matrix than a number can hold";
  input_error(message + limit_text());
}

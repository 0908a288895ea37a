// The named-matrix table.
#include "sim/driver/NamedMatrices.h"

// Keeps one table of named matrices, made on first use and not destroyed, so that references to it
// stay valid until exit.
named_matrix_table& named_matrices() {
  static auto& table = *new named_matrix_table(10);
  return table;
}

// Assigning through operator[] replaces an entry of the same name, so a second call resets these
// names.
void add_builtin_named_matrices() {
  named_matrix_table& table = named_matrices();
  table["start"] = matrixspec{matrixspec::OPERATOR};
  table["density"] = matrixspec{matrixspec::OPERATOR};
  table["detect"] = matrixspec{matrixspec::OPERATOR};
  table["hamiltonian"] = matrixspec{matrixspec::HAMILTONIAN};
}

korvex::memory_usage named_matrices_usage() {
  korvex::memory_usage total;
  for (const auto& entry : named_matrices()) total += entry.second.usage();
  return total;
}

// sim/driver/NamedMatrices.h: the matrices of the input known by name (the matrix directive
// and the built-in start, density, detect and hamiltonian), used by the pulse-sequence
// directives and matrix output.
#ifndef QARVEL_DRIVER_NAMEDMATRICES_H
#define QARVEL_DRIVER_NAMEDMATRICES_H

#include <string>
#include <unordered_map>

#include "korvex/memory_usage"

struct matrixspec {
  enum kind_t : int { OPERATOR, SPINORDER_FILTER, COHERENCE_FILTER, EXCHANGE, HAMILTONIAN };
  kind_t kind = OPERATOR;
  korvex::memory_usage usage() const { return {}; }
};

using named_matrix_table = std::unordered_map<std::string, matrixspec>;
// Name to matrix (10 initial buckets).
named_matrix_table& named_matrices();

// Enters start, density, detect (operators) and hamiltonian.
void add_builtin_named_matrices();
// Builds the matrices whose definition is constant (initial), or refreshes those that
// depend on variables.
void update_named_matrices(bool initial);
korvex::memory_usage named_matrices_usage();

#endif

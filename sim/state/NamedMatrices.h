// sim/state/NamedMatrices.h: the matrices of the input known by name: operators, filters,
// exchange matrices and the Hamiltonian, defined by the matrix directive of the par block
// or built in (start, density, detect, hamiltonian).
//
//   matrix set A I1x                 operator, built once
//   matrix set B {I1x,I2x}           one operator per calculation row
//   matrix set X general {0,1,1,0}   real 2x2 exchange matrix (8 values: complex 2x2)
//   matrix set F totalcoherence {-1,1}
#ifndef QARVEL_STATE_NAMEDMATRICES_H
#define QARVEL_STATE_NAMEDMATRICES_H

#include <iosfwd>
#include <string>
#include <unordered_map>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/NMR/BlockedOperator"
#include "korvex/complex"
#include "korvex/memory_usage"
#include "sim/input/Directives.h"
#include "sim/input/Setable.h"

class setableoperator_spec;
class filter_def;
class logfile_controller;

// An operator known by name; spec and op are owned unless op is one of the program's
// start, density or detect operators (spec null).
struct operator_matrix {
  setableoperator_spec* spec = nullptr;
  korvex::BlockedOperator* op = nullptr;
};

// A matrix given by its elements: n x n reals, or n x n (real, imaginary) pairs.
class ExchangeMatrix : public Setable {
 public:
  ExchangeMatrix(const char* name, const korvex::BaseList<double>& elements, bool constant);

  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  void set(const korvex::BaseList<double>& values, int subsid) override;

  // Rebuilds the matrix from the elements: input error "number of supplied elements (k)
  // can't be number of elements in a square real or complex matrix" otherwise.
  void refill();
  const korvex::Matrix<korvex::complex>& matrix() const { return matrix_; }
  const korvex::List<double>& elements() const { return elements_; }
  bool isreal() const { return real_; }
  bool isconstant() const { return constant_; }

 private:
  std::string name_;
  korvex::List<double> elements_;
  bool real_ = false;
  bool constant_ = false;
  korvex::Matrix<korvex::complex> matrix_;
};

// A named matrix: a tagged pointer.
struct matrixspec {
  enum : int { UNDEFINED = 0, FILTER = 1, OPERATOR = 2, HAMILTONIAN = 3, EXCHANGE = 4 };
  void* value = nullptr;
  int type = UNDEFINED;

  matrixspec() = default;
  explicit matrixspec(filter_def* filter) : value(filter), type(FILTER) {}
  explicit matrixspec(operator_matrix* op) : value(op), type(OPERATOR) {}
  explicit matrixspec(ExchangeMatrix* exchange) : value(exchange), type(EXCHANGE) {}
  static matrixspec hamiltonian() {
    matrixspec spec;
    spec.type = HAMILTONIAN;
    return spec;
  }

  // Failed "matrixspec::asoperator: not an operator matrix" etc. for another type.
  operator_matrix& asoperator() const;
  ExchangeMatrix& asexchange() const;
  filter_def& ascomplex() const;

  korvex::memory_usage usage() const;
  // Filters and exchange matrices (operators and the Hamiltonian print elsewhere).
  void print(std::ostream& ostr) const;
  // Writes a filter or an operator (flags of putmatrix) as the log item; an object that is
  // not defined yet gives the warning "write to log file failed: object not defined at this
  // point".
  void log(logfile_controller& log, const char* item, int flags) const;
};

// The elements and bytes of the operator's blocks.
korvex::memory_usage operator_usage(const korvex::BlockedOperator& op);

using named_matrix_table = std::unordered_map<std::string, matrixspec>;
// Name to matrix (10 initial buckets).
named_matrix_table& named_matrices();
// The entry of that name; a missing one is the input error "matrix <name> not found" with
// the list of defined names.
matrixspec find_named_matrix(const char* name);

// The start, density and detect operators of the program.
korvex::BlockedOperator& global_sigma0();
korvex::BlockedOperator& global_density();
korvex::BlockedOperator& global_detect();

// Enters start, density, detect (operators) and hamiltonian.
void add_builtin_named_matrices();
// Enters matrix and filter in the par directive table.
void add_matrix_directives(handler_table& table);
// The par directive matrix (reusable).
void matrix_directive();
// The par directive filter, retired.
void filter_directive();
// Builds the matrices whose definition is constant (initial), or refreshes every matrix
// for the current calculation row, after the start and detect operators.
void update_named_matrices(bool initial);
korvex::memory_usage named_matrices_usage();

#endif

// A guard that gives the eigensystem control record and the type of warning_root back as
// the test found them.
#ifndef KORVEX_TESTS_CONTROL_TESTING_H
#define KORVEX_TESTS_CONTROL_TESTING_H

#include <cstddef>

#include "korvex/Warnings"
#include "korvex/eigensystem_control"

namespace korvex::testing {

// Restores the control record and the type of warning_root when it goes.
class ControlGuard {
 public:
  ControlGuard()
      : tolerance_(eigensystem_control.tolerance),
        chop_tolerance_(eigensystem_control.chop_tolerance),
        throw_(eigensystem_control.throw_exceptions),
        verbose_(eigensystem_control.verbose),
        iterations_(eigensystem_control.chebyshev_iterations),
        lapack_size_(eigensystem_control.symmetric_lapack_size),
        unitary_lapack_size_(eigensystem_control.unitary_lapack_size),
        unitary_hermitian_size_(eigensystem_control.unitary_hermitian_size),
        root_type_(warning_root.effective_type()) {}
  ControlGuard(const ControlGuard&) = delete;
  ControlGuard& operator=(const ControlGuard&) = delete;
  ~ControlGuard() {
    eigensystem_control.tolerance = tolerance_;
    eigensystem_control.chop_tolerance = chop_tolerance_;
    eigensystem_control.throw_exceptions = throw_;
    eigensystem_control.verbose = verbose_;
    eigensystem_control.chebyshev_iterations = iterations_;
    eigensystem_control.symmetric_lapack_size = lapack_size_;
    eigensystem_control.unitary_lapack_size = unitary_lapack_size_;
    eigensystem_control.unitary_hermitian_size = unitary_hermitian_size_;
    warning_root.type(root_type_);
  }

 private:
  double tolerance_;
  double chop_tolerance_;
  bool throw_;
  int verbose_;
  std::size_t iterations_;
  std::size_t lapack_size_;
  std::size_t unitary_lapack_size_;
  std::size_t unitary_hermitian_size_;
  int root_type_;
};

}  // namespace korvex::testing

#endif

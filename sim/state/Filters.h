// sim/state/Filters.h: spin-order and coherence filters of the matrix directive, built on
// first use against the block structure of the density matrix (or the start operator).
//
//   matrix set F totalcoherence {-1,1}          all spins, coherence -1 or 1
//   matrix set G coherenceorder 1 1 2,3 0       spin 1 coherence 1, spins 2 and 3 coherence 0
//   matrix set H spinorder {1,2}                spin order 1 or 2 over all spins
#ifndef QARVEL_STATE_FILTERS_H
#define QARVEL_STATE_FILTERS_H

#include <iosfwd>
#include <memory>

#include "korvex/Matrix"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/block_pattern"
#include "korvex/NMR/spinorder_spec"
#include "korvex/memory_usage"

class filter_def {
 public:
  explicit filter_def(const korvex::spinorder_spec& spec) : spec_(spec) {}

  // Builds the filter against the current reference structure when it is missing or was
  // built for another. Without reference: false, or the input error "Can't construct filter
  // matrix as neither density matrix nor start_operator is defined" when required.
  bool update(bool required);
  // The current filter (update(true)); Undefined "filter_def" when none can be made.
  const korvex::BlockedFilter& matrix();
  // The full mask of the filter, empty when it has never been built.
  const korvex::Matrix<bool>& mask();
  bool built() const { return filter_.get() != nullptr; }
  const korvex::spinorder_spec& spec() const { return spec_; }

  korvex::memory_usage usage() const;
  // The filter, or "<undefined here>\n" before it is built.
  void print(std::ostream& ostr) const;

 private:
  korvex::spinorder_spec spec_;
  std::unique_ptr<korvex::BlockedFilter> filter_;
  korvex::block_pattern filter_pattern_;
  korvex::Matrix<bool> mask_;
  korvex::block_pattern mask_pattern_;
};

// The rest of the directive line after "totalcoherence" (total set: one order list only)
// or "coherenceorder", and after "spinorder".
filter_def* parse_coherence_filter(const char* name, bool total);
filter_def* parse_spinorder_filter(const char* name);

// The start operator specification exists and is constant.
bool filter_reference_constant();

#endif

// The parts of the meta-object base that do not depend on its template arguments.
#include "korvex/NMR/BaseMetaObj"

#include <iostream>

#include "korvex/Exceptions"

namespace korvex::detail {

// The throw_ helpers do not return, so code after a call to one may rely on the refused condition
// being absent.
void throw_metaobj_initialise() { throw InvalidParameter("MetaObj initialise"); }

void throw_period_required() {
  throw InvalidParameter("MetaObj: period must be specified (and >0)");
}

void throw_initial_matrix() { throw Undefined("BaseMetaObj: initial matrix"); }

void throw_mirror_sign() {
  throw Failed(
      "mz symmetry: sigma0 and detect operators of unknown symmetry under mz inversion");
}

void throw_eigenvalue_structure() {
  throw Mismatch("MetaObj: Hamiltonian and sigma0 have different eigenvalue structure");
}

void throw_set_HUs_letter() { throw InvalidParameter("BaseMetaObj::set_HUs"); }

void throw_set_HUs_partner() { throw InternalError("set_HUs"); }

void throw_shuffle_letter() { throw InvalidParameter("MetaPropagator::shuffle"); }

void throw_eigenvalue_range() { throw InvalidParameter("BaseMetaObj::eigenvalue out of range"); }

// Merges the block patterns of sigma0 and detect into combined and returns a letter for the
// coherence: 0 gives 'M', +1 gives 'R' and -1 gives 'C'.
char combine_patterns(block_pattern& combined, const block_pattern& sigma0,
                      const block_pattern* detect, int verbose) {
  combined = sigma0;
  // A null detect means there is no detection operator, and the pattern of sigma0 is used alone.
  if (detect) {
    if (!sigma0.samestructure(*detect)) throw Mismatch("MetaObj: sigma0 / detect don't match");
    combined &= *detect;
    // Operators of equal structure that share no block only bring a warning; the empty pattern is
    // still returned, with its letter, so callers must cope with zero blocks. A different
    // structure throws before this point.
    if (combined.blocks == 0)
      std::cerr << "Warning: sigma0 and detection operator do not overlap:\n"
                << sigma0 << *detect;
  }
  if (verbose > 1) std::cout << "Block structure: " << combined;
  if (combined.coherence == 0) return 'M';
  return combined.coherence > 0 ? 'R' : 'C';
}

// The line end is part of both answer strings.
void print_pair(std::ostream& ostr, std::size_t row, std::size_t col, bool hermitian) {
  ostr << "Row: " << row << "  Col: " << col << "  Hermitian: " << (hermitian ? "Yes\n" : "No\n");
}

void print_load(std::ostream& ostr, char which, std::size_t mz) {
  ostr << "mzeigH(" << which << "): " << mz << '\n';
}

void print_block_size(std::ostream& ostr, std::size_t k, std::size_t size) {
  ostr << "k=" << k << ": " << size << 'x' << size << '\n';
}

void print_copy(std::ostream& ostr, std::size_t k) { ostr << "k=" << k << ": setting row=col\n"; }

// Callers get the stream as a plain std::ostream reference and need no <iostream> of their own.
std::ostream& diagnostics() { return std::cout; }

}  // namespace korvex::detail

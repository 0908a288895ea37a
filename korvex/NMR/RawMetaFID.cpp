// The parts of the FID meta-object that do not depend on its template arguments.
#include "korvex/NMR/RawMetaFID"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/Warnings"

namespace korvex::detail {

void throw_no_detect() { throw Undefined("add_MetaFID: detect operator not specified"); }

void throw_fid_blocks(std::size_t visited, std::size_t expected) {
  throw Mismatch("MetaFID: sigma0/detect blocks", visited, expected);
}

// Decides from the signs of the two coherences whether a Hermitian stored block counts as mirrored
// for the walked block: sigma0 needs opposite signs, detect equal ones. Stored +1 against walked
// -1 gives true for sigma0 and false for detect. A zero coherence on either side, or a
// non-Hermitian store, gives false.
bool stored_mirrored(const block_pattern& stored, const block_pattern& walked, bool detect) {
  if (!stored.hermitian || walked.coherence == 0 || stored.coherence == 0) return false;
  const bool same = (stored.coherence > 0) == (walked.coherence > 0);
  return detect ? same : !same;
}

// The function-local static is constructed on the first call, and later calls return that same
// warning object.
Warning<Failed>& sigma0_undefined_warning() {
  static StaticWarning<Warning<Failed>> undefined("sigma0 undefined: ignoring", &warning_root, 3);
  return *undefined;
}

void warn_sigma0_undefined() { sigma0_undefined_warning().raise(); }

void print_fid_pair(std::ostream& ostr, std::size_t i, bool doubled, bool hermitian) {
  ostr << "Setting sigma0/detect for mz index: " << i << "  Double intensity: "
       << (doubled ? "Yes" : "No") << "  Hermitian: " << (hermitian ? "Yes\n" : "No\n");
}

void print_fid_weight(std::ostream& ostr, std::size_t e, const complex& w) {
  ostr << "Eigenvalue: " << e << "  Weight: " << w << '\n';
}

void print_identity(std::ostream& ostr, const complex& w) {
  ostr << "identity sigma0/detect special: adding " << w << '\n';
}

}  // namespace korvex::detail

// The start and detection operators.
#include "sim/state/StartDetect.h"

#include <iostream>
#include <sstream>

#include "korvex/Exceptions"
#include "korvex/NMR/blocked_simtrans"
#include "sim/input/ProgramServices.h"
#include "sim/state/AcquisitionOperators.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/DetectionOverlap.h"
#include "sim/state/MasterObj.h"
#include "sim/state/NamedMatrices.h"
#include "sim/state/ReportOption.h"

// Builds the initial density matrix and the detection operator from their specifications and
// evaluates the signal as a trace. An update first decides whether anything must be rebuilt, then
// settles whether the two specifications match, makes the operators through the master object,
// checks their mz symmetry and assigns them to the named matrices. The match flag and the
// detection operator are kept in acquisition(), where detected_signal reads them for each point.
korvex::BlockedOperator start_op;

namespace {

void print_operator(const char* label, const korvex::productoperator_spec& spec,
                    const korvex::BlockedOperator& op) {
  std::cout << label << ": " << spec << '\n';
  if (verbose_level >= 2) op.print(std::cout, true);
}

// Under mz symmetry the mirror of each block pair is known only for operators that are
// symmetric or antisymmetric under mz inversion; any other is refused before the run.
void check_mz_inversion(const MasterObj& master, const korvex::productoperator_spec& start,
                        const korvex::productoperator_spec& detect) {
  // Without an operator generator or without mz symmetry there is nothing to refuse.
  if (!master.have_opgen() || !master.opgen().mzsymmetry()) return;
  // A sign of 0 means neither symmetric nor antisymmetric; one such operator of the two is enough
  // to fail.
  if (start_op.mz_inversion_sign() != 0 && acquisition().detect_op.mz_inversion_sign() != 0) return;
  std::ostringstream message;
  message << "mzsymmetry needs start and detect operators symmetric or antisymmetric under mz "
             "inversion (as Fx, F+, Fy and Fz are), not start_operator "
          << start << " with detect_operator " << detect << ": use -disable:mzsymmetry";
  throw korvex::Failed(message.str().c_str());
}

}  // namespace

void update_start_detect(const MasterObj& master) {
  if (!start_operator_spec || !detect_operator_spec)
    throw korvex::Failed(
        "start_operator and/or detect_operator not set e.g. no default values in heteronuclear "
        "systems");
  const bool general = (verbose & VER_GEN) != 0;
  // Constant specifications are built on the first call and later calls return early; one varying
  // specification is enough to force an update.
  const bool needed = start_op.empty() || acquisition().detect_op.empty() ||
                      !start_operator_spec->isconstant() || !detect_operator_spec->isconstant();
  if (general) std::cout << "Updating start/detect operators: " << (needed ? "Yes\n" : "No\n");
  if (!needed) return;
  const korvex::productoperator_spec& start = start_operator_spec->current();
  const korvex::productoperator_spec& detect = detect_operator_spec->current();
  // Cleared before the decision, since the specifications may have matched for the previous values
  // and differ now.
  acquisition().ED_matched = false;
  acquisition_scale = 1.0;
  const bool trivial_program = !pulse_program_nontrivial;
  // Automatic matching (1) is tried only with a trivial pulse program, an explicit request (2)
  // with any program, and 0 never. Even a request gives no match when the specifications differ,
  // and the report then warns.
  if (option_EDmatching == 2 || (option_EDmatching == 1 && trivial_program))
    acquisition().ED_matched = start == detect;
  report_option(option_EDmatching, "matching initial density matrix and detect operator",
                acquisition().ED_matched, "EDmatching");
  // Each operator is remade on its own account: a constant start operator is kept while an arrayed
  // detection operator changes.
  if (start_op.empty() || !start_operator_spec->isconstant()) {
    master.make_operator(start_op, start);
    if (general) print_operator("Initial density matrix (start)", start, start_op);
  }
  if (acquisition().detect_op.empty() || !detect_operator_spec->isconstant()) {
    // Built even when matched, because the symmetry check and the named matrix below use it,
    // although detected_signal then takes no_detect.
    master.make_operator(acquisition().detect_op, detect);
    if (general) {
      print_operator("Detection operator (detect)", detect, acquisition().detect_op);
      std::cout << "conjugate FID / reverse spectrum: " << (observe_frequency < 0.0 ? "Yes\n" : "No\n");
    }
  }
  // Must follow both builds, as it reads the signs of the finished operators.
  check_mz_inversion(master, start, detect);
  // The named matrices start and detect, and the structure that filters are built for.
  global_sigma0() = start_op;
  global_detect() = acquisition().detect_op;
}

korvex::complex detected_signal(const korvex::BlockedOperator& sigma) {
  const korvex::BlockedOperator& detect =
      (acquisition().ED_matched || acquisition().detect_op.empty()) ? acquisition().no_detect
                                                                     : acquisition().detect_op;
  // Without overlap the signal is zero, so the trace is not computed.
  if (!detection_overlaps(sigma, detect)) return korvex::complex(0.0);
  return korvex::trace_multiply(detect, sigma);
}

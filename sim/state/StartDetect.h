// sim/state/StartDetect.h: the initial density matrix and the detection operator kept up to
// date with the start_operator and detect_operator specifications, and the detected signal.
#ifndef QARVEL_STATE_STARTDETECT_H
#define QARVEL_STATE_STARTDETECT_H

#include "korvex/NMR/BlockedOperator"
#include "korvex/complex"

class MasterObj;

// The initial density matrix (the start operator).
extern korvex::BlockedOperator start_op;

// Rebuilds start_op and detect_op with the master's generator when undefined or when their
// specifications depend on variables; Failed "start_operator and/or detect_operator not set
// e.g. no default values in heteronuclear systems" without both specifications. Equal
// specifications count as matched under EDmatching.
void update_start_detect(const MasterObj& master);

// The signal of one point: tr(detect sigma), or sigma's own trace when there is no detection
// operator or the operators are matched.
korvex::complex detected_signal(const korvex::BlockedOperator& sigma);

#endif

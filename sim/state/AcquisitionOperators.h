// sim/state/AcquisitionOperators.h: the start and detect operator specifications of the par
// block, and their defaults for a homonuclear spin system.
//
//   par {
//     start_operator I1z
//     detect_operator {I1+, I2+}   one per calculation row
//   }
#ifndef QARVEL_STATE_ACQUISITIONOPERATORS_H
#define QARVEL_STATE_ACQUISITIONOPERATORS_H

#include "sim/input/Directives.h"
#include "sim/state/OperatorSpecs.h"

// Null until given (or defaulted); kept until exit.
extern setableoperator_spec* start_operator_spec;
extern setableoperator_spec* detect_operator_spec;

// start_operator, detect_operator (single use).
void add_operator_directives(handler_table& table);
void start_operator_directive();
void detect_operator_directive();

// A homonuclear system: detect F+ unless given; start Fz (when pulses or propagators are
// used) or Fx unless given, with the warning "no start_operator specified, defaulting to ".
// A heteronuclear system gets no defaults.
void set_default_operators();

#endif

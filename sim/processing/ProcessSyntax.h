// sim/processing/ProcessSyntax.h: the syntax of each processing command, as a missing
// argument reports it.
#ifndef QARVEL_PROCESSING_PROCESSSYNTAX_H
#define QARVEL_PROCESSING_PROCESSSYNTAX_H

#include <string>

// The syntax line of the command (arguments in order, optional ones in brackets); null for
// a command without one.
const char* processing_syntax(const std::string& command);
// Enters or replaces the syntax of a command (the processing program's own commands).
void set_processing_syntax(const std::string& command, const char* syntax);

#endif

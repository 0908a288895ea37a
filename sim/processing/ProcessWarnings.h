// sim/processing/ProcessWarnings.h: the warnings of the processing commands, one object per
// text, made on first use and kept for the program's life.
#ifndef QARVEL_PROCESSING_PROCESSWARNINGS_H
#define QARVEL_PROCESSING_PROCESSWARNINGS_H

#include "korvex/Exceptions"
#include "korvex/Warnings"

// Printed once (parent program_warning_once), with the worker prefix.
ThreadWarning<korvex::Failed>& once_warning(const char* text);
// Printed every time (parent program_warning), with the worker prefix.
ThreadWarning<korvex::Failed>& every_warning(const char* text);
// With the input position; printed once or every time.
ContextWarning<korvex::Failed>& context_warning(const char* text, bool once = false);

#endif

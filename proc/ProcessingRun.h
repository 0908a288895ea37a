// proc/ProcessingRun.h: the processing of the program: the proc blocks read into one stack
// and run once on the data set.
#ifndef TOLVENK_PROCESSINGRUN_H
#define TOLVENK_PROCESSINGRUN_H

#include "korvex/List"
#include "proc/DataSetInput.h"
#include "sim/processing/DataStore.h"

// Under the verbose category general the variables, the data set's structure and the stack
// are listed first. Input error "Failed to find proc block" (status 3) when there is none;
// the warning "no save command in processing.  This is probably a mistake!" when no save was
// made. Returns the exit status: 0, or 4 when a data file could not be written.
int run_processing(const input_data_set& data, const korvex::List<processing_state>& states);

#endif

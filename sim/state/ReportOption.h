// sim/state/ReportOption.h: the report of a decision taken on a global option.
#ifndef QARVEL_STATE_REPORTOPTION_H
#define QARVEL_STATE_REPORTOPTION_H

// Under verbose general "Using <description> (<name>): Yes|No"; on standard error, after
// the process prefix, "Warning: enable:<name> request was not fulfilled" (or disable) when
// an explicit request (cell 2 or 0) was not followed. The name defaults to the description.
void report_option(const int& cell, const char* description, bool used, const char* name = nullptr);
// The same for the option of that name: InternalError "report_option" for an unknown one.
void report_option(const char* option, const char* description, bool used);

#endif

// sim/driver/ReportOption.h: the report of a decision taken on a global option.
#ifndef QARVEL_DRIVER_REPORTOPTION_H
#define QARVEL_DRIVER_REPORTOPTION_H

// Under verbose general "Using <description> (<option>): Yes|No"; on standard error
// "Warning: enable:<option> request was not fulfilled" (or disable) when an explicit request
// (2 or 0) was not followed. InternalError "report_option" for an unknown option.
void report_option(const char* option, const char* description, bool used);

#endif

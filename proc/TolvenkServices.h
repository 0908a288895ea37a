// proc/TolvenkServices.h: what the processing program puts in place of the simulation's
// services, and the registration of the input-language and processing parts it uses.
#ifndef TOLVENK_TOLVENKSERVICES_H
#define TOLVENK_TOLVENKSERVICES_H

// Installs the processing program's services: no parameters are saved per row and no spin
// system is updated per row; the proton frequency counts as constant; a nucleus name in an
// expression raises Failed "parsing of nucleus names is not valid here"; a fitted value
// warns once "Creation of fitting variation is being ignored (fitting support not compiled
// in" and is not fitted. Registers the variable tables, the par directives echo, precision,
// np and sw, the dimension services, the log files and the processing commands, with
// `system`, add, sum, splitsincos, ftindirect, baselinecorrect and autophase allowed in proc
// blocks.
void install_tolvenk_services();

#endif

// sim/fitting/FitDirectives.h: the directives fit, minimise and maximise (in the par and
// optimise blocks), their command tables, the hand-over to the run, and the optimise block.
//
//   optimise {
//     fit exp data.spe
//     fit method -simplex
//     fit run
//   }
//   par { maximise sum 1,3 }
#ifndef QARVEL_FITTING_FITDIRECTIVES_H
#define QARVEL_FITTING_FITDIRECTIVES_H

#include "sim/fitting/FitState.h"
#include "sim/input/Directives.h"

// One command of a table: its factory (null result: the directive acted at once) and its
// help text (null: none).
struct fit_entry {
  FitCommand* (*factory)() = nullptr;
  const char* help = nullptr;
};
using fit_table = keyword_table<fit_entry>;

// The commands of fit, of minimise / maximise, and the immediate data-set directives of fit.
const fit_table& get_fit_Factory();
const fit_table& get_optimise_Factory();
const fit_table& get_fitdata_Factory();
// The directive table of the optimise block: fit, minimise, maximise.
handler_table& get_optimise_block_Factory();

// Enters fit, minimise and maximise into the par and optimise tables, fit into the finalise
// commands, the save flags statistics and original, the variables of the fit results and the
// hand-overs of the input language (fit variables, np / sw from data).
void register_fit_directives();
// The handlers of fit and of minimise (0) / maximise (1).
void parse_fit();
void parse_minmax(int maximise);
// Looks the word up (unknown: "directive not recognised"), makes the command, checks that
// it used the line and appends it to the command list.
void add_fitcommand(const char* word, const fit_table& table);
// Installs the fitting or optimisation run as the run hook, once.
void replace_callback();
// Parses the optional optimise block.
bool parse_optimise_block();
// Names the new fit variables, appends the default run when none was given, runs the list.
void run_fitcommands();

#endif

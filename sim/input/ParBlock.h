// sim/input/ParBlock.h: the par block, its directive table filled by every subsystem, the
// hooks around it, and its own directives echo, precision, np and sw.
//
//   par {
//     np 128
//     sw 10000
//     precision 8 -1 -complexpair
//     echo Running $1 with np=$np
//   }
#ifndef QARVEL_INPUT_PARBLOCK_H
#define QARVEL_INPUT_PARBLOCK_H

#include <iosfwd>

#include "sim/input/Directives.h"

// The par table (ordered by name); later registrations of a name replace the entry.
handler_table& get_par_Factory();
// Functions run (last registered first) just before the block is read, to register
// directives that exist only then.
void register_par_hook(void (*hook)());
// Functions run (last registered first) after a successful run.
void register_end_of_run_hook(void (*hook)());
// Runs the hooks of register_par_hook, last registered first (the par parse does it first).
void run_par_hooks();
// Enters echo, precision, np and sw and registers the system variables np and sw.
void register_par_directives();
// Parses the par block (required unless optional); then np and sw may come from the
// experimental data.
void parse_par_block(bool optional);
// Closes the log files, then runs the end-of-run hooks.
void run_end_of_run_hooks();

// Whether the block set np.
bool par_np_set();

// What the par block needs of the log files and of the fitting code.
struct par_services {
  // Where echo writes; null when echo output is disabled (-silent without a log file).
  std::ostream* (*echo_stream)();
  // Take np / sw from the experimental data set (when exactly one was read).
  void (*np_from_data)();
  void (*sw_from_data)();
  // Closes every open log file.
  void (*close_log_files)();
};
// Defaults: echo to standard output unless echo_silent; no data sets; no log files.
const par_services& get_par_services();
// Null members restore the defaults.
void set_par_services(const par_services& hooks);
// Set for -silent: the default echo stream is then disabled.
extern bool echo_silent;

// The directive handlers (echo with 1 takes the rest of the line, with 0 the next token).
void echo_directive(int rest_of_line);
void precision_directive();
void np_directive();
void sw_directive();

// Euclid with remainders truncated toward zero: gcd(a, 0) = a, so gcd(4, -6) = -2.
int gcd(int a, int b);
// a b / gcd(a, b): InvalidParameter "lcm: zero input" for a zero argument and "lcm: result
// beyond 32-bit integer range" when it does not fit.
int lcm(int a, int b);
// "<start> to <end>", each by printtime at switch level 2 (seconds).
void print_time_range(std::ostream& ostr, double start, double end);

#endif

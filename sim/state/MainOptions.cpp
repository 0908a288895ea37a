// The main program's options and command-line switches.
#include "sim/state/MainOptions.h"

#include "sim/input/Options.h"

// Holds each option as a global int that starts at 1 (automatic) and enters its address, not its
// value, in the option table. A value written through the table therefore shows at once in the
// global, and an option is absent from the table until its register function has run.
int option_parallel = 1;
int option_periodic = 1;
int option_cache = 1;
int option_mzsymmetry = 1;
int option_mzblocking = 1;
int option_eigsymmetry = 1;
int option_partitioning = 1;
int option_mergeprocessing = 1;

bool debug = false;
bool silent = false;
bool randomise = false;

void register_parallel_option() { get_option_flags()["parallel"] = &option_parallel; }

void register_main_options() {
  std::map<std::string, int*>& options = get_option_flags();
  options["periodic"] = &option_periodic;
  options["cache"] = &option_cache;
  options["mzsymmetry"] = &option_mzsymmetry;
  options["mzblocking"] = &option_mzblocking;
  options["eigsymmetry"] = &option_eigsymmetry;
  options["partitioning"] = &option_partitioning;
  options["mergeprocessing"] = &option_mergeprocessing;
}

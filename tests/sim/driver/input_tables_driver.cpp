// input_tables_driver: prints every name the simulation program registers, one "<table>
// <name>" line each, for the test that keeps docs/input-reference.md whole.
//
//   input_tables_driver
//
// Tables: input (the directives of every block), spinsys, par, pulseq, proc (initialproc and
// proc), finalise, optimise (the optimise block), fit, minimise (the commands of minimise and
// maximise), fitdata (the data-set directives of fit), option (-enable:/-disable:), verbose
// (-verbose: and the verbose directive) and variable (the system variables). The tables
// are filled as the program fills them before it reads the blocks; the variables the run
// adds (time, rotor_phase, name, qualifier) are registered as the run registers them.
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "sim/driver/BlockSequence.h"
#include "sim/driver/RunStart.h"
#include "sim/driver/StartUp.h"
#include "sim/fitting/FitDirectives.h"
#include "sim/input/Directives.h"
#include "sim/input/InputError.h"
#include "sim/input/Options.h"
#include "sim/input/ParBlock.h"
#include "sim/input/SystemVariables.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/MainOptions.h"
#include "sim/state/PulseqSettings.h"

namespace input_tables_driver {

template <class Table>
void print_keys(const char* table_name, const Table& table) {
  for (const auto& entry : table) std::cout << table_name << ' ' << entry.first << '\n';
}

void print_flags(const char* table_name, const flag_table& table) {
  for (const char* name : table.names()) std::cout << table_name << ' ' << name << '\n';
}

// The spinsys and par tables as the block sequence completes them before it reads the blocks.
void complete_block_tables() {
  handler_table& spinsys = spinsys_directives();
  complete_par_directives();
  run_par_hooks();
  print_keys("spinsys", spinsys);
  print_keys("par", get_par_Factory());
}

void register_run_names() {
  register_main_options();
  spin_rate = 1.0;  // rotor_phase exists under spinning only
  register_run_variables();
  register_system_variable(*new SystemVariable<std::string>("name", "x"));
  register_system_variable(*new SystemVariable<std::string>("qualifier", ""));
}

int run() {
  start_program();
  register_run_names();
  print_keys("input", get_input_directives());
  complete_block_tables();
  print_keys("pulseq", get_pulseq_Factory());
  print_keys("proc", get_proc_Factory());
  print_keys("finalise", get_finalise_Factory());
  print_keys("optimise", get_optimise_block_Factory());
  print_keys("fit", get_fit_Factory());
  print_keys("minimise", get_optimise_Factory());
  print_keys("fitdata", get_fitdata_Factory());
  print_keys("option", get_option_flags());
  print_flags("verbose", get_verbose_categories());
  print_keys("variable", get_system_variables());
  return 0;
}

}  // namespace input_tables_driver

int main() {
  try {
    return input_tables_driver::run();
  } catch (const InputError& error) {
    return report_input_error(error);
  } catch (const korvex::MatrixException& exc) {
    std::cerr << exc << '\n';
  }
  return 4;
}

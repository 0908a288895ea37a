// tolvenk_tables_driver: prints every name the processing program registers, one "<table>
// <name>" line each, for the test that keeps docs/input-reference.md whole.
//
//   tolvenk_tables_driver
//
// Tables: input (the directives of every block), par, proc, option (-enable:/-disable:),
// verbose (-verbose:) and variable (the system variables, with the name of the data file).
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "proc/TolvenkServices.h"
#include "sim/input/Directives.h"
#include "sim/input/InputError.h"
#include "sim/input/Options.h"
#include "sim/input/ParBlock.h"
#include "sim/input/SystemVariables.h"
#include "sim/processing/ProcessStacks.h"

namespace tolvenk_tables_driver {

template <class Table>
void print_keys(const char* table_name, const Table& table) {
  for (const auto& entry : table) std::cout << table_name << ' ' << entry.first << '\n';
}

int run() {
  install_tolvenk_services();
  register_system_variable(*new SystemVariable<std::string>("name", "x"));
  run_par_hooks();
  print_keys("input", get_input_directives());
  print_keys("par", get_par_Factory());
  print_keys("proc", get_proc_Factory());
  print_keys("option", get_option_flags());
  for (const char* name : get_verbose_categories().names()) std::cout << "verbose " << name << '\n';
  print_keys("variable", get_system_variables());
  return 0;
}

}  // namespace tolvenk_tables_driver

int main() {
  try {
    return tolvenk_tables_driver::run();
  } catch (const InputError& error) {
    return report_input_error(error);
  } catch (const korvex::MatrixException& exc) {
    std::cerr << exc << '\n';
  }
  return 4;
}

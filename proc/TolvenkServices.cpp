// The processing program's replacements of the simulation's services.
#include "proc/TolvenkServices.h"

#include "korvex/Exceptions"
#include "proc/AutoPhase.h"
#include "proc/ProcessCommands.h"
#include "sim/input/ArrayIterator.h"
#include "sim/input/Dimensions.h"
#include "sim/input/LogFiles.h"
#include "sim/input/ParBlock.h"
#include "sim/input/SpinSystemServices.h"
#include "sim/input/UserVariables.h"
#include "sim/input/ValueServices.h"
#include "sim/input/Variable.h"
#include "sim/processing/ProcessCommand.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessSystem.h"
#include "sim/processing/ProcessWarnings.h"

namespace tolvenk_services_detail {

bool proton_frequency_fixed() { return true; }

size_t refuse_nucleus_name(const char*) {
  throw korvex::Failed("parsing of nucleus names is not valid here");
}

// The value loses its error estimate and so counts as an ordinary value: a single value
// becomes constant, an element of a list stays as the list makes it.
void ignore_fit_variable(VarVariable* variable) {
  once_warning("Creation of fitting variation is being ignored (fitting support not compiled in")
      .raise();
  if (VariableBase* holder = variable->value_ptr) {
    holder->set_error(static_cast<size_t>(variable->index), 0.0);
    if (holder->issimple()) holder->isconst = true;
  }
  delete variable;
}

}  // namespace tolvenk_services_detail

void install_tolvenk_services() {
  using namespace tolvenk_services_detail;
  save_parameters = nullptr;
  refresh_row_quantities = nullptr;
  frequency_services frequency = get_frequency_services();
  frequency.proton_frequency_constant = proton_frequency_fixed;
  set_frequency_services(frequency);
  spin_system_services spins = get_spin_system_services();
  spins.nucleus_from_name = refuse_nucleus_name;
  set_spin_system_services(spins);
  register_fit_variable = ignore_fit_variable;

  install_variable_tables();
  register_par_directives();
  register_dimension_services();
  register_logfile_directive();
  register_processing_commands();
  get_proc_Factory()["system"] = &ProcessSystem_create;
  register_tolvenk_commands();
  register_autophase_command();
}

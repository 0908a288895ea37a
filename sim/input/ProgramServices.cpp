// The defaults of the program-wide state and of the variable hooks of the substitution.
#include "sim/input/ProgramServices.h"

#include <cstring>
#include <ostream>

int verbose = 0;
int verbose_level = 1;
bool noexecute = false;
bool interactive_optimisation = false;

namespace {

// While this is false, default_system_text does not find `pi` and default_list_defined reports no
// system variables.
bool pi_registered = false;

// On false, text and constant keep whatever the caller had in them.
bool default_system_text(const char* name, std::string& text, bool& constant) {
  if (!pi_registered || std::strcmp(name, "pi") != 0) return false;
  text = "3.14159";  // "%g" of the constant
  constant = true;
  return true;
}

bool default_user_values(const char*, korvex::List<double>&, bool&) { return false; }

void default_list_defined(std::ostream& ostr) {
  ostr << "Currently defined user-defined variables: <none>\n";
  ostr << "Currently defined system variables:" << (pi_registered ? " pi" : " <none>") << '\n';
}

void default_register_reader_variables() { pi_registered = true; }

substitution_variables current_hooks{default_system_text, default_user_values,
                                     default_list_defined};

}  // namespace

void (*register_reader_variables)() = default_register_reader_variables;

// The reference is to current_hooks itself, so a later set_substitution_variables shows through
// it.
const substitution_variables& get_substitution_variables() { return current_hooks; }

// Each null member falls back on its own, and to the default rather than to the hook installed
// before: passing only user_values also resets system_text and list_defined.
void set_substitution_variables(const substitution_variables& hooks) {
  current_hooks.system_text = hooks.system_text ? hooks.system_text : default_system_text;
  current_hooks.user_values = hooks.user_values ? hooks.user_values : default_user_values;
  current_hooks.list_defined = hooks.list_defined ? hooks.list_defined : default_list_defined;
}

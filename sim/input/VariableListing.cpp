// The listing of the system and user variables.
#include "sim/input/VariableListing.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "sim/input/SystemVariables.h"
#include "sim/input/UserVariables.h"

// Prints the system variables sorted by name, then the user variables in their table's own order.
// Only pointers are gathered and sorted, so the system table itself is left as it was.
void print_variable_listing() {
  std::cout << "\nStandard variables:\n";
  std::vector<const SystemVariableBase*> system;
  for (const auto& entry : get_system_variables()) system.push_back(entry.second);
  std::sort(system.begin(), system.end(), [](const SystemVariableBase* a, const SystemVariableBase* b) {
    return a->variable_name() < b->variable_name();
  });
  for (const SystemVariableBase* variable : system) std::cout << *variable << '\n';
  std::cout << '\n';
  const user_variable_table& user = get_user_variables();
  // With no user variables the heading and the closing blank line are left out too.
  if (!user.empty()) {
    std::cout << "User variable definitions:\n";
    for (const auto& entry : user) std::cout << *entry.second << '\n';
    std::cout << '\n';
  }
}

// The optimise block.
#include "sim/driver/OptimiseBlock.h"

// Built on first call and never destroyed, so usable during static initialisation and exit.
handler_table& get_optimise_Factory() {
  static auto& table = *new handler_table;
  return table;
}

bool parse_optimise_block() { return parse_block("optimise", get_optimise_Factory(), true, false); }

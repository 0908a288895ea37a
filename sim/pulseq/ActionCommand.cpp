// Pulse-program directives, their stacks and the parse of the pulseq blocks.
#include "sim/pulseq/ActionCommand.h"

#include <ostream>

#include "korvex/Exceptions"

int acquisition_count = 0;

void ActionCommand::printvariablename(std::ostream&, int) const {
  throw korvex::InternalError("ActionCommand: not setable");
}

void ActionCommand::set(double, int) { throw korvex::InternalError("ActionCommand: not setable"); }

void ActionCommand::exec(MasterObj&, korvex::BlockedOperator&, double&) {}

std::ostream& operator<<(std::ostream& ostr, const ActionCommand& command) {
  return command.print(ostr);
}

void actionstack_t::reset() {
  for (size_t i = commands.size(); i-- > 0;) commands(i)->reset();
}

void actionstack_t::flush(int level) {
  for (size_t i = 0; i < commands.size(); ++i) commands(i)->flush(level);
}

void actionstack_t::exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) const {
  for (size_t i = 0; i < commands.size(); ++i) commands(i)->exec(master, sigma, t);
}

action_map_t& get_pulseq_Factory() {
  static auto& table = *new action_map_t(make_keyword_table<action_factory_t>());
  return table;
}

bool parse_pulseq_block(actionstack_t& stack) {
  acquisition_count = 0;
  const bool result = parse_command_block(stack.commands, "pulseq", get_pulseq_Factory());
  stack.acqcount = acquisition_count;
  return result;
}

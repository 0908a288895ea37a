// Pulse-program directives, their stacks, the run of a stack and the parse of the pulseq
// blocks.
#include "sim/pulseq/ActionCommand.h"

#include <deque>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedOperator"
#include "korvex/printtime"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Variable.h"
#include "sim/pulseq/ActionDirectAcq.h"

// Runs the directives of one pulseq block in order and parses the blocks that hold them. The run
// passes the density matrix, the time and a step number by reference from directive to directive;
// a control directive takes over the entries of its body, which the outer walk then skips. While a
// block is parsed, acquisition_count collects its acquisition dimensions, and the total is copied
// into the stack at the end.
int acquisition_count = 0;
bool inside_control = false;

const char* flush_level_name(int level) {
  static const char* const names[] = {"update not required", "gamma angle changed",
                                      "Hamiltonian/RF changed", "needs full rebuild"};
  // The range test must come before the lookup, since names has entries for 0 to 3 only.
  if (level < FLUSH_NONE || level > FLUSH_ALL) throw korvex::InternalError("flush level");
  return names[level];
}

void ActionCommand::printvariablename(std::ostream&, int) const {
  throw korvex::InternalError("Type does not have Setable parameters");
}

void ActionCommand::set(double, int) { throw korvex::InternalError("This function is not setable"); }

void ActionCommand::exec(MasterObj&, korvex::BlockedOperator&, double&) {
  throw korvex::InternalError("This should never be called\n");
}

std::ostream& operator<<(std::ostream& ostr, const ActionCommand& command) {
  return command.print(ostr);
}

CommandControl* command_family<ActionCommand>::control(ActionCommand* command) {
  return command->as_control();
}

void exec_action(ActionCommand& command, MasterObj& master, korvex::BlockedOperator& sigma, double& t,
                 size_t& step) {
  {
    // Reading the CPU clock is a system call of about a microsecond, more than a directive
    // that takes its propagator from a cache costs, and only the profile reports the times;
    // so the timer runs only while the profile is selected.
    korvex::accumulating_timer<korvex::cpu_clock>* const timer =
        (verbose & VER_PROFILE) ? &command.timer() : nullptr;
    // The inner scope ends the guard before the trace below, so printing the matrix is not counted
    // as time of the directive.
    korvex::timer_guard<korvex::cpu_clock> guard(timer);
    const running_directive running(command.position());
    command.exec(master, sigma, t);
  }
  if (tracing_general()) {
    std::cout << "Density matrix after step " << step << " (t=";
    korvex::printtime(std::cout, 2, t);
    std::cout << ")\n" << sigma << '\n';
  }
  ++step;
}

void actionstack_t::reset() {
  if (tracing_general()) std::cout << "Resetting action stack\n";
  // What a directive finds wrong as it is set up for the orientation names its line.
  for (size_t i = 0; i < commands.size(); ++i) {
    const running_directive running(commands(i)->position());
    commands(i)->reset();
  }
}

void actionstack_t::flush(int level) {
  if (tracing_general()) std::cout << "Flushing action stack: " << flush_level_name(level) << '\n';
  for (size_t i = 0; i < commands.size(); ++i) {
    const running_directive running(commands(i)->position());
    commands(i)->flush(level);
  }
}

void actionstack_t::exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) const {
  if (tracing_general()) {
    std::cout << "Density matrix at t=";
    korvex::printtime(std::cout, 2, t);
    std::cout << " (start)\n" << sigma << '\n';
  }
  if (sigma.empty()) throw korvex::InternalError("Starting pulseq block with empty density matrix!");
  // This counter is global, not part of the stack, so each run has to restart it for its row.
  acquired_points = 0;
  size_t step = 1;
  const size_t n = commands.size();
  for (size_t i = 0; i < n;) {
    ActionCommand& command = *commands(i);
    if (ActionControl* control = command.as_control()) {
      // The flag stays true after the body has finished, until a plain top-level directive clears
      // it.
      inside_control = true;
      control->exec_body(commands, i + 1, step, master, sigma, t);
      // With a do at entry 0 and a body of two entries, exec_body runs entries 1 and 2 and i moves
      // from 0 to 3.
      i += 1 + control->body_length();
    } else {
      inside_control = false;
      exec_action(command, master, sigma, t, step);
      ++i;
    }
  }
}

std::ostream& operator<<(std::ostream& ostr, const actionstack_t& stack) {
  return print_command_list(ostr, stack.commands);
}

action_map_t& get_pulseq_Factory() {
  // The table is never deleted, so references to it stay valid until exit.
  static auto& table = *new action_map_t(make_keyword_table<action_factory_t>());
  return table;
}

bool parse_pulseq_block(actionstack_t& stack) {
  acquisition_count = 0;
  // Both counters must be cleared before parsing, because the acquisition factories read them to
  // tell which dimension a directive belongs to.
  reset_direct_acquisition_state();
  parse_command_block(stack.commands, "pulseq", get_pulseq_Factory());
  // Without a further block, the stack keeps its earlier position and acqcount.
  if (!parser_block_entered()) return false;
  stack.where.record();
  stack.acqcount = acquisition_count;
  return true;
}

void get_variables(korvex::BaseList<double> row) {
  const std::deque<Variable>& links = array_links();
  // A longer row is accepted, and its surplus elements are left as they were.
  if (row.size() < links.size()) throw korvex::Mismatch("get_variables");
  size_t i = 0;
  for (const Variable& link : links) {
    // Only the first element of a link's value is used; an empty value gives 0 and still takes its
    // place in the row.
    const korvex::List<double>& value = link.value().value;
    row(i++) = value.empty() ? 0.0 : value(0);
  }
}

// sim/pulseq/ActionCommand.h: the pulse-program directives of a pulseq block, the control
// directives that govern the entries after them, the stack of one block with its
// acquisition count, its run, reset and flush, and the parse of the blocks.
//
//   pulseq {
//     do 4
//       acqpoint
//     end do
//   }
#ifndef QARVEL_PULSEQ_ACTIONCOMMAND_H
#define QARVEL_PULSEQ_ACTIONCOMMAND_H

#include <cstddef>
#include <iosfwd>

#include "korvex/List"
#include "korvex/Timers"
#include "korvex/memory_usage"
#include "sim/input/Directives.h"
#include "sim/input/Setable.h"

class MasterObj;
class ActionControl;
namespace korvex {
class BlockedOperator;
}

// Rebuild levels of flush, with their names.
enum : int {
  FLUSH_NONE = 0,
  FLUSH_GAMMA = 1,
  FLUSH_HAMILTONIAN = 2,
  FLUSH_ALL = 3,
};
// "update not required", "gamma angle changed", "Hamiltonian/RF changed", "needs full
// rebuild"; InternalError "flush level" outside 0 to 3.
const char* flush_level_name(int level);

class ActionCommand : public Setable {
 public:
  ActionCommand() = default;
  ActionCommand(const ActionCommand&) = delete;
  ActionCommand& operator=(const ActionCommand&) = delete;

  // Not settable by default: InternalError "Type does not have Setable parameters" /
  // "This function is not setable".
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  using Setable::set;

  // The directive in input syntax.
  virtual std::ostream& print(std::ostream& ostr) const = 0;
  // Seconds the directive spans.
  virtual double duration() const { return 0.0; }
  // Start of an orientation.
  virtual void reset() {}
  // The Hamiltonian, the RF or the gamma angle changed (a FLUSH_ level).
  virtual void flush(int) {}
  // Applies the directive to the density matrix sigma at time t (seconds), which it may
  // advance. InternalError "This should never be called\n" unless the directive has its own.
  virtual void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t);
  // Memory held by the directive's caches.
  virtual korvex::memory_usage usage() const { return {}; }
  // Called before the variable links of the factory's arguments are bound to the directive.
  virtual void prelink(int) {}
  // Running the directive again at once changes nothing (no time passes, nothing is turned
  // or printed): a loop of such directives runs its body once, however many passes it has.
  virtual bool repeats_as_once() const { return false; }
  // The control part of a control directive, null for a plain one.
  virtual ActionControl* as_control() { return nullptr; }

  // The CPU time of the directive's runs under the profile, which reports it.
  const korvex::accumulating_timer<korvex::cpu_clock>& timer() const { return timer_; }
  korvex::accumulating_timer<korvex::cpu_clock>& timer() { return timer_; }

  // The input line the directive was read from (unknown for a directive the program adds),
  // which input errors of its runs name.
  const input_position& position() const { return position_; }
  void record_position() { position_.record(); }

 private:
  korvex::accumulating_timer<korvex::cpu_clock> timer_;
  input_position position_;
};

std::ostream& operator<<(std::ostream& ostr, const ActionCommand& command);

template <>
struct command_family<ActionCommand> {
  // A loop runs its body as plain directives.
  static constexpr bool controls_nest = false;
  static CommandControl* control(ActionCommand* command);
  static void prepare_links(ActionCommand& command) { command.prelink(0); }
  // The syntax of a pulse-program directive ("acqpoint <phase>"), null for an unknown name.
  static const char* syntax(const char* word);
};

using action_list = command_list<ActionCommand>;

// A directive that opens a block closed by "end <name>"; the body is the body_length()
// entries of the stack after it, nested entries included.
class ActionControl : public ActionCommand, public CommandControl {
 public:
  explicit ActionControl(const char* name) : name_(name) {}
  const char* control_name() const override { return name_; }
  void control_items(size_t count) override { body_length_ = count; }
  size_t body_length() const { return body_length_; }
  ActionControl* as_control() override { return this; }

  // Runs the body, entries first .. first + body_length() - 1 of commands, advancing the
  // step number of each directive run.
  virtual void exec_body(const action_list& commands, size_t first, size_t& step, MasterObj& master,
                         korvex::BlockedOperator& sigma, double& t) = 0;

 private:
  const char* name_;
  size_t body_length_ = 0;
};

// True while the body of a control directive runs, until the next top-level directive.
extern bool inside_control;

// Runs one directive, inside its timer while the profile (VER_PROFILE) is selected;
// "Density matrix after step " <step> " (t=" <t> ")" and sigma under detailed general
// traces; advances the step number.
void exec_action(ActionCommand& command, MasterObj& master, korvex::BlockedOperator& sigma, double& t,
                 size_t& step);

// The directives of one pulseq block (not owned: they live until exit) and the number of
// acquisition dimensions its directives counted (-1 while it is parsed).
struct actionstack_t {
  action_list commands;
  long acqcount = -1;
  // Where the block ended as it was read: what is wrong with the block as a whole names it.
  input_position where;

  bool empty() const { return commands.empty(); }
  // Every directive's reset, in order ("Resetting action stack" under detailed traces).
  void reset();
  // Every directive's flush ("Flushing action stack: " and the level's name).
  void flush(int level);
  // Runs the block once on sigma from block time t: InternalError "Starting pulseq block
  // with empty density matrix!" without a matrix; the points acquired in the row start at
  // 0; a control directive runs its body, any other directive runs as it stands.
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) const;
};

// Each directive and a newline, or "(empty)\n".
std::ostream& operator<<(std::ostream& ostr, const actionstack_t& stack);

using action_factory_t = ActionCommand* (*)();
using action_map_t = keyword_table<action_factory_t>;

// The pulseq directive table, built on first use.
action_map_t& get_pulseq_Factory();

// Enters "filter" (refused) into the par directive table and the pulse-program directives
// into the pulseq table; once, at start-up.
void register_pulseq_directives();
// Enters the options of the pulse sequences (sim/state/PulseqSettings.h) into the option
// table and registers the system variable time_resolution.
void register_pulseq_options();
// Enters time_resolution and transients into a spinsys table; the sequence definitions,
// tolerance and cache_limit into a par table.
void add_pulseq_spinsys_directives(handler_table& table);
void add_pulseq_par_directives(handler_table& table);

// Acquisition dimensions counted in the block being parsed.
extern int acquisition_count;

// Parses the next pulseq block into stack, its acquisition counts from 0; false when there
// is no further block.
bool parse_pulseq_block(actionstack_t& stack);

// The current value of every rows-valued variable link, in registration order, into row;
// Mismatch "get_variables" when the row is shorter.
void get_variables(korvex::BaseList<double> row);

#endif

// sim/pulseq/ActionCommand.h: the pulse-program directives of a pulseq block, the stack of one
// block with its acquisition count, and the parse of the blocks.
//
//   pulseq {
//     acq
//   }
#ifndef QARVEL_PULSEQ_ACTIONCOMMAND_H
#define QARVEL_PULSEQ_ACTIONCOMMAND_H

#include <iosfwd>

#include "korvex/List"
#include "korvex/Timers"
#include "korvex/memory_usage"
#include "sim/input/Directives.h"
#include "sim/input/Setable.h"

class MasterObj;
namespace korvex {
class BlockedOperator;
}

class ActionCommand : public Setable {
 public:
  ActionCommand() = default;
  ActionCommand(const ActionCommand&) = delete;
  ActionCommand& operator=(const ActionCommand&) = delete;

  // Not settable by default: InternalError "ActionCommand: not setable".
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  using Setable::set;

  // The directive in input syntax.
  virtual std::ostream& print(std::ostream& ostr) const = 0;
  // Back to the state before the first execution of an orientation.
  virtual void reset() {}
  // Drops cached propagators: 0 none, 1 gamma changed, 3 everything.
  virtual void flush(int) {}
  virtual korvex::memory_usage usage() const { return {}; }
  // Applies the directive to the density matrix sigma at time t (seconds), which it may
  // advance; nothing by default.
  virtual void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t);

  // The directive stands inside a control or loop structure of its block.
  bool inside_control = false;

  const korvex::accumulating_timer<korvex::cpu_clock>& timer() const { return timer_; }
  korvex::accumulating_timer<korvex::cpu_clock>& timer() { return timer_; }

 private:
  korvex::accumulating_timer<korvex::cpu_clock> timer_;
};

std::ostream& operator<<(std::ostream& ostr, const ActionCommand& command);

// The directives of one pulseq block (not owned: they live until exit) and the number of
// acquisitions counted while it was parsed (-1 before).
struct actionstack_t {
  command_list<ActionCommand> commands;
  int acqcount = -1;

  bool empty() const { return commands.empty(); }
  // Every directive's reset, the last first.
  void reset();
  void flush(int level);
  // Every directive's exec, in order.
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) const;
};

using action_factory_t = ActionCommand* (*)();
using action_map_t = keyword_table<action_factory_t>;

// The pulseq directive table; the directive families add theirs.
action_map_t& get_pulseq_Factory();

// Acquisitions counted in the block being parsed.
extern int acquisition_count;

// Parses the next pulseq block into stack (acquisition counter from 0); false when the block
// gave no directive.
bool parse_pulseq_block(actionstack_t& stack);

#endif

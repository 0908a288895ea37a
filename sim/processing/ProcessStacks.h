// sim/processing/ProcessStacks.h: processing stacks and stages: the commands of one
// initialproc, proc or finalise block, their application to a data set, the parsing of the
// blocks, the merging of initialproc into proc, the command maps and the save flag registry.
//
//   proc {          one group: one stack
//     zerofill 2
//     ft
//   }
//   proc {          a second group, applied to every second row
//     ft
//   }
#ifndef QARVEL_PROCESSING_PROCESSSTACKS_H
#define QARVEL_PROCESSING_PROCESSSTACKS_H

#include <cstdint>
#include <iosfwd>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "sim/input/Directives.h"
#include "sim/processing/DataStore.h"
#include "sim/processing/ProcessCommand.h"

// The commands of one block instance; the commands are not owned (they live until exit).
class procstack_t {
 public:
  using container = std::list<ProcessCommand*>;

  void push_back(ProcessCommand* command) { commands_.push_back(command); }
  void push_front(ProcessCommand* command) { commands_.push_front(command); }
  bool empty() const { return commands_.empty(); }
  size_t size() const { return commands_.size(); }
  container::const_iterator begin() const { return commands_.begin(); }
  container::const_iterator end() const { return commands_.end(); }
  container& commands() { return commands_; }

  // OR of the commands' flags (0 when empty).
  int flags() const;
  // Runs the commands in order; Undefined "procstack_t::exec: no FID!" for an empty data set.
  void exec(DataStore& data) const;
  // Each command's print followed by separator.
  void print(std::ostream& ostr, const char* separator) const;

 private:
  container commands_;
};

// One stack per processing group.
using procstage_t = std::vector<procstack_t>;

// Applies a stage: one stack to the whole data set, several to the rows in turn (row r takes
// stack r modulo their number).
void apply_procstacks(const procstage_t& stage, DataStore& data);

// For every group: title, " " and the group number (several groups only), ":\n", the stack
// with "\n" after each command; a newline at the end.
void print_processing_stage(std::ostream& ostr, const procstage_t& stage, const char* title);

using process_factory_t = ProcessCommand* (*)();
using process_map_t = keyword_table<process_factory_t>;

// The command maps of initialproc/proc and of finalise; the command families add theirs.
process_map_t& get_proc_Factory();
process_map_t& get_finalise_Factory();

// Set while an initialproc block is parsed.
extern bool initialproc_parsing;
// The value-builder restrictions of numeric command arguments: 0x1000 outside initialproc,
// and 0x200 | 0x10 once indirect dimensions are declared (fixed at the first call).
int processing_parse_flags();
int processing_sum_flag();

// Parses one block instance into stack; true when a command was made.
bool parse_processing_block(procstack_t& stack, const char* name, const process_map_t& map,
                            bool initialproc);
// Parses every instance of block name, one stack each; returns their number. counter keeps
// the group count of the stages read before; a different one warns.
size_t parse_processing_stage(procstage_t& stage, size_t& counter, const char* name,
                              const process_map_t& map, bool initialproc);
// Moves initialproc group i to the front of proc group i, unless the group counts differ or
// an initialproc command depends on a sum; true when merged (initialproc is then empty).
bool merge_procstacks(procstage_t& initialproc, procstage_t& proc);

// Extra save flags: name -> bit, bit -> function. Bits start at 0x10000.
// Called with the save command, its output prefix and the row index (all ones for the whole
// data set).
class ProcessSave;
using save_function_t = void (*)(const ProcessSave& save, const char* prefix,
                                 unsigned long row);
std::map<std::string, std::uint64_t>& get_save_flags();
std::map<std::uint64_t, save_function_t>& get_save_functions();
// Failed "register_save_function: flags exhausted" once the 48 bits are given out.
std::uint64_t register_save_function(const char* name, save_function_t function);

// The option preventoverwrite (0 at start), read by the save command.
extern int preventoverwrite;
// Enters preventoverwrite into the option table.
void register_processing_commands();

#endif

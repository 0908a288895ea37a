// sim/processing/ProcessCommand.h: the base of every processing command, with its flags, its
// per-row and whole-matrix methods and the generic driver that applies it to a data set.
#ifndef QARVEL_PROCESSING_PROCESSCOMMAND_H
#define QARVEL_PROCESSING_PROCESSCOMMAND_H

#include <iosfwd>
#include <string>

#include "korvex/BaseList"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/Timers"
#include "korvex/complex"
#include "sim/input/Parser.h"
#include "sim/input/Setable.h"
#include "sim/processing/DataStore.h"

// Command flags.
enum : int {
  PROC_HAS1D = 1,         // per-row method working in place
  PROC_HAS2D = 2,         // whole-matrix method for matrix data sets
  PROC_CHANGES_SIZE = 4,  // the per-row method writes a new list (may change the length)
  PROC_VARIABLE = 8,      // parameters re-evaluated for every row
};

class ProcessCommand : public Setable {
 public:
  explicit ProcessCommand(int flags) : flags_(flags) {}

  // Not settable by default: InternalError "This function is not setable and so has no
  // printvariablename" / "This function is not setable".
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  using Setable::set;
  // The command in input syntax.
  virtual std::ostream& print(std::ostream& ostr) const = 0;

  // The generic driver: whole-matrix method for matrix data where there is one, else the
  // per-row methods over the rows of the row iterator.
  virtual void exec(DataStore& data);
  // Whole-matrix method; states one per dimension, the direct one last. The default reports
  // "Processing method did not supply a 2D method: " and the command, status 3.
  virtual void exec(korvex::Matrix<korvex::complex>& data, korvex::List<processing_state>& states);
  // Per-row method in place; default "... (static) 1D method: ", status 3.
  virtual void exec(korvex::BaseList<korvex::complex> row, processing_state& state);
  // Per-row method into dest (whose contents it replaces); default "... (dynamic) 1D method: ".
  virtual void exec(korvex::List<korvex::complex>& dest,
                    const korvex::BaseList<korvex::complex>& source, processing_state& state);

  // Where the command was read ("line 12 of run.in"); empty when not known.
  const std::string& position() const { return position_; }
  void set_position(const std::string& position) { position_ = position; }
  // Takes the position of the line being read; while the command runs (running_directive
  // on where()), the input errors it reports name that line.
  void record_position();
  const input_position& where() const { return where_; }

  int flags() const { return flags_; }
  bool isdynamic() const { return flags_ & PROC_CHANGES_SIZE; }
  bool isvariable() const { return flags_ & PROC_VARIABLE; }

  // CPU time of this command's executions.
  korvex::accumulating_timer<korvex::cpu_clock> timer;

 protected:
  int flags_;

  // An input error (status 3) at the command's position, for a fault found when it runs.
  [[noreturn]] void command_error(const std::string& message) const;
  // command_error when a result of rows x points exceeds the storage limit, before it is made.
  void check_result_size(double rows, double points) const;

 private:
  std::string position_;
  input_position where_;
  [[noreturn]] void missing_method(const char* text) const;
};

std::ostream& operator<<(std::ostream& ostr, const ProcessCommand& command);

// Records the current simulation parameters for the current row (the driver's); null does
// nothing.
extern void (*save_parameters)();

#endif

// sim/pulseq/MaskDirectives.h: the pulse-program directives that filter or scale the density
// matrix, whole or through a coherence mask of the matrix directive.
//
//   par { matrix set F totalcoherence {-1,1} }
//   pulseq {
//     filter F          elements of sigma outside coherence +-1 become 0
//     scale 0.5 F       elements of coherence +-1 halved
//     scale 2           sigma doubled
//   }
#ifndef QARVEL_PULSEQ_MASKDIRECTIVES_H
#define QARVEL_PULSEQ_MASKDIRECTIVES_H

#include <iosfwd>
#include <string>

#include "sim/pulseq/ActionCommand.h"

class filter_def;

class ActionFilter : public ActionCommand {
 public:
  ActionFilter(const char* name, filter_def& mask) : name_(name), mask_(mask) {}
  std::ostream& print(std::ostream& ostr) const override;
  // The mask's filter, built for the density matrix on first use.
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;

 private:
  std::string name_;
  filter_def& mask_;
};

class ActionScale : public ActionCommand {
 public:
  // mask null: the whole density matrix.
  ActionScale(double factor, const char* name, filter_def* mask)
      : factor_(factor), name_(name ? name : ""), mask_(mask) {}
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int) override { factor_ = value; }
  using ActionCommand::set;
  std::ostream& print(std::ostream& ostr) const override;
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;

 private:
  double factor_;
  std::string name_;
  filter_def* mask_;
};

// The factories.
ActionCommand* make_filter();
ActionCommand* make_scale();

#endif

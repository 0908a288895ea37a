// sim/pulseq/OutputDirectives.h: the pulse-program directives that write while the program
// runs: putmatrix (a named matrix, the density matrix as it stands among them) and echo.
//
//   putmatrix density -once     the density matrix at this point, in the first run only
//   echo at $t                  the text with its variables substituted anew at every run
#ifndef QARVEL_PULSEQ_OUTPUTDIRECTIVES_H
#define QARVEL_PULSEQ_OUTPUTDIRECTIVES_H

#include <iosfwd>
#include <string>

#include "sim/input/LogFiles.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/state/NamedMatrices.h"
#include "sim/state/PutMatrix.h"

class ActionPutMatrix : public ActionCommand {
 public:
  ActionPutMatrix(const std::string& name, const matrixspec& entry, int flags,
                  const statistics_selection& selection)
      : name_(name), entry_(entry), flags_(flags), selection_(selection) {}
  std::ostream& print(std::ostream& ostr) const override;
  // Writes the matrix (the density matrix is sigma at this point); with -once only the
  // first time, across runs and orientations.
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;

 private:
  std::string name_;
  matrixspec entry_;
  int flags_;
  statistics_selection selection_;
  bool written_ = false;
};

class ActionEcho : public ActionCommand, public BaseEcho {
 public:
  explicit ActionEcho(const char* text) : BaseEcho(text) {}
  // "echo ", the text and a newline.
  std::ostream& print(std::ostream& ostr) const override;
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;
};

// The factories.
ActionCommand* make_putmatrix();
ActionCommand* make_echo();

#endif

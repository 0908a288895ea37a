// pulseq_driver: the simulation program with two test directives in its pulseq table, for
// the tests of the pulse-program framework and the sequence fragments.
//
//   pulseq_driver <Qarvel arguments>
//
//   note <word>     prints "ran <word> at <t in us>" when it runs; leaves sigma alone
//   show <name>     brings fragment <name> up to date and prints it when it runs
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "sim/input/Directives.h"
#include "sim/input/Tokens.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/pulseq/SequenceTables.h"
#include "tests/sim/driver/program_testing.h"

namespace pulseq_driver {

class ActionNote : public ActionCommand {
 public:
  explicit ActionNote(const char* word) : word_(word) {}
  std::ostream& print(std::ostream& ostr) const override { return ostr << "note " << word_; }
  void exec(MasterObj&, korvex::BlockedOperator&, double& t) override {
    std::cout << "ran " << word_ << " at " << t * 1e6 << '\n';
  }

 private:
  std::string word_;
};

ActionCommand* make_note() { return new ActionNote(parse_string(0)); }

int run(int argc, char* argv[]) {
  std::vector<char*> args(argv, argv + argc);
  return program_testing::run_program(args, [] { get_pulseq_Factory()["note"] = make_note; });
}

}  // namespace pulseq_driver

int main(int argc, char* argv[]) { return pulseq_driver::run(argc, argv); }

// pulseq_driver: the simulation program with two test directives in its pulseq table, for
// the tests of the pulse-program framework and the sequence fragments.
//
//   pulseq_driver <Qarvel arguments>
//
//   note <word>     prints "ran <word> at <t in us>" when it runs; leaves sigma alone
//   show <name>     prints fragment <name> as it stands, and its synchronisation hint, when
//                   it runs
//   events <name>   prints each RF event of fragment <name> when it runs: "channel <c>
//                   start <us> end <us> vrf <Hz> phase <rad> offset <Hz>"
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "sim/input/Directives.h"
#include "sim/input/Tokens.h"
#include "korvex/NMR/RFEvent"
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

// Prints a fragment when it runs, whole or as its RF events.
class ActionShow : public ActionCommand {
 public:
  ActionShow(const char* name, bool events)
      : fragment_(find_named_entry(get_sequence_fragments(), name, "sequence")), events_(events) {}
  std::ostream& print(std::ostream& ostr) const override {
    return ostr << (events_ ? "events " : "show ") << fragment_->name();
  }
  void exec(MasterObj&, korvex::BlockedOperator&, double&) override {
    if (!events_) {
      fragment_->print(std::cout);
      std::cout << "Synchronisation hint: " << fragment_->synchint() << '\n';
      return;
    }
    const std::vector<korvex::Sequence>& sequences = fragment_->sequences();
    for (size_t c = 0; c < sequences.size(); ++c)
      for (const korvex::TimedEvent& placed : sequences[c].events()) {
        const auto* pulse = dynamic_cast<const korvex::RFPulseEvent*>(placed.event);
        std::printf("channel %zu start %.10g end %.10g vrf %.10g phase %.17g offset %.10g\n", c + 1,
                    placed.start * 1e6, placed.end * 1e6, pulse ? pulse->vrf() : 0.0,
                    pulse ? pulse->phase() : 0.0, placed.event->offset());
      }
    std::fflush(stdout);
  }

 private:
  CompSequenceBase* fragment_;
  bool events_;
};

ActionCommand* make_show() { return new ActionShow(parse_string(0), false); }
ActionCommand* make_events() { return new ActionShow(parse_string(0), true); }

int run(int argc, char* argv[]) {
  std::vector<char*> args(argv, argv + argc);
  return program_testing::run_program(args, [] {
    action_map_t& table = get_pulseq_Factory();
    table["note"] = make_note;
    table["show"] = make_show;
    table["events"] = make_events;
  });
}

}  // namespace pulseq_driver

int main(int argc, char* argv[]) { return pulseq_driver::run(argc, argv); }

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
//   signal          prints "signal <re> <im>" of tr(detect sigma) when it runs (17 digits)
//   products <list> prints "products <p> powers <q>": the matrix products and the direct
//                   powers of the power cache of list <list>'s current row so far
//
// and one in its par table:
//
//   listing <flags> <text>   makes the cycled sequence list of text (the rest of the line)
//                   with the flags and prints "no list", or the list as
//                   "list <n> rows <r> dimension <d> size <size of dimension d>: <rows>
//                   printed <print> phases <subsid>..." where n numbers the lists of the
//                   run in order of appearance, each row is "|" and its elements
//                   "<fragment>@<phase>", and the sub-identifiers are those of the phase
//                   variables
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "korvex/NMR/RFEvent"
#include "sim/input/Dimensions.h"
#include "sim/input/Directives.h"
#include "sim/input/DirtyLinks.h"
#include "sim/input/InputError.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/pulseq/CycledSequence.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/StartDetect.h"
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

class ActionSignal : public ActionCommand {
 public:
  std::ostream& print(std::ostream& ostr) const override { return ostr << "signal"; }
  void exec(MasterObj&, korvex::BlockedOperator& sigma, double&) override {
    const korvex::complex z = detected_signal(sigma);
    std::printf("signal %.17g %.17g\n", z.real(), z.imag());
    std::fflush(stdout);
  }
};

ActionCommand* make_signal() { return new ActionSignal; }

class ActionProducts : public ActionCommand {
 public:
  explicit ActionProducts(CycledSequence* list) : list_(list) {}
  std::ostream& print(std::ostream& ostr) const override { return ostr << "products " << *list_; }
  void exec(MasterObj&, korvex::BlockedOperator&, double&) override {
    const Usequentialcache& cache = list_->current_state().zero_offset.sequential;
    std::cout << "products " << cache.products() << " powers " << cache.direct_powers() << '\n';
  }

 private:
  CycledSequence* list_;
};

ActionCommand* make_products() { return new ActionProducts(find_named_entry(get_cycled_sequences(), parse_string(0), "sequence list")); }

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

// Takes the phase variables of a listing.
class ListingTarget : public Setable {
 public:
  void printvariablename(std::ostream& ostr, int subsid) const override { ostr << "listing_" << subsid; }
  void set(double, int) override {}
  using Setable::set;
};

void listing() {
  const int flags = parse_int(0);
  const char* rest = parser_restofline();
  const std::string text = rest ? rest : "";
  parser_setline(nullptr);
  dirty_links_mark links;
  CycledSequence* list = make_sequence_list(text.c_str(), flags);
  // The variable table keeps the target, so the targets live as long as the program.
  static std::vector<std::unique_ptr<ListingTarget>> targets;
  targets.push_back(std::make_unique<ListingTarget>());
  ListingTarget* target = targets.back().get();
  links.flush(target);
  if (!list) {
    std::cout << "no list\n";
    return;
  }
  const std::vector<CycledSequence*>& all = all_cycled_sequences();
  size_t number = 0;
  while (number < all.size() && all[number] != list) ++number;
  std::cout << "list " << number << " rows " << list->rows() << " dimension " << list->dimension()
            << " size "
            << dimensions().array_dims.entry(list->dimension() > 4 ? 0 : list->dimension()).n
            << ':';
  for (size_t i = 0; i < list->rows(); ++i) {
    std::cout << " |";
    const korvex::BaseList<PhasedSequence*> row = list->row(i);
    for (size_t k = 0; k < row.size(); ++k)
      std::cout << ' ' << row(k)->fragment()->name() << '@' << row(k)->phase();
  }
  std::cout << " printed " << *list << " phases";
  for (const auto& entry : variable_map())
    if (entry.first.first == target) std::cout << ' ' << entry.first.second;
  std::cout << '\n';
}

int run(int argc, char* argv[]) {
  std::vector<char*> args(argv, argv + argc);
  return program_testing::run_program(args, [] {
    action_map_t& table = get_pulseq_Factory();
    table["note"] = make_note;
    table["show"] = make_show;
    table["events"] = make_events;
    table["signal"] = make_signal;
    table["products"] = make_products;
    get_par_Factory()["listing"] = par_t(listing, true);
  });
}

}  // namespace pulseq_driver

int main(int argc, char* argv[]) {
  try {
    return pulseq_driver::run(argc, argv);
  } catch (const InputError& error) {
    return report_input_error(error);
  }
}

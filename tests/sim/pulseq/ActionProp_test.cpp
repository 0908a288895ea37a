// The directives prop and propfor: which fragments each runs and where the next one starts,
// shown by the evaluation trace and the note directive of pulseq_driver; their input errors
// and warnings; and an inverted step that fails halfway.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedOperator"
#include "sim/pulseq/ActionProp.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/CycledSequence.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/MainOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/SpinsysState.h"
#include "sim/state/StartDetect.h"
#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace ActionProp_test {

using testing::qarvel_result;

// Lines 1 to 6 hold the spin system and its extra lines (one line, blank for none); the
// fragments a, b (1 us pulses at phases 0 and 90), the list ab of both, c (a 1 us pulse and a
// 1 us delay) and z (an ideal pulse) fill the par block up to line 20, then the extra par
// lines; the pulse program starts on line 23 when there are none.
std::string input(const std::string& nuclei, const std::string& spinsys, const std::string& par,
                  const std::string& pulseq) {
  return "spinsys {\n  nuclei " + nuclei + "\n  channels 1H\n  shift 1 1234\n" + spinsys +
         "\n}\npar {\n  np 1\n  start_operator I1x\n  detect_operator I1+\n"
         "  pulse 1 50000 0\n  store a\n  pulse 1 50000 90\n  store b\n  store ab [a,b]\n"
         "  pulse 1 50000 0\n  delay 1\n  store c\n  pulseid 1 50000 0\n  store z\n" +
         par + "}\npulseq {\n" + pulseq + "  acq\n}\n";
}

qarvel_result run(const std::string& text, std::vector<std::string> flags = {}) {
  // flags is a copy, so the file name can be appended after the options without changing the list
  // of the test case.
  flags.push_back("run.in");
  return testing::run_qarvel({{{"run.in", text}}, flags, "", {}, "tests/pulseq_driver"});
}

// The lines of the trace that show what ran: evaluations, cache uses, notes, offsets.
std::string trace_of(const std::string& out) {
  // The lines are kept in the order they were printed, since the cases check the sequence of
  // evaluations and cache uses and not just their presence. All other output is dropped.
  std::string shown;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    for (const char* prefix : {"Evaluating propagator for ", "Using cached propagator for ", "ran ",
                               "Setting sequence offset to ", "Synchronisation time: "})
      if (line.rfind(prefix, 0) == 0) {
        // A prefix counts only at the start of a line, and the break keeps a line from being added
        // twice.
        shown += line + '\n';
        break;
      }
  return shown;
}

struct TraceCase {
  const char* what;
  const char* pulseq;
  // The whole filtered trace, not an extract: an extra evaluation where a cached propagator was
  // expected fails the case too.
  const char* trace;
};

// Number is the count of whole cycles in the request, and what is left over runs separately. With
// ab of 2 us, prop ab 5 gives 5 / 2 = 2 cycles, 0 to 4 us, then a from 4 to 5 us, so the next prop
// starts with b. With c of 2 us, propfor 3 gives one cycle and 1 us more, leaving an offset of 1
// us; propfor 1 then starts at that offset and brings it back to 0.
TEST(ActionProp, FragmentsRunAndWhereTheNextDirectiveStarts) {
  const TraceCase cases[] = {
      {"count 0 does nothing, and the next prop goes on with b", "  prop ab\n  prop ab 0\n  note x\n  prop ab\n",
       "Synchronisation time: 2 us   Number: 0\n"
       "Evaluating propagator for a from t=0 s to 1 us\n"
       "ran x at 1\n"
       "Synchronisation time: 2 us   Number: 0\n"
       "Evaluating propagator for b from t=1 us to 2 us\n"},
      {"count 0 with -reset starts the row again", "  prop ab\n  prop ab 0 -reset\n  note x\n  prop ab\n",
       "Synchronisation time: 2 us   Number: 0\n"
       "Evaluating propagator for a from t=0 s to 1 us\n"
       "ran x at 1\n"
       "Synchronisation time: 2 us   Number: 0\n"
       "Using cached propagator for a at t=1 us\n"},
      {"count 5 of two: two combined cycles and a, then b", "  prop ab 5\n  note x\n  prop ab\n",
       "Synchronisation time: 2 us   Number: 2\n"
       "Evaluating propagator for a from t=0 s to 1 us\n"
       "Evaluating propagator for b from t=1 us to 2 us\n"
       "Using cached propagator for a at t=4 us\n"
       "ran x at 5\n"
       "Synchronisation time: 2 us   Number: 0\n"
       "Using cached propagator for b at t=5 us\n"},
      {"propfor 0 is empty", "  propfor 0 c\n  note x\n", "ran x at 0\n"},
      {"propfor of whole cycles leaves no offset", "  propfor 4 c\n  note x\n  prop c\n  note y\n",
       "Synchronisation time: 2 us   Number: 2\n"
       "Evaluating propagator for c from t=0 s to 2 us\n"
       "ran x at 4\n"
       "Synchronisation time: 2 us   Number: 1\n"
       "ran y at 6\n"},
      {"propfor of 1.5 cycles stops halfway into c, and the next propfor goes on from there",
       "  propfor 3 c\n  note x\n  propfor 1 c\n  note y\n",
       "Synchronisation time: 2 us   Number: 1\n"
       "Evaluating propagator for c from t=0 s to 2 us\n"
       "Evaluating propagator for c from t=2 us to 3 us\n"
       "Setting sequence offset to 1 us\n"
       "ran x at 3\n"
       "Synchronisation time: 2 us   Number: 0\n"
       "Evaluating propagator for c from t=3 us to 4 us (offset into sequence 1 us)\n"
       "Setting sequence offset to 0 us\n"
       "ran y at 4\n"},
      {"free evolution", "  propfor 2.5\n  note x\n", "ran x at 2.5\n"},
  };
  for (const TraceCase& c : cases) {
    // Both flags are passed so that the driver prints the trace; the times after "ran" are in
    // microseconds from the start of the pulse program.
    const qarvel_result result = run(input("1H", "", "", c.pulseq), {"-debug", "-verbose:general"});
    EXPECT_EQ(result.status, 0) << c.what << '\n' << result.err;
    EXPECT_EQ(trace_of(result.out), c.trace) << c.what;
  }
}

// One input with the complete error output it must give. Cases that only warn end with status 0,
// input errors with status 3.
struct MessageCase {
  const char* what;
  const char* nuclei;
  const char* spinsys;
  const char* par;
  const char* pulseq;
  std::vector<std::string> flags;
  // A std::string and not a char pointer, because several cases join their text with the suffix
  // once.
  std::string err;
  int status;
};

// Ends the warnings that are printed for their first occurrence only. Cases that repeat a
// directive expect such a text a single time, with the line number of the first use.
const std::string once = " (future warnings of this type suppressed)\n";

TEST(ActionProp, InputErrorsAndWarnings) {
  const MessageCase cases[] = {
      {"negative duration", "1H", "", "", "  propfor -1\n", {}, "At line 23 of run.in: duration cannot be negative\n", 3},
      {"a bracketed cycle for propfor", "1H", "", "", "  propfor 2 [a,b]\n", {},
       "At line 23 of run.in: sequence list containing [] cycle cannot be used with propfor\n", 3},
      {"a continuous fragment for prop", "1H", "", "", "  prop a\n", {},
       "At line 23 of run.in: CW fragments cannot be sensibly used with prop, use propfor instead\n", 3},
      {"a count that is no integer", "1H", "", "", "  prop ab 2.5\n", {},
       "At line 23 of run.in: quantity (2.5) does not round to integer\n", 3},
      {"a negative count", "1H", "", "  variable n -2\n", "  prop ab $n\n", {},
       "At line 24 of run.in: $n evaluated to negative integer\n", 3},
      {"-inv on a heteronuclear system", "1H 13C", "", "", "  prop ab 2 -inv\n", {},
       "At line 23 of run.in: -inv cannot be used with heteronuclear spin system\n", 3},
      {"-inv warns once", "1H 1H", "", "", "  prop ab 2 -inv\n  prop ab 2 -inv\n", {},
       "At line 23 of run.in: Warning: -inv is not valid in many cases - consider using pulse180 or "
       "alternatives" + once,
       0},
      {"no sequence warns once, -reset without sequence every time", "1H", "", "",
       "  propfor 2 -reset\n  propfor 2 -reset\n", {},
       "At line 23 of run.in: Warning: prop used without sequence does not cache propagators - consider "
       "introducing named delay periods to indicate linked fragments that would benefit from caching" +
           once +
           "At line 23 of run.in: Warning: -reset is not applicable without sequence (ignored)\n"
           "At line 24 of run.in: Warning: -reset is not applicable without sequence (ignored)\n",
       0},
      {"no sequence under -nochecks", "1H", "", "", "  propfor 2\n", {"-nochecks"}, "", 0},
      {"cycles that do not follow the rows per increment", "1H", "", "  n1 4 2\n  sw1 1000\n",
       "  prop [a,b,a]\n  prop [a,b]\n  prop [a,b,b]\n  acq\n", {},
       "At line 25 of run.in: Warning: propagator cycling doesn't match ni step\n"
       "At line 27 of run.in: Warning: propagator cycling doesn't match ni step\n",
       0},
      {"smartprop without combinepropagators warns once", "1H", "", "", "  prop ab 4\n  prop ab 4\n",
       {"-disable:combinepropagators"},
       "Warning: smart prop caching can't be used if combinepropagators optimisation is disabled" + once, 0},
      {"prop after a propfor that stopped inside the fragment", "1H", "", "", "  propfor 3 c\n  prop c\n", {},
       "At line 24 of run.in: Can't use prop with partially used sequence (c) i.e. don't mix prop and propfor using "
       "same sequence.\n",
       3},
      {"propfor of a fragment without duration", "1H", "", "", "  propfor 1 z\n", {},
       "At line 23 of run.in: trying to use propfor with sequence (z) with zero duration!\n", 3},
  };
  for (const MessageCase& c : cases) {
    const qarvel_result result = run(input(c.nuclei, c.spinsys, c.par, c.pulseq), c.flags);
    EXPECT_EQ(result.status, c.status) << c.what << '\n' << result.err;
    EXPECT_EQ(result.err, c.err) << c.what;
  }
  // Under spinning, among the warnings of the spinning set-up: cycles of 2 us are no whole
  // rotor periods.
  const qarvel_result spinning =
      run(input("1H 1H", "  dipole 1 2 -8000 0 0 0", "  spin_rate 10000\n", "  prop ab 4\n  prop ab 4\n"));
  // A spin rate of 10000 Hz makes the rotor period 100 us, far longer than the 2 us of ab.
  EXPECT_EQ(spinning.status, 0) << spinning.err;
  const std::string warning =
      "Warning: disabling propagator combination as duration is not multiple of rotation period. Sequence: ab" + once;
  // Searched for and not compared whole, as the spinning set-up adds warnings of its own.
  const size_t place = spinning.err.find(warning);
  EXPECT_NE(place, std::string::npos) << spinning.err;
  // The search restarts one character after the first match, so a second copy from the second prop
  // ab 4 would be found. If the first search failed, place + 1 wraps to 0 and this check passes,
  // leaving only the failure above.
  EXPECT_EQ(spinning.err.find(warning, place + 1), std::string::npos) << spinning.err;
}

TEST(ActionProp, PrintedFormsAndVariableNames) {
  const auto inspected = pulseq_testing::run_inspecting(input("1H 1H", "", "", ""), [](MasterObj&) {
    CycledSequence* ab = get_cycled_sequences().at("ab");
    // For prop the count comes before the flags; for propfor the flags come before the duration in
    // microseconds. A null sequence stands for free evolution.
    ActionProp prop(ab, 4, ActionProp::PROP_RESET | ActionProp::PROP_PUTMATRIX), single(ab, 1, 0);
    ActionProp propfor(make_sequence_list("c", 0), ActionProp::PROP_INV, 2.5), free(nullptr, 0u, 10.0);
    // The options print in a fixed order, -putmatrix before -reset, however they were combined,
    // and a count of 1 is left out.
    std::cout << prop << '\n' << single << '\n' << propfor << '\n' << free << '\n';
    // The number selects the quantity to name: 15 is the repeat count of a prop or the duration of
    // a propfor, and 101 the phase of element 2 of the list.
    prop.printvariablename(std::cout, 15);
    std::cout << ' ';
    prop.printvariablename(std::cout, 101);
    std::cout << ' ';
    propfor.printvariablename(std::cout, 15);
    std::cout << ' ';
    free.printvariablename(std::cout, 15);
    // The expected 2 for the prop is one pass through ab, not the 4 us that four 1 us fragments
    // take; the propfor gives its own 2.5 us.
    std::cout << '\n' << prop.duration() * 1e6 << ' ' << propfor.duration() * 1e6 << '\n';
    try {
      // Without a sequence there is no element whose phase could be set, so this must throw.
      free.set(30.0, 100);
    } catch (const InternalError& exc) {
      std::cout << exc;
    }
    try {
      prop.set_ntimes(-1);
    } catch (const InvalidParameter& exc) {
      std::cout << exc;
    }
    // Element 2 in the variable name is index 1 in the row. The new phase is read back through ab,
    // which shows that set changes the shared sequence and not a copy held by prop.
    prop.set(90.0, 101);
    std::cout << *ab->row(0)(1) << '\n';
    // This has to stay the last call: the invalid number ends the program with status 3, after the
    // first part of the name has already been written.
    prop.printvariablename(std::cout, 99);
  });
  EXPECT_EQ(inspected.status, 3);
  EXPECT_EQ(inspected.out,
            "prop ab 4 -putmatrix -reset\nprop ab\npropfor 2.5 c -inv\npropfor 10\n"
            "prop_ab_repeat_count prop_ab_element_2_phase propfor_c_duration propfor_duration\n"
            "2 2.5\n"
            "Internal error: ActionProp::set\nInvalid parameter: ActionProp::set_ntimes\n"
            "90+b\nprop_ab_element_");
  EXPECT_EQ(inspected.err, "Bad subsid_to_index parameter: 99\n");
}

// The evaluation inside an inverted step fails (fragment c is out of date): the store and
// the option cache are as they were, and so is the Hamiltonian.
TEST(ActionProp, AnInvertedStepThatFailsRestoresTheStoreAndTheCacheOption) {
  const auto inspected = pulseq_testing::run_inspecting(input("1H 1H", "", "", ""), [](MasterObj& master) {
    // The Hamiltonian and the start operator have to be brought up to date in this order of calls
    // before the propagator and start_op are used below.
    master.update();
    master.recreate_Hs();
    update_start_detect(master);
    // The store is compared through its printed form, taken before the failing step and again
    // after it.
    std::ostringstream before;
    spinsys().store->print(before);
    BlockedMatrix<complex> U0, U1;
    // Reference propagator over 100 us, computed while the Hamiltonian is still untouched.
    master.propagator(U0, 0.0, 1e-4);
    ActionProp inverted(make_sequence_list("c", 0), ActionProp::PROP_INV, 3.0);
    // Marked only after the action has been built, so the failure comes from the evaluation inside
    // exec and not from the construction.
    get_sequence_fragments().at("c")->flagdirty(DIRTY_RF);
    BlockedOperator sigma = start_op;
    double t = 0.0;
    try {
      inverted.exec(master, sigma, t);
      // Printed only if exec returns normally, which makes the comparison of the output fail.
      std::cout << "no exception\n";
    } catch (const InternalError& exc) {
      std::cout << exc;
    }
    std::ostringstream after;
    spinsys().store->print(after);
    // The same interval as for U0, so that any difference comes from the Hamiltonian left behind
    // by the failed step.
    master.propagator(U1, 0.0, 1e-4);
    double difference = 0.0;
    // Summed over all elements without a tolerance: the expected output is a plain 0, so even a
    // rounding-sized sum would show.
    for (size_t k = 0; k < U0.row().size(); ++k) difference += norm(U0.row()(k) - U1.row()(k));
    std::cout << "store " << (before.str() == after.str() ? "restored" : "changed") << ", cache option "
              << option_cache << ", propagator difference " << difference << '\n';
  });
  EXPECT_EQ(inspected.status, 0) << inspected.err;
  EXPECT_EQ(inspected.out,
            "Internal error: CompSequenceBase::evaluate called before sequence rebuilt\n"
            "store restored, cache option 1, propagator difference 0\n");
}

}  // namespace ActionProp_test
}  // namespace korvex

// Operator specifications: the grammar's accepted forms and its refusals with their exact
// messages, coefficients and their variables, calculation rows, the registry, nucleus names,
// RF channels, and random token strings that may only give input errors.
#include "sim/state/OperatorSpecs.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/driver/SpinsysBlock.h"
#include "sim/input/Dimensions.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/ValueServices.h"
#include "sim/input/Variable.h"
#include "sim/state/SpinsysState.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace operator_specs_test {

using spinsys_testing::isolated;
using spinsys_testing::parse_spinsys;

// This is the storage behind $v. The variable is given its address, so a write here followed by
// update_expression_links() changes the coefficients that were written with $v.
double varying = 2.0;

// In the child: a spin system 1H 1H 13C with channels 1H and 13C, and a varying system
// variable $v.
void standard_system(const char* lines = "nuclei 1H 1H 13C\nchannels 1H 13C\n") {
  // The object is allocated once and never deleted, so no destructor runs at exit while the
  // variable registry may still refer to it.
  static auto& variable = *new SystemVariable<double*>("v", &varying, SYSVAR_UPDATE);
  register_system_variable(variable);
  handler_table& table = initialise_spinsys_Factory();
  // The handler must be in the table before parse_block reads the lines, since the block is parsed
  // with the table as it stands then.
  table["channels"] = par_t(parse_channels, false);
  spinsys_testing::open_spinsys(lines);
  parse_block("spinsys", table);
}

// Each entry and its coefficients: "<spec> [c1 c2 ...]", entries separated by " | ".
void write_list(const setableoperator_spec& list) {
  // Complex coefficients print as (re,im), so the text "{I1x,I2x}" gives "I1x (1H) [(1,0)] | I2x
  // (1H) [(1,0)]". The newline after the last entry is part of what the tests compare.
  for (size_t e = 0; e < list.size(); ++e) {
    if (e) std::cout << " | ";
    std::cout << list(e) << " [";
    for (size_t t = 0; t < list(e).size(); ++t) std::cout << (t ? " " : "") << list(e).coefficients()(t);
    std::cout << ']';
  }
  std::cout << '\n';
}

// The line of the reader after the block: the closing brace.
int spinsys_line_count(const char* lines) {
  // The start value 2 covers the line that opens the block and the closing brace, and each newline
  // in the text adds one. The default text has two newlines and gives 4, which is the line named
  // in the messages of ProductOperators.
  int count = 2;
  for (const char* p = lines; *p; ++p) count += *p == '\n';
  return count;
}

// Sets up the system, parses and prints inside one isolated run. A run that fails comes back as
// "status N: ..." with its error text, so a comparison with an expected list fails and shows the
// reason.
std::string parsed(const char* text, const char* lines = "nuclei 1H 1H 13C\nchannels 1H 13C\n") {
  const auto result = isolated([&] {
    standard_system(lines);
    write_list(*parse_operator_list(text, 0));
  });
  if (result.status != 0) return "status " + std::to_string(result.status) + ": " + result.err;
  return result.out;
}

// Each case compares the printed form, which is normalised. A coefficient of 1 is left out, p and
// m become + and -, C1 and C2 print as the nuclei of channels 1 and 2, and the bracket names the
// common nucleus or "mixed".
TEST(OperatorSpecs, AcceptedForms) {
  struct Case {
    const char* text;
    const char* result;
  };
  // A minus sign between terms needs a written coefficient, as in "I1x-1*I2x". In "I1:1,2" the
  // comma separates the two levels of a transition, whereas inside braces it separates list
  // entries.
  const Case cases[] = {
      {"I1x+I2x", "I1x  + I2x (1H) [(1,0) (1,0)]\n"},
      {"I1x + I2x", "I1x  + I2x (1H) [(1,0) (1,0)]\n"},
      {"{I1x,I2x}", "I1x (1H) [(1,0)] | I2x (1H) [(1,0)]\n"},
      {"{ I1x , I2x }", "I1x (1H) [(1,0)] | I2x (1H) [(1,0)]\n"},
      {"I1x-1*I2x", "I1x -1 I2x (1H) [(1,0) (-1,0)]\n"},
      {"I1x-i*I2y", "I1x -1i I2y (1H) [(1,0) (0,-1)]\n"},
      {"-i*I1y", "-1i I1y (1H) [(0,-1)]\n"},
      {"2*i*I1x", "+2i I1x (1H) [(0,2)]\n"},
      {"(2+3)*I1x", "+5 I1x (1H) [(5,0)]\n"},
      {"-0.5*I1x", "-0.5 I1x (1H) [(-0.5,0)]\n"},
      {"$v*I1x", "+2 I1x (1H) [(2,0)]\n"},
      {"I1x*I2z", "I1x I2z (1H) [(1,0)]\n"},
      {"I1x * I2z * I3+", "I1x I2z I3+ (mixed) [(1,0)]\n"},
      {"I2+ + I2p + I3- + I3m + I1c + I1z",
       "I2+  + I2+  + I3-  + I3-  + I1c  + I1z (mixed) [(1,0) (1,0) (1,0) (1,0) (1,0) (1,0)]\n"},
      {"13C:x + 1H:+", "13C:x  + 1H:+ (mixed) [(1,0) (1,0)]\n"},
      {"C1- + C2y", "1H:-  + 13C:y (mixed) [(1,0) (1,0)]\n"},
      {"I1:1,2", "I1:1,2 (1H) [(1,0)]\n"},
      {"C2:2,1", "13C:2,1 (13C) [(1,0)]\n"},
      {"13C:1,2", "13C:1,2 (13C) [(1,0)]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.result) << c.text;
  // Nucleus-wide forms of a homonuclear system; In and F are the same operator.
  EXPECT_EQ(parsed("F1,3 + I1:3,2 + Inx + Fx", "nuclei 2H 2H\n"),
            "2H:1,3  + I1:3,2  + 2H:x  + 2H:x (2H) [(1,0) (1,0) (1,0) (1,0)]\n");
}

// Three outcomes are told apart by exit status: 0 would mean that the text was accepted, 3 is an
// input error, and 4 is a library exception caught in the lambda below.
TEST(OperatorSpecs, Refusals) {
  struct Case {
    const char* text;
    const char* message;
    // Entries with only two initialisers use this system. A case gives its own lines when the
    // refusal depends on the spins, as "Fx*I1z" does: it needs a homonuclear system to get past
    // the heteronuclear refusal.
    const char* lines = "nuclei 1H 1H 13C\nchannels 1H 13C\n";
  };
  // The text after "failed at" is what was left when parsing stopped. "I1x-I2x" leaves "-I2x"
  // because I1x was already taken, while the unclosed "{I1x,I2x" is reported whole because nothing
  // of it was accepted.
  const Case cases[] = {
      {"I1x-I2x", "parsing of product operator list specification (\"I1x-I2x\") failed at: \"-I2x\""},
      {"i*2*I1x", "parsing of product operator list specification (\"i*2*I1x\") failed at: \"i*2*I1x\""},
      {"I11,2", "parsing of product operator list specification (\"I11,2\") failed at: \"I11,2\""},
      {"2+3*I1x", "parsing of product operator list specification (\"2+3*I1x\") failed at: \"2+3*I1x\""},
      {"Ix", "parsing of product operator list specification (\"Ix\") failed at: \"Ix\""},
      {"I1 x", "parsing of product operator list specification (\"I1 x\") failed at: \"I1 x\""},
      {"I1 1,2", "parsing of product operator list specification (\"I1 1,2\") failed at: \"I1 1,2\""},
      {"{I1x,I2x", "parsing of product operator list specification (\"{I1x,I2x\") failed at: \"{I1x,I2x\""},
      {"{}", "parsing of product operator list specification (\"{}\") failed at: \"{}\""},
      {"", "parsing of product operator list specification (\"\") failed at: \"\""},
      {"I1x I2x", "parsing of product operator list specification (\"I1x I2x\") failed at: \"I2x\""},
      {":x", "parsing of product operator list specification (\":x\") failed at: \":x\""},
      {"I4x", "spin index out of range"},
      {"I0x", "spin index out of range"},
      {"C3x", "channel index out of range"},
      {"C0x", "channel index out of range"},
      {"C1x", "channel index out of range", "nuclei 1H\n"},
      {"Fx", "Can't use F<op>/In<op> with heteronuclear spin system"},
      {"Inz", "Can't use F<op>/In<op> with heteronuclear spin system"},
      {"I1:0,1", "invalid single transition operator specification"},
      {"I1:1,3", "single transition operator specification invalid for this nucleus"},
      {"13X:x", "Nucleus name not recognised: 13X (should be 13C, 2H etc.)"},
      {"I1x", "No spin system defined: missing spinsys block?", ""},
      {"I1:33,1", "Invalid parameter: operator_spec: invalid single transition specifier",
       "usernucleus Big 20 1e8 -gamma\nnuclei Big\n"},
      {"Fx*I1z",
       "Invalid parameter: productoperator_spec: can't use sum (F) operators in non-trivial product operators",
       "nuclei 1H 1H\n"},
  };
  for (const Case& c : cases) {
    const auto result = isolated([&] {
      standard_system(c.lines);
      // An input error ends the run by itself with status 3. Library exceptions are printed and
      // turned into status 4 here, so that the two kinds cannot be confused.
      try {
        parse_operator_list(c.text, 0);
      } catch (const korvex::MatrixException& exc) {
        std::cerr << exc;
        std::exit(4);
      }
    });
    // rfind with position 0 is a "starts with" test. Messages that begin with "Invalid parameter"
    // are expected from the library, with status 4.
    const bool library = std::string(c.message).rfind("Invalid parameter", 0) == 0;
    EXPECT_EQ(result.status, library ? 4 : 3) << c.text;
    const std::string prefix = library ? "" : "At line " + std::to_string(spinsys_line_count(c.lines)) +
                                                   " of spinsys.in: ";
    EXPECT_EQ(result.err, prefix + c.message + "\n") << c.text;
  }
}

// Covers a single product operator specification: its printed form, its place in the registry for
// as long as its owner lives, and the refusal message, which unlike the one for lists does not
// repeat the whole text.
TEST(OperatorSpecs, ProductOperators) {
  const auto result = isolated([] {
    standard_system();
    {
      // The inner scope matters: the holder is destroyed at its end, and the registry count must
      // then fall from 1 to 0.
      registered_operator_spec spec = parse_product_operator("2*I1x*I2z - i*13C:+", 0);
      std::cout << *spec << ' ' << pending_operator_specs().size() << ' ' << (pending_operator_specs()[0] == spec.get())
                << '\n';
    }
    std::cout << pending_operator_specs().size() << '\n';
    // This refusal ends the run with status 3, so it has to come last. The output printed before
    // it is still checked below.
    parse_product_operator("I1x-I2x", 0);
  });
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "+2 I1x I2z -1i 13C:+ (mixed) 1 1\n0\n");
  EXPECT_EQ(result.err, "At line 4 of spinsys.in: parsing of product operator specification failed at: \"-I2x\"\n");
  // Coefficients of a product may not depend on arrayed values.
  const auto arrayed = isolated([] {
    standard_system();
    parse_product_operator("{1,2}*I1x", 0);
  });
  EXPECT_EQ(arrayed.status, 3);
  // Only the fragment "failed at" is required here, so the test does not fix where parsing stops
  // in an arrayed coefficient.
  EXPECT_NE(arrayed.err.find("failed at"), std::string::npos) << arrayed.err;
}

// Follows the choice of the current entry by calculation row and the registry's pointers to
// entries, through the creation and deletion of two lists.
TEST(OperatorSpecs, RowsAndRegistry) {
  const auto result = isolated([] {
    standard_system();
    setableoperator_spec* three = parse_operator_list("{I1x, I2x, I1z}", 0);
    const auto& dims = declared_dimensions().arrays;
    // A list of three entries declares an array of length 3 and is not constant. Each entry is
    // registered separately and by address, so pending entry 1 is the list's own entry 1.
    std::cout << (dims.count(0) ? dims.at(0).back() : 0) << ' ' << three->isconstant() << ' '
              << pending_operator_specs().size() << ' ' << (pending_operator_specs()[1] == &(*three)(1)) << '\n';
    // Rows past the end wrap round and a negative row selects the first entry: -1, 0, 1, 2, 3, 4
    // give 0, 0, 1, 2, 0, 1.
    for (const int row : {-1, 0, 1, 2, 3, 4}) {
      dimensions().row_index = row;
      // The pointer difference gives the index of the current entry, which relies on the entries
      // lying next to each other in memory.
      std::cout << &three->current() - &(*three)(0) << ' ';
    }
    std::cout << '\n';
    // Two terms joined by + make one entry, so this list is constant and returns entry 0 even for
    // row 5. The registry grows from 3 to 4.
    setableoperator_spec* one = parse_operator_list("I1x + I2x", 0);
    dimensions().row_index = 5;
    std::cout << one->isconstant() << ' ' << (&one->current() == &(*one)(0)) << ' ' << pending_operator_specs().size()
              << '\n';
    // Deleting a list must remove its own three entries and leave the other list's entry, which
    // moves to index 0.
    delete three;
    std::cout << pending_operator_specs().size() << ' ' << (pending_operator_specs()[0] == &(*one)(0)) << '\n';
    delete one;
    std::cout << pending_operator_specs().size() << '\n';
  });
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "3 0 3 1\n0 0 1 2 0 1 \n1 1 4\n1 1\n0\n");
}

// Checks which coefficients get slots, which of them are entered as variables, how they are named,
// and how set() and a changed system variable reach them.
TEST(OperatorSpecs, CoefficientVariables) {
  const auto result = isolated([] {
    standard_system();
    // Only the written coefficient gets a slot, so there is one slot for two terms. The $v also
    // makes this single entry non-constant, unlike "I1x + I2x" in RowsAndRegistry.
    setableoperator_spec* first = parse_operator_list("$v*I1x + I2x", 0);
    const auto& slots = operator_coefficient_slots();
    std::cout << slots.size() << ' ' << first->isconstant() << ' ' << variable_map().count({first, 1}) << ' ';
    first->printvariablename(std::cout, 1);
    // Writes the coefficient directly and leaves $v alone, so the first term becomes (0.5,0) while
    // the second stays (1,0).
    first->set(0.5, 1);
    std::cout << ' ' << (*first)(0).coefficients()(0) << ' ' << (*first)(0).coefficients()(1) << '\n';

    // The three written coefficients take slots 1 to 3, all in entry 1. The fixed -0.5 has a slot
    // but no entry in the variable map, hence the expected "011".
    setableoperator_spec* listed = parse_operator_list("{I1x, -0.5*I2x + $v*i*I1y + $v*-i*I2y}", 0);
    std::cout << slots.size() << ' ' << slots[1].entry << ',' << slots[1].term << ' ' << slots[2].entry << ','
              << slots[2].term << ' ' << slots[3].entry << ',' << slots[3].term << ' '
              << variable_map().count({listed, 2}) << variable_map().count({listed, 3}) << variable_map().count({listed, 4})
              << ' ';
    // The numbers asked for are the slot indices plus one. Names count entries and terms from 1,
    // so entry 1, term 0 prints as "i2_t1"; the single-entry list above printed just "t1".
    for (const int subsid : {2, 3, 4}) {
      listed->printvariablename(std::cout, subsid);
      std::cout << ' ';
    }
    // Held as a reference, so the values printed after the update are the list's current ones.
    const auto& c = (*listed)(1).coefficients();
    std::cout << c(0) << ' ' << c(1) << ' ' << c(2) << '\n';
    // The variable's new value keeps the written phase of its term.
    varying = 3.0;
    // Evaluates $v again at 3. This replaces the 0.5 set by hand, and the terms with i and -i go
    // from (0,2) and (0,-2) to (0,3) and (0,-3).
    update_expression_links();
    std::cout << (*first)(0).coefficients()(0) << ' ' << c(1) << ' ' << c(2) << '\n';
  });
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "1 0 1 t1 (0.5,0) (1,0)\n"
            "4 1,0 1,1 1,2 011 i2_t1 i2_t2 i2_t3 (-0.5,0) (0,2) (0,-2)\n"
            "(3,0) (0,3) (0,-3)\n");
}

TEST(OperatorSpecs, DirectiveLine) {
  const auto result = isolated([] {
    handler_table& table = initialise_spinsys_Factory();
    // Static, so that the handler lambda can assign to it without a capture and the result is
    // still reachable after parse_block returns.
    static setableoperator_spec* detect = nullptr;
    table["detect"] = par_t([] { detect = parse_operator_list_line(0); }, false);
    // The extra blanks before the list and at the end of the line must not become part of the
    // specification or cause a refusal.
    spinsys_testing::open_spinsys("nuclei 1H 1H\ndetect   {I1x, I2x} \n");
    parse_block("spinsys", table);
    write_list(*detect);
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "I1x (1H) [(1,0)] | I2x (1H) [(1,0)]\n");
}

// These calls run outside any input block, which is why the expected messages have no "At line"
// prefix.
TEST(OperatorSpecs, NucleusNames) {
  const auto known = isolated([] { std::cout << (parse_nucleus("13C") == korvex::labeltonuc("13C")) << '\n'; });
  EXPECT_EQ(known.out, "1\n");
  const auto empty = isolated([] { parse_nucleus(""); });
  EXPECT_EQ(empty.status, 3);
  EXPECT_EQ(empty.err, "Missing nucleus name\n");
  struct Case {
    const char* name;
    const char* message;
  };
  // The hint with the swapped order appears only when the swapped name is itself a nucleus: C13
  // suggests 13C, but C12 gets the general advice. Case matters too, so 13c is refused.
  const Case cases[] = {
      {"C13", "Nucleus name not recognised: C13 (the mass number comes first: 13C)\n"},
      {"Na23", "Nucleus name not recognised: Na23 (the mass number comes first: 23Na)\n"},
      {"C12", "Nucleus name not recognised: C12 (should be 13C, 2H etc.)\n"},  // 12C is no nucleus
      {"13c", "Nucleus name not recognised: 13c (should be 13C, 2H etc.)\n"},
      {"C", "Nucleus name not recognised: C (should be 13C, 2H etc.)\n"},
  };
  for (const Case& c : cases) {
    const auto unknown = isolated([&] { parse_nucleus(c.name); });
    EXPECT_EQ(unknown.status, 3) << c.name;
    EXPECT_EQ(unknown.err, c.message);
  }
}

// A channels line must follow the nuclei, name nuclei that are present, use each once, and appear
// only once in the block. Nuclei without a channel end up in blocked_nuclei.
TEST(OperatorSpecs, Channels) {
  struct Case {
    const char* lines;
    int status;
    const char* err;
    const char* out;
  };
  const Case cases[] = {
      {"nuclei 1H 1H\nchannels 1H 1H\n", 3,
       "At line 3 of spinsys.in: RF channel 1H not present in spin system (or used twice)\n", ""},
      {"nuclei 1H 1H\nchannels 13C\n", 3,
       "At line 3 of spinsys.in: RF channel 13C not present in spin system (or used twice)\n", ""},
      {"channels 1H\nnuclei 1H\n", 3, "At line 2 of spinsys.in: channels called before spin system\n", ""},
      {"nuclei 1H 1H\nchannels 1H0\n", 3,
       "At line 3 of spinsys.in: Nucleus name not recognised: 1H0 (should be 13C, 2H etc.)\n", ""},
      {"nuclei 1H 13C 1H\nchannels 1H 13C\n", 0, "", "1H 13C | \n"},
      {"nuclei 1H 13C 15N\nchannels 13C\n", 0, "", "13C | 15N 1H \n"},
      {"nuclei 1H 13C\nchannels 13C\nchannels 1H\n", 3, "At line 4 of spinsys.in: Can't reuse this directive\n", ""},
  };
  for (const Case& c : cases) {
    const auto result = isolated([&] {
      standard_system(c.lines);
      // Channels print in the order of the directive and blocked nuclei after the bar. With 1H,
      // 13C and 15N and a channel on 13C only, the blocked list is "15N 1H", which is not the
      // order of the spins.
      for (const size_t code : rf_channel_nuclei()) std::cout << korvex::nucleus_label(code) << ' ';
      std::cout << '|';
      const korvex::List<size_t>& blocked = spinsys().blocked_nuclei;
      for (size_t k = 0; k < blocked.size(); ++k) std::cout << ' ' << korvex::nucleus_label(blocked(k));
      std::cout << " \n";
    });
    EXPECT_EQ(result.status, c.status) << c.lines;
    EXPECT_EQ(result.err, c.err) << c.lines;
    // A refused block ends the run inside standard_system, before anything is printed, so its
    // output is not compared.
    if (c.status == 0) {
      EXPECT_EQ(result.out, c.out) << c.lines;
    }
  }
}

// Random strings of the grammar's tokens give a specification or an input error, never a
// crash, a hang or another status.
TEST(OperatorSpecs, RandomTokenStrings) {
  // The operators + and * are listed twice to be drawn more often. Some tokens are well formed but
  // refused for this system, such as I4m with three spins and Fx with two kinds of nuclei.
  const std::vector<std::string> tokens{"I1x", "I2y", "I3z", "C1+", "13C:-", "I1:1,2", "+",  "+",  "-", "*",
                                        "*",   "2",   "i",   "(",   ")",     "{",      "}",  ",",  ":", "$v",
                                        "I",   "1",   "x",   "p",   "F",     "n",      "C",  "1H", " ", "0",
                                        "99",  "2.5", "[",   "]",   "'",     "\t",     "#",  "Fx", "I4m"};
  // The fixed seed makes the generator give the same sequence on every run, so a failing string
  // can be produced again.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<size_t> pick(0, tokens.size() - 1);
  std::uniform_int_distribution<int> length(1, 8);
  int parsed_count = 0;
  for (int k = 0; k < 120; ++k) {
    std::string text;
    for (int n = length(random); n-- > 0;) text += tokens[pick(random)];
    // Odd k goes to the product parser and even k to the list parser, 60 strings each.
    const bool product = k % 2 == 1;
    const auto result = isolated([&] {
      standard_system();
      // Here library exceptions also exit with 3, because both kinds of refusal are acceptable for
      // random text; Refusals keeps them apart.
      try {
        if (product)
          parse_product_operator(text.c_str(), 0);
        else
          parse_operator_list(text.c_str(), 0);
      } catch (const korvex::MatrixException& exc) {
        std::cerr << exc;
        std::exit(3);
      }
    });
    // A signal would mean a crash. It is checked separately from the status and reported with the
    // string that caused it.
    EXPECT_EQ(result.signal, 0) << text;
    EXPECT_TRUE(result.status == 0 || result.status == 3) << text << ": " << result.status << ' ' << result.err;
    if (result.status == 0) ++parsed_count;
  }
  // Guards against a run in which every string is refused, since the loop alone would pass without
  // any text being accepted.
  EXPECT_GT(parsed_count, 0);
}

}  // namespace operator_specs_test

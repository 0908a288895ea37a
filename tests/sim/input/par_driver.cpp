// par_driver: reads the par block of an input file with the input language's own par
// directives (echo, precision, np, sw) and variables, then prints what it holds, for the
// case folders.
//
//   par_driver [-silent] <file> [arguments]
//
// Test par directives, registered through a par hook:
//   show <value>       the value list (lists allowed), with the stream precision
//   settings           stream precision, matrix precision and complex view
//   uservar <name>     the user variable as listed
//   sysvar <name>      the system variable as printed
// The block is required; after it an optional pulseq block is requested as the simulation
// program does, which reports a par block that was never found. After the block: np,
// sw and whether the data set is irregular; the user variables, varying ones evaluated as
// on the first row; the unused-variable report; the end-of-run hooks.
#include <cstring>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/ostream_controller"
#include "sim/input/DirtyLinks.h"
#include "sim/input/InputError.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Tokens.h"
#include "sim/input/UserVariables.h"
#include "sim/input/Values.h"

namespace par_driver {

// Takes the links of varying show values, which are printed once only.
class Sink : public Setable {
 public:
  void printvariablename(std::ostream& ostr, int) const override { ostr << "show"; }
  void set(double, int) override {}
  void set(const korvex::BaseList<double>&, int) override {}
};

void show_directive() {
  static Sink sink;
  korvex::List<double> values;
  dirty_links_mark mark;
  parse_value_list(values, parse_token(0), PARSE_LIST);
  mark.flush(&sink);
  print_value_list(std::cout, values, '[');
  std::cout << '\n';
}

void settings_directive() {
  const korvex::ostream_controller& settings = korvex::get_ostream_controller(std::cout);
  std::cout << "precision " << std::cout.precision() << '/' << std::cerr.precision() << ", matrix "
            << settings.matrixprecision << ", complex view " << settings.complexview << '\n';
}

void uservar_directive() { std::cout << *find_user_variable(parse_string(0), false) << '\n'; }

void sysvar_directive() {
  const char* name = parse_string(0);
  SystemVariableBase* variable = find_system_variable(name);
  if (!variable) input_error(std::string("no system variable ") + name);
  std::cout << *variable << '\n';
}

void register_test_directives() {
  handler_table& table = get_par_Factory();
  table["show"] = par_t(show_directive, true);
  table["settings"] = par_t(settings_directive, true);
  table["uservar"] = par_t(uservar_directive, true);
  table["sysvar"] = par_t(sysvar_directive, true);
}

void end_of_run() { std::cout << "end of run\n"; }

}  // namespace par_driver

int main(int argc, char* argv[]) {
  using namespace par_driver;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "-silent") == 0) {
    echo_silent = true;
    ++first;
  }
  if (argc <= first) {
    std::cerr << "Syntax: par_driver [-silent] <input file> [arguments]\n";
    return 1;
  }
  try {
    parser_declareblock("par");
    parser_init(argv[first], argc - first - 1, argv + first + 1);
    register_par_directives();
    register_par_hook(register_test_directives);
    register_end_of_run_hook(end_of_run);
    parse_par_block(false);
    // The next request, as the simulation program makes it, reports a missing par block.
    parser_newblock("pulseq", true);
    parser_checkfinished();
    std::cout << np_variable() << '\n' << sw_variable() << '\n';
    std::cout << "irregular: " << (isirregular() ? "yes" : "no") << '\n';
    // Varying values as the first calculation row sees them.
    update_expression_links();
    for (const auto& entry : get_user_variables()) std::cout << *entry.second << '\n';
    report_unused_variables();
    run_end_of_run_hooks();
  } catch (const InputError& error) {
    return report_input_error(error);
  } catch (const korvex::MatrixException& exc) {
    std::cerr << exc;
    return 4;
  }
  return 0;
}

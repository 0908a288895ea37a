// values_driver: reads the par block of an input file with test directives for values and
// prints what they hold, for the case folders.
//
//   values_driver <file> [arguments]
//
// par directives:
//   variable <name> <value>   defines or redefines a test user variable (ALWAYSNEW, lists
//                             allowed, links flushed into the variable)
//   value <value> [flags]     a parameter of a test object: prints it and its attributes
//                             (flags: -list -const -nofit -noarray -nosum -integer -nonzero)
//   print <name>              the variable as listed
//   proton <Hz>               the proton frequency
// After the block: every expression link updated once with $x set to its value + 1, and the
// values each test object received.
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/input/Directives.h"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/ValueServices.h"
#include "sim/input/Variable.h"

namespace values_driver {

// Never destroyed: variables and objects live until exit.
std::map<std::string, UserVariable*>& variables = *new std::map<std::string, UserVariable*>;

RealVariable* resolve(const char* name, bool mark) {
  const auto place = variables.find(name);
  if (place == variables.end()) {
    parser_printcontext(std::cerr) << "variable " << name << " not defined\n";
    error_exit(3);
  }
  if (mark) place->second->used();
  return place->second;
}

bool user_values(const char* name, korvex::List<double>& values, bool& constant) {
  const auto place = variables.find(name);
  if (place == variables.end()) return false;
  values = place->second->get();
  constant = place->second->isconstant();
  place->second->used();
  return true;
}

void list_defined(std::ostream& ostr) {
  ostr << "Currently defined user-defined variables:";
  if (variables.empty()) ostr << " <none>";
  for (const auto& entry : variables) ostr << ' ' << entry.first;
  ostr << "\nCurrently defined system variables: pi\n";
}

class Parameter : public Setable {
 public:
  explicit Parameter(std::string name) : name_(std::move(name)) {}
  void printvariablename(std::ostream& ostr, int) const override { ostr << name_; }
  void set(double x, int) override { received.push_back(std::to_string(x)); }
  void set(const korvex::BaseList<double>& values, int) override {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + std::to_string(values(i));
    received.push_back(text + "]");
  }
  std::string name_;
  std::vector<std::string> received;
};

std::vector<Parameter*>& parameters = *new std::vector<Parameter*>;

void variable_directive() {
  const std::string name = parse_string(0);
  dirty_links_mark mark;
  const auto place = variables.find(name);
  UserVariable* existing = place == variables.end() ? nullptr : place->second;
  Variable link(15, existing);
  parse_double_raw(&link, parse_token(0), PARSE_ALWAYSNEW | PARSE_LIST);
  if (!existing) {
    existing = new UserVariable(name.c_str(), link.value_ptr);
    variables[name] = existing;
  } else {
    existing->set_value(*link.value_ptr);
  }
  mark.flush(existing);
}

const flag_table& value_flags() {
  static const flag_table table{{"list", PARSE_LIST},       {"const", PARSE_CONSTANT},
                                {"nofit", PARSE_NOFIT},     {"noarray", PARSE_NOARRAY},
                                {"nosum", PARSE_NOSUM},     {"integer", PARSE_INTEGER},
                                {"nonzero", PARSE_NONZERO}};
  return table;
}

void value_directive() {
  char* text = parse_token(0);
  const int flags = parse_flags(value_flags(), 0);
  dirty_links_mark mark;
  Variable link(15);
  const double first = parse_double_raw(&link, text, flags);
  auto* parameter = new Parameter("p" + std::to_string(parameters.size() + 1));
  parameters.push_back(parameter);
  std::cout << parameter->name_ << " = " << first;
  if (link.value_ptr) {
    std::cout << " holder: ";
    link.value_ptr->print(std::cout, true);
  }
  std::cout << (link.subsid ? " (varies)" : " (constant)");
  mark.flush(parameter);
  if (parameter->attributes) std::cout << " [" << attribute_names(parameter->attributes) << ']';
  std::cout << '\n';
}

void print_directive() {
  const std::string name = parse_string(0);
  std::cout << *static_cast<UserVariable*>(resolve(name.c_str(), false)) << '\n';
}

void proton_directive() { set_default_proton_frequency(parse_double(nullptr, 0)); }

int run(int argc, char* argv[]) {
  if (argc < 2) {
    std::cerr << "Syntax: values_driver <input file> [arguments]\n";
    return 1;
  }
  set_variable_resolver(resolve);
  set_substitution_variables({nullptr, user_values, list_defined});
  parser_declareblock("par");
  // The test directive replaces the input language's own variable directive.
  get_input_directives()["variable"] = par_t(variable_directive, true);
  parser_init(argv[1], argc - 2, argv + 2);
  static handler_table table{{"variable", par_t(variable_directive, true)},
                             {"value", par_t(value_directive, true)},
                             {"print", par_t(print_directive, true)},
                             {"proton", par_t(proton_directive, true)}};
  try {
    parse_block("par", table, false);
    parser_checkfinished();
    const auto place = variables.find("x");
    if (place != variables.end() && place->second->hasvalue()) {
      korvex::List<double> next(place->second->value().value);
      for (size_t i = 0; i < next.size(); ++i) next(i) += 1;
      place->second->set(next, 15);
      update_expression_links();
    }
    for (const Parameter* parameter : parameters) {
      if (parameter->received.empty()) continue;
      std::cout << parameter->name_ << " received:";
      for (const std::string& value : parameter->received) std::cout << ' ' << value;
      std::cout << '\n';
    }
  } catch (const korvex::MatrixException& exc) {
    std::cerr << exc;
    return 4;
  }
  return 0;
}

}  // namespace values_driver

int main(int argc, char* argv[]) {
  try {
    return values_driver::run(argc, argv);
  } catch (const InputError& error) {
    return report_input_error(error);
  }
}

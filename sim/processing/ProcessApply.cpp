// sim/processing/ProcessApply.cpp: data passed through a function of the expression language.
#include "sim/processing/ProcessApply.h"

#include <iostream>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/list_print"
#include "sim/input/FunctionTable.h"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Values.h"
#include "sim/input/Variable.h"
#include "sim/processing/ProcessPointwise.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"

using korvex::complex;

namespace {

// Passes data through a function of the expression language by way of one call built in advance.
// The factory parses the directive and looks up the function; the constructor lays out one slot
// per argument and builds the call on pointers to those slots. Each exec gathers parts of a row in
// argument_, call places them in the data slot and evaluates, and the result goes back into the
// row or into a new list. Slots and scratch lists are reused from row to row, so an object can
// work on only one row at a time.
int apply_flags(int type, bool constant) {
  // Real or imaginary parts go back into the same row, so its length is fixed; the other types may
  // return another length and need the exec with a destination list.
  const int base = (type == DATA_REAL || type == DATA_IMAG) ? PROC_HAS1D : PROC_HAS1D | PROC_CHANGES_SIZE;
  return base | (constant ? 0 : PROC_VARIABLE);
}

}  // namespace

ProcessApply::ProcessApply(const ExpressionFunctionBase& function, int type,
                           size_t argument_number,
                           const std::vector<korvex::List<double>>& supplied, bool constant)
    : ProcessCommand(apply_flags(type, constant)),
      name_(function.name()),
      type_(type),
      argument_number_(argument_number),
      slots_(supplied.size() + 1) {
  // slot_of leaves a gap for the data: with argument_number_ 2 and two supplied values, k = 1
  // fills slot 0, k = 2 fills slot 2, and slot 1 waits for the row.
  for (size_t k = 1; k <= supplied.size(); ++k) slots_[slot_of(k)] = supplied[k - 1];
  std::vector<const korvex::List<double>*> arguments;
  // The call is built on the addresses of these slots, so slots_ must not be resized afterwards;
  // new values are assigned into the existing elements.
  for (const korvex::List<double>& slot : slots_) arguments.push_back(&slot);
  build_call(call_, function, arguments);
}

void ProcessApply::printvariablename(std::ostream& ostr, int subsid) const {
  ostr << "apply_" << name_;
  if (argument_number_ > 1) ostr << '_' << subsid;
}

void ProcessApply::set(double value, int subsid) {
  korvex::List<double> one(1, value);
  set(one, subsid);
}

void ProcessApply::set(const korvex::BaseList<double>& values, int subsid) {
  // slots_ has one element more than there are supplied arguments, so with two of them the size is
  // 3 and subsid 1 and 2 pass.
  if (subsid <= 0 || static_cast<size_t>(subsid) >= slots_.size())
    throw korvex::InternalError("ProcessApply::set");
  slots_[slot_of(static_cast<size_t>(subsid))] = values;
}

std::ostream& ProcessApply::print(std::ostream& ostr) const {
  ostr << "apply " << name_;
  if (argument_number_ > 1) ostr << ' ' << argument_number_;
  for (size_t i = 0; i < slots_.size(); ++i) {
    // The data slot is no part of the directive: it is empty before the first row and holds the
    // last row's values afterwards.
    if (i == argument_number_ - 1) continue;
    ostr << ' ';
    if (slots_[i].size() == 1)
      ostr << slots_[i](0);
    else
      ostr << slots_[i];
  }
  return ostr;
}

void ProcessApply::call(korvex::List<double>& result, const korvex::BaseList<double>& data) {
  // The data must be in its slot before the evaluation, which takes its arguments from there.
  slots_[argument_number_ - 1] = data;
  try {
    failed_at_prompt([&] { call_.evaluate_throwing(result); });
  } catch (const korvex::MatrixException& exc) {
    std::ostringstream message;
    message << "apply " << name_ << ": the function refuses these data (" << exc.kind();
    if (*exc.message()) message << ": " << exc.message();
    message << ')';
    command_error(message.str());
  }
}

void ProcessApply::exec(korvex::BaseList<complex> row, processing_state&) {
  const size_t n = row.size();
  argument_.create(static_cast<long>(n));
  const bool real = type_ == DATA_REAL;
  // The complex types are handled by the exec with a destination list, so reaching this point with
  // one is an internal error.
  if (!real && type_ != DATA_IMAG) throw korvex::InternalError("ProcessApply::exec2");
  for (size_t i = 0; i < n; ++i) argument_(i) = real ? row(i).re : row(i).im;
  call(real_, argument_);
  // The row is a view of fixed length, so a result of any other length cannot be written back.
  if (real_.size() != n)
    command_error("apply " + name_ + ": the function returned " + std::to_string(real_.size()) +
                  " values for a row of " + std::to_string(n) + " points");
  for (size_t i = 0; i < n; ++i) (real ? row(i).re : row(i).im) = real_(i);
}

void ProcessApply::exec(korvex::List<complex>& dest, const korvex::BaseList<complex>& source,
                        processing_state&) {
  const size_t n = source.size();
  if (type_ == DATA_COMPLEX) {
    argument_.create(static_cast<long>(n));
    for (size_t i = 0; i < n; ++i) argument_(i) = source(i).re;
    call(real_, argument_);
    // argument_ can be refilled because the first result is already held in real_; the two results
    // are paired only once both sizes agree.
    for (size_t i = 0; i < n; ++i) argument_(i) = source(i).im;
    call(imag_, argument_);
    if (real_.size() != imag_.size())
      command_error("apply " + name_ + ": real and complex components have incompatible sizes, " +
                    std::to_string(real_.size()) + " and " + std::to_string(imag_.size()) +
                    " respectively");
    dest.create(static_cast<long>(real_.size()));
    for (size_t i = 0; i < real_.size(); ++i) dest(i) = complex(real_(i), imag_(i));
    return;
  }
  if (type_ != DATA_COMPLEXPAIR) throw korvex::InternalError("ProcessApply::exec");
  // The pair form makes one call on re, im, re, im and so on: 3 points become 6 values, and the
  // result is taken apart in the same order.
  argument_.create(static_cast<long>(2 * n));
  for (size_t i = 0; i < n; ++i) {
    argument_(2 * i) = source(i).re;
    argument_(2 * i + 1) = source(i).im;
  }
  call(real_, argument_);
  const size_t count = complex_count(real_);
  dest.create(static_cast<long>(count));
  for (size_t i = 0; i < count; ++i) dest(i) = complex(real_(2 * i), real_(2 * i + 1));
}

// factory -> name, argument number, supplied arguments, function, data type
ProcessCommand* ProcessApply_create() {
  const std::string name = parse_string(0);
  int argument_number = 1;
  std::vector<korvex::List<double>> supplied;
  // Stays true when nothing is supplied, and one non-constant argument is enough to make it false,
  // which marks the command as variable.
  bool constant = true;
  if (parser_nextisargument()) {
    argument_number = parse_int(0);
    if (argument_number <= 0) input_error("argument number must be >0");
    // The number is kept after this warning, so "apply f 2" with nothing further still fails the
    // range check below, where nargs is 1.
    if (!parser_nextisargument())
      context_warning("argument number is redundant when data set is only argument", true).raise();
    while (parser_nextisargument()) {
      // The link carries the argument's number among the supplied ones, counted from 1, which is
      // the subsid that set expects.
      Variable link(static_cast<int>(supplied.size() + 1));
      const VariableBase* value =
          parse_double_variable(link, processing_sum_flag() | PARSE_LIST);
      supplied.push_back(value->value);
      constant = constant && value->isconst;
    }
  }
  const size_t nargs = supplied.size() + 1;
  if (static_cast<size_t>(argument_number) > nargs) {
    parser_printcontext(std::cerr)
        << "argument number (" << argument_number
        << ") is greater than number of supplied arguments (" << nargs
        << ").\nSyntax for function with more than one argument is apply <function> <arg no. "
           "for data set> <remaining arguments>.\n";
    error_exit(3);
  }
  // The data count as an argument: "apply f 2 $x" looks for an f taking two. A missing entry and
  // one of another function class both end as a null pointer and share the message below.
  const function_entry* entry = find_function(name.c_str(), static_cast<int>(nargs));
  const ExpressionFunctionBase* function =
      entry ? dynamic_cast<const ExpressionFunctionBase*>(entry->function) : nullptr;
  if (!function) {
    parser_printcontext(std::cerr) << "no function named " << name << " with " << nargs
                                   << " argument(s)\n";
    error_exit(3);
  }
  const int type = parse_flags(data_type_flags(), DATA_COMPLEX, true);
  return new ProcessApply(*function, type, static_cast<size_t>(argument_number), supplied,
                          constant);
}

void register_apply_command() { get_proc_Factory()["apply"] = &ProcessApply_create; }

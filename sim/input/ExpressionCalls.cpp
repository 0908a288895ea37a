// Function calls in expressions: element-wise and general built-in functions, user
// functions with argument slots, string functions, and the recursion limit.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <sys/resource.h>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/Expression.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"

using korvex::BadIndex;
using korvex::Failed;
using korvex::InternalError;
using korvex::List;

namespace calls_detail {

// State of one running general call, local to ExpressionGeneralFunction::get and reached by getarg
// through general_stack. Scalar arguments are filled before the first round and list arguments
// when getarg first asks for them; cached[i] tells getarg that it may return slots[i] without
// evaluating again.
struct general_frame {
  const ExpressionGeneralFunction* function;
  const Expression* expr;
  std::vector<List<double>> evaluated, slots;
  std::vector<bool> cached;
};

// Holds pointers to argument vectors that are locals of running ExpressionUserFunction::get calls,
// so an entry must be popped before its vector dies. The vector itself is never deleted, which
// keeps it usable while other statics are destroyed at exit.
std::vector<std::vector<List<double>>*>& user_stack() {
  static auto& stack = *new std::vector<std::vector<List<double>>*>;
  return stack;
}

std::vector<general_frame*>& general_stack() {
  static auto& stack = *new std::vector<general_frame*>;
  return stack;
}

// True while ExpressionUserFunction::isconstant examines a body. The call's own arguments have
// passed the base test by then, so a #n in the body may count as constant.
bool constant_slots = false;

ContextWarning<Failed>& recursion_warning() {
  static auto& w = *new ContextWarning<Failed>("Highly recursive function call - infinite loop?",
                                               &program_warning_once, 3);
  return w;
}

ContextWarning<Failed>& zero_length_warning() {
  static auto& w = *new ContextWarning<Failed>(
      "zero length scalar argument - argument not specified as list(L) - ", &program_warning, 3);
  return w;
}

// The stack in use since the last reset_function_stacks, and how much of it calls may use
// (half the soft limit, at most 256 MB): deep recursion fails cleanly before it overflows.
uintptr_t stack_base = 0;

// If the limit is unlimited or can't be read, 8 MB is assumed, which allows 4 MB; a 1 GB limit is
// cut to 512 MB and allows 256 MB. The result is computed once, so a limit changed later has no
// effect here.
size_t stack_allowance() {
  static const size_t allowance = [] {
    rlimit limit{};
    size_t bytes = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      bytes = static_cast<size_t>(limit.rlim_cur);
    return std::min(bytes, size_t(512) << 20) / 2;
  }();
  return allowance;
}

// The byte test assumes a stack that grows downwards and is off until reset_function_stacks has
// set a base. Testing base > now first keeps the unsigned subtraction from wrapping. Comparing
// depth with == is enough because callers push one entry at a time, so a growing stack meets 200
// and 10000 exactly.
void check_depth(size_t depth) {
  const uintptr_t base = stack_base;
  const uintptr_t now = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const bool exhausted = base && base > now && base - now > stack_allowance();
  if (depth == 10000 || exhausted)
    recursion_warning().raise_as(5);
  else if (depth == 200)
    recursion_warning().raise();
}

// A repeat count merged from argument lengths.
struct repeat_counter {
  size_t count = 1;
  const char* name;
  // Length 1 fits any count: 1, 3, 1, 3 gives 3, while 3 then 2 throws. After the warning for
  // length 0, if raise returns, a count of 1 becomes 0 and the caller's loop runs no rounds; a
  // larger count is a mismatch.
  void merge(size_t t) {
    if (t == 0) zero_length_warning().raise(name ? name : "");
    if (t == count || t == 1) return;
    if (count == 1) {
      count = t;
      return;
    }
    throw korvex::Mismatch("scalar arguments to function have incompatible lengths", count, t);
  }
};

void print_arguments(std::ostream& ostr, const std::vector<List<double>>& lists) {
  for (size_t i = 0; i < lists.size(); ++i) {
    if (i) ostr << ',';
    print_value_list(ostr, lists[i], '[');
  }
}

bool tracing() { return (verbose & VER_PARSE) && verbose_level > 1; }

}  // namespace calls_detail

using namespace calls_detail;

// Clearing drops pointers and frees no frames. Call it where evaluation starts, not inside a
// running function: check_depth measures stack use from this frame, and slots of a running call
// would lose their arguments.
void reset_function_stacks() {
  user_stack().clear();
  general_stack().clear();
  recursion_warning().reset();
  stack_base = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

// ---- Argument slots

ExpressionSlot::ExpressionSlot(size_t n) : n_(n) {
  // With 0, the range test in get would pass and n_ - 1 would wrap to a huge index.
  if (n == 0) throw korvex::InvalidParameter("#<n> function arguments are numbered from 1");
}

void ExpressionSlot::print(std::ostream& ostr, const Expression&) const { ostr << '#' << n_; }

// Reads the innermost user call, the top of user_stack. The copy leaves the argument intact for
// other uses of the same slot.
void ExpressionSlot::get(List<double>& result, const Expression&) const {
  if (user_stack().empty()) throw InternalError("stack::get");
  const std::vector<List<double>>& arguments = *user_stack().back();
  if (n_ > arguments.size())
    throw BadIndex("ExpressionUserFunction::stack", static_cast<long>(n_), arguments.size());
  result = arguments[n_ - 1];
}

bool ExpressionSlot::isconstant(int&, const Expression&) const { return constant_slots; }

// ---- Calls

void ExpressionFunctionBase::print(std::ostream& ostr, const Expression& expr) const {
  if (name_) ostr << name_;
  ostr << (name_ ? '(' : '[');
  for (size_t i = 0; i < children_.size(); ++i) {
    if (i) ostr << ',';
    expr(child(i)).print(ostr, expr);
  }
  ostr << (name_ ? ')' : ']');
}

void ExpressionSimpleFunction::get(List<double>& result, const Expression& expr) const {
  // A null name marks a bracket list, whose element results are joined into one flat list:
  // [1,[2,3]] gives 1,2,3 and [] gives an empty list. Since part is reused, a child's get has to
  // replace its contents, not append.
  if (!name_) {
    if (children_.size() == 1) {
      expr(child(0)).get(result, expr);
      return;
    }
    result.clear();
    List<double> part;
    for (size_t i = 0; i < children_.size(); ++i) {
      expr(child(i)).get(part, expr);
      for (size_t j = 0; j < part.size(); ++j) result.push_back(part(j));
    }
    return;
  }
  const size_t n = children_.size();
  std::vector<List<double>> arguments(n);
  // Common length of the arguments, where single values fit any length: 1, 3, 3 gives 3, and 3
  // then 2 throws. An empty argument beside single values makes it 0, so evaluate isn't called and
  // the result stays empty.
  size_t repeat = 1;
  for (size_t i = 0; i < n; ++i) {
    expr(child(i)).get(arguments[i], expr);
    const size_t t = arguments[i].size();
    if (t == 1 || t == repeat) continue;
    if (repeat != 1)
      throw korvex::Mismatch("ExpressionFunction: list arguments have incompatible lengths", repeat, t);
    repeat = t;
  }
  result.clear();
  List<double> values(static_cast<long>(n));
  for (size_t k = 0; k < repeat; ++k) {
    // Single values are repeated: arguments [1,2,3] and 10 call evaluate with (1,10), (2,10) and
    // (3,10). The result is cleared just once, so evaluate must append.
    for (size_t j = 0; j < n; ++j) values(j) = arguments[j].size() < 2 ? arguments[j](0) : arguments[j](k);
    evaluate(result, values);
  }
}

void ExpressionSimpleFunction::evaluate(List<double>&, const korvex::BaseList<double>&) const {
  throw InternalError("ExpressionSimpleFunction");
}

// Scalar arguments are evaluated once, before the rounds, and set the repeat count. List arguments
// are left to getarg, so one that evaluate doesn't ask for is not computed.
void ExpressionGeneralFunction::get(List<double>& result, const Expression& expr) const {
  const size_t n = argument_count();
  general_frame frame{this, &expr, std::vector<List<double>>(n), std::vector<List<double>>(n),
                      std::vector<bool>(n, false)};
  struct pop_guard {
    ~pop_guard() {
      if (!general_stack().empty()) general_stack().pop_back();
    }
  };
  general_stack().push_back(&frame);
  // Built after the push, so the entry is also removed when check_depth or an argument throws. It
  // is destroyed before frame, which leaves no dangling pointer on the stack.
  const pop_guard guard;
  check_depth(general_stack().size());
  repeat_counter repeat{1, name_};
  for (size_t i = 0; i < n; ++i) {
    if (islist(i)) continue;
    expr(child(i)).get(frame.evaluated[i], expr);
    repeat.merge(frame.evaluated[i].size());
    frame.cached[i] = true;
  }
  result.clear();
  for (size_t k = 0; k < repeat.count; ++k) {
    for (size_t i = 0; i < n; ++i) {
      if (islist(i)) continue;
      const List<double>& all = frame.evaluated[i];
      frame.slots[i].create(1, all.size() < 2 ? all(0) : all(k));
    }
    evaluate(result);
    if (tracing()) {
      std::cout << (name_ ? name_ : "") << '(';
      print_arguments(std::cout, frame.slots);
      std::cout << ") -> ";
      print_value_list(std::cout, result, '[');
      std::cout << '\n';
    }
  }
}

// Works on the innermost frame, so it must be called from within evaluate. The returned reference
// lives until that get ends, but a later getarg(i) changes its contents if the argument isn't
// cached.
const List<double>& ExpressionGeneralFunction::getarg(size_t i) {
  if (general_stack().empty()) throw InternalError("Empty GeneralFunction eval stack");
  general_frame* frame = general_stack().back();
  if (!frame) throw InternalError("GeneralFunction::getarg");
  const size_t n = frame->slots.size();
  if (i >= n) throw BadIndex("Out of range argument", static_cast<long>(i), n);
  if (!frame->cached[i]) {
    const ExpressionBase& node = (*frame->expr)(frame->function->child(i));
    node.get(frame->evaluated[i], *frame->expr);
    frame->slots[i] = frame->evaluated[i];
    int lowest = -1;
    // A constant list argument is kept for the remaining rounds; others are evaluated again at
    // each request, so their value can change between two calls.
    frame->cached[i] = node.isconstant(lowest, *frame->expr);
  }
  return frame->slots[i];
}

// ---- User functions

void ExpressionUserFunction::get(List<double>& result, const Expression& expr) const {
  // Read through two pointers at each call, so a body set after this node was created is still
  // found.
  const Expression* body = body_ ? *body_ : nullptr;
  if (!body || body->empty()) throw Failed("ExpressionUserFunction::get: called before expression set");
  const size_t n = argument_count();
  std::vector<List<double>> arguments(n);
  std::vector<List<double>> scalars(n);
  repeat_counter repeat{1, name_};
  for (size_t i = 0; i < n; ++i) {
    // A set bit i passes argument i whole, as a list. The other arguments are spread over the
    // rounds, one value each.
    if ((mask_ >> i) & 1) {
      expr(child(i)).get(arguments[i], expr);
      continue;
    }
    expr(child(i)).get(scalars[i], expr);
    repeat.merge(scalars[i].size());
    // Makes a list of length one for the round loop to write into; the value is replaced before
    // the body runs.
    arguments[i].create(1, -1000000.0);
  }
  struct pop_guard {
    ~pop_guard() {
      if (!user_stack().empty()) user_stack().pop_back();
    }
  };
  // Pushed after the arguments are evaluated, so a #1 inside an argument still means the caller's
  // slot, not this call's.
  user_stack().push_back(&arguments);
  const pop_guard guard;
  check_depth(user_stack().size());
  result.clear();
  if (tracing()) {
    std::cout << "Entering " << name_ << " (" << n << " argument(s)):";
    if (repeat.count != 1) std::cout << " repeat: " << repeat.count;
    std::cout << '\n';
  }
  List<double> part;
  for (size_t k = 0; k < repeat.count; ++k) {
    for (size_t i = 0; i < n; ++i) {
      if ((mask_ >> i) & 1) continue;
      arguments[i](0) = scalars[i].size() < 2 ? scalars[i](0) : scalars[i](k);
    }
    // Round results are joined: with body #1*2, scalar argument [1,2,3] gives 2,4,6.
    body->root().get(part, *body);
    for (size_t j = 0; j < part.size(); ++j) result.push_back(part(j));
    if (tracing()) {
      std::cout << name_ << '(';
      print_arguments(std::cout, arguments);
      std::cout << "): ";
      print_value_list(std::cout, part, '[');
      std::cout << '\n';
    }
  }
}

bool ExpressionUserFunction::isconstant(int& lowest, const Expression& expr) const {
  if (!ExpressionBase::isconstant(lowest, expr)) return false;
  const Expression* body = body_ ? *body_ : nullptr;
  if (!body || body->empty()) return false;
  // A body that calls its own function (directly or not) is not constant: asking again
  // would never end.
  static std::vector<const Expression*> asking;
  if (std::find(asking.begin(), asking.end(), body) != asking.end()) return false;
  asking.push_back(body);
  // Bodies can call other user functions, so this may run nested. Restoring the saved value, also
  // on an exception, keeps the flag true for the outer body.
  const bool saved = constant_slots;
  constant_slots = true;
  bool constant = false;
  try {
    constant = body->isconstant();
  } catch (...) {
    constant_slots = saved;
    asking.pop_back();
    throw;
  }
  constant_slots = saved;
  asking.pop_back();
  return constant;
}

ExpressionUserFunction* ExpressionUserFunction::create(int n) const {
  if (n != nargs_) throw InternalError("ExpressionUserFunction::create");
  return new ExpressionUserFunction(*this);
}

// ---- String functions

void ExpressionStringFunction::print_call(std::ostream& ostr) const {
  ostr << (name_ ? name_ : "") << '(';
  for (size_t i = 0; i < arguments_.size(); ++i) {
    if (i) ostr << ',';
    ostr << '\'' << arguments_[i] << '\'';
  }
  ostr << ')';
}

void build_call(Expression& target, const ExpressionFunctionBase& function,
                const std::vector<const List<double>*>& arguments) {
  // The argument nodes go in first because the function node needs the indexes that push returns.
  // A clone takes them, so the caller's function keeps its own children.
  target.clear();
  korvex::List<size_t> children;
  for (const List<double>* list : arguments) children.push_back(target.push(new ExpressionReference(*list)));
  ExpressionBase* node = function.clone();
  node->children() = children;
  target.push(node);
}

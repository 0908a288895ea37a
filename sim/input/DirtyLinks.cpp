// The dirty-links stack: links made while a directive's arguments are read wait here until
// the directive's object exists.
#include "sim/input/DirtyLinks.h"

#include <iostream>
#include <vector>

#include "korvex/Warnings"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Setable.h"
#include "sim/input/Variable.h"

namespace dirty_links_detail {

// The vector is allocated once and never destroyed, so code that runs while the program exits can
// still reach it.
std::vector<Variable*>& stack() {
  static auto& links = *new std::vector<Variable*>;
  return links;
}

ContextWarning<korvex::Failed>& same_target_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>("dirty links have same apparent target",
                                                       &program_warning, 3);
  return w;
}

ContextWarning<korvex::Failed>& mark_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "mark destroyed before flush (ignore if triggered by exception)", &program_warning, 3);
  return w;
}

}  // namespace dirty_links_detail

using dirty_links_detail::stack;

size_t dirty_links_depth() { return stack().size(); }

// Stores the bare pointer. Nothing here deletes a link, so the variable has to stay alive until it
// is flushed or discarded.
void push_dirty_link(Variable* link) {
  if ((verbose & VER_GEN) && verbose_level > 1)
    std::cout << "Pushing variable link onto dirty links stack (type=" << link->subsid << ")\n";
  if (verbose_level > 1 && dirty_links_detail::same_target_warning().enabled()) {
    // The search runs before the push, so the link is not compared with itself. One match is
    // enough, and the break keeps it to one warning per push.
    for (auto place = stack().rbegin(); place != stack().rend(); ++place)
      if ((*place)->subsid == link->subsid) {
        dirty_links_detail::same_target_warning().raise();
        break;
      }
  }
  stack().push_back(link);
}

// Forgets the links without binding them. A mark still in scope then finds the stack no deeper
// than its depth, so it is no longer pending and its flush binds nothing.
void discard_dirty_links() { stack().clear(); }

dirty_links_mark::~dirty_links_mark() {
  // A run ending at an input error has no use for the warning.
  if (pending() && !input_error_ending_run()) dirty_links_detail::mark_warning().raise();
}

// Works from the top of the stack down to the depth taken by the mark, so links of an enclosing
// scope stay. With depth_ 2 and five links waiting, links 4, 3 and 2 are bound in that order and
// links 1 and 0 remain.
void dirty_links_mark::flush(Setable* target) {
  if ((verbose & VER_PARSE) && verbose_level > 1) std::cout << "Flushing dirty links stack\n";
  unsigned attributes = 0;
  while (stack().size() > depth_) {
    Variable* link = stack().back();
    if (target) {
      link->bind(target);
      if (link->value_ptr) attributes |= link->value_ptr->attributes();
    }
    // Also reached for a null target, which is how the links are dropped unbound.
    stack().pop_back();
  }
  // The bits are assigned, not merged with earlier ones: a flush that finds no links sets the
  // target's attributes to 0.
  if (target) target->attributes = attributes;
}

void check_dirty_links() {
  if (stack().empty()) return;
  // A value read where no variable takes it (an include argument) has nothing to print.
  if (stack().back()->target) {
    stack().back()->print(std::cerr);
    std::cerr << '\n';
  }
  input_error("Line finished with dirty objects uncleared");
}

void Setable::set(const korvex::BaseList<double>&, int subsid) {
  std::ostream& err = print_thread_prefix(std::cerr);
  err << "Can't set this setable quantity (";
  printvariablename(err, subsid);
  err << ") to a list\n";
  error_exit(3);
}

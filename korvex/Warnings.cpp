// Raising, printing and counting of warnings; the library's root warnings and the
// prefix hooks.
#include "korvex/Warnings"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace korvex {

// Counts and reports warnings that form a tree through parent_. A numeric type decides what a
// raise does: 0 ignores it, 1 only counts it, 2 prints it, 4 prints it once or once per distinct
// extra text, 5 throws, and 3 defers to the parent's type. raise_with_type handles 0 and 5 itself
// and leaves the rest to raise_generic. The closing functions print prefixes through two
// replaceable hooks.
BaseWarning::~BaseWarning() {
  // Only a non-empty text is released, so such a text must come from new[], as copy_text makes it.
  if (*text_) delete[] text_;
}

const char* BaseWarning::copy_text(const char* text) {
  const std::size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

void BaseWarning::no_parent_to_inherit() {
  throw InvalidParameter("BaseWarning::type - no parent to inherit from");
}

void BaseWarning::type(int new_type) {
  // Checked before the assignment, so a throw leaves the old type in place.
  check_parent(new_type);
  type_ = new_type;
}

// Climbs while the type is 3; a warning of type 3 without a parent returns 3 itself.
int BaseWarning::effective_type() const noexcept {
  const BaseWarning* warning = this;
  while (warning->type_ == 3 && warning->parent_) warning = warning->parent_;
  return warning->type_;
}

std::ostream& BaseWarning::stream() const noexcept { return stream_ ? *stream_ : std::cerr; }

std::ostream& BaseWarning::print(const char* extra) const {
  std::ostream& ostr = stream();
  ostr << "Warning: " << text_;
  if (extra) ostr << extra;
  return ostr;
}

void BaseWarning::summary() const {
  std::ostream& ostr = stream();
  ostr << '\'' << text_ << "' warning ";
  if (count_ == 0)
    ostr << "never raised\n";
  else
    ostr << "raised " << count_ << " time" << (count_ > 1 ? "s" : "") << '\n';
}

void BaseWarning::raise_generic(int type, const char* extra, bool unique) {
  // Type 3 is refused here, so it must be resolved to a real type before the call.
  if (type != 1 && type != 2 && type != 4) throw InternalError("BaseWarning::raise_generic");
  // Ancestors count the raises of their descendants too. Counting comes before the test of count_
  // == 1 below, which relies on it.
  for (BaseWarning* warning = this; warning; warning = warning->parent_) ++warning->count_;
  if (type == 2) {
    print(extra) << '\n';
  } else if (type == 4) {
    if (unique) {
      const std::string shown(extra ? extra : "");
      // shown_ stays sorted because new texts go in at the place found here; a null extra is filed
      // as the empty text.
      const auto place = std::lower_bound(shown_.begin(), shown_.end(), shown);
      if (place == shown_.end() || *place != shown) {
        print(shown.c_str()) << " (future identical warnings suppressed)\n";
        shown_.insert(place, shown);
      }
    } else if (count_ == 1) {
      print(extra) << " (future warnings of this type suppressed)\n";
    }
  }
}

template <typename E>
void Warning<E>::raise_with_type(int type, const char* extra, bool unique) {
  if (type == 0) return;
  // Thrown before raise_generic, so this raise is neither counted nor printed, and extra is not
  // passed on.
  if (type == 5) throw E(text_);
  raise_generic(type, extra, unique);
}

template class Warning<Failed>;
template class Warning<InternalError>;
template class Warning<InvalidParameter>;

namespace {
// constinit sets these up before any dynamic initialisation, so warnings defined as globals in
// other files can take them as parents.
constinit StaticWarning<BaseWarning> root_storage(2);
constinit StaticWarning<BaseWarning> format_group_storage(&*root_storage, 3);
constinit StaticWarning<BaseWarning> error_root_storage(5);
}  // namespace

constinit BaseWarning& warning_root = *root_storage;
constinit BaseWarning& format_warning_group = *format_group_storage;
constinit BaseWarning& error_warning_root = *error_root_storage;

Warning<InternalError>& counter_negative_warning() {
  static StaticWarning<Warning<InternalError>> warning("counter has gone negative!", &warning_root,
                                                       3);
  return *warning;
}

Warning<Failed>& parallel_log_warning() {
  static StaticWarning<Warning<Failed>> warning(
      "Failed to open log file for parallel controller. Logging output will be discarded or "
      "written to standard out depending on verbose level",
      &warning_root, 3);
  return *warning;
}

}  // namespace korvex

namespace {

std::ostream& no_thread_prefix(std::ostream& ostr) { return ostr; }
// Goes through print_thread_prefix, so a replaced thread hook takes effect here as well.
std::ostream& thread_prefix_only(std::ostream& ostr, bool) { return print_thread_prefix(ostr); }

constinit thread_prefix_hook_t thread_prefix_hook = no_thread_prefix;
constinit printcontext_hook_t printcontext_hook = thread_prefix_only;

}  // namespace

std::ostream& print_thread_prefix(std::ostream& ostr) { return thread_prefix_hook(ostr); }

std::ostream& parser_printcontext(std::ostream& ostr, bool name_item) {
  return printcontext_hook(ostr, name_item);
}

// Returns the previous hook so that the caller can restore it; null brings back the default, which
// keeps the pointer callable.
thread_prefix_hook_t set_thread_prefix_hook(thread_prefix_hook_t hook) noexcept {
  return std::exchange(thread_prefix_hook, hook ? hook : no_thread_prefix);
}

printcontext_hook_t set_printcontext_hook(printcontext_hook_t hook) noexcept {
  return std::exchange(printcontext_hook, hook ? hook : thread_prefix_only);
}

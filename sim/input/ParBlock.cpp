// The par block: its table, registration hooks, parsing and end-of-run hooks.
#include "sim/input/ParBlock.h"

#include <cstdint>
#include <iostream>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/printtime"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/StorageLimit.h"
#include "sim/input/SystemVariables.h"

// Collects directives, system variables and hooks from the subsystems and runs them around the
// reading of one par block. Registration must come before parse_par_block, which runs the par
// hooks, lets parse_block work through the table, and then asks the services for np and sw if the
// block did not set them. The np and sw handlers tell it so through two shared flags. End-of-run
// work uses a second hook list.
bool echo_silent = false;

namespace par_block_detail {

std::vector<void (*)()>& par_hooks() {
  // The vector is never deleted, so hooks can be registered from static initialisers and still be
  // read during exit.
  static auto& hooks = *new std::vector<void (*)()>;
  return hooks;
}

std::vector<void (*)()>& end_of_run_hooks() {
  static auto& hooks = *new std::vector<void (*)()>;
  return hooks;
}

bool np_set = false;
bool sw_set = false;

std::ostream* default_echo_stream() { return echo_silent ? nullptr : &std::cout; }
void no_data() {}
void no_log_files() {}

par_services services{default_echo_stream, no_data, no_data, no_log_files};

void run_last_first(const std::vector<void (*)()>& hooks) {
  // With 3 hooks the test sees 3, 2, 1, 0 and the body 2, 1, 0; an empty list runs nothing.
  for (size_t i = hooks.size(); i-- > 0;) hooks[i]();
}

}  // namespace par_block_detail

using namespace par_block_detail;

handler_table& get_par_Factory() {
  static auto& table = *new handler_table;
  return table;
}

void register_par_hook(void (*hook)()) { par_hooks().push_back(hook); }

void register_end_of_run_hook(void (*hook)()) { end_of_run_hooks().push_back(hook); }

void run_par_hooks() { run_last_first(par_hooks()); }

void register_par_directives() {
  handler_table& table = get_par_Factory();
  table["echo"] = par_t(echo_directive, 1, true);
  table["precision"] = par_t(precision_directive, true);
  table["np"] = par_t(np_directive, false);
  table["sw"] = par_t(sw_directive, false);
  register_system_variable(np_variable());
  register_system_variable(sw_variable());
}

void parse_par_block(bool optional) {
  if (verbose & VER_PARSE) parser_printcontext(std::cerr) << "Trying to parse par block\n";
  // Comes before parse_block, since a hook may still add entries to the table.
  run_par_hooks();
  parse_block("par", get_par_Factory(), optional);
  if (!np_set) services.np_from_data();
  if (!sw_set) services.sw_from_data();
  if (verbose & VER_PARSE) parser_printcontext(std::cerr) << "Finished parsing of par block\n";
}

void run_end_of_run_hooks() {
  services.close_log_files();
  run_last_first(end_of_run_hooks());
}

bool par_np_set() { return np_set; }

const par_services& get_par_services() { return services; }

void set_par_services(const par_services& hooks) {
  // Null is replaced here so that the members can be called without a test.
  services.echo_stream = hooks.echo_stream ? hooks.echo_stream : default_echo_stream;
  services.np_from_data = hooks.np_from_data ? hooks.np_from_data : no_data;
  services.sw_from_data = hooks.sw_from_data ? hooks.sw_from_data : no_data;
  services.close_log_files = hooks.close_log_files ? hooks.close_log_files : no_log_files;
}

void np_directive() {
  SystemVariable<int*>& np = np_variable();
  np.parse(0);
  // A value that varies is not checked here; isconstant guards both tests.
  if (np.isconstant() && np_points < 1) input_error("np cannot be <1");
  if (np.isconstant()) check_declared_data_size();
  np_set = true;
}

void sw_directive() {
  SystemVariable<double*>& sw = sw_variable();
  sw.parse(0);
  // Written as a negation so that NaN is rejected too.
  if (sw.isconstant() && !(sw_hertz > 0.0)) input_error("sw cannot be <=0!");
  sw_set = true;
}

// ---- Helpers shared with the pulse sequences

int gcd(int a, int b) {
  // In 64 bits: INT_MIN rem -1 would trap in 32.
  int64_t x = a, y = b;
  while (y != 0) {
    // gcd(4, -6) goes through (4, -6), (-6, 4), (4, -2), (-2, 0) and returns -2.
    const int64_t r = x % y;
    x = y;
    y = r;
  }
  return static_cast<int>(x);
}

int lcm(int a, int b) {
  // 64 bits hold the product of two ints. Zero is refused before the division, as gcd(0, 0) is 0.
  const int64_t product = static_cast<int64_t>(a) * b;
  if (product == 0) throw korvex::InvalidParameter("lcm: zero input");
  // For 4 and -6 this is -24 / -2 = 12.
  const int64_t result = product / gcd(a, b);
  if (result > INT32_MAX || result < INT32_MIN)
    throw korvex::InvalidParameter("lcm: result beyond 32-bit integer range");
  return static_cast<int>(result);
}

void print_time_range(std::ostream& ostr, double start, double end) {
  korvex::printtime(ostr, 2, start);
  ostr << " to ";
  korvex::printtime(ostr, 2, end);
}

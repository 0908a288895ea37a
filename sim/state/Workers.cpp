// Worker processes of parallel runs.
#include "sim/state/Workers.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "korvex/Warnings"
#include "sim/input/CheckFlags.h"
#include "sim/input/LogFiles.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/state/MainOptions.h"
#include "sim/state/TransitionsLog.h"

size_t nworkers = 0;
bool iscontroller = true;

namespace {

std::unique_ptr<korvex::Fork_controller> controller;
bool parallel_started = false;

ThreadWarning<korvex::Failed>& too_many_workers_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Number of threads set using QARVEL_NUM_CORES exceeds number of (online) processor cores",
      &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& unknown_cores_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Cannot determine number of processor cores - use QARVEL_NUM_CORES environment to set "
      "explicitly",
      &program_warning_once, 3);
  return w;
}

// The most worker processes a run may have.
constexpr unsigned long long max_workers = 4096;

// The whole text as a decimal number from 1 to max_workers.
size_t parse_core_count(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno == ERANGE || value == 0 || *text == '-' ||
      *text == '+' || *text == ' ')
    input_error("QARVEL_NUM_CORES does not evaluate to a valid number of processors");
  // Each worker is a process of its own with a slot in the shared control block: a count
  // far beyond any machine would only claim memory and processes that cannot be had.
  if (value > max_workers)
    input_error("QARVEL_NUM_CORES (" + std::string(text) + ") asks for more worker processes than the " +
                std::to_string(max_workers) + " a run may have");
  return static_cast<size_t>(value);
}

// A parallel run that ends early (an input error, reported by main) ends the controlling
// process through exit(): it first waits for its workers, so that none is left and the shared
// memory goes with them.
void end_workers_at_exit() {
  if (controller && controller->ismaster() && controller->isactive()) cleanup_parallel();
}

bool worker_process() { return controller && !iscontroller; }
bool parallel_calculation() { return controller && controller->isactive(); }

}  // namespace

korvex::Fork_controller* parallel_controller() { return controller.get(); }

void set_up_workers() {
  if (option_parallel == 0) return;
  const int log_flag = (verbose & VER_POWDER) ? verbose_level : 0;
  bool explicit_count = true;
  size_t count = 0;
  const char* environment = std::getenv("QARVEL_NUM_CORES");
  if (environment)
    count = parse_core_count(environment);
  else if (option_parallel == 1)
    explicit_count = false;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const size_t cores = online > 0 ? static_cast<size_t>(online) : 0;
  if (environment) {
    if (!nochecks && count > cores) too_many_workers_warning().raise();
  } else if (explicit_count) {
    count = cores;
  }
  if (count > 1) {
    controller = std::make_unique<korvex::Fork_controller>(count, log_flag);
    nworkers = count;
    std::atexit(end_workers_at_exit);
  }
  if (count == 0 && option_parallel == 2) unknown_cores_warning().raise();
}

void ensure_parallel() {
  if (!controller) throw korvex::InternalError("ensure_parallel");
  if (parallel_started) return;
  parallel_started = true;
  iscontroller = controller->ismaster();
  if (iscontroller && !silent) {
    std::cout << "Starting parallel system with " << nworkers << " workers.";
    std::cout << (option_parallel == 1 ? " Disable parallel execution with -disable:parallel\n"
                                       : "\n");
  }
}

bool cleanup_parallel() {
  if (!controller) return true;
  try {
    controller->cleanup();
  } catch (...) {
    return false;
  }
  return true;
}

int process_index() { return controller ? controller->id() : 0; }

std::ostream& write_thread_prefix(std::ostream& ostr) {
  if (controller) ostr << 'T' << (process_index() + 1) << ": ";
  return ostr;
}

void install_worker_services() {
  set_thread_prefix_hook(write_thread_prefix);
  set_logfile_services({worker_process, process_index, parallel_calculation, histogram_log_open});
}

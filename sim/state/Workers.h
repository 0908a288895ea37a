// sim/state/Workers.h: the worker processes of parallel runs: how many there are
// (QARVEL_NUM_CORES, -enable:parallel), the parallel controller, the process prefix of
// messages and the clean-up after a failure.
#ifndef QARVEL_STATE_WORKERS_H
#define QARVEL_STATE_WORKERS_H

#include <cstddef>
#include <iosfwd>

#include "korvex/Fork_controller"

// Processes of a parallel run, the controlling one included (0: serial).
extern size_t nworkers;
// The controller, null when serial.
korvex::Fork_controller* parallel_controller();
// This process controls the run (true outside a parallel run).
extern bool iscontroller;

// Decides the number of processes from the option parallel and QARVEL_NUM_CORES ("does not
// evaluate to a valid number of processors", status 3) and creates the controller. One
// process is a serial run.
void set_up_workers();
// Starts the parallel system once per process; InternalError "ensure_parallel" when serial.
void ensure_parallel();
// The clean-up after a failed run; false when it threw.
bool cleanup_parallel();
// 0 for the controlling process and without controller.
int process_index();
// "T<index + 1>: " while a controller exists.
std::ostream& write_thread_prefix(std::ostream& ostr);
// Installs the process prefix of messages and the log-file services of parallel runs.
void install_worker_services();

#endif

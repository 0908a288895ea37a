// sim/driver/PowderDriver.h: the powder and parallel loop: every integration step (sum-array
// position x orientation) computed in one process or in forked workers, the explicit gamma
// steps of an orientation, and the per-orientation warnings.
#ifndef QARVEL_DRIVER_POWDERDRIVER_H
#define QARVEL_DRIVER_POWDERDRIVER_H

#include <cstddef>
#include <iosfwd>

#include "korvex/List"
#include "korvex/NMR/Euler"
#include "korvex/Warnings"

class MasterObj;
class DataStore;

// Orientations of the powder method of the last run.
extern size_t total_orientations;
// Set when gamma changed on the orientation.
extern bool gamma_changed;

// Computes the steps start <= step < end of process (the work of MasterObj).
void powder_work(MasterObj& master, size_t start, size_t end, size_t process);
// One orientation (index into the powder method) into target.
void calculate_orientation(MasterObj& master, DataStore& target, size_t orientation);
// Angles and weight of an orientation index (reversed under -reverse); a negative weight
// ends the run (status 3).
void get_orientation(korvex::Euler& angles, double& weight, size_t index, int verbose);
// Nothing in a static run; else a changed gamma sets the rotor phase and flush level 1.
void update_gamma(double gamma);

// Print once per orientation.
void register_orientation_warning(korvex::BaseWarning& warning);
void reset_orientation_warnings();

// "First <n> orientations (out of N total summation steps) have taken t seconds.  Total
// estimated calculation time: ..." after step index (0-based).
void write_serial_estimate(std::ostream& ostr, size_t index, size_t total, double seconds,
                           double estimate);
// "<e> summation steps (out of T) have taken t seconds.  Total estimated CPU time: ..."
void write_worker_estimate(std::ostream& ostr, size_t done, size_t total, double seconds,
                           double estimate);

// -reverse (the orientation set's flag) is ignored in parallel runs.
ThreadWarning<korvex::Failed>& reverse_ignored_warning();
ThreadWarning<korvex::Failed>& uneven_split_warning();
ThreadWarning<korvex::Failed>& serial_fallback_warning();

#endif

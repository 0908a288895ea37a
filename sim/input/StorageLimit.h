// sim/input/StorageLimit.h: the largest block of storage an input may ask for, and the input
// errors that refuse a data set or a spin system beyond it before anything is built.
//
//   np 1000000000   ->  data set too large: 1000000000 points need 16000000000 bytes
//                       (storage limit 1073741824 bytes)
#ifndef QARVEL_INPUT_STORAGELIMIT_H
#define QARVEL_INPUT_STORAGELIMIT_H

#include <cstddef>
#include <string>

// Bytes of one data set (rows x points x 16) or of one full operator matrix of the spin
// system (states x states x 16): 1 GiB.
constexpr double storage_limit_bytes = 1073741824.0;
// A run holds some five full operator matrices at once (the density matrix, the start and
// detect operators, the Hamiltonian and a work copy); together they may take 4 GiB, which
// admits 12 spins 1/2 (1.3 GB) and not 13 (5.3 GB).
constexpr double matrices_of_a_run = 5.0;
constexpr double run_matrices_limit_bytes = 4.0 * storage_limit_bytes;

// The message refusing a data set of rows x points complex values beyond the limit ("data
// set too large: ..."; rows of 1 is left out), or empty when it fits.
std::string data_set_size_problem(double rows, double points);

// An input error (status 3, at the current position) when rows x points complex values
// exceed the limit.
void check_data_set_size(double rows, double points);

// check_data_set_size for np (when set) and the rows of the declared indirect dimensions.
void check_declared_data_size();

// An input error when a full operator matrix of the system exceeds the limit, or the
// matrices a run holds exceed theirs: the states of one cell, to the power of the cells.
void check_spin_system_size(double cell_states, double cells = 1.0);

#endif

// sim/state/TransitionsLog.h: the log of every spectral line of a frequency-domain
// calculation (histogram log_file), as text or binary records.
//
//   text:   "%g %g %g\n" real part, imaginary part, frequency (Hz); "%g %g\n" with -real
//   binary: the same values without separators, 4-byte floats (8-byte doubles with -double),
//           in the machine's byte order
#ifndef QARVEL_STATE_TRANSITIONSLOG_H
#define QARVEL_STATE_TRANSITIONSLOG_H

#include <cstdio>

#include "korvex/complex"

// Bits of the histogram flags word that shape the log.
enum : int {
  TRANSITIONS_BINARY = 1,
  TRANSITIONS_DOUBLE = 4,
  TRANSITIONS_REAL = 16,
  TRANSITIONS_APPEND = 64,
};

// Lines whose amplitude has a magnitude below this are not logged (0: all are).
extern double log_threshold;

// Opens path for the log ("a" with TRANSITIONS_APPEND, else "w"; binary with
// TRANSITIONS_BINARY), closing a log file opened before; "-" is standard output. A file that
// cannot be opened raises "failed to open transitions stream" and leaves no log open.
void open_transitions_log(const char* path);

// One record, in the format of the flags word. While workers run, each record goes to the
// file in one write, so that records of different processes interleave but never split.
// A failed write: Failed "log_transition: write failed".
void log_transition(const korvex::complex& amplitude, double frequency);
// Writes out buffered records; done before workers fork, which would write them again.
// A failed write: Failed "log_transition: write failed".
void flush_histogram_log();
// Closes the log unless it is standard output; records lost in the closing flush raise
// Failed "log_transition: write failed".
void close_histogram_log();
bool histogram_log_open();
// No log, standard output included, whatever a close reports (tests).
void reset_transitions_log();

#endif

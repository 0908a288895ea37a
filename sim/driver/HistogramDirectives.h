// sim/driver/HistogramDirectives.h: the par directives that choose a frequency-domain
// calculation and shape its histogram, and the other par directives of the driver.
//
//   histogram [method [<min intensity>]] [-fold]
//   histogram range <min/Hz> <max/Hz>
//   histogram log_file <file>|- [<min intensity>] [-binary] [-double] [-real] [-append]
//   histogram lineshape <linewidth/Hz> [<gaussian fraction> [<steps> <cutoff>]]
//   pseudohistogram ...      the same options; the lines become a time-domain signal
#ifndef QARVEL_DRIVER_HISTOGRAMDIRECTIVES_H
#define QARVEL_DRIVER_HISTOGRAMDIRECTIVES_H

// Registers the orientation system variables, the dimension directives and the par
// directives powderquality, histogram, pseudohistogram, method (ignored) and crystal_file,
// closes the transitions log at the end of a successful run, and makes three numerical
// warnings print once per orientation. Run when the par block is set up.
void register_driver_directives();

// histogram (mode 1) and pseudohistogram (mode 2): input error "can't switch between
// acquisition modes" after the other one.
void histogram_directive(int mode);
// The rest of the line after the directive or its ignored first word: the minimum intensity
// and -fold ("can't change flags after histogram lineshape" once a lineshape was given).
void histogram_flags();
// The options: "Bad histogram range: histogram -range <min> <max>" for equal limits (a
// reversed pair is swapped); the transitions log; the broadening line shape ("can only
// specify lineshape in histogram mode (use addlb for time-domain data)", "histogram steps
// must be >0", "histogram lineshape cutoff must be >=0 and <1").
void histogram_range();
void histogram_log_file();
void histogram_lineshape();

// The line-shape flags: restricted, absolute unless folding, verbose under verbose general
// above level 1.
int lineshape_flags(bool fold);

// Back to the start state: time domain, no range, flags, thresholds, line shape or log (tests).
void reset_histogram_settings();

#endif

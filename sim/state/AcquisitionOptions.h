// sim/state/AcquisitionOptions.h: the options of the acquisition set-up.
#ifndef QARVEL_STATE_ACQUISITIONOPTIONS_H
#define QARVEL_STATE_ACQUISITIONOPTIONS_H

// gammacompute, EDmatching, forceeigenbasis, forcepointbypoint (1 at start).
extern int option_gammacompute;
extern int option_EDmatching;
extern int option_forceeigenbasis;
extern int option_forcepointbypoint;
// Adds them to the option table.
void register_acquisition_options();

// Acquisition mode: 0 time domain, 1 histogram, 2 pseudohistogram.
extern int acquisition_mode;
// The result is a spectrum (histogram mode).
bool frequency_domain_acquisition();

#endif

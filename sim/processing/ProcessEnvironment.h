// sim/processing/ProcessEnvironment.h: program-wide values that the processing commands read
// and other parts of the program own: the pulse sequences, the simulation driver and the
// fitting code set them.
#ifndef QARVEL_PROCESSING_PROCESSENVIRONMENT_H
#define QARVEL_PROCESSING_PROCESSENVIRONMENT_H

// Set at start; cleared when an acquisition is bound to a sequence of zero duration. It
// permits the indirect-dimension arguments of zerofill, addlb and scalefirst, the row swap
// of shifthalf and ft2d.
extern bool processing2D;

// Spectrometer frequency of the observed nucleus in Hz, negative for a negative
// gyromagnetic ratio (0 until the driver sets it).
extern double observe_frequency;

// Set by scale when its factor is a fitted variable; read by the fitting objective.
extern bool fitted_scale;

#endif

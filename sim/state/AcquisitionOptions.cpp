// Options of the acquisition set-up.
#include "sim/state/AcquisitionOptions.h"

#include "sim/input/Options.h"

// Holds the switches of the acquisition set-up and puts their addresses in the option table, so
// that a write through the table changes them directly. The acquisition mode is kept outside that
// table.
int option_gammacompute = 1;
int option_EDmatching = 1;
int option_forceeigenbasis = 1;
int option_forcepointbypoint = 1;
int acquisition_mode = 0;

void register_acquisition_options() {
  std::map<std::string, int*>& options = get_option_flags();
  options["gammacompute"] = &option_gammacompute;
  options["EDmatching"] = &option_EDmatching;
  options["forceeigenbasis"] = &option_forceeigenbasis;
  options["forcepointbypoint"] = &option_forcepointbypoint;
}

bool frequency_domain_acquisition() { return acquisition_mode == 1; }

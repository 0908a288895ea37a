// sim/processing/ProcessEnvironment.cpp: start values of the program-wide processing values.
#include "sim/processing/ProcessEnvironment.h"

bool processing2D = true;
double observe_frequency = 0.0;
bool fitted_scale = false;

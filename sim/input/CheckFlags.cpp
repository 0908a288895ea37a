// sim/input/CheckFlags.cpp: the -nochecks flag.
#include "sim/input/CheckFlags.h"

bool nochecks = false;

// The refresh of the named matrices for a calculation row: the start and detection operators.
#include "sim/driver/MasterObj.h"
#include "sim/driver/NamedMatrices.h"
#include "sim/driver/StartDetect.h"

void update_named_matrices(bool initial) {
  if (!initial && masterobjp) update_start_detect(*masterobjp);
}

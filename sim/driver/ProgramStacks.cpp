// The pulse programs and processing stages of the run.
#include "sim/driver/ProgramStacks.h"

std::vector<actionstack_t>& pulse_sequences() {
  static auto& list = *new std::vector<actionstack_t>;
  return list;
}

procstage_t& initialproc_stacks() {
  static auto& stage = *new procstage_t;
  return stage;
}

procstage_t& proc_stacks() {
  static auto& stage = *new procstage_t;
  return stage;
}

procstage_t& finalise_stacks() {
  static auto& stage = *new procstage_t;
  return stage;
}

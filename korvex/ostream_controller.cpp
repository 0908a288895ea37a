// Lookup of the per-stream print settings.
#include "korvex/ostream_controller"

#include <ios>

namespace korvex {

namespace {

ostream_controller default_controller;

int controller_slot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}

}  // namespace

ostream_controller& get_ostream_controller(std::ios_base& stream) {
  void* attached = stream.pword(controller_slot());
  return attached ? *static_cast<ostream_controller*>(attached) : default_controller;
}

void set_ostream_controller(std::ios_base& stream, ostream_controller& record) {
  stream.pword(controller_slot()) = &record;
}

}  // namespace korvex

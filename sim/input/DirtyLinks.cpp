// The dirty-links stack. Plain numbers make no links, so until variable values exist the
// stack stays empty.
#include "sim/input/DirtyLinks.h"

#include <iostream>

#include "sim/input/Parser.h"
#include "sim/input/Setable.h"

size_t dirty_links_depth() { return 0; }

dirty_links_mark::~dirty_links_mark() {}

void dirty_links_mark::flush(Setable*) {}

void check_dirty_links() {
  if (dirty_links_depth()) input_error("Line finished with dirty objects uncleared");
}

void Setable::set(const korvex::BaseList<double>&, int subsid) {
  std::ostream& err = print_thread_prefix(std::cerr);
  err << "Can't set this setable quantity (";
  printvariablename(err, subsid);
  err << ") to a list\n";
  error_exit(3);
}

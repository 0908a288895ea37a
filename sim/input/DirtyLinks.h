// sim/input/DirtyLinks.h: the links made while a directive's arguments are read, waiting
// for the object that the directive then creates.
#ifndef QARVEL_INPUT_DIRTYLINKS_H
#define QARVEL_INPUT_DIRTYLINKS_H

#include <cstddef>

class Setable;

// Number of links waiting.
size_t dirty_links_depth();

// Scope of the links of one directive: flush binds the links made since the mark to the
// target (or drops them for a null target); links left at the end of the scope warn.
class dirty_links_mark {
 public:
  dirty_links_mark() : depth_(dirty_links_depth()) {}
  ~dirty_links_mark();
  dirty_links_mark(const dirty_links_mark&) = delete;
  dirty_links_mark& operator=(const dirty_links_mark&) = delete;
  bool pending() const { return dirty_links_depth() > depth_; }
  void flush(Setable* target);

 private:
  size_t depth_;
};

// After a directive line: links still waiting are the input error "Line finished with
// dirty objects uncleared".
void check_dirty_links();

#endif

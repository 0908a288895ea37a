// sim/processing/ListRange.h: range-based for loops over the elements of a list view.
#ifndef QARVEL_PROCESSING_LISTRANGE_H
#define QARVEL_PROCESSING_LISTRANGE_H

#include "korvex/BaseList"

template <class T>
struct list_range {
  T* first;
  T* last;
  T* begin() const { return first; }
  T* end() const { return last; }
};

// for (complex& z : elements(row)) ...; the list must outlive the loop.
template <class T>
list_range<T> elements(const korvex::BaseList<T>& list) {
  T* data = const_cast<T*>(list.vector());
  return {data, data + list.size()};
}

#endif

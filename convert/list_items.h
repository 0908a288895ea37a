// convert/list_items.h: the elements of a korvex list as a span, for range loops.
#ifndef CONVERT_LIST_ITEMS_H
#define CONVERT_LIST_ITEMS_H

#include <span>

#include "korvex/BaseList"

template <class T>
std::span<T> items(korvex::BaseList<T>& list) {
  return std::span<T>(list.vector(), list.size());
}

template <class T>
std::span<const T> items(const korvex::BaseList<T>& list) {
  return std::span<const T>(list.vector(), list.size());
}

#endif

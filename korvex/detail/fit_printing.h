// korvex/detail/fit_printing.h: the list form of the fitters' verbose output.
#ifndef KORVEX_FITFUNCTION_H
#error "include korvex/FitFunction, not korvex/detail/fit_printing.h"
#endif
#ifndef KORVEX_DETAIL_FIT_PRINTING_H
#define KORVEX_DETAIL_FIT_PRINTING_H

#include <cstddef>
#include <ostream>

#include "korvex/BaseList"

namespace korvex::detail {

// "(a,b,c)" in the stream's number format, or "<empty>".
template <class T>
std::ostream& print_fit_list(std::ostream& ostr, const BaseList<T>& list) {
  if (list.empty()) return ostr << "<empty>";
  ostr << '(';
  for (std::size_t i = 0; i < list.size(); i++)
    ostr << list[i] << (i + 1 < list.size() ? ',' : ')');
  return ostr;
}

}  // namespace korvex::detail

#endif

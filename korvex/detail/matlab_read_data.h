// korvex/detail/matlab_read_data.h: the element loop that reads and converts the values of
// one data element into a destination walked in file order.
#ifndef KORVEX_MATLAB_READERS_H
#error "include korvex/matlab_readers, not korvex/detail/matlab_read_data.h"
#endif

#ifndef KORVEX_DETAIL_MATLAB_READ_DATA_H
#define KORVEX_DETAIL_MATLAB_READ_DATA_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "korvex/Exceptions"
#include "korvex/byteorder"
#include "korvex/matlab_controller"
#include "korvex/matlab_primitives"
#include "korvex/matlab_tags"

namespace korvex::detail {

// Throws the refusal of a data type that numeric arrays cannot hold.
[[noreturn]] void matlab_refuse_data_type(int type);

// Whether the file's byte order differs from the host's.
bool swapping(const matlab_controller& controller);
// Reads the tag of the next data element of the array being read; a count beyond the array
// throws FileCorrupt "Matlab5Tag::read_all".
Matlab5Tag& read_data_tag(matlab_controller& controller);

// The byte width of the numeric data types that are read, 0 for the refused ones.
constexpr std::size_t matlab_data_width(int type) noexcept {
  switch (type) {
    case matlab5::miUINT8:
      return 1;
    case matlab5::miINT16:
    case matlab5::miUINT16:
      return 2;
    case matlab5::miINT32:
    case matlab5::miUINT32:
    case matlab5::miSINGLE:
      return 4;
    case matlab5::miDOUBLE:
      return 8;
    default:
      return 0;
  }
}

template <class To, class From>
To matlab_convert(From value) noexcept {
  if constexpr (std::is_same_v<To, bool>)
    return value != 0;
  else
    return static_cast<To>(value);
}

// Reads count values stored as F, in blocks, byte-reversed when swap is set; a short read
// throws FileCorrupt.
template <class F, class Out>
void read_matlab_values_as(std::size_t count, Out& dest, std::FILE* file, bool swap) {
  using To = typename std::iterator_traits<Out>::value_type;
  constexpr std::size_t block = 256;
  F buffer[block];
  while (count) {
    const std::size_t n = count < block ? count : block;
    if (std::fread(buffer, sizeof(F), n, file) != n) throw FileCorrupt();
    for (std::size_t i = 0; i < n; i++) {
      F value = buffer[i];
      if (swap) byteswap(value);
      *dest = matlab_convert<To>(value);
      ++dest;
    }
    count -= n;
  }
}

// count values of the given data type into dest (an iterator over doubles or bools in file
// order), without padding.
template <class Out>
void read_matlab_values(std::size_t count, Out dest, std::FILE* file, bool swap, int type) {
  switch (type) {
    case matlab5::miUINT8:
      return read_matlab_values_as<std::uint8_t>(count, dest, file, swap);
    case matlab5::miINT16:
      return read_matlab_values_as<std::int16_t>(count, dest, file, swap);
    case matlab5::miUINT16:
      return read_matlab_values_as<std::uint16_t>(count, dest, file, swap);
    case matlab5::miINT32:
      return read_matlab_values_as<std::int32_t>(count, dest, file, swap);
    case matlab5::miUINT32:
      return read_matlab_values_as<std::uint32_t>(count, dest, file, swap);
    case matlab5::miSINGLE:
      return read_matlab_values_as<float>(count, dest, file, swap);
    case matlab5::miDOUBLE:
      return read_matlab_values_as<double>(count, dest, file, swap);
    default:
      matlab_refuse_data_type(type);
  }
}

// ReadMATLAB5Data: the values of one data element, then the padding to its 8-byte end
// (counted from the tag, 4 bytes for the small form).
template <class Out>
void ReadMATLAB5Data(std::size_t count, Out dest, std::FILE* file, bool swap, int type,
                     bool small) {
  read_matlab_values(count, dest, file, swap, type);
  const std::size_t used = count * matlab_data_width(type) + (small ? 4 : 0);
  if (used % 8 && std::fseek(file, static_cast<long>(8 - used % 8), SEEK_CUR) != 0)
    throw FileCorrupt();
}

// Reads the header of the next array, which must be numeric: Failed "ReadMatlab5: expecting
// matrix" otherwise.
inline void read_numeric_header(matlab_controller& controller, ScratchList<std::size_t, 4>& dims,
                                bool& iscomplex) {
  int kind;
  ReadMATLAB5Header(controller, dims, kind, iscomplex);
  if (kind != matlab_controller::NUMERIC) throw Failed("ReadMatlab5: expecting matrix");
}

}  // namespace korvex::detail

#endif

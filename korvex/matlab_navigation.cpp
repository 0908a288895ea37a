// Moving through a version 5 file being read: element ends, skipping, peeking, searching by
// name, array headers with their dimension fitting, and the end-of-array check.
#include "korvex/matlab_controller"

#include <cstdint>
#include <cstring>
#include <string>

#include "korvex/Exceptions"
#include "korvex/byteorder"
#include "korvex/detail/matlab_warnings.h"
#include "korvex/file_position"
#include "korvex/matlab_primitives"
#include "korvex/matlab_readers"

namespace korvex {

namespace {

// Keeps the calls that step through version 5 elements away from version 4 files, whose matrices
// have no such tags to step over.
void require_v5(int version, const char* message) {
  if (version != 5) throw Failed(message);
}

}  // namespace

// Reads one tag at the current position and returns the file offset just past that element,
// leaving the file right after the tag head. A result of 0 means the head could not be read or,
// with strict set, that the element is not a miMATRIX array, which also raises a warning.
long matlab_controller::item_end(bool strict) {
  if (!tag_.try_read_head(file_, bigendian_file_)) return 0;
  if (strict && tag_.type != matlab5::miMATRIX) {
    if (tag_.type == matlab5::miCOMPRESSED) {
      detail::matlab_compressed_warning().raise();
    } else {
      const std::string extra = " (type=" + std::to_string(tag_.type) + ")";
      detail::matlab_not_matrix_warning().raise(extra.c_str());
    }
    return 0;
  }
  const long at = std::ftell(file_);
  // A small element takes 8 bytes in all, and the head has used 4 of them.
  if (tag_.small) return at + 4;
  if (tag_.count < 0 || tag_.count > limit_ - at)
    throw FileCorrupt("matlab_controller: element runs past the end of its container");
  // Data is padded to a multiple of 8: with at = 136 and a count of 13 the end is 136 + 16 = 152.
  return at + ((static_cast<long>(tag_.count) + 7) & ~7L);
}

// Skips one element of whatever type, since item_end is not strict here. A false result means the
// file has been closed, so a caller must not go on using it.
bool matlab_controller::next() {
  require_v5(version_, "matlab_controller::next: only valid for V5 file");
  check_readable();
  const long end = item_end(false);
  if (end) {
    seek(end);
    return true;
  }
  close();
  return false;
}

// Expects the file just after a miMATRIX head. The flags and the dimensions are read in the order
// they are stored, which leaves the file at the name element.
void matlab_controller::read_item_header(header& h) {
  check_readable();
  tag_.read_all(file_, bigendian_file_, bytes_available());
  if (tag_.count < 4) throw FileCorrupt("ReadMATLAB5: array flags missing");
  const unsigned char* flags = tag_.data();
  // The flags word has the class in its lowest byte and the flag bits in the next. For 0x0806 a
  // little-endian file holds 06 08 00 00: class 6 from byte 0, complex from byte 1. A big-endian
  // file has them in bytes 3 and 2.
  const int matlab_class = flags[bigendian_file_ ? 3 : 0];
  const int bits = flags[bigendian_file_ ? 2 : 1];
  switch (matlab_class) {
    case matlab5::mxCELL:
      h.kind = CELL;
      break;
    case matlab5::mxSTRUCT:
      h.kind = STRUCT;
      break;
    case matlab5::mxCHAR:
      h.kind = CHAR;
      break;
    case matlab5::mxOBJECT:
    case matlab5::mxSPARSE: {
      const std::string message =
          "ReadMATLAB5: Unexpected/unhandled class (e.g. object, sparse): " +
          std::to_string(matlab_class);
      throw Failed(message.c_str());
    }
    default:
      h.kind = NUMERIC;
  }
  h.matlab_class = matlab_class;
  h.iscomplex = (bits & 0x08) != 0;
  tag_.read_all(file_, bigendian_file_, bytes_available());
  if (tag_.type != matlab5::miINT32 || tag_.count % 4 != 0)
    throw Failed("Matlab5Tag: data not compatible with read type");
  const std::size_t n = static_cast<std::size_t>(tag_.count) / 4;
  h.dimensions.create(static_cast<long>(n));
  const bool swap = bigendian_file_ != is_big_endian;
  for (std::size_t i = 0; i < n; i++) {
    std::int32_t value;
    std::memcpy(&value, tag_.data() + 4 * i, 4);
    if (swap) byteswap(value);
    if (value < 0) throw FileCorrupt("ReadMATLAB5: negative dimension");
    h.dimensions[i] = static_cast<std::size_t>(value);
  }
}

// Describes the array at the current position and returns to it through the guard. h.name points
// into name_buffer_, so the next peek overwrites it; copy the name to keep it.
bool matlab_controller::peek(header& h) {
  require_v5(version_, "matlab_controller::peek: only valid for V5 file");
  check_readable();
  file_position guard(file_);
  if (!item_end(true)) return false;
  read_item_header(h);
  name_tag_.read_all(file_, bigendian_file_, bytes_available());
  const std::size_t n = static_cast<std::size_t>(name_tag_.count);
  name_buffer_.create(static_cast<long>(n + 1));
  if (n) std::memcpy(name_buffer_.vector(), name_tag_.data(), n);
  name_buffer_[n] = '\0';
  h.name = name_buffer_.vector();
  // A cell array takes its complex flag from its first item, whose header follows the name
  // directly; later items are not looked at.
  if (h.kind == CELL && !h.dimensions.empty() && h.dimensions[0] != 0) {
    if (!item_end(true)) throw Failed("matlab_controller::peek");
    header first;
    read_item_header(first);
    h.iscomplex = first.iscomplex;
  }
  return true;
}

// Tests the array at the current position first, then moves forward. On success the file stays at
// the matching array, ready for read. The search also ends where peek returns false, at the end of
// the file or at an element that is not an array.
bool matlab_controller::find(header& h, const char* name) {
  check_readable();
  file_position guard(file_);
  while (peek(h)) {
    if (std::strcmp(h.name, name) == 0) {
      guard.release();
      return true;
    }
    if (!next()) {
      // next() has closed the file by now, so the guard must not seek in it.
      guard.release();
      return false;
    }
  }
  return false;
}

// Ends the read of one array by moving to item_end_. Up to 7 unread bytes pass as padding, more
// raise a warning, and having read beyond the end is an error.
void matlab_controller::flush() {
  const long at = tell();
  if (item_end_ < at) {
    const std::string message =
        "matlab_controller: read overrun by " + std::to_string(at - item_end_) + " bytes";
    throw Failed(message.c_str());
  }
  if (item_end_ - at > 7) detail::matlab_underrun_warning().raise();
  if (std::fseek(file_, item_end_, SEEK_SET) != 0) throw Failed("flush: fseek");
}

void ReadMATLAB5Header(matlab_controller& controller, ScratchList<std::size_t, 4>& dims, int& kind,
                       bool& iscomplex) {
  const std::size_t expected = dims.size();
  const long end = controller.item_end(true);
  if (!end) throw Failed("ReadMATLAB5Header: end of file");
  controller.set_item_end(end);
  matlab_controller::header h;
  controller.read_item_header(h);
  kind = h.kind;
  iscomplex = h.iscomplex;
  const BaseList<std::size_t>& file_dims = h.dimensions;
  std::size_t found = file_dims.size();
  if (found < expected) {
    Warning<Failed>& warning = detail::matlab_fewer_dimensions_warning();
    const int mode = controller.dimension_mode;
    if (mode != 1 && mode != 2) warning.raise_as(5);
    const std::size_t pad = expected - found;
    // For a 3 x 4 array read into four dimensions, mode 1 gives 1, 1, 3, 4 and the other branch
    // gives 3, 4, 1, 1.
    for (std::size_t i = 0; i < expected; i++) {
      if (mode == 1)
        dims[i] = i < pad ? 1 : file_dims[i - pad];
      else
        dims[i] = i < found ? file_dims[i] : 1;
    }
    warning.raise();
  } else {
    // Surplus leading ones are dropped: 1 x 5 read as one dimension gives 5. Trailing ones stay,
    // so 5 x 1 is refused here.
    std::size_t first = 0;
    while (found > expected && file_dims[first] == 1) {
      first++;
      found--;
    }
    if (found != expected) {
      const std::string message = "ReadMATLABHeader: expecting " + std::to_string(expected) +
                                  " dimensions, got " + std::to_string(found);
      throw Failed(message.c_str());
    }
    for (std::size_t i = 0; i < expected; i++) dims[i] = file_dims[first + i];
  }
  // Steps over the name, leaving the file at the first data element or, for a cell array, the
  // first item.
  if (!controller.next()) throw Failed("ReadMATLAB5Header: failed to find next tag");
  // Every value takes at least one byte of the array, so a larger count is a corrupt
  // header, refused before any destination is sized.
  const long at = controller.tell();
  const unsigned long long room = at < end ? static_cast<unsigned long long>(end - at) : 0;
  unsigned long long values = iscomplex ? 2 : 1;
  bool none = false;
  // Zeros are looked for first, because an empty array such as 1000000 x 0 needs no data and must
  // not fail on its other dimension.
  for (std::size_t i = 0; i < file_dims.size(); i++) none = none || file_dims[i] == 0;
  // Dividing before multiplying prevents overflow. With room 100, a complex 20 x 30 array goes
  // from 2 to 40; then 30 exceeds 100 / 40 = 2, so values becomes 101 and the array is refused.
  for (std::size_t i = 0; i < file_dims.size() && !none && values <= room; i++)
    values = file_dims[i] > room / values ? room + 1 : values * file_dims[i];
  if (none) values = 0;
  if (values > room) throw FileCorrupt("ReadMATLAB5: array dimensions exceed its data");
}

}  // namespace korvex

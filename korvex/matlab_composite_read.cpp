// Reading cells and structures through a composite: set-up, peeking with field names,
// skipping, searching and the close.
#include "korvex/matlab_composite"

#include <cstdint>
#include <cstring>
#include <string>

#include "korvex/Exceptions"
#include "korvex/byteorder"
#include "korvex/detail/matlab_warnings.h"
#include "korvex/file_position"
#include "korvex/matlab_primitives"

namespace korvex {

// Starts at the item at the controller's current position, without a parent.
matlab_controller::composite::composite(matlab_controller& controller)
    : composite(controller, nullptr, strict) {
  read_init();
}

// Opens the parent's next item as a composite of its own. begin_read first makes sure that the
// parent is open and has an item left.
matlab_controller::composite::composite(composite& parent)
    : composite(parent.controller_, &parent, strict) {
  parent.begin_read();
  {
    detail::matlab_limit_scope scope(controller_, parent.end_);
    read_init();
  }
  // Counted only after read_init has succeeded, so a failed set-up leaves the parent's count as it
  // was.
  parent.items_++;
}

// Reads the header, finds the number of items and leaves the file at the first value. start_ and
// end_ enclose the whole element; close seeks to end_.
void matlab_controller::composite::read_init() {
  reading_ = true;
  controller_.check_readable();
  start_ = controller_.tell();
  const long end = controller_.item_end(true);
  if (!end) throw InternalError("matlab_controller::composite::read_init");
  end_ = end;
  detail::matlab_limit_scope scope(controller_, end_);
  header h;
  controller_.read_item_header(h);
  if (!controller_.next()) throw Failed("matlab_controller::composite: name missing");
  std::FILE* file = controller_.file();
  const bool bigendian = controller_.bigendian_file();
  if (h.matlab_class == matlab5::mxCELL) {
    kind_ = 1;
    unsigned long long count = 1;
    for (std::size_t i = 0; i < h.dimensions.size(); i++) {
      count *= h.dimensions[i];
      // Capped at each step by the element's length in bytes, so a damaged header cannot announce
      // more items than bytes: 100000 by 1 in an element of 1000 bytes counts as 1000. An honest 2
      // by 3 gives 6.
      if (count > static_cast<unsigned long long>(end_ - start_)) count = end_ - start_;
    }
    // No dimensions at all would otherwise leave the starting value of 1.
    declared_ = h.dimensions.empty() ? 0 : static_cast<std::size_t>(count);
  } else if (h.matlab_class == matlab5::mxSTRUCT) {
    kind_ = 2;
    Matlab5Tag& tag = controller_.current_tag();
    tag.read_all(file, bigendian, controller_.bytes_available());
    if (tag.type != matlab5::miINT32 || tag.count % 4 != 0 || tag.count < 4)
      throw Failed("Matlab5Tag: data not compatible with read type");
    std::int32_t length;
    std::memcpy(&length, tag.data(), 4);
    // Needed when the byte order of the file differs from that of the machine.
    if (bigendian != is_big_endian) byteswap(length);
    if (length <= 0) throw FileCorrupt("matlab_controller::composite: bad field name length");
    // Any positive length is valid: MATLAB writes 32 or 64, SciPy its longest name plus 1.
    name_length_ = length;
    // Reads only the tag. The names stay in the file, and peek fetches them one at a time from
    // table_.
    tag.read_head(file, bigendian);
    table_ = controller_.tell();
    // The sign is tested first, since a negative count would turn into a huge unsigned number in
    // the comparison.
    if (tag.count < 0 || static_cast<std::size_t>(tag.count) > controller_.bytes_available())
      throw FileCorrupt("Matlab5Tag::read_all");
    // The number of fields is the table size divided by the name length: 96 bytes of 32-byte names
    // are 3 fields.
    declared_ = static_cast<std::size_t>(tag.count) / static_cast<std::size_t>(length);
    // The values follow the padded names.
    const long names = tag.small ? 4 : (static_cast<long>(tag.count) + 7) & ~7L;
    controller_.seek(table_ + names);
  } else {
    throw Failed("matlab_controller::composite: item is not a composite object");
  }
  items_ = 0;
  // Set last, after every check has passed, because close and the destructor do nothing while it
  // is false.
  open_ = true;
}

void matlab_controller::composite::begin_read() const {
  check_item_open();
  controller_.check_readable();
  if (items_ >= declared_) throw Failed("matlab_controller::composite::read: object is exhausted");
}

// Fills h for the next item without consuming it. Returns false at the end of the composite, where
// begin_read would throw.
bool matlab_controller::composite::peek(header& h) {
  check_item_open();
  if (items_ >= declared_) return false;
  detail::matlab_limit_scope scope(controller_, end_);
  if (!controller_.peek(h))
    throw InternalError("matlab_controller::composite::peek: corrupt file?");
  if (kind_ == 2) {
    std::FILE* file = controller_.file();
    // Reading the name moves the file into the table; the guard brings it back to the item.
    file_position guard(file);
    controller_.seek(table_ + name_length_ * static_cast<long>(items_));
    // Reads at most 32 bytes of a slot and keeps at most 31 characters. A longer name in a 64-byte
    // slot is therefore cut.
    const std::size_t want = name_length_ < 32 ? static_cast<std::size_t>(name_length_) : 32;
    char slot[32] = {};
    if (std::fread(slot, 1, want, file) != want) throw FileCorrupt();
    std::size_t n = 0;
    while (n < want && n < 31 && slot[n]) n++;
    std::memcpy(name_buffer_, slot, n);
    name_buffer_[n] = '\0';
    // Points into this object, so the next peek of a struct overwrites the name; copy it to keep
    // it.
    h.name = name_buffer_;
  }
  return true;
}

// Skips one item. The count must advance with the file position, since peek picks the name slot by
// items_.
bool matlab_controller::composite::next() {
  check_item_open();
  if (items_ >= declared_) return false;
  detail::matlab_limit_scope scope(controller_, end_);
  if (!controller_.next()) throw InternalError("matlab_controller::composite::next");
  items_++;
  return true;
}

// Searches from the current item onwards, not from the first. On success the item found is the
// next to be read and h describes it.
bool matlab_controller::composite::find(header& h, const char* name) {
  check_item_open();
  const long at = controller_.tell();
  const std::size_t done = items_;
  while (peek(h)) {
    if (std::strcmp(h.name, name) == 0) return true;
    if (!next()) break;
  }
  // Position and count go back together, so a failed search leaves the composite as it was.
  controller_.seek(at);
  items_ = done;
  return false;
}

}  // namespace korvex

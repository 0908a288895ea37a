// Writing cells and structures through a composite: headers, item checks, field names,
// deferred items and the size fix-up.
#include "korvex/matlab_composite"

#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "korvex/ExplicitList"
#include "korvex/Exceptions"
#include "korvex/MultiMatrix"
#include "korvex/detail/matlab_warnings.h"
#include "korvex/matlab_primitives"

namespace korvex {

namespace detail {

// Copies the real components into a new list of the same length and leaves the source untouched;
// the write overloads with a real flag use it to store a complex object as plain doubles.
List<double> real_parts(const BaseList<complex>& a) {
  List<double> re(static_cast<long>(a.size()));
  for (std::size_t i = 0; i < a.size(); i++) re[i] = a[i].re;
  return re;
}

Matrix<double> real_parts(const Matrix<complex>& a) {
  // An empty matrix returns before the storage pointers are taken.
  if (a.empty()) return Matrix<double>();
  Matrix<double> re(static_cast<long>(a.rows()), static_cast<long>(a.cols()));
  const complex* from = a.vector();
  double* to = re.vector();
  // One flat index serves both matrices, which works because re was created with the same rows and
  // columns.
  for (std::size_t i = 0; i < a.size(); i++) to[i] = from[i].re;
  return re;
}

// An empty source goes through copydims, and only an array with elements is assigned.
template <std::size_t N>
MultiMatrix<double, N> real_parts_of(const MultiMatrix<complex, N>& a) {
  MultiMatrix<double, N> re;
  if (a.empty())
    re.copydims(a);
  else
    re = a;
  return re;
}

// Plain overloads beside those for lists and matrices, so that each write with a real flag can
// call real_parts whatever the shape of its object.
MultiMatrix<double, 3> real_parts(const MultiMatrix<complex, 3>& a) { return real_parts_of(a); }
MultiMatrix<double, 4> real_parts(const MultiMatrix<complex, 4>& a) { return real_parts_of(a); }

}  // namespace detail

namespace {

// Shared by the count and dimension checks below, which both throw InvalidParameter with this
// text.
constexpr const char* refusal = "matlab_controller::composite";

// 24 bytes of array tag and flags element, then the dimensions tag.
constexpr long dimensions_data_offset = 8 + 16 + 8;

// Runs as the first step of begin, so a wrong kind throws before the parent or the file is
// touched.
void check_kind(int kind) {
  if (kind != matlab_controller::CELL && kind != matlab_controller::STRUCT)
    throw InvalidParameter("matlab_controller::composite: type must be CELL or STRUCT");
}

// Accepts 1 to INT_MAX. Zero has to be refused here because begin takes a count of 0 to mean that
// the size is unknown.
long checked_count(long count) {
  if (count <= 0 || count > INT_MAX) throw InvalidParameter(refusal);
  return count;
}

// Multiplies the dimensions into an item count of at most INT_MAX. Dimensions 2, 3, 4 give 24;
// 65536 by 65536 is refused at the second step, as 4294967296 exceeds INT_MAX.
long dimensions_product(const BaseList<std::size_t>& dims) {
  unsigned long long product = 1;
  for (std::size_t i = 0; i < dims.size(); i++) {
    if (dims[i] == 0 || dims[i] > INT_MAX) throw InvalidParameter(refusal);
    // Both factors are at most INT_MAX at this point, so the product fits in 64 bits and the test
    // after it sees the true value.
    product *= dims[i];
    if (product > INT_MAX) throw InvalidParameter(refusal);
  }
  // Without this an empty list would leave the product at 1 and pass as a single item.
  if (dims.empty()) throw InvalidParameter(refusal);
  return static_cast<long>(product);
}

// Writes the value in the machine's own byte order at the current position; close_writing uses it
// to patch dimensions.
void write_int32(std::FILE* file, std::int32_t value) {
  if (std::fwrite(&value, sizeof(value), 1, file) != 1) throw Failed("WriteMATLAB: write failed");
}

}  // namespace

// The other constructors delegate here. The object then counts as constructed, so if begin or
// read_init throws afterwards the destructor still runs; it relies on open_ to tell whether there
// is anything to close.
matlab_controller::composite::composite(matlab_controller& controller, composite* parent,
                                        relaxation relaxed)
    : controller_(controller), parent_(parent), relaxed_(relaxed) {}

// The 0 passed to begin means an unknown size. A cell then gets its dimensions patched at close,
// while a struct has its name table and items written from stored_ at close.
matlab_controller::composite::composite(matlab_controller& controller, const char* name,
                                        matlab_t kind, relaxation relaxed)
    : composite(controller, nullptr, relaxed) {
  begin(name, kind, 0, nullptr);
}

// checked_count is evaluated before begin is entered, so a bad count leaves the file as it was.
matlab_controller::composite::composite(matlab_controller& controller, const char* name,
                                        matlab_t kind, long count, relaxation relaxed)
    : composite(controller, nullptr, relaxed) {
  begin(name, kind, checked_count(count), nullptr);
}

// A cell keeps the dimensions as given. A struct uses only their product, as its number of fields:
// 2 by 3 reserves six name slots in a struct that is itself 1 by 1.
matlab_controller::composite::composite(matlab_controller& controller, const char* name,
                                        matlab_t kind, const BaseList<std::size_t>& dimensions,
                                        relaxation relaxed)
    : composite(controller, nullptr, relaxed) {
  begin(name, kind, dimensions_product(dimensions), &dimensions);
}

// The child writes through the parent's controller and becomes one item of the parent: begin calls
// the parent's begin_item before the header and its count_item after it.
matlab_controller::composite::composite(composite& parent, const char* name, matlab_t kind,
                                        relaxation relaxed)
    : composite(parent.controller_, &parent, relaxed) {
  begin(name, kind, 0, nullptr);
}

matlab_controller::composite::composite(composite& parent, const char* name, matlab_t kind,
                                        long count, relaxation relaxed)
    : composite(parent.controller_, &parent, relaxed) {
  begin(name, kind, checked_count(count), nullptr);
}

matlab_controller::composite::composite(composite& parent, const char* name, matlab_t kind,
                                        const BaseList<std::size_t>& dimensions, relaxation relaxed)
    : composite(parent.controller_, &parent, relaxed) {
  begin(name, kind, dimensions_product(dimensions), &dimensions);
}

// Writes the array header and leaves the file where the first item goes, or, for a struct of
// unknown size, where the tag of the name table goes. A count of 0 means unknown, and dims may be
// null.
void matlab_controller::composite::begin(const char* name, matlab_t kind, long count,
                                         const BaseList<std::size_t>* dims) {
  check_kind(kind);
  const char* array_name = name ? name : "";
  if (parent_) {
    // A struct of unknown size writes its name table at close, ahead of the values. Bytes of a
    // child written now would lie where that table has to go.
    if (parent_->kind_ == 2 && !parent_->declared_)
      throw Failed(
          "matlab_controller::composite: cannot create composite object inside struct of "
          "unknown size");
    // Must come before any byte of the child: it stores the name in the parent's slot and compares
    // the file position with the one the parent recorded.
    parent_->begin_item(name);
    // The name already stands in the parent's table, so the element itself is written without one.
    if (parent_->kind_ == 2) array_name = "";
  }
  controller_.check_writable();
  // Version 4 files have no cells or structures; the elements would corrupt the file.
  if (controller_.version() != 5)
    throw Failed("matlab_controller::composite: composite objects need a V5 file");
  std::FILE* file = controller_.file();
  items_ = 0;
  declared_ = static_cast<std::size_t>(count);
  if (kind == STRUCT) {
    kind_ = 2;
    // The struct is 1 by 1 whatever was declared. start_ is kept for end_matlab5_array at close.
    start_ = begin_matlab5_array(file, matlab5::mxSTRUCT, false, ExplicitList<2, std::size_t>(1, 1),
                                 array_name);
    const std::int32_t length = matlab5::field_name_length;
    write_matlab5_element(file, matlab5::miINT32, sizeof(length), &length, true);
    // Skips the 8 bytes of the table's tag, so table_ is the first byte of the first name. Code
    // that writes the tag later goes back to table_ - 8.
    table_ = std::ftell(file) + 8;
    if (declared_) {
      // The slots are written as zeros now and filled by begin_item, so that the table is
      // complete whatever number of items follows.
      const std::size_t bytes = matlab5::field_name_length * declared_;
      write_matlab5_tag(file, matlab5::miINT8, bytes, false);
      static const char zeros[matlab5::field_name_length] = {};
      for (std::size_t i = 0; i < declared_; i++)
        if (std::fwrite(zeros, 1, sizeof(zeros), file) != sizeof(zeros))
          throw Failed("WriteMATLAB: write failed");
    }
  } else {
    kind_ = 1;
    // Three shapes are possible: the given dimensions, 1 by count, or 0 by 0. The last is a
    // placeholder with room for two numbers, which close_writing replaces by 1 and the items
    // written.
    if (dims)
      start_ = begin_matlab5_array(file, matlab5::mxCELL, false, *dims, array_name);
    else if (count)
      start_ = begin_matlab5_array(file, matlab5::mxCELL, false,
                                   ExplicitList<2, std::size_t>(1, declared_), array_name);
    else
      start_ = begin_matlab5_array(file, matlab5::mxCELL, false, ExplicitList<2, std::size_t>(0, 0),
                                   array_name);
  }
  // The position after the header is the first reference for check_intruding.
  record_position();
  open_ = true;
  // The parent counts the child when it is begun, not when it is closed. Its recorded position
  // then lies just after the child's header until close records it again.
  if (parent_) parent_->count_item();
}

void matlab_controller::composite::check_item_open() const {
  if (!open_) throw Failed("matlab_controller::composite: composite object has been closed");
}

// Compares the file position with the one recorded after the last item. A difference means that
// something else moved or wrote through the controller in between; relaxed_checks silences the
// warning.
void matlab_controller::composite::check_intruding() const {
  if (relaxed_ != relaxed_checks && controller_.tell() != recorded_)
    detail::composite_intruding_warning().raise();
}

// Preparation for one item, to be run before its bytes are written; count_item completes the pair
// afterwards. A name is required in a struct and only draws a warning in a cell.
void matlab_controller::composite::begin_item(const char* name) {
  check_item_open();
  controller_.check_writable();
  const bool given = name && *name;
  if (kind_ == 1) {
    if (given && relaxed_ != relaxed_checks) detail::composite_cell_name_warning().raise();
  } else if (given) {
    // Up to 31 characters are accepted, which with the closing zero makes 32 bytes.
    if (std::strlen(name) >= 32)
      throw InvalidParameter(
          "matlab_controller::composite: struct names must be less 32 characters");
  } else {
    throw InvalidParameter("matlab_controller::composite: item name must be given for struct save");
  }
  if (declared_) {
    // items_ is the index of the coming item, so it also picks the name slot: the third item has
    // items_ at 2 and its slot starts two name lengths after table_. Items past the declared
    // number have no slot and write no name.
    if (kind_ == 2 && items_ < declared_) {
      const long back = controller_.tell();
      controller_.seek(table_ + static_cast<long>(matlab5::field_name_length * items_));
      std::FILE* file = controller_.file();
      // The closing zero is written too; the rest of the slot keeps the zeros from begin.
      if (std::fwrite(name, 1, std::strlen(name) + 1, file) != std::strlen(name) + 1)
        throw Failed("WriteMATLAB: write failed");
      // The item's own bytes must follow the previous item, and check_intruding below compares
      // this position.
      controller_.seek(back);
    }
    // An extra item is not refused here outright: what happens depends on the warning, raised
    // plainly if relaxed_ is set and through raise_as otherwise.
    if (items_ >= declared_) {
      Warning<Failed>& warning = detail::composite_more_writes_warning();
      if (relaxed_)
        warning.raise();
      else
        warning.raise_as(5);
    }
  }
  check_intruding();
}

// To be called once the item is in the file, so that the next begin_item uses the next slot and
// compares with the new end.
void matlab_controller::composite::count_item() {
  items_++;
  record_position();
}

void matlab_controller::composite::record_position() { recorded_ = controller_.tell(); }

// Items are kept in the order of the calls. close_writing writes first all their names and then
// all their values in that order.
void matlab_controller::composite::store(Matlab5WriteStoreBase* item) {
  smartptr<Matlab5WriteStoreBase> owner(item);
  stored_.push_back(owner);
}

// With real set, the two-argument write gets a temporary of doubles, so no imaginary part reaches
// the file. The three overloads below work alike.
void matlab_controller::composite::write(const BaseList<complex>& object, const char* name,
                                         bool real) {
  if (real)
    write(detail::real_parts(object), name);
  else
    write(object, name);
}

void matlab_controller::composite::write(const Matrix<complex>& object, const char* name,
                                         bool real) {
  if (real)
    write(detail::real_parts(object), name);
  else
    write(object, name);
}

void matlab_controller::composite::write(const MultiMatrix<complex, 3>& object, const char* name,
                                         bool real) {
  if (real)
    write(detail::real_parts(object), name);
  else
    write(object, name);
}

void matlab_controller::composite::write(const MultiMatrix<complex, 4>& object, const char* name,
                                         bool real) {
  if (real)
    write(detail::real_parts(object), name);
  else
    write(object, name);
}

// False in just one case: an open struct being written with unknown size and no stored item, for
// which close_writing throws.
bool matlab_controller::composite::can_close() const noexcept {
  return !(open_ && !reading_ && kind_ == 2 && !declared_ && stored_.empty());
}

// Does nothing on a second call. If closing throws, open_ stays true and the destructor can still
// finish the element.
void matlab_controller::composite::close() {
  if (!open_) return;
  if (reading_) {
    // Moves past the whole composite, so items that were not read are skipped and the next read
    // starts after it.
    controller_.seek(end_);
  } else {
    close_writing();
    // Finishing the child moved the file position. Without recording it again the parent would
    // report an intrusion at its next item.
    if (parent_) parent_->record_position();
  }
  open_ = false;
}

// Items written as they came need only their sizes corrected; stored ones are written here as a
// whole, first the table and then the values.
void matlab_controller::composite::close_writing() {
  controller_.check_writable();
  std::FILE* file = controller_.file();
  if (immediate()) {
    // A wrong number is only warned about, and the declared dimensions or name slots stay as they
    // are.
    if (relaxed_ != relaxed_checks && declared_ && items_ != declared_)
      detail::composite_count_mismatch_warning().raise();
    if (kind_ == 1 && !declared_) {
      // A cell of unknown size shows the items written.
      const long back = controller_.tell();
      // Overwrites the 0 by 0 written by begin, which lies 32 bytes after start_. After three
      // items the dimensions read 1 and 3.
      controller_.seek(start_ + dimensions_data_offset);
      write_int32(file, 1);
      write_int32(file, static_cast<std::int32_t>(items_));
      // The position must be back behind the last item before end_matlab5_array runs.
      controller_.seek(back);
    }
    end_matlab5_array(file, start_);
    return;
  }
  if (stored_.empty()) throw Failed("matlab_controller::composite: nothing to write!");
  // Nothing should have been written since begin, so the position should still be where the
  // table's tag goes.
  check_intruding();
  controller_.seek(table_ - 8);
  const std::size_t n = stored_.size();
  write_matlab5_tag(file, matlab5::miINT8, matlab5::field_name_length * n, false);
  // Copies a full slot from each name, so name() must point to at least field_name_length readable
  // bytes, not just to a terminated string.
  for (std::size_t i = 0; i < n; i++)
    if (std::fwrite(stored_[i]->name(), 1, matlab5::field_name_length, file) !=
        static_cast<std::size_t>(matlab5::field_name_length))
      throw Failed("WriteMATLAB: write failed");
  // Same order as the names above, as a value belongs to the field with the same index.
  for (std::size_t i = 0; i < n; i++) {
    stored_[i]->write(controller_);
    items_++;
  }
  end_matlab5_array(file, start_);
}

// Gives a struct without items a name table of zero bytes and ends the array, so that the file
// stays readable behind it. The destructor calls it after close has failed; as it is noexcept,
// exceptions are swallowed here.
void matlab_controller::composite::finish_empty_struct() noexcept {
  try {
    controller_.seek(table_ - 8);
    std::FILE* file = controller_.file();
    write_matlab5_tag(file, matlab5::miINT8, 0, false);
    end_matlab5_array(file, start_);
    if (parent_) parent_->record_position();
  } catch (...) {
  }
}

// Closes a composite left open. No exception may leave a destructor, so a failure becomes a
// warning, and a warning that itself throws is dropped.
matlab_controller::composite::~composite() {
  if (!open_) return;
  try {
    close();
  } catch (const std::exception& exc) {
    const std::string extra = std::string(": ") + exc.what();
    try {
      detail::composite_close_failed_warning().raise(extra.c_str());
    } catch (...) {
    }
    // The same case in which can_close is false, tested again together with the file still being
    // open.
    if (open_ && !reading_ && kind_ == 2 && !declared_ && stored_.empty() && controller_.isopen())
      finish_empty_struct();
    open_ = false;
  } catch (...) {
    open_ = false;
  }
}

}  // namespace korvex

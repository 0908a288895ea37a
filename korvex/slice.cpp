// Refusals of slice construction, moving and scaling, kept out of line.
#include "korvex/slice"

#include "korvex/Exceptions"

namespace korvex::detail {

void throw_slice_zero_stride() { throw InvalidParameter("slice(): stride cannot be zero"); }

void throw_slice_negative_index() {
  throw InvalidParameter("slice(): indices must be non-negative");
}

void throw_slice_negative_offset() { throw InvalidParameter("slice: offset cannot be -ve"); }

void throw_slice_bad_factor() { throw InvalidParameter("slice: scaling factor must be +ve"); }

void throw_slice_stride_overflow() { throw InvalidParameter("slice: scaled stride out of range"); }

}  // namespace korvex::detail

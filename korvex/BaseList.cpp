// The exceptions thrown by the list classes.
#include "korvex/BaseList"

#include "korvex/Exceptions"

namespace korvex::detail {

// Throws the library's exceptions for the list classes, one function for each kind of error. Each
// builds its exception from the arguments and does not return, so code after a call is not
// reached.
void throw_failed(const char* message) { throw Failed(message); }

void throw_invalid_parameter(const char* message) { throw InvalidParameter(message); }

void throw_undefined(const char* message) { throw Undefined(message); }

void throw_mismatch(const char* message) { throw Mismatch(message); }

void throw_mismatch(const char* context, std::size_t size1, std::size_t size2) {
  throw Mismatch(context, size1, size2);
}

void throw_bad_index(const char* message) { throw BadIndex(message); }

// The cast makes an index that wrapped below zero appear as a negative number, -1 for the largest
// std::size_t, next to the real element count.
void throw_bad_list_index(std::size_t index, std::size_t count) {
  throw BadIndex("BaseList<T>()", static_cast<long>(index), count);
}

void throw_bad_range(std::size_t index, std::size_t count) {
  throw BadIndex("BaseList<T>(range)", static_cast<long>(index), count);
}

}  // namespace korvex::detail

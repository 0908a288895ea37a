// korvex/detail/fortran_strings.cpp: the one routine of the Fortran runtime that the LAPACK
// of the static OpenBLAS archive calls, character concatenation, for the programs that link
// the archive without libgfortran.
//
// Linked into the programs only (cmake/programs.cmake); the tests link the shared OpenBLAS,
// which brings libgfortran. Linking the whole runtime for this one routine would add its
// start-up work (its units, its environment variables) and a library to every run. Should
// a routine of the archive call another runtime function, the link of the programs fails
// on that symbol.
#include <cstddef>
#include <cstring>

// dest(1:dest_length) = s1(1:length1) // s2(1:length2) with Fortran's assignment rules: the
// result is cut at dest_length, or padded with blanks to it. The lengths are the hidden
// length arguments of gfortran's calling convention (size_t since GCC 8).
extern "C" void _gfortran_concat_string(std::size_t dest_length, char* dest,
                                        std::size_t length1, const char* s1,
                                        std::size_t length2, const char* s2) {
  if (length1 >= dest_length) {
    std::memmove(dest, s1, dest_length);
    return;
  }
  std::memmove(dest, s1, length1);
  dest += length1;
  dest_length -= length1;
  if (length2 >= dest_length) {
    std::memmove(dest, s2, dest_length);
    return;
  }
  std::memmove(dest, s2, length2);
  std::memset(dest + length2, ' ', dest_length - length2);
}

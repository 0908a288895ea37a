// The Fortran character concatenation that the programs provide to the LAPACK of the static
// OpenBLAS archive in place of libgfortran's.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

extern "C" void _gfortran_concat_string(std::size_t dest_length, char* dest,
                                        std::size_t length1, const char* s1,
                                        std::size_t length2, const char* s2);

namespace korvex {
namespace fortran_strings_test {

// Fortran assignment of s1 // s2 to a variable of dest_length characters: cut or padded with
// blanks, and nothing written beyond the variable.
TEST(FortranConcatenation, CutsOrPadsToTheDestination) {
  struct Case {
    const char *name, *s1, *s2;
    std::size_t dest_length;
    const char* expected;
  };
  const Case cases[] = {
      {"padded with blanks", "AB", "CDE", 8, "ABCDE   "},
      {"exactly the destination", "LN", "T", 3, "LNT"},
      {"second cut", "AB", "CDEFG", 4, "ABCD"},
      {"first fills it", "ABCD", "EF", 4, "ABCD"},
      {"first cut", "ABCDEFG", "XY", 3, "ABC"},
      {"empty second", "AB", "", 4, "AB  "},
      {"empty first", "", "AB", 3, "AB "},
      {"both empty", "", "", 2, "  "},
      {"no destination", "AB", "CD", 0, ""},
  };
  for (const Case& c : cases) {
    std::string buffer(16, '#');
    const std::string s1 = c.s1, s2 = c.s2;
    _gfortran_concat_string(c.dest_length, buffer.data(), s1.size(), s1.data(), s2.size(),
                            s2.data());
    EXPECT_EQ(buffer.substr(0, c.dest_length), c.expected) << c.name;
    EXPECT_EQ(buffer.substr(c.dest_length), std::string(16 - c.dest_length, '#')) << c.name;
  }
}

}  // namespace fortran_strings_test
}  // namespace korvex

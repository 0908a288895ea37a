// The host's byte order and in-place byte reversal.
#include "korvex/byteorder"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvex {
namespace byteorder_test {

// Words of 2, 4 and 8 bytes are reversed in place. Reversing the bytes of the double 1.5 gives a
// quite different value, and a second swap must bring back exactly 1.5.
TEST(ByteOrder, SwapsInPlace) {
  EXPECT_FALSE(is_big_endian) << "the tests expect an x86-64 host";
  std::uint32_t word = 0x11223344;
  byteswap(word);
  EXPECT_EQ(word, 0x44332211u);
  std::uint16_t half = 0xABCD;
  byteswap(half);
  EXPECT_EQ(half, 0xCDABu);
  std::uint64_t wide = 0x0102030405060708ull;
  byteswap(wide);
  EXPECT_EQ(wide, 0x0807060504030201ull);
  double x = 1.5;
  byteswap(x);
  EXPECT_NE(x, 1.5);
  byteswap(x);
  EXPECT_EQ(x, 1.5);
}

}  // namespace byteorder_test
}  // namespace korvex

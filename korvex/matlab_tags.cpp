// Reading version 5 element tags and data and version 4 matrix headers.
#include "korvex/matlab_tags"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "korvex/Exceptions"
#include "korvex/byteorder"
#include "korvex/file_utils"

namespace korvex {

namespace detail {

// Gives 0 when the position or size cannot be had, so callers that compare a length with it refuse
// the data instead of working with a negative number.
std::size_t matlab_bytes_left(std::FILE* file) {
  const long at = std::ftell(file);
  const long size = file_size(file);
  return at < 0 || size < at ? 0 : static_cast<std::size_t>(size - at);
}

}  // namespace detail

// block_ is the one allocation the tag owns. data_ must not be freed, as it may point into raw.
Matlab5Tag::~Matlab5Tag() { delete[] block_; }

// Returns false when the file ends before a full head, which lets item_end report an end instead
// of an error. For the long form the count is signed and not checked here; item_end, read_data_tag
// and read_all each test it.
bool Matlab5Tag::try_read_head(std::FILE* file, bool bigendian) {
  const bool swap = bigendian != is_big_endian;
  if (std::fread(raw, 1, 4, file) != 4) return false;
  // The count half is the upper 16 bits of the word as the file stores it.
  const unsigned char* half = bigendian ? raw : raw + 2;
  if (half[0] || half[1]) {
    std::uint16_t words[2];
    std::memcpy(words, raw, 4);
    if (swap) {
      byteswap(words[0]);
      byteswap(words[1]);
    }
    count = bigendian ? words[0] : words[1];
    type = bigendian ? words[1] : words[0];
    small = true;
    // The 4 data bytes are all a small element has.
    if (count > 4) throw FileCorrupt("Matlab5Tag: small element holds more than 4 bytes");
    return true;
  }
  if (std::fread(raw + 4, 1, 4, file) != 4) return false;
  std::int32_t words[2];
  std::memcpy(words, raw, 8);
  if (swap) {
    byteswap(words[0]);
    byteswap(words[1]);
  }
  type = words[0];
  count = words[1];
  small = false;
  return true;
}

void Matlab5Tag::read_head(std::FILE* file, bool bigendian) {
  if (!try_read_head(file, bigendian)) throw FileCorrupt();
}

// Reads a whole element and steps over its padding. The data pointer is good until the next read
// with this tag, which may overwrite or replace the buffer.
void Matlab5Tag::read_all(std::FILE* file, bool bigendian, std::size_t available) {
  read_head(file, bigendian);
  if (small) {
    if (std::fread(raw + 4, 1, 4, file) != 4) throw FileCorrupt("Matlab5Tag::read_all");
    data_ = raw + 4;
    return;
  }
  // Tested before allocating, so a damaged count cannot ask for more memory than the caller says
  // is available.
  if (count < 0 || static_cast<std::size_t>(count) > available)
    throw FileCorrupt("Matlab5Tag::read_all");
  const std::size_t n = static_cast<std::size_t>(count);
  // Up to 8 bytes fit in raw; overwriting the head there is harmless, as type and count are
  // already decoded.
  if (n <= 8) {
    data_ = raw;
  } else {
    if (n > capacity_) {
      // Allocated before the old block is freed, so if new throws, block_ and capacity_ still
      // belong together.
      unsigned char* block = new unsigned char[n];
      delete[] block_;
      block_ = block;
      capacity_ = n;
    }
    data_ = block_;
  }
  if (n && std::fread(data_, 1, n, file) != n) throw FileCorrupt("Matlab5Tag::read_all");
  // Skips to the next multiple of 8: 13 bytes of data are followed by 3 of padding.
  if (n % 8 && std::fseek(file, static_cast<long>(8 - n % 8), SEEK_CUR) != 0)
    throw FileCorrupt("Matlab5Tag::read_all");
}

namespace {

[[noreturn]] void unsupported(const char* what, int value) {
  const std::string message =
      std::string("Matlab4Tag: unsupported ") + what + " (" + std::to_string(value) + ")";
  throw Unsupported(message.c_str());
}

// Whether the M digit of a type word is 0 or 1.
bool known_machine(std::int32_t word) {
  // For 1010 the remainder is 10 and the difference 1000, so it passes; 2010 leaves 2000 and
  // fails.
  const std::int32_t b = word % 1000;
  return word == b || word - b == 1000;
}

}  // namespace

// Finds the file's byte order from the type word, then reads the other fields by it. On return the
// name has been skipped and the file is at the first value.
void Matlab4Tag::read(std::FILE* file) {
  std::int32_t fields[5];
  if (std::fread(fields, sizeof(std::int32_t), 5, file) != 5) throw FileCorrupt();
  std::int32_t a = fields[0];
  // A word in the other order looks absurd: 1000 from a big-endian file reads as -402456576 on a
  // little-endian machine, and swapping restores 1000.
  if (!known_machine(a)) {
    std::int32_t swapped = a;
    byteswap(swapped);
    // Accepted only when the swapped word names the other byte order, as it must.
    if (!known_machine(swapped) || (swapped >= 1000) == is_big_endian)
      unsupported("machine type", (a - a % 1000) / 1000);
    a = swapped;
  }
  // The decimal digits are taken apart: 1010 gives bigendian from the thousands, single precision
  // from the tens and object type 0 from the units. The hundreds digit is dropped.
  std::int32_t b = a % 1000;
  bigendian = a != b;
  b = b % 100;
  const std::int32_t p = (b - b % 10) / 10;
  if (p != 0 && p != 1) unsupported("data type", p);
  single = p == 1;
  const std::int32_t t = b % 10;
  if (t != 0) unsupported("object type", t);
  if (bigendian != is_big_endian)
    for (std::int32_t& field : fields) byteswap(field);
  type = fields[0];
  mrows = fields[1];
  ncols = fields[2];
  imagf = fields[3];
  namlen = fields[4];
  // The length is compared with the file size because fseek itself can succeed beyond the end of a
  // file.
  if (namlen < 0 || static_cast<std::size_t>(namlen) > detail::matlab_bytes_left(file) ||
      std::fseek(file, namlen, SEEK_CUR) != 0)
    throw FileCorrupt();
}

matlab4_header read_matlab4_header(std::FILE* file) {
  Matlab4Tag tag;
  tag.read(file);
  if (tag.mrows < 0 || tag.ncols < 0) throw FileCorrupt();
  matlab4_header header;
  header.rows = static_cast<std::size_t>(tag.mrows);
  header.cols = static_cast<std::size_t>(tag.ncols);
  header.iscomplex = tag.imagf != 0;
  header.swap = tag.bigendian != is_big_endian;
  header.datatype = tag.single ? 7 : 9;
  // rows x cols x element size x parts, without wrapping; the values must be in the file.
  if (!header.rows || !header.cols) return header;
  // A 3 x 2 complex matrix of doubles needs 6 * 16 = 96 bytes. Passing this test is what lets the
  // readers size their destinations from the header and multiply rows by cols again.
  const std::size_t parts = (tag.single ? 4 : 8) * (header.iscomplex ? 2 : 1);
  std::size_t values, bytes;
  if (__builtin_mul_overflow(header.rows, header.cols, &values) ||
      __builtin_mul_overflow(values, parts, &bytes) || bytes > detail::matlab_bytes_left(file))
    throw FileCorrupt();
  return header;
}

}  // namespace korvex

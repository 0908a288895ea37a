// Version detection, the version 4 header and the version 5 tags, elements and array frames.
#include "korvex/matlab_primitives"

#include <cstdio>
#include <cstring>
#include <string>

#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/byteorder"
#include "korvex/file_utils"

namespace korvex {

namespace {

// Dimensions and byte counts are stored as signed 32-bit words.
constexpr std::size_t largest_count = 0x7fffffff;

// Has to run before a size is narrowed to a signed 32-bit word, where a larger value would change
// silently.
void check_count(std::size_t count) {
  if (count > largest_count) throw Failed("WriteMATLAB: object too large for MAT file");
}

void check_dimensions(const BaseList<std::size_t>& dimensions) {
  for (std::size_t i = 0; i < dimensions.size(); i++) check_count(dimensions[i]);
}

}  // namespace

// The extension is added whatever the name holds, so "data.mat" opens "data.mat.mat". The null
// test comes first because a std::string cannot be built from a null pointer.
std::FILE* open_matlab(const char* name, const char* mode) {
  if (!name) throw InvalidParameter("open_matlab: null filename");
  const std::string path = std::string(name) + ".mat";
  return file_open(path.c_str(), mode);
}

// A version 5 file starts with text, while the type word that starts a version 4 file is a small
// integer with a zero among its 4 bytes: 1000 in big-endian order is 00 00 03 E8. An empty file
// counts as version 5. The position is put back, so detection consumes nothing.
int detect_matlab_version(std::FILE* file) {
  const long at = std::ftell(file);
  unsigned char bytes[4];
  const std::size_t got = std::fread(bytes, 1, 4, file);
  int version = 5;
  for (std::size_t i = 0; i < got; i++)
    if (bytes[i] == 0) {
      version = 4;
      break;
    }
  std::fseek(file, at, SEEK_SET);
  return version;
}

void write_matlab4_header(std::FILE* file, std::size_t rows, std::size_t cols, const char* name,
                          bool iscomplex) {
  check_count(rows);
  check_count(cols);
  const std::size_t length = std::strlen(name) + 1;
  // The fields go out in the machine's own byte order, and the first one records that order as
  // 1000 or 0, which Matlab4Tag::read uses to decide on swapping. The stored name length includes
  // the terminating zero.
  const std::int32_t fields[5] = {is_big_endian ? 1000 : 0, static_cast<std::int32_t>(rows),
                                  static_cast<std::int32_t>(cols), iscomplex ? 1 : 0,
                                  static_cast<std::int32_t>(length)};
  if (std::fwrite(fields, sizeof(std::int32_t), 5, file) != 5)
    throw Failed("WriteMATLAB: write failed");
  std::fwrite(name, 1, length, file);
}

// Returns the size of the tag written, 4 or 8, which write_matlab5_element needs to work out the
// padding.
std::size_t write_matlab5_tag(std::FILE* file, int type, std::size_t count, bool allow_small) {
  check_count(count);
  // A count of 0 must take the long form: a reader recognises a small tag by its nonzero count
  // half.
  if (allow_small && count >= 1 && count <= 4) {
    const std::uint16_t words[2] = {static_cast<std::uint16_t>(type),
                                    static_cast<std::uint16_t>(count)};
    // Read as one 32-bit word in the file's order, the count is the upper half.
    if (is_big_endian) {
      const std::uint16_t swapped[2] = {words[1], words[0]};
      std::fwrite(swapped, sizeof(std::uint16_t), 2, file);
    } else {
      std::fwrite(words, sizeof(std::uint16_t), 2, file);
    }
    return 4;
  }
  const std::int32_t words[2] = {type, static_cast<std::int32_t>(count)};
  std::fwrite(words, sizeof(std::int32_t), 2, file);
  return 8;
}

// Fills up to the next multiple of 8: n = 12 adds 4 zero bytes and n = 16 adds none.
void write_matlab5_padding(std::FILE* file, std::size_t n) {
  static const unsigned char zeros[8] = {};
  const std::size_t rest = n % 8;
  if (rest) std::fwrite(zeros, 1, 8 - rest, file);
}

// Padding is worked out from tag and data together. Three bytes in small form make 4 + 3 = 7 and
// get 1 zero; twelve bytes in long form make 20 and get 4. With a count of 0, data may be null.
void write_matlab5_element(std::FILE* file, int type, std::size_t count, const void* data,
                           bool allow_small) {
  const std::size_t tag = write_matlab5_tag(file, type, count, allow_small);
  if (count) std::fwrite(data, 1, count, file);
  write_matlab5_padding(file, count + tag);
}

void write_matlab5_dimensions(std::FILE* file, const BaseList<std::size_t>& dimensions) {
  check_dimensions(dimensions);
  ScratchList<std::int32_t, 96> values(static_cast<long>(dimensions.size()));
  for (std::size_t i = 0; i < dimensions.size(); i++)
    values[i] = static_cast<std::int32_t>(dimensions[i]);
  write_matlab5_element(file, matlab5::miINT32, 4 * values.size(), values.vector(), false);
}

// Opens an array frame: flags, dimensions and name, in the order read_item_header and peek take
// them. The caller writes the data next, then passes the returned offset to end_matlab5_array.
// Keeping that offset with the caller lets frames nest.
long begin_matlab5_array(std::FILE* file, int class_code, bool iscomplex,
                         const BaseList<std::size_t>& dimensions, const char* name) {
  // Checked before the first write, so an oversized dimension leaves no half-written frame behind.
  check_dimensions(dimensions);
  const long start = std::ftell(file);
  // The count of 0 holds the place until the array's real size is known.
  write_matlab5_element(file, matlab5::miMATRIX, 0, nullptr, false);
  const std::uint32_t flags[2] = {
      static_cast<std::uint32_t>(class_code) | (iscomplex ? matlab5::complex_flag : 0u), 0};
  write_matlab5_element(file, matlab5::miUINT32, sizeof(flags), flags, false);
  write_matlab5_dimensions(file, dimensions);
  write_matlab5_element(file, matlab5::miINT8, std::strlen(name), name, true);
  return start;
}

// The size leaves out the array's own 8-byte tag and goes into the tag's second word. A frame from
// 128 to 200 stores 64 at offset 132. The file then returns to the end, so that later writes
// follow the array.
void end_matlab5_array(std::FILE* file, long start) {
  const long end = std::ftell(file);
  check_count(static_cast<std::size_t>(end - start - 8));
  const std::int32_t size = static_cast<std::int32_t>(end - start - 8);
  TidyMATLAB5Header(file, start + 4);
  std::fwrite(&size, sizeof(size), 1, file);
  if (std::fseek(file, end, SEEK_SET) != 0) throw Failed("matlab_controller: fp restore failed");
}

// The text area is 124 bytes. The limit of 123 leaves room for at least the space that follows the
// text; a text of 20 bytes gets that space and 103 zeros. Two 16-bit words complete the 128-byte
// header.
void WriteMATLAB5Header(std::FILE* file, const char* text) {
  const std::size_t n = std::strlen(text);
  if (n > 123) throw InvalidParameter("WriteMATLAB5Header: header comment too long");
  unsigned char rest[124] = {};
  rest[0] = ' ';
  std::fwrite(text, 1, n, file);
  std::fwrite(rest, 1, 124 - n, file);
  const std::uint16_t words[2] = {0x0100, 0x4D49};
  std::fwrite(words, sizeof(std::uint16_t), 2, file);
}

// Does no more than seek to an offset from the start of the file; writing there is left to the
// caller. The system's reason is printed before the throw, as the exception text does not carry
// it.
void TidyMATLAB5Header(std::FILE* file, long offset) {
  if (std::fseek(file, offset, SEEK_SET) != 0) {
    std::perror("TidyMATLAB5Header seek set");
    std::fflush(stderr);
    throw Failed("TidyMATLABHeader: seek set failed");
  }
}

}  // namespace korvex

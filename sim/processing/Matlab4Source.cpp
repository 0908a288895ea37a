// sim/processing/Matlab4Source.cpp: walking the matrices of a version 4 MAT file.
#include "sim/processing/Matlab4Source.h"

#include <bit>
#include <cstdint>
#include <cstdio>

#include "korvex/Exceptions"
#include "korvex/byteorder"
#include "korvex/matlab_tags"

namespace {

// The type word MOPT of a version 4 header: M the byte order (0 little-, 1 big-endian), O 0,
// P the type of the values (0 double, 1 single, 2 int32, 3 int16, 4 uint16, 5 uint8) and T
// the kind of matrix (0 numeric, 1 text, 2 sparse). False for any other word.
bool decode_type(std::int32_t word, int& p, int& t, bool& big) {
  if (word < 0 || word > 1999 || (word / 100) % 10 != 0) return false;
  p = (word / 10) % 10;
  t = word % 10;
  big = word >= 1000;
  return p <= 5 && t <= 2;
}

constexpr std::size_t value_bytes[6] = {8, 4, 4, 2, 2, 1};
constexpr long header_bytes = 5 * sizeof(std::int32_t);

}  // namespace

bool matlab4_source::locate(long& start, long& end) {
  std::FILE* file = file_.file();
  start = file_.tell();
  const int c = std::fgetc(file);
  if (c == EOF) return false;
  std::ungetc(c, file);
  std::int32_t fields[5];
  if (std::fread(fields, sizeof(std::int32_t), 5, file) != 5) throw korvex::FileCorrupt();
  const bool host_big = std::endian::native == std::endian::big;
  int p = 0, t = 0;
  bool big = false, swap = false;
  bool known = decode_type(fields[0], p, t, big) && big == host_big;
  if (!known) {
    std::int32_t swapped = fields[0];
    korvex::byteswap(swapped);
    known = decode_type(swapped, p, t, big) && big != host_big;
    swap = known;
  }
  if (swap)
    for (std::int32_t& field : fields) korvex::byteswap(field);
  if (!known || t != 1) {
    // Everything but text as the library reads it (it refuses integer and sparse matrices);
    // read_matlab4_header has checked that the values are in the file.
    file_.seek(start);
    const korvex::matlab4_header h = korvex::read_matlab4_header(file);
    const size_t element = h.datatype == 7 ? 4 : 8;
    const size_t bytes = h.rows * h.cols * element * (h.iscomplex ? 2 : 1);
    // The name lies between the header and the values, where the header left the position.
    namlen_ = static_cast<std::int32_t>(file_.tell() - start - header_bytes);
    end = file_.tell() + static_cast<long>(bytes);
    kind_ = korvex::matlab_controller::NUMERIC;
    return true;
  }
  // A text matrix (of any value type): only its extent, so that a reader looking for names
  // can pass it by.
  const std::int32_t rows = fields[1], cols = fields[2], imagf = fields[3], namlen = fields[4];
  if (rows < 0 || cols < 0 || namlen < 0) throw korvex::FileCorrupt();
  std::size_t values = 0, bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols),
                             &values) ||
      __builtin_mul_overflow(values, value_bytes[p] * (imagf ? 2 : 1), &bytes) ||
      __builtin_add_overflow(bytes, static_cast<std::size_t>(namlen), &bytes) ||
      bytes > korvex::detail::matlab_bytes_left(file))
    throw korvex::FileCorrupt();
  end = start + header_bytes + static_cast<long>(bytes);
  namlen_ = namlen;
  kind_ = korvex::matlab_controller::CHAR;
  return true;
}

bool matlab4_source::peek(korvex::matlab_controller::header& h) {
  long start = 0, end = 0;
  if (!locate(start, end)) return false;
  std::FILE* file = file_.file();
  // The name (namlen bytes, NUL-terminated) follows the header.
  file_.seek(start + header_bytes);
  name_.assign(static_cast<size_t>(namlen_), '\0');
  if (namlen_ && std::fread(name_.data(), 1, name_.size(), file) != name_.size())
    throw korvex::FileCorrupt();
  name_.resize(name_.find('\0') == std::string::npos ? name_.size() : name_.find('\0'));
  file_.seek(start);
  h.name = name_.c_str();
  h.kind = kind_;
  h.iscomplex = false;
  return true;
}

bool matlab4_source::next() {
  long start = 0, end = 0;
  if (!locate(start, end)) return false;
  file_.seek(end);
  return true;
}

template <class T>
void matlab4_source::read_item(T& destination) {
  long start = 0, end = 0;
  if (!locate(start, end)) throw korvex::Failed("matlab4_source::read: end of file");
  file_.seek(start);
  file_.read(destination);
  file_.seek(end);
}

void matlab4_source::read(korvex::Matrix<korvex::complex>& m) { read_item(m); }
void matlab4_source::read(korvex::List<double>& values) { read_item(values); }

// The readers of plain matrix files and headerless lists.
#include "korvex/matrix_reader"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "korvex/Exceptions"
#include "korvex/copyascomplex"
#include "korvex/detail/file_handle.h"
#include "korvex/file_utils"

namespace korvex {

namespace {

// Turns a stream of text or binary numbers into a matrix or a list. analyse uses the first token
// to tell RMAT, greymap and headerless data apart and leaves the stream at the first value;
// read_any then sizes the matrix, fills it and, for RMAT text, checks that nothing follows.
// Headerless matrices and lists declare no length, so read_raw_vector collects them in a growing
// buffer through a reader function. Matrix reading returns to earlier positions and therefore
// needs a stream that can be positioned. Problems in the data are reported by exceptions.
constexpr std::size_t longest_token = 30;

[[noreturn, gnu::cold]] void fail(const char* message) { throw Failed(message); }
[[noreturn, gnu::cold]] void corrupt(const char* message = nullptr) { throw FileCorrupt(message); }
[[noreturn, gnu::cold]] void truncated() { fail("File truncated?"); }

using detail::file_handle;

file_handle open_matrix_file(const char* path) {
  file_handle file(std::fopen(path, "r"));
  if (!file) throw OpenFailed(path);
  // On some platforms fopen succeeds on a directory and only the later reads fail, so this is
  // tested here to give a clear message.
  if (is_directory(file.get())) throw OpenFailed((std::string(path) + ": is a directory").c_str());
  return file;
}

// The white space that separates values; a line ends at a newline or carriage return.
bool is_space(int c) { return c != EOF && std::isspace(static_cast<unsigned char>(c)); }
bool is_line_end(int c) { return c == '\n' || c == '\r'; }

// The next character that is not white space, left unread; EOF at the end.
int peek_past_space(std::FILE* fp) {
  // An int is needed to keep EOF distinct from every character value.
  int c;
  do c = std::getc(fp);
  while (is_space(c));
  if (c != EOF) std::ungetc(c, fp);
  return c;
}

// Skips white space, then reads up to size characters of a token into text (terminated).
// Returns the length.
std::size_t read_token(std::FILE* fp, char* text, std::size_t size) {
  // text must have room for size + 1 characters. A longer token is split: the rest stays unread
  // and comes back from the next call. A length of 0 means the end of the file was reached.
  peek_past_space(fp);
  std::size_t n = 0;
  while (n < size) {
    const int c = std::getc(fp);
    if (c == EOF) break;
    if (is_space(c)) {
      // The separator stays in the stream because analyse checks the one after a binary header's
      // last count itself.
      std::ungetc(c, fp);
      break;
    }
    text[n++] = static_cast<char>(c);
  }
  text[n] = '\0';
  return n;
}

void skip_line(std::FILE* fp) {
  int c;
  do c = std::getc(fp);
  while (c != '\n' && c != EOF);
}

// A decimal count after white space: at least one digit, no sign, at most about 2^62.
bool read_count(std::FILE* fp, long long& value) {
  // value is written only on success. A character that is not a digit is put back, but after a
  // count that is too large the digits read so far are gone.
  peek_past_space(fp);
  int c = std::getc(fp);
  if (c == EOF || !std::isdigit(c)) {
    if (c != EOF) std::ungetc(c, fp);
    return false;
  }
  long long v = 0;
  constexpr long long most = (1LL << 62) / 10;
  for (; c != EOF && std::isdigit(c); c = std::getc(fp)) {
    // Testing before the multiplication keeps the next step in range: v is at most
    // 461168601842738790 here, so 10 * v + 9 still fits in a long long.
    if (v > most) return false;
    v = 10 * v + (c - '0');
  }
  // The character after the digits goes back, since it may be the single separator in front of
  // binary data.
  if (c != EOF) std::ungetc(c, fp);
  value = v;
  return true;
}

// The bytes from the position to the end, or -1 when the stream cannot tell; the position
// is kept.
long long bytes_left(std::FILE* fp) {
  const long here = std::ftell(fp);
  // Nothing has been read yet, so the callers can treat -1 as an unknown length and carry on.
  if (here < 0 || std::fseek(fp, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(fp);
  // Unlike the failures above this one throws, because the position of the data would be lost.
  if (std::fseek(fp, here, SEEK_SET) != 0)
    throw Unsupported("read_matrix_header: stream cannot be positioned");
  // A failed second ftell gives -1, which is below here and so also counts as unknown.
  return end < here ? -1 : end - here;
}

// The shortfall is passed on as a flag, not thrown by analyse, so that read_any can clear the
// caller's matrix before it throws.
struct analysed_header {
  MatrixFileHeader header;
  bool too_short;  // more values promised than the file can hold
};

// The RMAT and greymap dimensions: rows x stored columns must fit in 64 bits, and the bytes
// left must be enough for them.
bool holds_values(std::FILE* fp, const MatrixFileHeader& h, long long stored_cols) {
  long long values;
  if (__builtin_mul_overflow(static_cast<long long>(h.rows), stored_cols, &values)) corrupt();
  long long bytes;
  if (h.greymap && h.binary) {
    // A binary greymap stores one byte for each value.
    bytes = values;
  } else if (h.binary) {
    if (__builtin_mul_overflow(values, 4LL, &bytes)) corrupt();
  } else {
    // Text needs at least one character for each value and a separator between neighbours. For 2 x
    // 3 values that is 2 * 6 - 1 = 11 bytes.
    if (__builtin_mul_overflow(values, 2LL, &bytes)) corrupt();
    bytes--;
  }
  const long long left = bytes_left(fp);
  // An unknown length passes, and the readers then find a shortfall by counting values.
  return left < 0 || bytes <= left;
}

// Counts the items of the line at the position, split as the values are, and returns to it.
long items_on_line(std::FILE* fp, long start) {
  long items = 0;
  bool inside = false;
  for (;;) {
    const int c = std::getc(fp);
    if (c == EOF || is_line_end(c)) break;
    const bool separator = is_space(c);
    // An item is counted where a separator gives way to other characters, so runs of spaces count
    // once: "1 2  3" has three items.
    if (!separator && !inside) items++;
    inside = !separator;
  }
  // The values are read next, so the line just counted must be in front of the stream again.
  if (std::fseek(fp, start, SEEK_SET) != 0)
    throw Unsupported("read_matrix_header: stream cannot be positioned");
  return items;
}

// Returns the kind and dimensions, with the stream at the first value. Headerless input takes its
// column count from the first line of data and leaves the rows unknown.
analysed_header analyse(std::FILE* fp) {
  const long start = std::ftell(fp);
  if (start < 0) throw Unsupported("read_matrix_header: stream cannot be positioned");
  // The row count of -1 stays for headerless data, and read_any tests for it.
  MatrixFileHeader h{-1, 0, false, false, false};
  char magic[8];
  // Up to 7 characters are kept, more than the longest known word, so "RMATBX" is not mistaken for
  // "RMATB".
  read_token(fp, magic, 7);
  const bool rmat = std::strcmp(magic, "RMAT") == 0 || std::strcmp(magic, "RMATB") == 0;
  const bool greymap = std::strcmp(magic, "P2") == 0 || std::strcmp(magic, "P5") == 0;
  if (!rmat && !greymap) {
    // The token just read may be the first value or part of a comment, so reading starts over.
    if (std::fseek(fp, start, SEEK_SET) != 0)
      throw Unsupported("read_matrix_header: stream cannot be positioned");
    // Tested before comments are skipped, so that raw bytes are not searched for line ends.
    if (looks_binary(fp)) fail("Can't read raw binary file");
    skip_comment_lines(fp);
    const long values = std::ftell(fp);
    if (values < 0) throw Unsupported("read_matrix_header: stream cannot be positioned");
    h.cols = items_on_line(fp, values);
    if (h.cols == 0) fail("No data found");
    return {h, false};
  }
  h.binary = std::strcmp(magic, "RMATB") == 0 || std::strcmp(magic, "P5") == 0;
  long long rows, stored_cols;
  if (rmat) {
    char type[3];
    read_token(fp, type, 2);
    // Only the second character decides between real and complex. The guard matters for an empty
    // token, where type[1] was never written.
    const char letter = type[0] ? type[1] : '\0';
    if (letter == 'C' || letter == 'c')
      h.iscomplex = true;
    else if (letter != 'R' && letter != 'r')
      corrupt();
    skip_comment_lines(fp);
    if (!read_count(fp, rows) || !read_count(fp, stored_cols)) corrupt();
  } else {
    h.greymap = true;
    long long maximum;
    skip_comment_lines(fp);
    // A greymap gives its columns before its rows, the reverse of RMAT, and comments may stand
    // before each number.
    if (!read_count(fp, stored_cols)) corrupt();
    skip_comment_lines(fp);
    if (!read_count(fp, rows)) corrupt();
    skip_comment_lines(fp);
    // The maximum is read only to get past it; values are not scaled by it.
    if (!read_count(fp, maximum)) corrupt();
  }
  if (rows < 1 || stored_cols < 1) corrupt();
  if (h.binary) {
    // Exactly one separator: the data may begin with bytes that look like white space.
    const int c = std::getc(fp);
    // The end of the file is let through here; holds_values then finds too few bytes and sets
    // too_short.
    if (c != EOF && !is_space(c)) corrupt();
  }
  if (h.iscomplex && stored_cols % 2 != 0)
    corrupt("Odd number of data entries impossible for complex data");
  h.rows = static_cast<long>(rows);
  // A complex element takes two stored columns, so 6 stored columns make 3.
  h.cols = static_cast<long>(h.iscomplex ? stored_cols / 2 : stored_cols);
  return {h, !holds_values(fp, h, stored_cols)};
}

// Reads up to n singles, returning how many; a trailing part of a single is counted in
// partial.
std::size_t read_singles(std::FILE* fp, double* dest, std::size_t n, bool& partial) {
  float chunk[256];
  std::size_t done = 0;
  while (done < n) {
    const std::size_t want = n - done < 256 ? n - done : 256;
    // Reading by bytes and not by elements lets a broken last value be noticed: 10 remaining bytes
    // give two singles and set partial for the other 2 bytes.
    const std::size_t bytes = std::fread(chunk, 1, want * sizeof(float), fp);
    const std::size_t whole = bytes / sizeof(float);
    for (std::size_t i = 0; i < whole; i++) dest[done + i] = chunk[i];
    done += whole;
    if (bytes % sizeof(float) != 0) partial = true;
    // A short chunk means the end of the file or a read error.
    if (whole < want) break;
  }
  return done;
}

std::size_t read_bytes(std::FILE* fp, double* dest, std::size_t n) {
  std::size_t done = 0;
  for (; done < n; done++) {
    const int c = std::getc(fp);
    if (c == EOF) break;
    dest[done] = static_cast<unsigned char>(c);
  }
  return done;
}

// For read_raw_vector: singles, refusing a trailing part of one.
std::size_t read_whole_singles(std::FILE* fp, double* dest, std::size_t n) {
  bool partial = false;
  const std::size_t done = read_singles(fp, dest, n, partial);
  if (partial) fail("Truncated file?");
  return done;
}

// n real values of the file's kind.
std::size_t read_real_values(std::FILE* fp, const MatrixFileHeader& h, double* dest,
                             std::size_t n) {
  if (!h.binary) return read_text_values(fp, dest, n);
  if (h.greymap) return read_bytes(fp, dest, n);
  // The flag is dropped because the callers compare the count with n, and a broken last value is
  // not counted.
  bool partial = false;
  return read_singles(fp, dest, n, partial);
}

// Used on failure so that a partly filled matrix is not left behind. When isdynamic is false the
// matrix is not touched and may still hold some of the values.
template <class T>
void clear_matrix(Matrix<T>& m) {
  if (m.isdynamic()) m.kill();
}

// Rows unknown: every text value, as rows of h.cols.
List<double> headerless_values(std::FILE* fp, const MatrixFileHeader& h) {
  List<double> values = read_raw_vector(fp, read_text_values);
  // Only the total is checked, not each line. Seven values under a three-column first line leave a
  // remainder of 1 and are refused. analyse has already refused 0 columns, so the division is
  // defined.
  if (values.size() % static_cast<std::size_t>(h.cols) != 0) corrupt("Truncated file?");
  return values;
}

// An RMAT text file ends with its values: anything more clears m and throws FileCorrupt.
template <class T>
void check_nothing_after(std::FILE* fp, const MatrixFileHeader& h, Matrix<T>& m) {
  // Binary files and greymaps may carry further data without complaint.
  if (h.binary || h.greymap || peek_past_space(fp) == EOF) return;
  clear_matrix(m);
  const long stored_cols = h.iscomplex ? 2 * h.cols : h.cols;
  char message[96];
  std::snprintf(message, sizeof message, "read_matrix: data after the %ld x %ld values declared",
                h.rows, stored_cols);
  corrupt(message);
}

void read_any(std::FILE* fp, Matrix<double>& m) {
  const analysed_header a = analyse(fp);
  const MatrixFileHeader& h = a.header;
  // Refused before m is changed, even if the file is also too short.
  if (h.iscomplex) fail("Can't read complex matrix into real matrix");
  if (a.too_short) {
    clear_matrix(m);
    corrupt("File truncated?");
  }
  if (h.rows < 0) {
    // The values are collected in full first, so a parse failure here leaves m as it was.
    const List<double> values = headerless_values(fp, h);
    m.create(static_cast<long>(values.size()) / h.cols, h.cols, values.vector());
    return;
  }
  m.create(h.rows, h.cols);
  const std::size_t n = m.size();
  // The count is compared with the declared size because the readers report a short file by
  // returning fewer values, not by throwing.
  if (read_real_values(fp, h, m.vector(), n) != n) {
    clear_matrix(m);
    truncated();
  }
  check_nothing_after(fp, h, m);
}

void read_any(std::FILE* fp, Matrix<complex>& m) {
  const analysed_header a = analyse(fp);
  const MatrixFileHeader& h = a.header;
  if (a.too_short) {
    clear_matrix(m);
    corrupt("File truncated?");
  }
  if (h.rows < 0) {
    const List<double> values = headerless_values(fp, h);
    m.create(static_cast<long>(values.size()) / h.cols, h.cols);
    for (std::size_t i = 0; i < values.size(); i++) m.begin()[i] = complex(values[i], 0.0);
    return;
  }
  m.create(h.rows, h.cols);
  const std::size_t n = m.size();
  complex* const z = m.vector();
  if (!h.iscomplex) {
    // Real values need a buffer of their own, since the elements of m are pairs. They are copied
    // in with a zero imaginary part.
    List<double> values(static_cast<long>(n));
    if (read_real_values(fp, h, values.vector(), n) != n) {
      clear_matrix(m);
      truncated();
    }
    for (std::size_t i = 0; i < n; i++) z[i] = complex(values[i], 0.0);
    check_nothing_after(fp, h, m);
    return;
  }
  // Pairs are read one element at a time, so a text file that ends between the two parts can be
  // told from one that ends between elements.
  for (std::size_t i = 0; i < n; i++) {
    double pair[2];
    bool partial = false;
    const std::size_t got =
        h.binary ? read_singles(fp, pair, 2, partial) : read_text_values(fp, pair, 2);
    if (got == 2) {
      z[i] = complex(pair[0], pair[1]);
      continue;
    }
    clear_matrix(m);
    if (got == 1 && !h.binary) fail("Read as complex failed: odd number of entries");
    truncated();
  }
  check_nothing_after(fp, h, m);
}

// looks_binary restores the position, so either branch starts at the first byte. A stream that
// cannot report its position is taken as text.
List<double> list_values(std::FILE* fp) {
  if (looks_binary(fp)) return read_raw_vector(fp, read_whole_singles);
  skip_comment_lines(fp);
  return read_raw_vector(fp, read_text_values);
}

}  // namespace

// On success the stream is left at the first value, so a caller can go on to read the data.
MatrixFileHeader read_matrix_header(std::FILE* fp) {
  const analysed_header a = analyse(fp);
  if (a.too_short) corrupt("File truncated?");
  return a.header;
}

void read_matrix(std::FILE* fp, Matrix<double>& m) { read_any(fp, m); }
void read_matrix(std::FILE* fp, Matrix<complex>& m) { read_any(fp, m); }

void read_matrix(const char* path, Matrix<double>& m) {
  const file_handle file = open_matrix_file(path);
  read_any(file.get(), m);
}

void read_matrix(const char* path, Matrix<complex>& m) {
  const file_handle file = open_matrix_file(path);
  read_any(file.get(), m);
}

// The assignment happens after the whole stream has been read, so a failed read leaves list
// unchanged.
void read_list(std::FILE* fp, List<double>& list) { list = list_values(fp); }

void read_list(std::FILE* fp, List<complex>& list) {
  const List<double> values = list_values(fp);
  // The items are the two parts of complex numbers in turn, so their count must be even. This is
  // checked before list is changed.
  if (values.size() % 2 != 0) fail("Odd number of data items - not complex data?");
  copyascomplex(list, values);
}

void read_list(const char* path, List<double>& list) {
  const file_handle file = open_matrix_file(path);
  read_list(file.get(), list);
}

void read_list(const char* path, List<complex>& list) {
  const file_handle file = open_matrix_file(path);
  read_list(file.get(), list);
}

std::size_t read_text_values(std::FILE* fp, double* dest, std::size_t n) {
  // Room for one character beyond the limit and the terminator.
  char token[longest_token + 2];
  std::size_t done = 0;
  for (; done < n; done++) {
    // Asking for 31 characters tells a token of exactly 30, which is accepted, from a longer one,
    // which is not.
    const std::size_t length = read_token(fp, token, longest_token + 1);
    if (length == 0) break;
    char* end;
    const double value = std::strtod(token, &end);
    // strtod must use up the whole token: for "1.5x" it stops after 3 of 4 characters, so the
    // token is refused and not read as 1.5.
    if (length > longest_token || end != token + length) {
      token[longest_token] = '\0';
      char message[96];
      std::snprintf(message, sizeof message, "Failed to parse %s as floating point number", token);
      message[59] = '\0';  // the message is cut to 59 characters
      fail(message);
    }
    dest[done] = value;
  }
  return done;
}

// Collects values until reader delivers fewer than it was asked for. Running out of memory becomes
// Failed, the same exception that bad data gives.
List<double> read_raw_vector(std::FILE* fp, value_reader reader) {
  List<double> values;
  try {
    values.resize(1024);
  } catch (const std::bad_alloc&) {
    fail("read_raw_vector: malloc failure");
  }
  std::size_t count = 0;
  for (;;) {
    const std::size_t room = values.size() - count;
    const std::size_t got = reader(fp, values.vector() + count, room);
    count += got;
    // A full buffer does not show whether more follows. With exactly 1024 values the buffer
    // doubles once, the next call returns 0 and the loop ends.
    if (got < room) break;
    try {
      values.resize(static_cast<long>(2 * values.size()));
    } catch (const std::bad_alloc&) {
      fail("read_raw_vector: realloc failure");
    } catch (const InvalidParameter&) {
      fail("read_raw_vector: realloc failure");
    }
  }
  // Cuts off the unused room, so the size is the number of values read.
  values.resize(static_cast<long>(count));
  return values;
}

// Judges up to 512 bytes from the current position and then returns to it.
bool looks_binary(std::FILE* fp) {
  const long here = std::ftell(fp);
  if (here < 0) return false;
  unsigned char bytes[512];
  const std::size_t n = std::fread(bytes, 1, sizeof bytes, fp);
  if (std::fseek(fp, here, SEEK_SET) != 0)
    throw Unsupported("read_matrix_header: stream cannot be positioned");
  std::size_t odd = 0;
  for (std::size_t i = 0; i < n; i++) {
    const unsigned char b = bytes[i];
    // A single zero byte settles it, since plain text has none.
    if (b == 0) return true;
    const bool control =
        b < 32 && b != '\n' && b != '\r' && b != 8 && b != '\t' && b != 12 && b != 27;
    if (b >= 127 || control) odd++;
  }
  // More than a tenth must be odd: of 512 bytes, 52 make the data binary and 51 do not. An empty
  // stream gives 0 > 0 and counts as text.
  return odd * 10 > n;
}

// Blank lines and runs of comments are passed over, leaving the stream at the first other
// character or at the end of the file.
void skip_comment_lines(std::FILE* fp) {
  for (;;) {
    const int c = peek_past_space(fp);
    if (c != '#' && c != '%') return;
    skip_line(fp);
  }
}

}  // namespace korvex

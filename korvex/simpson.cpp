// The reader and writer of SIMPSON data files.
#include "korvex/simpson"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "korvex/Exceptions"
#include "korvex/ReplacingFile"
#include "korvex/Warnings"
#include "korvex/detail/file_handle.h"
#include "korvex/file_utils"
#include "korvex/text_numbers"

namespace korvex {

namespace {

// Lines longer than this less one are read in pieces, each counted as a line.
constexpr int line_buffer = 256;

// Raised when a descriptor asks for binary output. The file is written as text regardless, so a
// format of 1 costs the caller a warning and not the data.
StaticWarning<Warning<Failed>> binary_warning("write_simpson: ignoring binary format flag",
                                              &warning_root, 3);

// The buffer holds 640 characters, and the messages built here quote at most one line or token of
// up to 255. vsnprintf cuts off anything longer instead of running past the end.
[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...) {
  char text[2 * line_buffer + 128];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

[[noreturn, gnu::cold]] void fail(const std::string& message) { throw Failed(message.c_str()); }
[[noreturn, gnu::cold]] void corrupt(const std::string& message) {
  throw FileCorrupt(message.c_str());
}

using detail::file_handle;

file_handle open_simpson_file(const char* path) {
  file_handle file(std::fopen(path, "rb"));
  if (!file) throw OpenFailed("read_simpson");
  // On POSIX systems fopen can open a directory for reading and only the first read fails, so the
  // directory is refused here with a message that names it.
  if (is_directory(file.get()))
    throw OpenFailed((std::string("read_simpson: ") + path + ": is a directory").c_str());
  return file;
}

// The next line less its trailing white space; false at the end of the stream.
bool read_line(std::FILE* fp, char* line) {
  if (!std::fgets(line, line_buffer, fp)) return false;
  // fgets keeps the line end. Trimming all trailing white space removes a carriage return as well,
  // so "SIMP\r\n" still compares equal to "SIMP".
  std::size_t n = std::strlen(line);
  while (n && std::isspace(static_cast<unsigned char>(line[n - 1]))) line[--n] = '\0';
  return true;
}

// A whole number written as one (blanks before it and a sign allowed), within an int. A
// number in another notation beyond that range counts as out of range.
int integer_value(const char* key, const char* value, long long counter) {
  const auto out_of_range = [&] {
    corrupt(format("read_simpson: %s out of range at line %lld", key, counter));
  };
  // strtoll sets errno on overflow but leaves it alone on success, so a stale ERANGE would make a
  // good number look out of range.
  errno = 0;
  char* end;
  const long long v = std::strtoll(value, &end, 10);
  // Either no digits were found or text follows them. Reading the value again as a double tells
  // the two errors apart: "1e12" is a whole number notation beyond an int and counts as corrupt,
  // while "1e3" and "12x" are reported as unparsable.
  if (end == value || *end) {
    const double d = std::strtod(value, &end);
    if (end != value && !*end && std::fabs(d) > INT_MAX) out_of_range();
    fail(format("read_simpson: unable to parse '%s' as integer at line %lld", value, counter));
  }
  // A long long is wider than an int, so 3000000000 passes strtoll without ERANGE and is caught by
  // the comparison with INT_MAX.
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) out_of_range();
  return static_cast<int>(v);
}

// Only the start of the value has to be a number: "5000 Hz" gives 5000, where integer_value would
// refuse trailing text. An empty value fails.
double double_value(const char* value, long long counter) {
  char* end;
  const double v = std::strtod(value, &end);
  if (end == value)
    fail(format("read_simpson: unable to parse '%s' as double at line %lld", value, counter));
  return v;
}

// The bytes from the position to the end, or -1 for a stream that cannot be positioned.
long long bytes_to_end(std::FILE* fp) {
  const long here = std::ftell(fp);
  // A pipe ends here with -1, which data_section takes as "length unknown" and not as an error.
  if (here < 0 || std::fseek(fp, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(fp);
  // The points are read from this same stream next, so a position that cannot be restored has to
  // stop the read.
  if (std::fseek(fp, here, SEEK_SET) != 0) fail("read_simpson: cannot return to the data");
  return end < here ? -1 : end - here;
}

// KEY=value; keys not known are ignored.
void header_line(simpson_descriptor& d, const char* key, const char* value, long long counter,
                 bool& have_np, bool& have_sw) {
  // Keys are compared whole and with their case, so "np" is not NP and falls through as an unknown
  // key.
  const auto is = [key](const char* name) { return std::strcmp(key, name) == 0; };
  if (is("NP")) {
    d.np = integer_value("NP", value, counter);
    // Refusing zero and negative counts here means that points() is at least 1 by the time
    // data_section asks for it.
    if (d.np <= 0) fail("read_simpson: number of points must be larger than zero");
    have_np = true;
  } else if (is("NI")) {
    d.ni = integer_value("NI", value, counter);
    if (d.ni <= 0) fail("read_simpson: number of increments must be larger than zero");
  } else if (is("SW")) {
    d.sw = double_value(value, counter);
    have_sw = true;
  } else if (is("SW1")) {
    d.sw1 = double_value(value, counter);
  } else if (is("REF")) {
    d.ref = double_value(value, counter);
  } else if (is("REF1")) {
    d.ref1 = double_value(value, counter);
  } else if (is("SFRQ")) {
    d.sfrq = double_value(value, counter);
  } else if (is("SFRQ1")) {
    d.sfrq1 = double_value(value, counter);
  } else if (is("TYPE")) {
    if (std::strcmp(value, "FID") == 0)
      d.type = 0;
    else if (std::strcmp(value, "SPE") == 0)
      d.type = 1;
    else
      fail(format("read_simpson: unknown file type: %s", value));
  } else if (is("FORMAT")) {
    // BINARY is accepted as a header value and recorded. The refusal comes in read_simpson once
    // DATA is reached, whatever the order of the header lines.
    if (std::strcmp(value, "TEXT") == 0)
      d.format = 0;
    else if (std::strcmp(value, "BINARY") == 0)
      d.format = 1;
    else
      fail(format("read_simpson: unknown format: %s", value));
  } else if (is("PREC")) {
    // The precision is only recorded in the descriptor; data_section reads text into doubles
    // either way.
    if (std::strcmp(value, "SINGLE") == 0)
      d.precision = 0;
    else if (std::strcmp(value, "DOUBLE") == 0)
      d.precision = 1;
    else
      fail(format("read_simpson: unknown precision: %s", value));
  }
}

// The points after DATA, then END.
void data_section(std::FILE* fp, List<complex>& data, const simpson_descriptor& d,
                  long long counter) {
  const long long n = d.points();
  // The length is checked before any memory is reserved, so a huge NP in a short file fails early.
  // Two points need at least "1 2 3 4", 7 bytes, and (7 + 1) / 4 gives 2.
  const long long left = bytes_to_end(fp);
  // Each point is two numbers of at least one character, with white space between numbers.
  if (left >= 0 && n > (left + 1) / 4)
    corrupt(format("read_simpson: file too short for %lld points", n));
  // Checked here for a stream that cannot be positioned; the list could not grow so far.
  if (n > INT_MAX)
    throw Unsupported(format("read_simpson: %lld points are more than a list can hold", n).c_str());
  // The list is emptied first because the points are appended one by one. If a point fails to
  // parse, the list keeps those read before it.
  data.create(0);
  // With a known length n has passed the check above and is reserved in full. Otherwise n is only
  // the header's word, so at most 65536 points are reserved and the list grows as data arrives.
  data.reserve(static_cast<std::size_t>(left >= 0 || n < 65536 ? n : 65536));
  for (long long i = 1; i <= n; i++) {
    // The count assumes one point per line, as put_points writes them. fscanf itself accepts any
    // white space between numbers, so for other layouts the reported line is nominal.
    counter++;
    double re, im;
    if (std::fscanf(fp, "%lg%lg", &re, &im) != 2)
      fail(format("read_simpson: failed to read point %lld at line %lld", i, counter));
    data.push_back(complex(re, im));
  }
  // The 255 in the pattern is line_buffer less one for the terminator, and the two must change
  // together. At the end of the stream the token is empty and the message shows ''.
  char token[line_buffer] = "";
  if (std::fscanf(fp, "%255s", token) != 1) token[0] = '\0';
  if (std::strcmp(token, "END") != 0)
    fail(format("read_simpson: data section finishes with '%s' not END at line %lld", token,
                counter));
}

}  // namespace

// The descriptor keeps a pointer to the elements and does not copy them, so the list must outlive
// it. A true spectrum becomes type 1, written as SPE.
simpson_descriptor::simpson_descriptor(const BaseList<complex>& list, bool spectrum, double sw_)
    : data(list.vector()), np(static_cast<int>(list.size())), type(spectrum), sw(sw_) {}

// Columns become points and rows become increments, with the elements taken in storage order. An
// empty matrix yields a null pointer, and the matrix must outlive the descriptor.
simpson_descriptor::simpson_descriptor(const Matrix<complex>& m, bool spectrum, double sw_,
                                       double sw1_)
    : data(m.empty() ? nullptr : m.vector()),
      np(static_cast<int>(m.cols())),
      ni(static_cast<int>(m.rows())),
      type(spectrum),
      sw(sw_),
      sw1(sw1_) {}

// An ni of 0 or 1 both mean a single row. The product is formed in 64 bits, since two int counts
// such as 65536 and 65536 would overflow an int.
long long simpson_descriptor::points() const noexcept {
  if (np <= 0) return 0;
  return static_cast<long long>(np) * (ni > 1 ? ni : 1);
}

void read_simpson(std::FILE* fp, List<complex>& data, simpson_descriptor& descriptor) {
  // Resetting first keeps values of an earlier read from standing in for keys this file lacks.
  descriptor = simpson_descriptor();
  char line[line_buffer];
  long long counter = 1;
  if (!read_line(fp, line)) fail(format("read_simpson: unable to read line %lld", counter));
  if (std::strcmp(line, "SIMP") != 0) fail(format("read_simpson: invalid file type: %s", line));
  bool have_np = false;
  bool have_sw = false;
  for (;;) {
    counter++;
    if (!read_line(fp, line)) {
      // The stream ended before DATA. The data section is always listed as missing, and SW and NP
      // only if their lines had not been seen.
      std::string message = "read_simpson: missing ";
      if (!have_sw) message += " SW=<spectral width>,";
      message += " <data section>,";
      if (!have_np) message += " NP=<number of points>,";
      fail(message);
    }
    char* text = line;
    while (std::isspace(static_cast<unsigned char>(*text))) text++;
    if (!*text) continue;
    // The first '=' splits the line, so a value may itself contain one. A line that is not blank
    // and has no '=' must be DATA, which ends the header.
    if (char* equals = std::strchr(text, '=')) {
      *equals = '\0';
      header_line(descriptor, text, equals + 1, counter, have_np, have_sw);
      continue;
    }
    if (std::strcmp(text, "DATA") != 0) fail("read_simpson: data section does not start with DATA");
    // These two checks stand before data_section because it relies on a positive np and reads
    // nothing but text.
    if (!have_np) fail("read_simpson: number of data points not set!");
    if (descriptor.format != 0) fail("read_simpson: binary data read unsupported");
    data_section(fp, data, descriptor, counter);
    return;
  }
}

void read_simpson(const char* path, List<complex>& data, simpson_descriptor& descriptor) {
  const file_handle file = open_simpson_file(path);
  read_simpson(file.get(), data, descriptor);
}

void read_simpson(const char* path, List<complex>& data) {
  simpson_descriptor descriptor;
  read_simpson(path, data, descriptor);
}

void read_simpson(const char* path, Matrix<complex>& data, simpson_descriptor& descriptor) {
  // The shape is known only after the header, so the points go into a flat list first. With NP=512
  // and NI=4 it holds 2048 points, which then fill a matrix of 4 rows by 512 columns.
  List<complex> points;
  read_simpson(path, points, descriptor);
  const long rows = descriptor.ni > 1 ? descriptor.ni : 1;
  data.create(rows, descriptor.np, points.vector());
}

void read_simpson(const char* path, Matrix<complex>& data) {
  simpson_descriptor descriptor;
  read_simpson(path, data, descriptor);
}

namespace {

// "KEY=value\n" with the value as "%.12g".
void put_header_value(std::FILE* fp, const char* key, double value) {
  char text[general_text_room + 2];
  // The newline goes right after the last character and no terminator follows, so the text is
  // written by its length.
  char* end = format_general(text, value, 12);
  *end++ = '\n';
  std::fputs(key, fp);
  std::fwrite(text, 1, std::size_t(end - text), fp);
}

// The points as "%.9g %.9g\n" lines, gathered in a buffer written whenever it could not
// take another line.
void put_points(std::FILE* fp, const complex* points, long long n) {
  // The longest line is two numbers, a blank and a newline.
  constexpr std::size_t line_room = 2 * general_text_room + 2;
  char buffer[16384];
  char* at = buffer;
  for (long long i = 0; i < n; i++) {
    // format_general is given no bound, so room for a whole line has to be ensured before the
    // first number is formatted.
    if (std::size_t(buffer + sizeof buffer - at) < line_room) {
      std::fwrite(buffer, 1, std::size_t(at - buffer), fp);
      at = buffer;
    }
    at = format_general(at, points[i].re, 9);
    *at++ = ' ';
    at = format_general(at, points[i].im, 9);
    *at++ = '\n';
  }
  // Writes what the loop left in the buffer; for few points this is the only write.
  std::fwrite(buffer, 1, std::size_t(at - buffer), fp);
}

}  // namespace

void write_simpson(std::FILE* fp, const simpson_descriptor& d) {
  // All three checks come before the first output, so a refused descriptor leaves the stream
  // untouched.
  if (d.np <= 0) throw InvalidParameter("write_simpson: number of points must be larger than zero");
  if (d.ni < 0) throw InvalidParameter("write_simpson: number of increments cannot be negative");
  if (!d.data) throw Undefined("write_simpson");
  std::fprintf(fp, "SIMP\nNP=%i\n", d.np);
  put_header_value(fp, "SW=", d.sw);
  // From here on, optional values equal to zero get no line, so a zero and an unset value look the
  // same in the file.
  if (d.sfrq != 0.0) put_header_value(fp, "SFRQ=", d.sfrq);
  if (d.ref != 0.0) put_header_value(fp, "REF=", d.ref);
  if (d.ni != 0) std::fprintf(fp, "NI=%i\n", d.ni);
  if (d.sw1 != 0.0) put_header_value(fp, "SW1=", d.sw1);
  if (d.sfrq1 != 0.0) put_header_value(fp, "SFRQ1=", d.sfrq1);
  if (d.ref1 != 0.0) put_header_value(fp, "REF1=", d.ref1);
  std::fprintf(fp, "TYPE=%s\n", d.type ? "SPE" : "FID");
  if (d.format != 0) binary_warning->raise();
  std::fputs("FORMAT=TEXT\nDATA\n", fp);
  put_points(fp, d.data, d.points());
  std::fputs("END\n", fp);
}

void write_open(const char* path, const simpson_descriptor& descriptor) {
  // Cleared so that the message below gives a system reason only if opening the file set one.
  errno = 0;
  ReplacingFile file(path, "wb");
  if (!file.is_open())
    fail(std::string("cannot create '") + path + "'" +
         (errno ? std::string(": ") + std::strerror(errno) : std::string()));
  write_simpson(file.stream(), descriptor);
  // The commit comes only after the whole file is written; if write_simpson throws, it is not
  // reached.
  if (!file.commit()) fail(std::string("write_open: failed to write '") + path + "'");
}

void write_open(const char* path, const BaseList<complex>& data, bool spectrum, double sw) {
  write_open(path, simpson_descriptor(data, spectrum, sw));
}

void write_open(const char* path, const Matrix<complex>& data, bool spectrum, double sw,
                double sw1) {
  write_open(path, simpson_descriptor(data, spectrum, sw, sw1));
}

}  // namespace korvex

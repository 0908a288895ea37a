// The writers of plain matrix files: header, comment lines, text and binary values of
// matrices, hypercomplex pairs and lists.
#include "korvex/matrix_files"

#include <cstring>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/ReplacingFile"

namespace korvex {

namespace {

// The hypercomplex writer's flag for rows written without newlines between them.
constexpr int no_row_breaks = 8;

// Writes matrices and lists as text or binary, steered by a set of flags that is passed down from
// the public functions to the single value. A matrix writer puts out the header and comments
// first, then hands the elements to write_values, which picks a block of doubles, a run of singles
// or rows of text. The overloads taking a path wrap the stream versions in write_named, which
// opens a ReplacingFile and commits it once the writing is done. Short binary writes and failed
// commits surface as the Failed thrown here.
[[noreturn, gnu::noinline, gnu::cold]] void throw_truncated_write() {
  throw Failed("Truncated write");
}

[[noreturn, gnu::noinline, gnu::cold]] void throw_open_failed(const char* path) {
  throw OpenFailed(path);
}

// The named forms write through a temporary that replaces the file only when complete.
ReplacingFile open_for_writing(const char* path, int flags) {
  // Binary mode matters on Windows, where a text stream would turn each byte equal to '\n' into
  // two bytes.
  return ReplacingFile(path, (flags & RMAT_BINARY) ? "wb" : "w");
}

void put_single(FILE* fp, double x) {
  const float value = static_cast<float>(x);
  if (std::fwrite(&value, sizeof value, 1, fp) != 1) throw_truncated_write();
}

void put_singles(FILE* fp, double x) { put_single(fp, x); }
void put_singles(FILE* fp, const complex& z) {
  // Both parts go out in one fwrite, real part first.
  const float pair[2] = {static_cast<float>(z.re), static_cast<float>(z.im)};
  if (std::fwrite(pair, sizeof(float), 2, fp) != 2) throw_truncated_write();
}

// One text value and its separator.
void put_text(FILE* fp, double x, int digits, char separator) {
  std::fprintf(fp, "%.*g%c", digits, x, separator);
}

void put_text_value(FILE* fp, double x, int digits, int flags) {
  put_text(fp, x, digits, (flags & RMAT_ROWS) ? ' ' : '\n');
}
void put_text_value(FILE* fp, const complex& z, int digits, int flags) {
  // The parts share a line when either flag is set: with RMAT_HEADER alone, 1+2i gives "1 2" and a
  // newline. With neither flag each part gets its own line.
  put_text(fp, z.re, digits, (flags & (RMAT_ROWS | RMAT_HEADER)) ? ' ' : '\n');
  put_text(fp, z.im, digits, (flags & RMAT_ROWS) ? ' ' : '\n');
}

// One row of n values: text with their separators, or singles.
template <class T>
void write_row(FILE* fp, const T* row, std::size_t n, int digits, int flags) {
  if (flags & RMAT_BINARY) {
    for (std::size_t c = 0; c < n; c++) put_singles(fp, row[c]);
    return;
  }
  for (std::size_t c = 0; c < n; c++) put_text_value(fp, row[c], digits, flags);
}

// rows x cols values in row-major order.
template <class T>
void write_values(FILE* fp, std::size_t rows, std::size_t cols, const T* data, int flags) {
  if (rows == 0 || cols == 0) return;
  if ((flags & RMAT_BINARY) && (flags & RMAT_PRECISE)) {
    // Doubles, headerless only: one block.
    constexpr std::size_t per_value = sizeof(T) / sizeof(double);
    // A complex value counts as two doubles, so a 2 x 3 complex matrix writes 12. This relies on T
    // being laid out as plain consecutive doubles.
    const std::size_t n = rows * cols * per_value;
    if (std::fwrite(data, sizeof(double), n, fp) != n) throw_truncated_write();
    return;
  }
  if (flags & RMAT_BINARY) {
    // The data is contiguous, so the whole matrix can go out as one long row; digits is 0 because
    // binary output does not use it.
    write_row(fp, data, rows * cols, 0, flags);
    return;
  }
  // These are significant digits, as the %g format counts them: one third prints as 0.333333 with
  // 6.
  const int digits = (flags & RMAT_PRECISE) ? 14 : 6;
  for (std::size_t r = 0; r < rows; r++) {
    // The rows of 1 2 / 3 4 come out as "1 2 " and "3 4 " on two lines with RMAT_ROWS. Without it
    // each value already ends its line, and this newline becomes a blank line between rows.
    if (r) std::fputc('\n', fp);
    write_row(fp, data + r * cols, cols, digits, flags);
  }
  // Values end in a space under RMAT_ROWS, so the last row still needs its newline.
  if (flags & RMAT_ROWS) std::fputc('\n', fp);
}

template <class T>
void write_values(FILE* fp, const Matrix<T>& m, int flags) {
  if (!m.empty()) write_values(fp, m.rows(), m.cols(), m.begin(), flags);
}

template <class T>
void write_any_matrix(FILE* fp, const Matrix<T>& m, const char* comment, int flags) {
  if (flags & RMAT_HEADER) {
    constexpr bool complex_values = std::is_same_v<T, complex>;
    std::fprintf(fp, "%s %s\n", (flags & RMAT_BINARY) ? "RMATB" : "RMAT",
                 complex_values ? "RC" : "RR");
    write_comment_lines(fp, comment, "#");
    // The column count is in real numbers, so a 3 x 4 complex matrix is announced as 3 8.
    std::fprintf(fp, "%zu %zu\n", m.rows(), complex_values ? 2 * m.cols() : m.cols());
    // The header does not record the precision, so binary values after it are always singles. This
    // must happen before write_values, which would otherwise write doubles. Text keeps the flag
    // and its 14 digits.
    if (flags & RMAT_BINARY) flags &= ~RMAT_PRECISE;
  } else {
    write_comment_lines(fp, comment, "%");
  }
  write_values(fp, m, flags);
}

}  // namespace

// Splits the text at newlines, skips blank lines and drops one leading '#' per line so that the
// prefix does not double it. With the prefix "#", the text "#a", blank line, "b" gives "#a" and
// "#b". A null text writes nothing, and a null prefix leaves the lines bare.
void write_comment_lines(FILE* fp, const char* text, const char* prefix) {
  if (!text) return;
  while (*text) {
    const char* end = std::strchr(text, '\n');
    const std::size_t length = end ? std::size_t(end - text) : std::strlen(text);
    if (length) {
      const char* line = text;
      std::size_t n = length;
      if (*line == '#') {
        ++line;
        --n;
      }
      if (prefix) std::fputs(prefix, fp);
      std::fwrite(line, 1, n, fp);
      std::fputc('\n', fp);
    }
    // Advances by length, not n, since n is one short when a '#' was dropped.
    text += length;
    if (*text == '\n') ++text;
  }
}

void write_matrix(FILE* fp, const Matrix<double>& m, const char* comment, int flags) {
  write_any_matrix(fp, m, comment, flags);
}

void write_matrix(FILE* fp, const Matrix<complex>& m, const char* comment, int flags) {
  write_any_matrix(fp, m, comment, flags);
}

// Writes through write(stream) into the file at path, refusing a path that cannot be
// opened with OpenFailed and a write that did not complete with "Truncated write".
template <class Write>
void write_named(const char* path, int flags, Write&& write) {
  ReplacingFile file = open_for_writing(path, flags);
  if (!file.is_open()) throw_open_failed(path);
  write(file.stream());
  // The commit must come last. If write throws, it is skipped and the file at path is not
  // replaced.
  if (!file.commit()) throw_truncated_write();
}

void write_matrix(const char* path, const Matrix<double>& m, const char* comment, int flags) {
  write_named(path, flags, [&](FILE* fp) { write_any_matrix(fp, m, comment, flags); });
}

void write_matrix(const char* path, const Matrix<complex>& m, const char* comment, int flags) {
  write_named(path, flags, [&](FILE* fp) { write_any_matrix(fp, m, comment, flags); });
}

void write_hypercomplex(FILE* fp, const Matrix<complex>& a, const Matrix<complex>& b,
                        const char* comment, int flags) {
  if (!a.ismatching(b)) throw Mismatch("write_hypercomplex");
  std::fprintf(fp, "%s CC\n", (flags & RMAT_BINARY) ? "RMATB" : "RMAT");
  write_comment_lines(fp, comment, "#");
  // Both counts are doubled: rows because those of a and b alternate, columns because each complex
  // value is two numbers. Two 3 x 4 matrices give 6 8.
  std::fprintf(fp, "%zu %zu\n", 2 * a.rows(), 2 * a.cols());
  if (a.empty() || b.empty()) return;
  if (flags & RMAT_BINARY) flags &= ~RMAT_PRECISE;
  const int digits = (flags & RMAT_PRECISE) ? 14 : 6;
  const bool breaks = !(flags & (RMAT_BINARY | no_row_breaks));
  for (std::size_t i = 0; i < 2 * a.rows(); i++) {
    if (i && breaks) std::fputc('\n', fp);
    // Even rows come from a and odd ones from b, so i = 5 writes row 2 of b.
    const Matrix<complex>& source = i % 2 ? b : a;
    write_row(fp, source.row_start(i / 2), a.cols(), digits, flags);
  }
}

void write_hypercomplex(const char* path, const Matrix<complex>& a, const Matrix<complex>& b,
                        const char* comment, int flags) {
  // Repeats the check of the stream version so that a mismatch is reported before any file is
  // opened.
  if (!a.ismatching(b)) throw Mismatch("write_hypercomplex");
  write_named(path, flags, [&](FILE* fp) { write_hypercomplex(fp, a, b, comment, flags); });
}

// A list is written as a single row and gets no header even with RMAT_HEADER, though that flag
// still puts both parts of a complex value on one text line.
void write_list(FILE* fp, const BaseList<double>& list, int flags) {
  write_values(fp, 1, list.size(), list.vector(), flags);
}

void write_list(FILE* fp, const BaseList<complex>& list, int flags) {
  write_values(fp, 1, list.size(), list.vector(), flags);
}

void write_list(const char* path, const BaseList<double>& list, int flags) {
  write_named(path, flags, [&](FILE* fp) { write_list(fp, list, flags); });
}

void write_list(const char* path, const BaseList<complex>& list, int flags) {
  write_named(path, flags, [&](FILE* fp) { write_list(fp, list, flags); });
}

}  // namespace korvex

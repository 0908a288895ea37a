// The writers of plain matrix files: header, comment lines, text and binary values.
#include "korvex/matrix_files"

#include <cstring>
#include <memory>
#include <type_traits>

#include "korvex/Exceptions"

namespace korvex {

namespace {

[[noreturn, gnu::noinline, gnu::cold]] void throw_truncated_write() {
  throw Failed("Truncated write");
}

[[noreturn, gnu::noinline, gnu::cold]] void throw_open_failed(const char* path) {
  throw OpenFailed(path);
}

struct file_closer {
  void operator()(FILE* fp) const noexcept { std::fclose(fp); }
};
using file_handle = std::unique_ptr<FILE, file_closer>;

file_handle open_for_writing(const char* path, int flags) {
  FILE* fp = std::fopen(path, (flags & RMAT_BINARY) ? "wb" : "w");
  if (!fp) throw_open_failed(path);
  return file_handle(fp);
}

void put_single(FILE* fp, double x) {
  const float value = static_cast<float>(x);
  if (std::fwrite(&value, sizeof value, 1, fp) != 1) throw_truncated_write();
}

void put_singles(FILE* fp, double x) { put_single(fp, x); }
void put_singles(FILE* fp, const complex& z) {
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
  put_text(fp, z.re, digits, (flags & (RMAT_ROWS | RMAT_HEADER)) ? ' ' : '\n');
  put_text(fp, z.im, digits, (flags & RMAT_ROWS) ? ' ' : '\n');
}

template <class T>
void write_values(FILE* fp, const Matrix<T>& m, int flags) {
  if (m.empty()) return;
  const std::size_t rows = m.rows();
  const std::size_t cols = m.cols();
  if (flags & RMAT_BINARY) {
    if (flags & RMAT_PRECISE) {
      // Doubles, headerless only: one block.
      constexpr std::size_t per_value = sizeof(T) / sizeof(double);
      const std::size_t n = rows * cols * per_value;
      if (std::fwrite(m.begin(), sizeof(double), n, fp) != n) throw_truncated_write();
      return;
    }
    for (std::size_t i = 0; i < rows * cols; i++) put_singles(fp, m.begin()[i]);
    return;
  }
  const int digits = (flags & RMAT_PRECISE) ? 14 : 6;
  for (std::size_t r = 0; r < rows; r++) {
    if (r) std::fputc('\n', fp);
    const T* row = m.row_start(r);
    for (std::size_t c = 0; c < cols; c++) put_text_value(fp, row[c], digits, flags);
  }
  if (rows && (flags & RMAT_ROWS)) std::fputc('\n', fp);
}

template <class T>
void write_any_matrix(FILE* fp, const Matrix<T>& m, const char* comment, int flags) {
  if (flags & RMAT_HEADER) {
    constexpr bool complex_values = std::is_same_v<T, complex>;
    std::fprintf(fp, "%s %s\n", (flags & RMAT_BINARY) ? "RMATB" : "RMAT",
                 complex_values ? "RC" : "RR");
    write_comment_lines(fp, comment, "#");
    std::fprintf(fp, "%zu %zu\n", m.rows(), complex_values ? 2 * m.cols() : m.cols());
    if (flags & RMAT_BINARY) flags &= ~RMAT_PRECISE;
  } else {
    write_comment_lines(fp, comment, "%");
  }
  write_values(fp, m, flags);
}

}  // namespace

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

void write_matrix(const char* path, const Matrix<double>& m, const char* comment, int flags) {
  const file_handle file = open_for_writing(path, flags);
  write_any_matrix(file.get(), m, comment, flags);
}

void write_matrix(const char* path, const Matrix<complex>& m, const char* comment, int flags) {
  const file_handle file = open_for_writing(path, flags);
  write_any_matrix(file.get(), m, comment, flags);
}

}  // namespace korvex

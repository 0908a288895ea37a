// One SIMPSON file per row, with the row index inserted into the file name.
#include "korvex/simpson_rows"

#include <cstdio>

#include "korvex/Exceptions"

namespace korvex {

namespace {

// Whether name ends in a four-character extension such as ".fid".
bool has_extension(const std::string& name) {
  // Five characters are the least that leave a name before the extension: "a.fid" has one, ".fid"
  // alone does not.
  return name.size() >= 5 && name[name.size() - 4] == '.';
}

}  // namespace

// A c of '\0' inserts no separator. "run.fid" with "07" and '_' gives "run_07.fid", and "run"
// gives "run_07".
std::string insert_before_extension(const std::string& name, const std::string& text, char c) {
  const std::size_t at = has_extension(name) ? name.size() - 4 : name.size();
  std::string result(name, 0, at);
  if (c) result += c;
  result += text;
  result.append(name, at, std::string::npos);
  return result;
}

simpson_controller::simpson_controller(const std::string& base, std::size_t rows) : base_(base) {
  if (rows > 1000)
    throw InvalidParameter("simpson_controller: row output cannot be used for >1000 rows");
  // The width fits the highest index, rows - 1: 10 rows need one digit, 11 rows need two.
  width_ = rows <= 10 ? 1 : rows <= 100 ? 2 : 3;
  // The limit follows from the width and not from the row count, so a controller made for 11 rows
  // accepts indices up to 99.
  limit_ = width_ == 1 ? 10 : width_ == 2 ? 100 : 1000;
}

void simpson_controller::write(std::size_t row, const simpson_descriptor& descriptor) const {
  if (row >= limit_)
    throw InvalidParameter("simpson_controller: row exceeds previously declared maximum");
  char index[8];
  // Zero padding makes the names sort in row order: row 7 of 50 becomes "07".
  std::snprintf(index, sizeof index, "%0*i", width_, static_cast<int>(row));
  write_open(insert_before_extension(base_, index, '\0').c_str(), descriptor);
}

void simpson_controller::write(std::size_t row, const BaseList<complex>& data, bool spectrum,
                               double sw) const {
  write(row, simpson_descriptor(data, spectrum, sw));
}

void write_simpson_rows(const std::string& base, const Matrix<complex>& m, bool spectrum, double sw,
                        double sfrq) {
  if (m.empty()) throw Undefined("write_simpson_rows");
  const simpson_controller controller(base, m.rows());
  // Rows are written from last to first. The decrement inside the test lets the unsigned index
  // reach 0 without wrapping in the body.
  for (std::size_t r = m.rows(); r-- > 0;) {
    simpson_descriptor descriptor(m.row(r), spectrum, sw);
    descriptor.sfrq = sfrq;
    controller.write(r, descriptor);
  }
}

void write_simpson_rows(const std::string& base, const Matrix<complex>& m, bool spectrum,
                        double sw) {
  write_simpson_rows(base, m, spectrum, sw, 0.0);
}

}  // namespace korvex

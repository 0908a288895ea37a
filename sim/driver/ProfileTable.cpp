// The profile table of the calculation rows.
#include "sim/driver/ProfileTable.h"

#include <memory>
#include <ostream>

#include "korvex/Exceptions"

profile_table::profile_table(size_t positions, size_t rows)
    : positions_(positions), rows_(rows), cells_(positions * rows) {}

profile_table::timer_type& profile_table::operator()(size_t position, size_t row) {
  // Both indices are checked separately because a row that is too large could still give a valid
  // cell of the next position: with 3 rows, (0, 3) would land on index 3, which belongs to (1, 0).
  if (position >= positions_ || row >= rows_) throw korvex::BadIndex("profile_table");
  return cells_[position * rows_ + row];
}

void profile_table::print(std::ostream& ostr, const char* unit, double scale) const {
  std::vector<double> seconds(cells_.size());
  for (size_t i = 0; i < cells_.size(); i++) seconds[i] = cells_[i].total();
  print_profile(ostr, seconds, positions_, rows_, unit, scale);
}

// seconds must hold at least positions * rows values; the size is not checked.
void print_profile(std::ostream& ostr, const std::vector<double>& seconds, size_t positions,
                   size_t rows, const char* unit, double scale) {
  ostr << "Profile by summation index (columns) and row index (rows).  Units: " << unit << "\n\n";
  // With a single position the column header and the row sums are left out, as the sums would only
  // repeat the values.
  if (positions > 1) {
    for (size_t p = 0; p < positions; p++) ostr << '\t' << (p + 1);
    ostr << "\tTotal\n";
  }
  for (size_t r = 0; r < rows; r++) {
    if (rows > 1) ostr << (r + 1) << '\t';
    double sum = 0.0;
    for (size_t p = 0; p < positions; p++) {
      // Position-major like the table: with 2 rows, the second position's first row is seconds[2].
      const double value = seconds[p * rows + r] * scale;
      sum += value;
      ostr << value << '\t';
    }
    if (positions > 1) ostr << sum;
    ostr << '\n';
  }
  // Column sums need a second walk over the data, and no grand total is written in the corner.
  if (rows > 1) {
    ostr << "Total";
    for (size_t p = 0; p < positions; p++) {
      double sum = 0.0;
      for (size_t r = 0; r < rows; r++) sum += seconds[p * rows + r] * scale;
      ostr << '\t' << sum;
    }
    ostr << '\n';
  }
}

namespace {
std::unique_ptr<profile_table> driver_table;
}

profile_table* current_profile_table() { return driver_table.get(); }

profile_table& ensure_profile_table(size_t positions, size_t rows) {
  // The first call fixes the dimensions; later calls return the same table and ignore their
  // arguments.
  if (!driver_table) driver_table = std::make_unique<profile_table>(positions, rows);
  return *driver_table;
}

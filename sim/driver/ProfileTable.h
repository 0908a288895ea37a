// sim/driver/ProfileTable.h: CPU time per sum-array position and calculation row, printed
// by -verbose:profile with the positions as columns:
//
//   Profile by summation index (columns) and row index (rows).  Units: ms
//
//   	1	2	Total
//   1	3	4	7
//   2	1	2	3
//   Total	4	6
#ifndef QARVEL_DRIVER_PROFILETABLE_H
#define QARVEL_DRIVER_PROFILETABLE_H

#include <cstddef>
#include <iosfwd>
#include <vector>

#include "korvex/Timers"

class profile_table {
 public:
  using timer_type = korvex::accumulating_timer<korvex::cpu_clock>;

  // Every timer at 0.
  profile_table(size_t positions, size_t rows);

  // BadIndex "profile_table" outside the table.
  timer_type& operator()(size_t position, size_t row);
  size_t positions() const { return positions_; }
  size_t rows() const { return rows_; }

  // The accumulated times times scale, in unit.
  void print(std::ostream& ostr, const char* unit, double scale) const;

 private:
  size_t positions_, rows_;
  std::vector<timer_type> cells_;  // position-major
};

// The table of seconds[position * rows + row].
void print_profile(std::ostream& ostr, const std::vector<double>& seconds, size_t positions,
                   size_t rows, const char* unit, double scale);

// The driver's table, null until a run under -verbose:profile made it.
profile_table* current_profile_table();
// Makes the table once, of positions x rows.
profile_table& ensure_profile_table(size_t positions, size_t rows);

#endif

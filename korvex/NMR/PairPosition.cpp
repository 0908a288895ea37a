// Stepping and printing the position within a block pair.
#include "korvex/NMR/PairPosition"

#include <ostream>

namespace korvex {

// A diagonal block is walked below its diagonal, starting at 1,0, so fewer than two rows leave
// nothing to visit.
void PairPosition::reset(std::size_t rows_, std::size_t cols_, bool diagonal_) {
  rows = rows_;
  cols = cols_;
  diagonal = diagonal_;
  row = diagonal ? 1 : 0;
  col = 0;
  finished = diagonal ? rows < 2 : (rows == 0 || cols == 0);
}

// Rows run fastest. For a diagonal block of three the positions are 1,0 then 2,0 then 2,1; the
// restart at col + 2 lands just below the diagonal of the next column.
bool PairPosition::next() {
  if (finished) return false;
  if (++row != rows) return true;
  if (!diagonal) {
    row = 0;
    if (++col != cols) return true;
  } else {
    row = col + 2;
    ++col;
    if (row != rows) return true;
  }
  finished = true;
  return false;
}

std::ostream& operator<<(std::ostream& ostr, const PairPosition& position) {
  if (position.finished) return ostr << "Position: finished\n";
  return ostr << "Position: " << position.row << ',' << position.col << '\n';
}

}  // namespace korvex

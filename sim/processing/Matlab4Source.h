// sim/processing/Matlab4Source.h: the matrices of a version 4 MAT file walked by name, as the
// data-set reader walks the arrays of a version 5 file.
#ifndef QARVEL_PROCESSING_MATLAB4SOURCE_H
#define QARVEL_PROCESSING_MATLAB4SOURCE_H

#include <cstdint>
#include <string>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/matlab_controller"

// A version 4 file holds matrices one after the other, each a header, its name and its
// values. peek describes the next one without moving (false at the end of the file): a text
// matrix is CHAR, one of doubles or singles NUMERIC (others throw the library's Unsupported);
// next moves past it; read takes its values and moves past it. A header or name that is
// corrupt or runs past the end of the file throws FileCorrupt.
class matlab4_source {
 public:
  explicit matlab4_source(korvex::matlab_controller& file) : file_(file) {}

  bool peek(korvex::matlab_controller::header& h);
  bool next();
  void read(korvex::Matrix<korvex::complex>& m);
  void read(korvex::List<double>& values);

 private:
  template <class T>
  void read_item(T& destination);
  // Start and end of the matrix at the position; false at the end of the file.
  bool locate(long& start, long& end);

  korvex::matlab_controller& file_;
  std::string name_;
  // Of the matrix that locate last found: its name's length and kind.
  std::int32_t namlen_ = 0;
  korvex::matlab_controller::matlab_t kind_ = korvex::matlab_controller::NUMERIC;
};

#endif

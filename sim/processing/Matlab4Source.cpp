// sim/processing/Matlab4Source.cpp: walking the matrices of a version 4 MAT file.
#include "sim/processing/Matlab4Source.h"

#include <cstdio>

#include "korvex/Exceptions"
#include "korvex/matlab_tags"

bool matlab4_source::locate(long& start, long& end) {
  std::FILE* file = file_.file();
  start = file_.tell();
  const int c = std::fgetc(file);
  if (c == EOF) return false;
  std::ungetc(c, file);
  const korvex::matlab4_header h = korvex::read_matlab4_header(file);
  // read_matlab4_header has checked that the values are in the file.
  const size_t element = h.datatype == 7 ? 4 : 8;
  const size_t bytes = h.rows * h.cols * element * (h.iscomplex ? 2 : 1);
  end = file_.tell() + static_cast<long>(bytes);
  return true;
}

bool matlab4_source::peek(korvex::matlab_controller::header& h) {
  long start = 0, end = 0;
  if (!locate(start, end)) return false;
  std::FILE* file = file_.file();
  // The name (namlen bytes, NUL-terminated) ends where the header left the position.
  korvex::Matlab4Tag tag;
  file_.seek(start);
  tag.read(file);
  const long values = file_.tell();
  file_.seek(values - tag.namlen);
  name_.assign(static_cast<size_t>(tag.namlen), '\0');
  if (tag.namlen && std::fread(name_.data(), 1, name_.size(), file) != name_.size())
    throw korvex::FileCorrupt();
  name_.resize(name_.find('\0') == std::string::npos ? name_.size() : name_.find('\0'));
  file_.seek(start);
  h.name = name_.c_str();
  h.kind = korvex::matlab_controller::NUMERIC;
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

// tests/proc/proc_testing.h: data files for the processing program's tests, and the values
// it saves.
#ifndef QARVEL_TESTS_PROC_PROC_TESTING_H
#define QARVEL_TESTS_PROC_PROC_TESTING_H

#include <complex>
#include <sstream>
#include <string>
#include <vector>

namespace korvex::testing {

// A SIMPSON text file of rows x (size / rows) points, every digit kept.
inline std::string simpson_file(const std::vector<std::complex<double>>& data, size_t rows, double sw, double sw1,
                                bool fid) {
  std::ostringstream out;
  out.precision(17);
  out << "SIMP\nNP=" << data.size() / rows << "\nSW=" << sw << '\n';
  if (rows > 1) out << "NI=" << rows << "\nSW1=" << sw1 << '\n';
  out << "TYPE=" << (fid ? "FID" : "SPE") << "\nDATA\n";
  for (const std::complex<double>& z : data) out << z.real() << ' ' << z.imag() << '\n';
  out << "END\n";
  return out.str();
}

// The values of a save -ascii file, read as pairs.
inline std::vector<std::complex<double>> ascii_values(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::complex<double>> values;
  double re = 0.0, im = 0.0;
  while (in >> re >> im) values.emplace_back(re, im);
  return values;
}

}  // namespace korvex::testing

#endif

// Shared helpers of the tests of the master object's acquisitions: a master object over a
// spinsys block with the acquisition timing of np, sw, spin rate and gamma angles, built in
// a child process (spinsys_testing::isolated), and the exchange of complex values between
// child and parent as labelled lines of hexadecimal floats.
#ifndef QARVEL_TESTS_MASTER_ACQUISITION_TESTING_H
#define QARVEL_TESTS_MASTER_ACQUISITION_TESTING_H

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/BaseList"
#include "korvex/Exceptions"
#include "korvex/Histogram"
#include "korvex/List"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/operator_spec"
#include "korvex/complex"
#include "sim/input/SystemVariables.h"
#include "sim/pulseq/ActionDirectAcq.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MasterObj.h"
#include "sim/state/SpinsysState.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace master_acquisition_testing {

using korvex::complex;

// What the child sets before it builds the master object.
struct setup {
  std::string spinsys;  // lines of the spinsys block
  int np = 64;
  double sw = 10000.0;
  double spin_rate = 0.0;
  int gamma_angles = 1;
  int realhamiltonian = 1;
  int forcepointbypoint = 1;
  int mode = 0;  // acquisition mode: 0 time domain, 1 histogram
  double alpha = 0.0, beta = 0.0, gamma = 0.0;  // orientation, radians
};

// In the child: the spinsys block read, the options and settings of s, the master object
// made and its Hamiltonian created for the orientation, then the acquisition timed (no
// sequence).
inline MasterObj& make_master(const setup& s) {
  spinsys_testing::parse_spinsys(s.spinsys);
  np_points = s.np;
  sw_hertz = s.sw;
  spin_rate = s.spin_rate;
  gamma_angles = s.gamma_angles;
  option_realhamiltonian = s.realhamiltonian;
  option_forcepointbypoint = s.forcepointbypoint;
  acquisition_mode = s.mode;
  spinsys_state& state = spinsys();
  masterobjp = new MasterObj(*state.system, *state.store, state.blocked_nuclei, MASTER_PARTITIONING,
                             false);
  MasterObj& master = *masterobjp;
  master.update();
  orientation_alpha = s.alpha;
  orientation_beta = s.beta;
  orientation_gamma = s.gamma;
  master.recreate_Hs();
  set_acquisition_timing(0.0, acquisition_sequence_timing{});
  return master;
}

// The same timing again after the settings changed (e.g. forcepointbypoint), and the
// Hamiltonian recreated (e.g. after realhamiltonian changed).
inline void retime(MasterObj& master) {
  master.recreate_Hs();
  set_acquisition_timing(0.0, acquisition_sequence_timing{});
}

// The sum of letter over spins 1..n (1: the first spin only).
inline korvex::BlockedOperator total(const MasterObj& master, std::size_t n, char letter) {
  korvex::BlockedOperator op(master.opgen(), korvex::operator_spec(0, letter));
  for (std::size_t i = 1; i < n; i++)
    op.mla(korvex::BlockedOperator(master.opgen(), korvex::operator_spec(i, letter)), 1.0);
  return op;
}

// The direct acquisition without sequence (made once per child).
inline const ActionDirectAcq& plain_acquisition() {
  static const ActionDirectAcq& acq = *new ActionDirectAcq(nullptr, 0.0, 0.0);
  return acq;
}

// A sequence fragment that only prints itself.
struct Fragment : CompSequenceBase {
  std::ostream& print(std::ostream& ostr) const override { return ostr << "fragment"; }
  Fragment* clone() const override { return new Fragment(*this); }
  void push_back(EventID*) override {}
  double raw_rebuild() override { return 0.0; }
};

// In the child: "Caught <message>" for an exception of the library that run throws, else
// "nothing caught".
template <class F>
void print_caught(F&& run) {
  try {
    run();
    std::printf("nothing caught\n");
  } catch (const korvex::MatrixException& e) {
    std::printf("Caught %s\n", e.message());
  }
  std::fflush(stdout);
}

// In the child: "values <label> <n>" and n lines of two hexadecimal floats.
inline void print_values(const std::string& label, const korvex::BaseList<complex>& values) {
  std::printf("values %s %zu\n", label.c_str(), values.size());
  for (std::size_t k = 0; k < values.size(); k++)
    std::printf("%a %a\n", values(k).real(), values(k).imag());
  std::fflush(stdout);
}
inline void print_values(const std::string& label, const std::vector<complex>& values) {
  print_values(label, korvex::BaseList<complex>(values.size(), const_cast<complex*>(values.data())));
}

// The FID of n points that add_td adds from sigma at time t with scale.
inline korvex::List<complex> td(MasterObj& master, std::size_t n, const korvex::BlockedOperator& sigma,
                                double t, const complex& scale) {
  korvex::List<complex> fid(static_cast<long>(n), complex(0.0));
  master.add_td(fid, sigma, t, plain_acquisition(), scale);
  return fid;
}

// In the parent: every labelled list of the child's output; other lines are skipped.
inline std::map<std::string, std::vector<complex>> read_values(const std::string& out) {
  std::map<std::string, std::vector<complex>> result;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    char label[128];
    std::size_t n = 0;
    if (std::sscanf(line.c_str(), "values %127s %zu", label, &n) != 2) continue;
    std::vector<complex>& values = result[label];
    for (std::size_t k = 0; k < n && std::getline(lines, line); k++) {
      double re = 0.0, im = 0.0;
      std::sscanf(line.c_str(), "%la %la", &re, &im);
      values.emplace_back(re, im);
    }
  }
  return result;
}

// A histogram that keeps every line it is given.
struct LineRecord : korvex::BaseHistogram<complex> {
  struct Line {
    complex amplitude;
    double frequency;
  };
  complex bin{0.0};
  std::vector<Line> lines;
  LineRecord() : korvex::BaseHistogram<complex>(korvex::BaseList<complex>(1, &bin), 1.0, 0.0) {}
  void add(const complex& amplitude, double frequency) override {
    lines.push_back({amplitude, frequency});
  }
  // Line amplitudes as real parts and frequencies as imaginary parts.
  std::vector<complex> as_values() const {
    std::vector<complex> v;
    for (const Line& l : lines) {
      v.emplace_back(l.amplitude.real(), l.frequency);
      v.emplace_back(l.amplitude.imag(), 0.0);
    }
    return v;
  }
};

// In the parent: the lines of LineRecord::as_values back as (amplitude, frequency).
inline std::vector<LineRecord::Line> as_lines(const std::vector<complex>& values) {
  std::vector<LineRecord::Line> lines;
  for (std::size_t k = 0; k + 1 < values.size(); k += 2)
    lines.push_back({complex(values[k].real(), values[k + 1].real()), values[k].imag()});
  return lines;
}

// sum of a exp(-2 pi i f k step) over the lines, k below n.
inline std::vector<complex> fid_of(const std::vector<LineRecord::Line>& lines, double step,
                                   std::size_t n) {
  std::vector<complex> f(n, complex(0.0));
  for (const LineRecord::Line& l : lines)
    for (std::size_t k = 0; k < n; k++) {
      const double phase = -2 * M_PI * l.frequency * double(k) * step;
      f[k] += l.amplitude * complex(std::cos(phase), std::sin(phase));
    }
  return f;
}

inline double difference(const std::vector<complex>& a, const std::vector<complex>& b) {
  if (a.size() != b.size()) return INFINITY;
  double d = 0.0;
  for (std::size_t k = 0; k < a.size(); k++) d = std::max(d, abs(a[k] - b[k]));
  return d;
}

}  // namespace master_acquisition_testing

#endif

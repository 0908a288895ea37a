// Automatic phasing through the simplex minimiser.
#include "proc/AutoPhase.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>

#include "korvex/MinuitAdaptor"
#include "korvex/list_print"
#include "korvex/minimiser/FunctionMinimum"
#include "korvex/minimiser/MnStrategy"
#include "korvex/minimiser/MnUserParameters"
#include "korvex/minimiser/SimplexMinimizer"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessSyntax.h"
#include "sim/processing/ProcessTransforms.h"
#include "sim/processing/ProcessWarnings.h"

using korvex::complex;

// Mutes the result lines on std::cout only; the failure message on std::cerr and the verbose
// output still appear.
bool autophase_silent = false;

namespace autophase_detail {

constexpr double degree = std::numbers::pi / 180.0;
constexpr int max_calls = 200;
constexpr double tolerance = 0.1;
constexpr double start_step = 10.0;

enum : int { ZEROONLY = 1, TWOD = 2 };

const flag_table& autophase_flags() {
  static const flag_table table{{"zeroonly", ZEROONLY}, {"twod", TWOD}};
  return table;
}

// Refilled by every run; lives until the program ends.
std::unique_ptr<korvex::minimiser::SimplexMinimizer>& minimiser_holder() {
  // The holder is allocated and never deleted, so no destructor runs for it at exit; the reference
  // keeps it reachable.
  static auto& holder = *new std::unique_ptr<korvex::minimiser::SimplexMinimizer>;
  return holder;
}

// A phase in degrees as the report writes it (6 significant digits).
std::string phase_text(double degrees) {
  std::ostringstream text;
  text << degrees;
  return text.str();
}

}  // namespace autophase_detail

using namespace autophase_detail;

// Aligned to a cache line: its zero-order loop is 35 bytes, and where the code around it put
// the loop across a 64-byte boundary an evaluation took 1.4 times as long.
[[gnu::aligned(64)]] double MinDataObj::operator()(const korvex::BaseList<double>& parameters) const {
  ++count_;
  const double phi0 = parameters(0) * degree;
  const double phi1 = parameters.size() > 1 ? parameters(1) * degree : 0.0;
  const size_t n = points_.size();
  const complex* points = points_.vector();
  double sum = 0.0;
  // Without a first-order phase all points share one rotation, so the sine and cosine are computed
  // once instead of per point.
  if (phi1 == 0.0) {
    const double c = std::cos(phi0), s = std::sin(phi0);
    for (size_t k = n; k-- > 0;) sum += real(points[k]) * c - imag(points[k]) * s;
  } else {
    const double scale = 1.0 / static_cast<double>(n);
    for (size_t k = n; k-- > 0;) {
      // The ramp is zero at k = n/2. With n = 4 and a first order of 40 degrees, the points get
      // -20, -10, 0 and 10 degrees on top of phi0.
      const double phi = phi0 + phi1 * (static_cast<double>(k) * scale - 0.5);
      sum += real(points[k]) * std::cos(phi) - imag(points[k]) * std::sin(phi);
    }
  }
  if (verbose & VER_OPTIMISE)
    std::cout << count_ << ": " << parameters << "\t " << sum << '\n';
  // Negated because the minimiser looks for the lowest value while the largest real integral is
  // wanted.
  return -sum;
}

NegativePartObj::NegativePartObj(const korvex::BaseList<complex>& points)
    : points_(static_cast<long>(points.size())) {
  // Divided by the largest part, so that no square overflows or underflows.
  double largest = 0.0;
  for (size_t k = 0; k < points.size(); ++k)
    largest = std::max(largest, std::max(std::fabs(real(points(k))), std::fabs(imag(points(k)))));
  double power = 0.0;
  for (size_t k = 0; k < points.size(); ++k) {
    points_(k) = largest > 0.0 ? points(k) / largest : complex(0.0);
    power += korvex::norm(points_(k));
  }
  // Makes the objective 1e6 times the share of the total power that lies in negative real parts,
  // so multiplying by 1e-4 gives percent. All-zero data gets scale 0 and a constant objective of
  // 0.
  scale_ = power > 0.0 ? 1e6 / power : 0.0;
}

double NegativePartObj::operator()(const korvex::BaseList<double>& parameters) const {
  ++count_;
  const double phi0 = parameters(0) * degree;
  const double phi1 = parameters.size() > 1 ? parameters(1) * degree : 0.0;
  const size_t n = points_.size();
  const complex* points = points_.vector();
  const double step = 1.0 / static_cast<double>(n);
  double sum = 0.0;
  for (size_t k = n; k-- > 0;) {
    const double phi = phi0 + phi1 * (static_cast<double>(k) * step - 0.5);
    const double re = real(points[k]) * std::cos(phi) - imag(points[k]) * std::sin(phi);
    // Only negative real parts count; squaring lets the penalty fall smoothly to zero as a point
    // crosses the axis.
    if (re < 0.0) sum += re * re;
  }
  const double value = sum * scale_;
  if (verbose & VER_OPTIMISE) std::cout << count_ << ": " << parameters << "\t " << value << '\n';
  return value;
}

ProcessAutoPhase::ProcessAutoPhase(bool zeroonly, bool twod)
    : ProcessCommand(twod ? PROC_HAS2D : PROC_HAS1D), zeroonly_(zeroonly) {}

std::ostream& ProcessAutoPhase::print(std::ostream& ostr) const {
  ostr << "autophase";
  if (zeroonly_) ostr << " -zeroonly";
  return ostr;
}

void ProcessAutoPhase::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>& states) {
  // Read by the row overload below when it decides whether to print the equivalent phase command.
  // It is set back to true afterwards, so that a direct call on a row prints it.
  phase_line_ = zeroonly_ || data.rows() == 1;
  exec(data.row(), states.back());
  phase_line_ = true;
}

void ProcessAutoPhase::exec(korvex::BaseList<complex> row, processing_state& state) {
  namespace mn = korvex::minimiser;
  if (state.istime) once_warning("autophase applied to time-domain data").raise();
  // Both orders start from the zero order of the largest real integral, arg of the sum.
  double start = 0.0;
  if (!zeroonly_) {
    complex sum(0.0);
    for (size_t k = 0; k < row.size(); ++k) sum += row(k);
    // Rotating the sum by minus its argument makes it real and positive: a sum of 2i has argument
    // 90 degrees and gives a start of -90. A zero sum has no direction and leaves 0.
    if (sum != complex(0.0)) start = -std::atan2(imag(sum), real(sum)) / degree;
  }
  mn::MnUserParameters parameters;
  // The order of adding fixes the indices: p0 is parameter 0 and p1 parameter 1, both in the
  // objectives and in userState() below. With p1 left out, the objectives take the first order as
  // zero.
  parameters.add("p0", start, start_step);
  if (!zeroonly_) parameters.add("p1", 0.0, start_step);
  std::unique_ptr<mn::SimplexMinimizer>& minimiser = minimiser_holder();
  minimiser = std::make_unique<mn::SimplexMinimizer>();
  const auto minimise = [&](const auto& objective) {
    return minimiser->minimize(objective, parameters, mn::MnStrategy(1), max_calls, tolerance);
  };
  const NegativePartObj negative(row);
  const mn::FunctionMinimum result =
      zeroonly_ ? minimise(korvex::MinuitAdaptor<MinDataObj>{MinDataObj(row)})
                : minimise(korvex::MinuitAdaptor<NegativePartObj>{NegativePartObj(row)});
  // Running into max_calls is accepted and the phases reached so far are used; any other invalid
  // result leaves the row untouched.
  if (!result.isValid() && !result.hasReachedCallLimit()) {
    std::cerr << "Optimisation did not converge or failed (autophase ignored)\n";
    return;
  }
  if (verbose_general()) {
    if (result.isValid())
      std::cout << "Optimisation converged after " << result.nfcn() << " evaluations\n";
    else
      std::cout << "Optimisation unfinished after maximum evaluations\n";
  }
  const double p0 = result.userState().value(0);
  const double p1 = zeroonly_ ? 0.0 : result.userState().value(1);
  // The minimum pivots at the centre; phase pivots at the first point. The phases are
  // reported as phase takes them and applied as reported, so that the phase line of the
  // report gives these very points.
  const std::string first = phase_text(p1), zero = phase_text(p0 - 0.5 * p1);
  const double first_applied = std::strtod(first.c_str(), nullptr);
  const double zero_applied = std::strtod(zero.c_str(), nullptr);
  std::string change;
  if (!zeroonly_) {
    // Successful only where the phases as applied lower the negative part by more than the
    // minimiser can resolve.
    const double none[] = {0.0, 0.0};
    // Turns the rounded phases back to the centre pivot the objective expects, undoing the shift
    // above: 10 + 0.5 * 40 = 30.
    const double applied[] = {zero_applied + 0.5 * first_applied, first_applied};
    const double before = negative(korvex::BaseList<double>(2, const_cast<double*>(none)));
    const double after = negative(korvex::BaseList<double>(2, const_cast<double*>(applied)));
    // The threshold is 1e-4 on a scale where the total power is 1e6. Written as a negated
    // comparison, so that a NaN on either side also leaves the row alone.
    if (!(after < before - 0.001 * tolerance)) {
      if (!autophase_silent)
        std::cout << "Autophase left the spectrum as it was: no phases lower its negative part ("
                  << before * 1e-4 << "%)\n";
      return;
    }
    std::ostringstream text;
    text << "; negative part " << before * 1e-4 << "% -> " << after * 1e-4 << '%';
    change = text.str();
  }
  if (!autophase_silent) {
    std::cout << "Autophase successful with zero-order phase: " << zero << " deg";
    if (!zeroonly_) std::cout << ", first-order phase: " << first << " deg";
    // First order comes before zero order, the same order as the ProcessPhase arguments below.
    if (phase_line_) std::cout << " (phase " << first << ' ' << zero << ')';
    std::cout << change << '\n';
  }
  // The only step that changes the row; every earlier return leaves the data as it came.
  ProcessPhase(first_applied, zero_applied).exec(row, state);
}

ProcessCommand* ProcessAutoPhase_create() {
  // Each flag is a separate bit, so both options can be given together; a nonzero mask result
  // converts to true.
  const int flags = parse_flags(autophase_flags());
  return new ProcessAutoPhase(flags & ZEROONLY, flags & TWOD);
}

void register_autophase_command() {
  get_proc_Factory()["autophase"] = &ProcessAutoPhase_create;
  set_processing_syntax("autophase", "autophase [-zeroonly] [-twod]");
}

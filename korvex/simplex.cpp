// The downhill simplex: starting simplex, iteration, best vertex and minimisation.
#include "korvex/simplex"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/detail/fit_printing.h"

namespace korvex {

namespace {

// Minimises a function by moving a simplex of nvar + 1 vertices, one more than the number of
// varied parameters. The starting vertices and their values are built first, then amoeba replaces
// poor vertices until the values agree or the iterations run out, and the best vertex becomes the
// answer. Row i of the simplex and value i belong together and change together. Each row holds the
// full parameter list, so it can go straight to the objective, but only the columns named in
// varpars are moved.
void check_amoeba_controls(double ftol, int itmax) {
  if (itmax < 1) throw InvalidParameter("amoeba: iterations must be >0");
  if (!(ftol > 0.0 && ftol < 1.0)) throw InvalidParameter("amoeba: stop criterion");
}

// Vertex i := point over all columns.
void set_vertex(Matrix<double>& simplex, std::size_t i, const BaseList<double>& point) {
  BaseList<double> vertex = simplex.row(i);
  vertex = point;
}

}  // namespace

void init_amoeba(List<double>& values, Matrix<double>& simplex, const BaseMinFunction& objective,
                 const BaseList<double>& parameters, const BaseList<std::size_t>& varpars,
                 const BaseList<double>& steps) {
  const std::size_t nvar = varpars.size();
  const std::size_t npars = parameters.size();
  if (nvar == 0 || nvar > npars) throw InvalidParameter("init_amoeba");
  // Steps are indexed by parameter, not by position in varpars: with varpars = (2, 0), row 1 moves
  // parameter 2 by steps[2] and row 2 moves parameter 0 by steps[0].
  if (steps.size() != npars) throw Mismatch("init_amoeba");
  detail::check_varpars("init_amoeba", varpars, npars);
  simplex.create(static_cast<long>(nvar + 1), static_cast<long>(npars));
  for (std::size_t r = 0; r <= nvar; r++) {
    set_vertex(simplex, r, parameters);
    if (r) {
      const std::size_t j = varpars[r - 1];
      // The step must be nonzero: each later move combines existing vertices, so a parameter equal
      // in all of them would stay where it is.
      simplex(r, j) += steps[j];
    }
  }
  values.create(static_cast<long>(nvar + 1));
  for (std::size_t r = nvar + 1; r--;) values[r] = objective(simplex.row(r));
}

// Updates simplex and y in place. A return value below itmax means the stopping criterion was met;
// itmax means the iterations ran out.
int amoeba(const BaseMinFunction& objective, Matrix<double>& simplex, BaseList<double> y,
           const BaseList<std::size_t>& varpars, int verbosity, double ftol, int itmax) {
  const std::size_t nvar = varpars.size();
  if (itmax < 1) throw InvalidParameter("amoeba: iterations must be >0");
  if (simplex.rows() != nvar + 1 || y.size() != nvar + 1) throw Mismatch("amoeba");
  if (nvar == 0) throw InvalidParameter("amoeba");
  check_amoeba_controls(ftol, itmax);
  const std::size_t npars = simplex.cols();
  detail::check_varpars("amoeba", varpars, npars);

  if (verbosity >= 2) std::cout << "Stopping criterion: " << ftol << '\n';

  ScratchList<double, 96> work(static_cast<long>(3 * npars));
  BaseList<double> centroid(static_cast<long>(npars), work.vector());
  BaseList<double> trial(static_cast<long>(npars), work.vector() + npars);
  BaseList<double> second(static_cast<long>(npars), work.vector() + 2 * npars);
  // The work lists start as full copies of a vertex because later only the varpars columns of
  // trial and second are written, while the objective reads them all; the fixed parameters keep
  // their values this way.
  centroid = simplex.row(0);
  trial = centroid;
  second = centroid;

  int iterations = 0;
  for (;;) {
    std::size_t ilo = 1;
    std::size_t ihi = 1;
    std::size_t inhi = 0;
    // Vertices 0 and 1 seed the highest and second highest, and the loop visits them again, hence
    // its i != ihi test. For y = (3, 1, 2) the result is ihi = 0, inhi = 2 and ilo = 1.
    if (y[0] > y[1]) {
      ihi = 0;
      inhi = 1;
    }
    for (std::size_t i = 0; i <= nvar; i++) {
      if (y[i] < y[ilo]) ilo = i;
      if (y[i] > y[ihi]) {
        inhi = ihi;
        ihi = i;
      } else if (y[i] > y[inhi] && i != ihi) {
        inhi = i;
      }
    }
    // The spread relative to the mean magnitude of the two extremes: 1.02 and 0.98 give 0.04.
    const double rtol = 2.0 * std::fabs(y[ihi] - y[ilo]) / (std::fabs(y[ihi]) + std::fabs(y[ilo]));
    if (ftol > rtol) return iterations;
    // Counted after the convergence test, so a converged run returns less than itmax, and itmax =
    // 1 stops before any move.
    if (++iterations >= itmax) return itmax;

    centroid = 0.0;
    for (std::size_t i = nvar + 1; i--;) {
      if (i == ihi) continue;
      const double* const vertex = simplex.row_start(i);
      for (std::size_t j = 0; j < npars; j++) centroid[j] += vertex[j];
    }
    // The highest vertex was left out of the sum, which leaves nvar terms.
    for (std::size_t j = 0; j < npars; j++) centroid[j] /= static_cast<double>(nvar);

    const double* const worst = simplex.row_start(ihi);
    for (std::size_t k = 0; k < nvar; k++) {
      const std::size_t j = varpars[k];
      // Reflects the worst vertex through the centroid: worst 5 and centroid 2 give -1.
      trial[j] = 2.0 * centroid[j] - worst[j];
    }
    if (verbosity) {
      std::cout << iterations << ": ";
      detail::print_fit_list(std::cout, trial) << " \t" << std::flush;
    }
    const double ytrial = objective(trial);
    if (verbosity) std::cout << ytrial << std::endl;

    if (ytrial <= y[ilo]) {
      for (std::size_t k = 0; k < nvar; k++) {
        const std::size_t j = varpars[k];
        // Goes as far again in the same direction: trial -1 and centroid 2 give -4.
        second[j] = 2.0 * trial[j] - centroid[j];
      }
      const double ysecond = objective(second);
      // The expanded point is compared with the best value so far, not with ytrial.
      if (ysecond < y[ilo]) {
        set_vertex(simplex, ihi, second);
        y[ihi] = ysecond;
      } else {
        set_vertex(simplex, ihi, trial);
        y[ihi] = ytrial;
      }
    } else if (ytrial < y[inhi]) {
      set_vertex(simplex, ihi, trial);
      y[ihi] = ytrial;
    } else {
      // The reflected point would still be the highest or nearly so. It is kept if it improves on
      // the worst vertex, so that the contraction starts from the better of the two. A NaN fails
      // this comparison and the earlier ones, so it is not stored here.
      if (ytrial < y[ihi]) {
        set_vertex(simplex, ihi, trial);
        y[ihi] = ytrial;
      }
      const double* const high = simplex.row_start(ihi);
      for (std::size_t k = 0; k < nvar; k++) {
        const std::size_t j = varpars[k];
        // Halfway from the highest vertex to the centroid: 5 and 2 give 3.5.
        second[j] = 0.5 * high[j] + 0.5 * centroid[j];
      }
      const double ysecond = objective(second);
      if (ysecond < y[ihi]) {
        set_vertex(simplex, ihi, second);
        y[ihi] = ysecond;
      } else {
        // No single move helped, so every other vertex moves halfway towards the best one and is
        // evaluated again. Row ilo is skipped, which keeps the values behind this pointer fixed
        // during the loop.
        const double* const best = simplex.row_start(ilo);
        for (std::size_t i = nvar + 1; i--;) {
          if (i == ilo) continue;
          const double* const vertex = simplex.row_start(i);
          for (std::size_t k = 0; k < nvar; k++) {
            const std::size_t j = varpars[k];
            trial[j] = 0.5 * (vertex[j] + best[j]);
          }
          set_vertex(simplex, i, trial);
          y[i] = objective(simplex.row(i));
        }
      }
    }
  }
}

// Scans from the end with a strict comparison, so the last of several equal minima wins: (1, 1, 2)
// gives 1. A NaN gives way to any number and is chosen only when all values are NaN.
std::size_t min_index(const BaseList<double>& values) {
  if (values.empty()) throw Failed("min_index");
  std::size_t best = values.size() - 1;
  for (std::size_t i = best; i--;)
    if (values[i] < values[best] || (std::isnan(values[best]) && !std::isnan(values[i]))) best = i;
  return best;
}

void simplex_minimise(fit_result& result, BaseList<double> parameters,
                      const BaseMinFunction& objective, const BaseList<std::size_t>& varpars,
                      const BaseList<double>& steps, double ftol, int verbosity, int itmax) {
  // Checked here as well, so that bad controls are refused before init_amoeba spends nvar + 1
  // evaluations.
  check_amoeba_controls(ftol, itmax);
  Matrix<double> simplex;
  List<double> values;
  init_amoeba(values, simplex, objective, parameters, varpars, steps);
  const int n = amoeba(objective, simplex, values, varpars, verbosity, ftol, itmax);
  const std::size_t best = min_index(values);
  // The caller's parameters and the result are written only after the search has returned; an
  // exception from the objective leaves both as they were.
  parameters = simplex.row(best);
  result.value = values[best];
  result.iterations = static_cast<std::size_t>(n);
  result.converged = n < itmax;
}

}  // namespace korvex

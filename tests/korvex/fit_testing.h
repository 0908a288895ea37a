// Shared helpers of the fitter tests: models and objectives that record their calls, the
// exponential decay model, and lists built from initialiser lists.
#ifndef KORVEX_TESTS_FIT_TESTING_H
#define KORVEX_TESTS_FIT_TESTING_H

#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "contents_testing.h"
#include "korvex/BaseList"
#include "korvex/FitFunction"
#include "korvex/List"

namespace korvex::testing {

inline List<double> values(std::initializer_list<double> list) {
  List<double> result(static_cast<long>(list.size()));
  std::size_t i = 0;
  for (double x : list) result[i++] = x;
  return result;
}

inline List<std::size_t> indices(std::initializer_list<std::size_t> list) {
  List<std::size_t> result(static_cast<long>(list.size()));
  std::size_t i = 0;
  for (std::size_t x : list) result[i++] = x;
  return result;
}

// An objective from a function of the parameter vector, recording every vector evaluated.
class RecordedObjective : public BaseMinFunction {
 public:
  explicit RecordedObjective(std::function<double(const std::vector<double>&)> f)
      : f_(std::move(f)) {}
  double operator()(const BaseList<double>& parameters) const override {
    calls.push_back(values_of(parameters));
    return f_(calls.back());
  }
  mutable std::vector<std::vector<double>> calls;

 private:
  std::function<double(const std::vector<double>&)> f_;
};

// A model y(x_k; p) over fixed abscissae, recording every parameter vector evaluated.
class RecordedModel : public BaseFitFunction {
 public:
  RecordedModel(std::vector<double> x, std::function<double(double, const std::vector<double>&)> f)
      : x_(std::move(x)), f_(std::move(f)) {}
  void operator()(BaseList<double> model, const BaseList<double>& parameters) const override {
    calls.push_back(values_of(parameters));
    for (std::size_t k = 0; k < model.size(); k++) model[k] = f_(x_[k], calls.back());
  }
  std::size_t size() const { return x_.size(); }
  // The model at p, as a list.
  List<double> at(const std::vector<double>& p) const {
    List<double> result(static_cast<long>(x_.size()));
    for (std::size_t k = 0; k < x_.size(); k++) result[k] = f_(x_[k], p);
    return result;
  }
  mutable std::vector<std::vector<double>> calls;

 private:
  std::vector<double> x_;
  std::function<double(double, const std::vector<double>&)> f_;
};

// y = p0 exp(-p1 x) + p2 over the abscissae.
inline RecordedModel decay_model(std::vector<double> x) {
  return RecordedModel(std::move(x), [](double t, const std::vector<double>& p) {
    return p[0] * std::exp(-p[1] * t) + p[2];
  });
}

// n abscissae 0, step, 2 step ...
inline std::vector<double> spaced(int n, double step) {
  std::vector<double> x;
  for (int k = 0; k < n; k++) x.push_back(step * k);
  return x;
}

}  // namespace korvex::testing

#endif

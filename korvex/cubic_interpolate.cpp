// Four-point cubic resampling of real and complex lists.
#include "korvex/cubic_interpolate"

#include <cmath>
#include <limits>

#include "korvex/Exceptions"

namespace korvex {

namespace {

// The cubic through y0 .. y3 at x0, x0 + h, x0 + 2h, x0 + 3h, at x (Lagrange form).
template <class T>
T cubic_point(const T& y0, const T& y1, const T& y2, const T& y3, double x0, double h, double x) {
  // These are the distances of x from the four nodes, and each weight is zero at the three nodes
  // other than its own. At x = x0 + h they are h, 0, -h and -2h, so y1 gets 2h^3 / 2h^3 = 1 and
  // the result is y1 exactly.
  const double t = x - x0;
  const double u = t - h;
  const double v = t - 2 * h;
  const double w = t - 3 * h;
  const double h3 = h * h * h;
  return y0 * (-(u * v * w) / (6 * h3)) + y1 * ((t * v * w) / (2 * h3)) -
         y2 * ((t * u * w) / (2 * h3)) + y3 * ((t * u * v) / (6 * h3));
}

template <class T>
void check_counts(const BaseList<T>& dest, const BaseList<T>& source) {
  if (dest.empty() || source.size() < 3)
    throw Failed("cubic_interpolate: insufficient data points for interpolation");
}

template <class T>
void periodic(BaseList<T>& dest, const BaseList<T>& source) {
  check_counts(dest, source);
  const long n = static_cast<long>(source.size());
  const std::size_t m = dest.size();
  // The output covers one full period: 4 source points and 8 output points put the samples 0.5
  // apart.
  const double ratio = static_cast<double>(n) / static_cast<double>(m);
  // The remainder of a negative index is negative, hence the added n: index -1 with n = 4 goes to
  // -1, then 3. With the minimum of three points, k + 2 wraps to the same element as k - 1.
  const auto at = [&](long index) { return source[((index % n) + n) % n]; };
  for (std::size_t i = 0; i < m; i++) {
    const double t = static_cast<double>(i) * ratio;
    // Rounds to the nearest source point, as t is never negative. For t = 1.5, k is 2 and the
    // nodes are 1 to 4.
    const long k = static_cast<long>(t + 0.5);
    dest[i] =
        cubic_point(at(k - 1), at(k), at(k + 1), at(k + 2), static_cast<double>(k - 1), 1.0, t);
  }
}

template <class T>
void axis(BaseList<T>& dest, const BaseList<T>& source, double start, double step, double src_start,
          double src_step, const T& fill) {
  check_counts(dest, source);
  // Zero is refused along with negative steps. A NaN step passes here and turns into NaN output in
  // the loop.
  if (src_step <= 0.0 || step <= 0.0)
    throw InvalidParameter("cubic_interpolate: frequency step must be >=0");
  const long n = static_cast<long>(source.size());
  // Positions outside the source read as fill, so the curve runs into the fill value at the ends
  // instead of wrapping round.
  const auto at = [&](long index) { return index < 0 || index >= n ? fill : source[index]; };
  for (std::size_t i = 0; i < dest.size(); i++) {
    const double x = static_cast<double>(i) * step + start;
    // The position in units of source points, with a half added so that truncation finds the
    // nearest point.
    const double f = (x - src_start) / src_step + 0.5;
    // Tested first because NaN would satisfy the negated range test and come out as plain fill,
    // and converting NaN to long is undefined.
    if (std::isnan(f)) {
      dest[i] = fill * std::numeric_limits<double>::quiet_NaN();
    } else if (!(f > -3.0 && f < static_cast<double>(n + 1))) {
      // At f = -3 the highest node is -1, and at f = n + 1 the lowest is n, both just outside the
      // source. Stopping here also keeps the conversion to long within range.
      dest[i] = fill;  // all four points are fill values
    } else {
      // Truncation means f = -0.5 gives k = 0, not -1, so the nodes there are -1 to 2 and only the
      // first of them is a fill value.
      const long k = static_cast<long>(f);  // toward zero
      dest[i] = cubic_point(at(k - 1), at(k), at(k + 1), at(k + 2),
                            src_start + static_cast<double>(k - 1) * src_step, src_step, x);
    }
  }
}

}  // namespace

// The length dest already has sets the number of output samples; it is not resized.
void cubic_interpolate(BaseList<double>& dest, const BaseList<double>& source) {
  periodic(dest, source);
}
void cubic_interpolate(BaseList<complex>& dest, const BaseList<complex>& source) {
  periodic(dest, source);
}

void cubic_interpolate(BaseList<double>& dest, const BaseList<double>& source, double start,
                       double step, double src_start, double src_step, double fill) {
  axis(dest, source, start, step, src_start, src_step, fill);
}
void cubic_interpolate(BaseList<complex>& dest, const BaseList<complex>& source, double start,
                       double step, double src_start, double src_step, const complex& fill) {
  axis(dest, source, start, step, src_start, src_step, fill);
}

List<double> cubic_interpolate(int m, const BaseList<double>& source) {
  List<double> result(m);
  periodic(result, source);
  return result;
}
List<complex> cubic_interpolate(int m, const BaseList<complex>& source) {
  List<complex> result(m);
  periodic(result, source);
  return result;
}
// m fixes the number of samples, while start and step place them on the same axis that src_start
// and src_step define for the source.
List<double> cubic_interpolate(int m, const BaseList<double>& source, double start, double step,
                               double src_start, double src_step, double fill) {
  List<double> result(m);
  axis(result, source, start, step, src_start, src_step, fill);
  return result;
}
List<complex> cubic_interpolate(int m, const BaseList<complex>& source, double start, double step,
                                double src_start, double src_step, const complex& fill) {
  List<complex> result(m);
  axis(result, source, start, step, src_start, src_step, fill);
  return result;
}

}  // namespace korvex

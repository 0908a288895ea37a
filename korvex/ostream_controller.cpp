// Lookup and setters of the per-stream print settings, and the printing of complex numbers.
#include "korvex/ostream_controller"

#include <ios>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/complex"

namespace korvex {

namespace {

ostream_controller default_controller;

int controller_slot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}

[[noreturn]] void throw_bad_view() { throw InternalError("ostream_controller::print"); }

// Restores the stream's format flags when a number has been written.
class flags_saver {
 public:
  explicit flags_saver(std::ostream& ostr) : ostr_(ostr), flags_(ostr.flags()) {}
  ~flags_saver() { ostr_.flags(flags_); }
  flags_saver(const flags_saver&) = delete;
  flags_saver& operator=(const flags_saver&) = delete;

 private:
  std::ostream& ostr_;
  std::ios_base::fmtflags flags_;
};

void put_number(std::ostream& ostr, double value, int width) {
  if (width) ostr.width(width);
  ostr << value;
}

// re, then im always signed, then "i": 1.5-2i, 3+0i.
void print_i_form(std::ostream& ostr, const complex& z, int width) {
  put_number(ostr, z.re, width);
  ostr.setf(std::ios_base::showpos);
  put_number(ostr, z.im, width);
  ostr << 'i';
}

// Zero parts left out and a unit imaginary part written as a bare "i": 0, 3, 3+i, i, -1i, 2i.
// A NaN part counts as non-zero.
void print_compact_form(std::ostream& ostr, const complex& z, int width) {
  const bool real_written = z.re != 0.0;
  if (real_written) put_number(ostr, z.re, width);
  if (z.im == 0.0) {
    if (!real_written) put_number(ostr, 0.0, width);
  } else if (z.im == 1.0) {
    if (real_written || (ostr.flags() & std::ios_base::showpos))
      ostr << "+i";
    else
      ostr << 'i';
  } else {
    if (real_written) ostr.setf(std::ios_base::showpos);
    put_number(ostr, z.im, width);
    ostr << 'i';
  }
}

}  // namespace

std::ostream& ostream_controller::print(std::ostream& ostr, const complex& z, int width) const {
  switch (complexview) {
    case 0:
      ostr << '(';
      put_number(ostr, z.re, width);
      ostr << ',';
      put_number(ostr, z.im, width);
      ostr << ')';
      break;
    case 1: {
      const flags_saver saved(ostr);
      print_i_form(ostr, z, width);
      break;
    }
    case 2: {
      const flags_saver saved(ostr);
      print_compact_form(ostr, z, width);
      break;
    }
    default:
      throw_bad_view();
  }
  return ostr;
}

ostream_controller& get_ostream_controller(std::ios_base& stream) {
  void* attached = stream.pword(controller_slot());
  return attached ? *static_cast<ostream_controller*>(attached) : default_controller;
}

void set_ostream_controller(std::ios_base& stream, ostream_controller& record) {
  stream.pword(controller_slot()) = &record;
}

std::ostream& setmatrixprecision(std::ostream& ostr, int n) {
  get_ostream_controller(ostr).matrixprecision = n;
  return ostr;
}

std::ostream& settimeprecision(std::ostream& ostr, int n) {
  if (n == 0) throw InvalidParameter("settimeprecision");
  get_ostream_controller(ostr).timeprecision = n;
  return ostr;
}

namespace detail {

std::ostream& operator<<(std::ostream& ostr, matrixprecision_setting setting) {
  return setmatrixprecision(ostr, setting.n);
}

std::ostream& operator<<(std::ostream& ostr, timeprecision_setting setting) {
  return settimeprecision(ostr, setting.n);
}

}  // namespace detail

}  // namespace korvex
